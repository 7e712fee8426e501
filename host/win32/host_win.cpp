/*
 * Gives the host a few Win32 services as plain values and calls, with no handles or buffers left
 * for the caller to release. Arguments pass from the system's split of the command line through
 * one UTF-8 conversion each, and the title bar follows a theme value read from the registry on
 * every call. The functions share no state; a failed split or registry read yields an empty result
 * or leaves the window as it was.
 */
#include "host_win.h"

#include <dwmapi.h>
#include <shellapi.h>

#include <cstdio>
#include <io.h>
#include <ios>
#include <memory>
#include <type_traits>

namespace voxate::host {

namespace {

// The longest argument converted, in UTF-16 code units: the longest command line Windows takes.
constexpr int kMaxArgumentUnits = 32767;

// Attribute 20 asks for the immersive dark title bar.
constexpr DWORD kUseImmersiveDarkMode = 20;

struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

struct LibraryFreer {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};

std::string toUtf8(const wchar_t* text) {
    const int units = static_cast<int>(wcsnlen(text, kMaxArgumentUnits));
    if (units == 0)
        return {};
    // The first call only measures. The length is passed explicitly, so the count has no
    // terminator: "é" is one unit and gives 2 bytes. An unpaired surrogate makes the call return 0
    // instead of being replaced.
    const int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                          nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, out.data(), bytes, nullptr,
                        nullptr);
    return out;
}

} // namespace

std::vector<std::string> ArgumentsAsUtf8(const wchar_t* commandLine) {
    std::vector<std::string> arguments;
    int count = 0;
    // The pointer array and the strings it points to are one block, so a single LocalFree releases
    // both, after the loop has copied the texts.
    const std::unique_ptr<wchar_t*, LocalFreer> split(CommandLineToArgvW(commandLine, &count));
    if (!split)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(toUtf8(split.get()[i]));
    return arguments;
}

std::vector<std::string> ArgumentsAsUtf8() { return ArgumentsAsUtf8(GetCommandLineW()); }

std::optional<DWORD> AppsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status = RegGetValueW(
        HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
        L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool ApplyTitleBarTheme(HWND window) {
    const std::optional<DWORD> light = AppsUseLightTheme();
    if (!light)
        return false;
    // The setting asks about light and the attribute about dark, so 0 becomes TRUE and any other
    // value FALSE.
    const BOOL dark = *light == 0 ? TRUE : FALSE;
    return SUCCEEDED(DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &dark, sizeof dark));
}

void EnableNonClientScaling(HWND window) {
    // Holds a reference to the library until the function returns, so the address looked up below
    // stays valid during the call.
    const std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryFreer> user32(
        LoadLibraryA("User32.dll"));
    if (!user32)
        return;
    using Function = BOOL(WINAPI*)(HWND);
    const auto enable = reinterpret_cast<Function>(
        reinterpret_cast<void*>(GetProcAddress(user32.get(), "EnableNonClientDpiScaling")));
    if (enable)
        enable(window);
}

void AttachOutputConsole() {
    // Fails when the process already has a console; its streams then stay as they are.
    if (!AllocConsole())
        return;
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (freopen_s(&stream, "CONOUT$", "w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

} // namespace voxate::host
