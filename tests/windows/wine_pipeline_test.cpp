// Proves the cross-built programs run real Win32 under Wine, and that text survives the UTF-16
// conversions every Windows text path goes through.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <string_view>

namespace {

// "Привет, мир 😀" as UTF-8 and as UTF-16; the emoji needs a surrogate pair.
const std::u8string_view kUtf8 = u8"Привет, мир 😀";
const std::wstring_view kUtf16 = L"Привет, мир \U0001F600";

// A char8_t string does not convert to std::string by itself, so the bytes are copied one by one,
// unchanged.
std::string narrow(std::u8string_view text) { return {text.begin(), text.end()}; }

// Asks for the length first, then converts into a string of just that size. The input size is
// passed explicitly, so no terminator is counted. Malformed and empty input both make the call
// return 0 and so give an empty string.
std::wstring toUtf16(const std::string& utf8) {
    const int size = static_cast<int>(utf8.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string toUtf8(std::wstring_view wide) {
    const int size = static_cast<int>(wide.size());
    // For CP_UTF8 the last two arguments, the default character and its flag, must be null or the
    // call fails.
    const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size,
                                           nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), length,
                        nullptr, nullptr);
    return utf8;
}

TEST(WinePipeline, RunsAsAWindowsProgram) {
    OSVERSIONINFOW version{};
    // The call reads this size to know which structure it was given, so it is set beforehand.
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    EXPECT_EQ(version.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_GE(version.dwMajorVersion, 6u);

    // The program sees itself through a drive letter, as on Windows, not through a Unix path.
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    // More than three characters keeps both substr calls below in range; a length of MAX_PATH
    // would mean a path cut short.
    ASSERT_GT(length, 3u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    const std::wstring self(buffer, length);
    EXPECT_EQ(self.substr(1, 2), L":\\");
    EXPECT_EQ(self.substr(self.size() - 4), L".exe");
    const DWORD attributes = GetFileAttributesW(self.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(WinePipeline, Utf8AndUtf16RoundTripCyrillicAndEmoji) {
    const std::wstring wide = toUtf16(narrow(kUtf8));
    EXPECT_EQ(wide, kUtf16);
    // Twelve units up to and including the last space, then two for the emoji: 0x1F600 - 0x10000 =
    // 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    ASSERT_EQ(wide.size(), 14u);
    EXPECT_EQ(wide[12], 0xD83D);
    EXPECT_EQ(wide[13], 0xDE00);
    EXPECT_EQ(toUtf8(wide), narrow(kUtf8));
}

TEST(WinePipeline, BrokenTextIsRefusedNotGuessed) {
    const std::string truncated = narrow(kUtf8.substr(0, kUtf8.size() - 1)); // emoji cut short
    // Cleared so that the error read afterwards comes from this conversion; a result of 0 alone
    // does not tell why it failed.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, truncated.data(),
                                  static_cast<int>(truncated.size()), nullptr, 0),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    // Units 0 to 12: the twelve of the text and 0xD83D without its 0xDE00.
    const std::wstring loneHalf = std::wstring(kUtf16.substr(0, 13)); // high surrogate alone
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, loneHalf.data(),
                                  static_cast<int>(loneHalf.size()), nullptr, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

} // namespace
