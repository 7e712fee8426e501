/*
 * Checks how the host turns a command line into UTF-8 arguments, and how it reads the user's light
 * or dark setting and applies it to a title bar. The theme test works on a real window and the
 * real registry value of the current user, so the order of its steps matters: value absent, then
 * 0, then 1. The fixture deletes the value afterwards.
 */
#include "host_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace voxate::host {
namespace {

const wchar_t* const kPersonalize =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

TEST(HostArguments, AfterTheProgramNameAsUtf8) {
    struct Case {
        const wchar_t* commandLine;
        std::vector<std::string> arguments;
    };
    // Half of a surrogate pair has no UTF-8 form. The expected result keeps the argument's place
    // but leaves it empty: "ok", then "".
    const std::wstring loneSurrogate = std::wstring(L"prog.exe ok ") + wchar_t(0xD800) + L"x";
    for (const auto& [commandLine, arguments] : {
             Case{L"prog.exe", {}},
             Case{L"\"C:\\Program Files\\voxate.exe\" --flag", {"--flag"}},
             Case{L"prog.exe a \"b c\" Привет 😀", {"a", "b c", "Привет", "😀"}},
             Case{loneSurrogate.c_str(), {"ok", ""}},
         }) {
        EXPECT_EQ(ArgumentsAsUtf8(commandLine), arguments);
    }
}

class TitleBarTheme : public ::testing::Test {
protected:
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    }
    static void setting(DWORD value) {
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD,
                                  &value, sizeof value),
                  ERROR_SUCCESS);
    }
};

TEST_F(TitleBarTheme, FollowsTheUsersSettingAndLeavesTheBarAloneWithoutIt) {
    // Starts from an absent value whatever earlier runs left behind, since absent has to be told
    // apart from 0.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    EXPECT_EQ(AppsUseLightTheme(), std::nullopt);

    HWND window = CreateWindowExW(0, L"STATIC", L"title bar", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(ApplyTitleBarTheme(window));
    setting(0);
    EXPECT_EQ(AppsUseLightTheme(), 0u);
    EXPECT_TRUE(ApplyTitleBarTheme(window));
    setting(1);
    EXPECT_EQ(AppsUseLightTheme(), 1u);
    EXPECT_TRUE(ApplyTitleBarTheme(window));

    // Looked up at run time: present or not, the call is safe.
    EnableNonClientScaling(window);
    DestroyWindow(window);
}

} // namespace
} // namespace voxate::host
