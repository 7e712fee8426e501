// Typing and pasting of the Windows text delivery: the batches handed to SendInput, and what
// arrives in a real EDIT control under Wine.

#include "delivery/windows/delivery_win.h"

#include "test_support_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace voxate::win::test {
namespace {

// A record as a comparable line: "unicode 0x41 up", "vk 0x11 down".
std::string describe(const INPUT& record) {
    const KEYBDINPUT& key = record.ki;
    std::string text = record.type == INPUT_KEYBOARD ? "" : "not-keyboard ";
    char buffer[64];
    if ((key.dwFlags & KEYEVENTF_UNICODE) != 0)
        std::snprintf(buffer, sizeof buffer, "unicode 0x%X vk 0x%X", key.wScan, key.wVk);
    else
        std::snprintf(buffer, sizeof buffer, "vk 0x%X scan 0x%X", key.wVk, key.wScan);
    text += buffer;
    text += (key.dwFlags & KEYEVENTF_KEYUP) != 0 ? " up" : " down";
    if ((key.dwFlags & ~static_cast<DWORD>(KEYEVENTF_UNICODE | KEYEVENTF_KEYUP)) != 0 ||
        key.time != 0 || key.dwExtraInfo != 0)
        text += " extra-fields";
    return text;
}

std::vector<std::string> describe(const std::vector<INPUT>& batch) {
    std::vector<std::string> lines;
    for (const INPUT& record : batch)
        lines.push_back(describe(record));
    return lines;
}

std::vector<std::string> unicodeLines(std::wstring_view units) {
    std::vector<std::string> lines;
    for (const wchar_t unit : units) {
        INPUT press{};
        INPUT release{};
        press.type = release.type = INPUT_KEYBOARD;
        press.ki.wScan = release.ki.wScan = static_cast<WORD>(unit);
        press.ki.dwFlags = KEYEVENTF_UNICODE;
        release.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
        lines.push_back(describe(press));
        lines.push_back(describe(release));
    }
    return lines;
}

std::vector<std::string> keyLines(std::initializer_list<std::pair<WORD, bool>> keys) {
    std::vector<std::string> lines;
    for (const auto& [virtualKey, up] : keys) {
        INPUT record{};
        record.type = INPUT_KEYBOARD;
        record.ki.wVk = virtualKey;
        record.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        lines.push_back(describe(record));
    }
    return lines;
}

const std::vector<std::string> kCtrlV =
    keyLines({{VK_CONTROL, false}, {0x56, false}, {0x56, true}, {VK_CONTROL, true}});

TEST(WinKeyboard, RecordsAreFortyBytes) { EXPECT_EQ(sizeof(INPUT), 40u); }

// ---- typing: the batches, through the seam only

struct TypeBatches {
    const char* name;
    std::wstring text;
    std::vector<std::size_t> batchSizes;
};

class TypeBatchesTest : public testing::TestWithParam<TypeBatches> {};

TEST_P(TypeBatchesTest, SendsPressAndReleasePerUnitInChunksOf120) {
    const TypeBatches& expected = GetParam();
    Harness harness(false);
    EXPECT_TRUE(type(harness.runtime(), expected.text).get());

    std::vector<std::string> steps;
    for (const std::size_t size : expected.batchSizes) {
        steps.push_back("send " + std::to_string(size));
        steps.push_back("sleep 6");
    }
    EXPECT_EQ(harness.steps, steps);
    std::vector<std::string> sent;
    for (const auto& batch : harness.batches) {
        const auto lines = describe(batch);
        sent.insert(sent.end(), lines.begin(), lines.end());
    }
    EXPECT_EQ(sent, unicodeLines(expected.text));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypeBatchesTest,
    testing::Values(TypeBatches{"empty", L"", {}},
                    TypeBatches{"units120", std::wstring(120, L'ж'), {240}},
                    TypeBatches{"units121", std::wstring(121, L'ж'), {240, 2}},
                    TypeBatches{"letter_lf_letter", L"a\nb", {6}},
                    TypeBatches{"tab_cr", L"\t\r", {4}},
                    TypeBatches{"pair_split", std::wstring(119, L'x') + L"\U0001F600", {240, 2}},
                    TypeBatches{"units241", std::wstring(241, L'q'), {240, 240, 2}}),
    [](const testing::TestParamInfo<TypeBatches>& info) { return std::string(info.param.name); });

// ---- typing into a real EDIT

struct TypeArrival {
    const char* name;
    bool multiline;
    std::wstring typed;
    std::wstring arrives;
};

class TypeArrivalTest : public testing::TestWithParam<TypeArrival> {};

TEST_P(TypeArrivalTest, ArrivesInTheFocusedEdit) {
    const TypeArrival& expected = GetParam();
    const ThreadTarget target(expected.multiline);
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));

    EXPECT_TRUE(type(harness.runtime(), expected.typed).get());
    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == expected.arrives; }))
        << "arrived: " << editText(target.frame()).size() << " units";
    EXPECT_EQ(editText(target.frame()), expected.arrives);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypeArrivalTest,
    testing::Values(TypeArrival{"cyrillic", false, L"Привет, мир", L"Привет, мир"},
                    TypeArrival{"emoji_across_chunks", false,
                                std::wstring(119, L'x') + L"\U0001F600 конец",
                                std::wstring(119, L'x') + L"\U0001F600 конец"},
                    // A multiline EDIT stores its line breaks as CR LF.
                    TypeArrival{"line_feed_multiline", true, L"раз\nдва", L"раз\r\nдва"}),
    [](const testing::TestParamInfo<TypeArrival>& info) { return std::string(info.param.name); });

