#pragma once

// The host's Windows-only helpers. Free of Qt, so that the Wine tree builds and tests them.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace voxate::host {

// The command-line arguments after the program name, as UTF-8. An argument that is not valid
// UTF-16 becomes an empty string; a command line that can't be split gives no arguments.
std::vector<std::string> ArgumentsAsUtf8(const wchar_t* commandLine);
std::vector<std::string> ArgumentsAsUtf8();

// The user's "AppsUseLightTheme" setting, when it can be read.
std::optional<DWORD> AppsUseLightTheme();

// Gives `window` a dark title bar when the user's apps use the dark theme, a light one
// otherwise; changes nothing when the setting can't be read. True when it set the attribute.
bool ApplyTitleBarTheme(HWND window);

// Scales the window frame with the display's density, where the system offers it (looked up at
// run time: older systems don't have it).
void EnableNonClientScaling(HWND window);

// Gives the process a console of its own for its output, when it has none.
void AttachOutputConsole();

} // namespace voxate::host
