#pragma once

// The deployed Windows program as a user runs it, seen from another Windows process under Wine:
// its engine folder with the scripted engine as interpreter, its process, its windows, its tray
// icon, synthesized keys and mouse, and screenshots of what the screen shows.

#include "keys_win.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxate::win::test {

// Waits, pumping this thread's messages, until `done` holds; false after `timeout`.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A copy of the deployed program in a temporary folder, as a user unzips it anywhere, so that
// what the program writes (settings, history, logs) stays out of the build's folder. With a
// script, its engine is the scripted stand-in where the program looks for Python: `engine.py`,
// `script.json` and the scripted engine as `runtime\python.exe` in the engine folder, instead of
// the program's own engine. Removed when this object goes.
class EngineFolder {
public:
    explicit EngineFolder(std::optional<std::string_view> script = std::nullopt);
    ~EngineFolder();
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;

    // The engine folder, where the program keeps its interface log.
    const std::filesystem::path& path() const { return _engine; }
    // The program's folder, with voxate.exe.
    const std::filesystem::path& program() const { return _program; }
    // The interface log the program writes into the engine folder (UTF-8).
    std::string uiLog() const;
    // Whether the interface log holds `text`, `count` times or more.
    bool logged(std::string_view text, int count = 1) const;

private:
    std::filesystem::path _program;
    std::filesystem::path _engine;
};

// The copy's voxate.exe, started in its engine folder, its standard output and error going to
// the file `output` when one is named; ended by force if a case leaves it running.
class Program {
public:
    explicit Program(const EngineFolder& folder, const std::filesystem::path& output = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return _process.hProcess != nullptr; }
    DWORD id() const { return _process.dwProcessId; }
    // The exit code once it has ended within `timeout`; none while it runs.
    std::optional<DWORD> exitCode(std::chrono::milliseconds timeout);
    // Its shown top-level windows.
    std::vector<HWND> shownWindows() const;
    // Its shown window titled as the panel is, or null.
    HWND panel() const;

private:
    PROCESS_INFORMATION _process{};
};

// The deployed program's folder.
std::filesystem::path deployedProgram();

// The tray icon as the system tray shows it (a window of Wine's tray in the tray host), or null.
HWND trayIcon();

// A slow right click in the middle of `window`, as a user's hand makes it.
void rightClick(HWND window);

// A left click at `point` (screen coordinates), the pointer resting there a moment first.
void leftClick(POINT point);

// The window's width and height in physical pixels.
std::pair<int, int> sizeOf(HWND window);

// With VOXATE_PICTURES_DIR set, saves what the screen shows around `window` (its shadow
// included) as `<name>.png` there; does nothing otherwise.
void screenshot(HWND window, const std::string& name);

} // namespace voxate::win::test