// ---- pasting into a real EDIT

enum class Earlier { text, image, none };

struct PasteCase {
    const char* name;
    Earlier earlier;
    bool restoreClipboard;
    bool restores; // the earlier text comes back
    bool typed;    // typed instead, leaving the clipboard as it was
};

class PasteTest : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteTest, PastesThenPutsTheEarlierTextBackWhenAsked) {
    const PasteCase& expected = GetParam();
    const std::wstring earlierText = L"раньше было это";
    const std::wstring pasted = L"Новый текст \U0001F600";
    switch (expected.earlier) {
    case Earlier::text:
        ASSERT_TRUE(WinClipboard::clipboardSet(earlierText));
        break;
    case Earlier::image: {
        ASSERT_NE(OpenClipboard(nullptr), 0);
        EmptyClipboard();
        SetClipboardData(CF_BITMAP, CreateBitmap(1, 1, 1, 32, nullptr));
        CloseClipboard();
        ASSERT_EQ(WinClipboard::clipboardGet(), std::nullopt);
        break;
    }
    case Earlier::none:
        break;
    }
    const ThreadTarget target;
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));

    ASSERT_TRUE(paste(harness.runtime(), pasted, expected.restoreClipboard).get());
    std::vector<std::string> steps{"sleep 40", "send 4"};
    if (expected.typed)
        steps = {"send " + std::to_string(2 * pasted.size()), "sleep 6"};
    if (expected.restores)
        steps.push_back("later 600");
    EXPECT_EQ(harness.steps, steps);
    ASSERT_FALSE(harness.batches.empty());
    if (!expected.typed) {
        EXPECT_EQ(describe(harness.batches.back()), kCtrlV);
    }

    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == pasted; }));
    if (expected.typed) {
        EXPECT_TRUE(clipboardHoldsOtherData()) << "the image survives";
    } else if (expected.restores) {
        EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }));
        EXPECT_EQ(WinClipboard::clipboardGet(), std::optional<std::wstring>(earlierText));
    } else {
        EXPECT_FALSE(harness.timersPending());
        harness.runFor(std::chrono::milliseconds(800));
        EXPECT_EQ(WinClipboard::clipboardGet(), std::optional<std::wstring>(pasted));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteTest,
    testing::Values(PasteCase{"restore", Earlier::text, true, true, false},
                    PasteCase{"keep", Earlier::text, false, false, false},
                    PasteCase{"earlier_image", Earlier::image, true, false, true}),
    [](const testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

TEST(WinPaste, WhatTheUserCopiesMeanwhileIsNeverOverwritten) {
    ASSERT_TRUE(WinClipboard::clipboardSet(L"раньше"));
    const ThreadTarget target;
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));
    ASSERT_TRUE(paste(harness.runtime(), L"диктовка", true).get());
    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == L"диктовка"; }));
    // The user copies something before the earlier text would come back.
    ASSERT_TRUE(WinClipboard::clipboardSet(L"скопировал сам"));
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }));
    EXPECT_EQ(WinClipboard::clipboardGet(), std::optional<std::wstring>(L"скопировал сам"));
}

