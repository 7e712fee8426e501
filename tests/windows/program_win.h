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

// A folder with `engine.py`, `script.json` and the scripted engine as `runtime\python.exe`: the
// engine folder the program finds when started in it. Removed when this object goes.
class EngineFolder {
public:
    explicit EngineFolder(std::string_view script);
    ~EngineFolder();
    EngineFolder(const EngineFolder&) = delete;
    EngineFolder& operator=(const EngineFolder&) = delete;

    const std::filesystem::path& path() const { return _path; }
    // The interface log the program writes into the engine folder (UTF-8).
    std::string uiLog() const;
    // Whether the interface log holds `text`, `count` times or more.
    bool logged(std::string_view text, int count = 1) const;

private:
    std::filesystem::path _path;
};

// The deployed voxate.exe (or the one in `programFolder`), started in `workingFolder`, its
// standard output and error going to the file `output` when one is named; ended by force if a
// case leaves it running.
class Program {
public:
    explicit Program(const std::filesystem::path& workingFolder,
                     const std::filesystem::path& output = {},
                     const std::filesystem::path& programFolder = {});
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

// A copy of the deployed folder in a temporary folder, as a user unzips it anywhere: what the
// program and its engine write there (settings, history, logs) stays out of the build's folder.
// Removed when this object goes.
class UnzippedProgram {
public:
    UnzippedProgram();
    ~UnzippedProgram();
    UnzippedProgram(const UnzippedProgram&) = delete;
    UnzippedProgram& operator=(const UnzippedProgram&) = delete;

    const std::filesystem::path& path() const { return _path; }
    // The interface log, which the program keeps in its engine folder (UTF-8).
    std::string uiLog() const;
    bool logged(std::string_view text, int count = 1) const;

private:
    std::filesystem::path _path;
};

// Runs `command` with the build machine's /bin/sh (Wine starts programs of the machine it runs
// on) and returns what it printed once it has ended, or nullopt after `timeout`.
std::optional<std::string> hostShell(const std::string& command,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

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
