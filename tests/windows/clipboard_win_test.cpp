// The clipboard half of the Windows text delivery, against Wine's real clipboard.

#include "delivery/windows/clipboard_win.h"

#include "test_support_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace voxate::win::test {
namespace {

struct RoundTrip {
    const char* name;
    std::wstring written;
    std::wstring read;
};

class ClipboardRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(ClipboardRoundTrip, ReadsBackWhatWasSet) {
    const RoundTrip& trip = GetParam();
    ASSERT_TRUE(WinClipboard::clipboardSet(trip.written));
    EXPECT_EQ(WinClipboard::clipboardGet(), std::optional<std::wstring>(trip.read));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ClipboardRoundTrip,
    testing::Values(RoundTrip{"empty", L"", L""},
                    RoundTrip{"cyrillic", L"Привет, мир", L"Привет, мир"},
                    RoundTrip{"emoji", L"ok \U0001F600 ok", L"ok \U0001F600 ok"},
                    RoundTrip{"lines", L"one\r\ntwo\nthree\t", L"one\r\ntwo\nthree\t"},
                    RoundTrip{"unpaired_surrogate",
                              std::wstring(L"a\xD83D"
                                           L"b"),
                              std::wstring(L"a\xD83D"
                                           L"b")},
                    RoundTrip{"zero_inside", std::wstring(L"before\0after", 12), L"before"},
                    RoundTrip{"long", std::wstring(100'000, L'я'), std::wstring(100'000, L'я')}),
    [](const testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// Puts a 1×1 device-independent bitmap on the clipboard as its only format.
bool setImageOnly() {
    if (OpenClipboard(nullptr) == 0)
        return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPINFOHEADER) + 4);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(block));
    std::memset(header, 0, sizeof(BITMAPINFOHEADER) + 4);
    header->biSize = sizeof(BITMAPINFOHEADER);
    header->biWidth = 1;
    header->biHeight = 1;
    header->biPlanes = 1;
    header->biBitCount = 32;
    header->biCompression = BI_RGB;
    GlobalUnlock(block);
    const bool set = SetClipboardData(CF_DIB, block) != nullptr;
    if (!set)
        GlobalFree(block);
    CloseClipboard();
    return set;
}

TEST(WinClipboard, ImageOnlyClipboardHasNoText) {
    ASSERT_TRUE(setImageOnly());
    EXPECT_EQ(WinClipboard::clipboardGet(), std::nullopt);
    // Opened and closed again: anyone can open it now.
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EXPECT_NE(IsClipboardFormatAvailable(CF_DIB), 0);
    CloseClipboard();
}

std::atomic<int> openAttempts = 0;
BOOL WINAPI countedOpen(HWND owner) {
    ++openAttempts;
    return OpenClipboard(owner);
}

TEST(WinClipboard, BusyClipboardIsTriedTwelveTimesAndLeftAsItWas) {
    const std::wstring before = L"было до";
    ASSERT_TRUE(WinClipboard::clipboardSet(before));
    {
        const ClipboardHolder holder;
        ASSERT_TRUE(holder.opened());

        openAttempts = 0;
        EXPECT_FALSE(WinClipboard::openClipboard(&countedOpen));
        EXPECT_EQ(openAttempts, WinClipboard::kOpenAttempts);

        EXPECT_FALSE(WinClipboard::clipboardSet(L"новое"));
        EXPECT_EQ(WinClipboard::clipboardGet(), std::nullopt);
    }
    EXPECT_EQ(WinClipboard::clipboardGet(), std::optional<std::wstring>(before));
}

TEST(WinClipboard, OpensAtOnceWhenFree) {
    openAttempts = 0;
    ASSERT_TRUE(WinClipboard::openClipboard(&countedOpen));
    CloseClipboard();
    EXPECT_EQ(openAttempts, 1);
}

} // namespace
} // namespace voxate::win::test