TEST(WinPaste, ABitmapOnTheClipboardIsSeenAsDataAPasteWouldDestroy) {
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, CreateBitmap(1, 1, 1, 32, nullptr));
    CloseClipboard();
    EXPECT_TRUE(clipboardHoldsOtherData());
    ASSERT_TRUE(WinClipboard::clipboardSet(L"текст"));
    EXPECT_FALSE(clipboardHoldsOtherData());
}

TEST(WinPaste, TerminalClassesAreRecognised) {
    for (const auto& [windowClass, terminal] :
         std::vector<std::pair<std::wstring, bool>>{{L"ConsoleWindowClass", true},
                                                    {L"CASCADIA_HOSTING_WINDOW_CLASS", true},
                                                    {L"mintty", true},
                                                    {L"Notepad", false},
                                                    {L"Edit", false},
                                                    {L"", false}})
        EXPECT_EQ(isTerminalClass(windowClass), terminal);
}

TEST(WinPaste, BusyClipboardSendsNoKeys) {
    const ClipboardHolder holder;
    ASSERT_TRUE(holder.opened());
    Harness harness(false);
    EXPECT_FALSE(paste(harness.runtime(), L"текст", true).get());
    EXPECT_TRUE(harness.steps.empty());
}

// ---- modifiers the user still holds

// Presses keys for real, and lets go of whatever is still down at the end.
class HeldKeys {
public:
    explicit HeldKeys(const std::vector<WORD>& keys) {
        for (const WORD key : keys) {
            INPUT press{};
            press.type = INPUT_KEYBOARD;
            press.ki.wVk = key;
            SendInput(1, &press, sizeof press);
        }
    }
    ~HeldKeys() {
        for (const WORD key : {VK_SHIFT, VK_MENU, VK_CONTROL}) {
            INPUT release{};
            release.type = INPUT_KEYBOARD;
            release.ki.wVk = key;
            release.ki.dwFlags = KEYEVENTF_KEYUP;
            SendInput(1, &release, sizeof release);
        }
    }
    HeldKeys(const HeldKeys&) = delete;
    HeldKeys& operator=(const HeldKeys&) = delete;
};

bool isDown(WORD key) {
    return (static_cast<unsigned short>(GetAsyncKeyState(key)) & 0x8000u) != 0;
}

struct HeldCase {
    const char* name;
    std::vector<WORD> pressed;  // in this order
    std::vector<WORD> released; // expected, in this order
};

class HeldModifiersTest : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldModifiersTest, AreReleasedBeforeTypingInShiftAltCtrlOrder) {
    const HeldCase& expected = GetParam();
    const HeldKeys held(expected.pressed);
    for (const WORD key : expected.pressed)
        ASSERT_TRUE(isDown(key)) << "key 0x" << std::hex << key;

    Harness harness; // for real: the releases must take effect
    EXPECT_TRUE(type(harness.runtime(), L"").get());
    if (expected.released.empty()) {
        EXPECT_TRUE(harness.batches.empty());
    } else {
        ASSERT_EQ(harness.batches.size(), 1u);
        std::vector<std::string> lines;
        for (const WORD key : expected.released)
            lines.push_back(keyLines({{key, true}}).front());
        EXPECT_EQ(describe(harness.batches.front()), lines);
    }
    for (const WORD key : {VK_SHIFT, VK_MENU, VK_CONTROL})
        EXPECT_FALSE(isDown(key)) << "key 0x" << std::hex << key;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, HeldModifiersTest,
    testing::Values(HeldCase{"none", {}, {}}, HeldCase{"alt", {VK_MENU}, {VK_MENU}},
                    HeldCase{"ctrl_shift", {VK_CONTROL, VK_SHIFT}, {VK_SHIFT, VK_CONTROL}},
                    HeldCase{
                        "all", {VK_CONTROL, VK_MENU, VK_SHIFT}, {VK_SHIFT, VK_MENU, VK_CONTROL}}),
    [](const testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.name); });

TEST(WinPaste, HeldAltIsReleasedBeforeCtrlV) {
    const HeldKeys held({VK_MENU});
    ASSERT_TRUE(isDown(VK_MENU));
    Harness harness;
    ASSERT_TRUE(paste(harness.runtime(), L"текст", false).get());
    EXPECT_EQ(harness.steps, (std::vector<std::string>{"sleep 40", "send 1", "send 4"}));
    ASSERT_EQ(harness.batches.size(), 2u);
    EXPECT_EQ(describe(harness.batches[0]), keyLines({{VK_MENU, true}}));
    EXPECT_EQ(describe(harness.batches[1]), kCtrlV);
}

} // namespace
} // namespace voxate::win::test
