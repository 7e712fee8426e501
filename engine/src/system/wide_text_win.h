// Text between the engine's UTF-8 and the wide characters of the Windows API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace voxate::engine {

inline std::wstring wideFromUtf8(std::string_view text) {
    if (text.empty())
        return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          size);
    return out;
}

// UTF-8 unless another code page is named (CP_ACP for the C libraries that take narrow names).
inline std::string narrowFromWide(std::wstring_view text, UINT codePage = CP_UTF8) {
    if (text.empty())
        return {};
    const int size = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          size, nullptr, nullptr);
    return out;
}

} // namespace voxate::engine
