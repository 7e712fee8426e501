// Typing and pasting of the Windows text delivery: the batches handed to SendInput, and what
// arrives in a real EDIT control under Wine.

#include "delivery/windows/delivery_win.h"
#include "delivery/windows/integrity_win.h"

#include "test_support_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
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

// What the clipboard held before a paste.
enum class Earlier { text, rich, bitmap, none, unkept };

void putEarlier(Earlier earlier) {
    switch (earlier) {
    case Earlier::text:
        ASSERT_TRUE(setClipboardText(L"раньше было это"));
        break;
    case Earlier::rich:
        ASSERT_TRUE(putFormats({unicodeFormat(L"раньше"), htmlFormat(), richTextFormat(),
                                dibFormat(), fileListFormat()}));
        break;
    case Earlier::bitmap:
        ASSERT_NE(OpenClipboard(nullptr), 0);
        EmptyClipboard();
        SetClipboardData(CF_BITMAP, CreateBitmap(1, 1, 1, 32, nullptr));
        CloseClipboard();
        break;
    case Earlier::none:
        ASSERT_NE(OpenClipboard(nullptr), 0);
        EmptyClipboard();
        CloseClipboard();
        break;
    case Earlier::unkept: {
        // A palette handle alone: nothing it could be made from again.
        ASSERT_NE(OpenClipboard(nullptr), 0);
        EmptyClipboard();
        LOGPALETTE palette{0x300, 1, {{255, 0, 0, 0}}};
        SetClipboardData(CF_PALETTE, CreatePalette(&palette));
        CloseClipboard();
        break;
    }
    }
}

struct PasteCase {
    const char* name;
    Earlier earlier;
    bool restoreClipboard;
    bool restores; // the earlier content comes back, every format of it
    bool typed;    // typed instead, leaving the clipboard as it was
};

class PasteTest : public testing::TestWithParam<PasteCase> {};

TEST_P(PasteTest, PastesThenPutsTheEarlierContentBackOnceTheTargetHasReadIt) {
    const PasteCase& expected = GetParam();
    const std::wstring pasted = L"Новый текст \U0001F600";
    putEarlier(expected.earlier);
    const delivery::ClipboardContent<SavedClipboard> before = clipboardNow();
    const ThreadTarget target;
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));

    ASSERT_TRUE(paste(harness.runtime(), pasted, expected.restoreClipboard).get());
    std::vector<std::string> steps{"sleep 40", "send 4"};
    if (expected.typed)
        steps = {"send " + std::to_string(2 * pasted.size()), "sleep 6"};
    if (expected.restores)
        steps.insert(steps.begin(), "later 10000");
    EXPECT_EQ(harness.steps, steps);
    ASSERT_FALSE(harness.batches.empty());
    if (!expected.typed) {
        EXPECT_EQ(describe(harness.batches.back()), kCtrlV);
    }

    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == pasted; }));
    if (expected.typed) {
        EXPECT_TRUE(clipboardNow().unsaved) << "the palette survives";
    } else if (expected.restores) {
        // Put back because the target read the dictation, not because the bound ran out.
        EXPECT_TRUE(harness.runUntil([&] { return harness.saw("later 300"); }));
        EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
        const delivery::ClipboardContent<SavedClipboard> after = clipboardNow();
        ASSERT_TRUE(after.saved);
        EXPECT_EQ(after.saved->formats, before.saved->formats)
            << formatList(after.saved) << "instead of " << formatList(before.saved);
    } else {
        harness.runFor(800ms);
        EXPECT_EQ(clipboardText(), std::optional<std::wstring>(pasted));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PasteTest,
    testing::Values(PasteCase{"restore", Earlier::text, true, true, false},
                    PasteCase{"keep", Earlier::text, false, false, false},
                    PasteCase{"rich_text_image_files", Earlier::rich, true, true, false},
                    PasteCase{"bitmap", Earlier::bitmap, true, true, false},
                    PasteCase{"empty", Earlier::none, true, false, false},
                    PasteCase{"unkept_palette", Earlier::unkept, true, false, true}),
    [](const testing::TestParamInfo<PasteCase>& info) { return std::string(info.param.name); });

// A target in another process that is busy when the paste key comes, and reads the clipboard
// only once it is free again: it must get the dictation, never the earlier clipboard, and the
// earlier clipboard must come back after it has read.
class BusyTargetTest : public testing::TestWithParam<int> {};

TEST_P(BusyTargetTest, GetsTheDictationAndTheEarlierClipboardComesBackAfter) {
    const std::wstring earlier = L"пароль, скопированный минуту назад";
    const std::wstring dictation = L"текст диктовки";
    ASSERT_TRUE(setClipboardText(earlier));
    const ProcessTarget target(L"voxate busy target " + std::to_wstring(GetParam()));
    ASSERT_NE(target.frame(), nullptr);
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));

    PostMessageW(target.frame(), kBusyMessage, static_cast<WPARAM>(GetParam()), 0);
    ASSERT_TRUE(paste(harness.runtime(), dictation, true).get());
    // Nothing is asked of the target until the restore is over: asking a busy window for its
    // text waits for it, and would hold up the restore timer while it is busy.
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
    EXPECT_TRUE(harness.saw("later 300")) << "the target's read was not seen";
    EXPECT_EQ(editText(target.frame()), dictation);
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(earlier));
}

INSTANTIATE_TEST_SUITE_P(Delays, BusyTargetTest, testing::Values(0, 1500, 3000),
                         [](const testing::TestParamInfo<int>& info) {
                             return "busy_ms_" + std::to_string(info.param);
                         });

// Two dictations back to back into a target that is still busy when the first paste key comes:
// that key, handled late, must still read the first one, and the second one must arrive once,
// after it (it waits for the first one's read). The earlier clipboard is what remains. (Into
// another target meanwhile Wine tells nothing: it drops the busy window's pending keys once the
// focus moves.)
TEST(WinPaste, TwoDictationsIntoABusyTargetArriveOnceEachInOrder) {
    const std::wstring earlier = L"пароль, скопированный минуту назад";
    const std::wstring first = L"первая диктовка. ";
    const std::wstring second = L"вторая диктовка.";
    ASSERT_TRUE(setClipboardText(earlier));
    const ProcessTarget busy(L"voxate busy target back to back");
    ASSERT_NE(busy.frame(), nullptr);
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, busy.frame()));

    PostMessageW(busy.frame(), kBusyMessage, 1500, 0);
    ASSERT_TRUE(paste(harness.runtime(), first, true).get());
    ASSERT_TRUE(paste(harness.runtime(), second, true).get());
    // Nothing is asked of the busy target before the timers are over (it would wait for it).
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
    EXPECT_EQ(editText(busy.frame()), first + second);
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(earlier));
}

TEST(WinPaste, AReadByAnotherProgramDoesNotBringTheEarlierClipboardBack) {
    const std::wstring earlier = L"раньше";
    const std::wstring dictation = L"диктовка для цели";
    ASSERT_TRUE(setClipboardText(earlier));
    const ThreadTarget target;
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));
    // Busy long enough for the other program to read first.
    PostMessageW(target.frame(), kBusyMessage, 2000, 0);
    ASSERT_TRUE(paste(harness.runtime(), dictation, true).get());

    EXPECT_EQ(runHelper(harness, L"--read-clipboard \"" + dictation + L"\""), 0);
    // The target, free again, still pastes the dictation; the earlier clipboard comes back
    // after the long bound, since the target's own read could no longer be told apart. Nothing
    // is asked of the busy target meanwhile (that would wait for it and hold up the timers).
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
    EXPECT_FALSE(harness.saw("later 300"));
    EXPECT_EQ(editText(target.frame()), dictation);
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(earlier));
}

// A second dictation while the first one's restore is still due (its target has not read it
// yet; here the keys go nowhere): the user's own content comes back at the end, not the first
// dictation.
TEST(WinPaste, ASecondDictationBeforeTheRestoreKeepsTheUsersContent) {
    ASSERT_TRUE(putFormats({unicodeFormat(L"моё"), htmlFormat()}));
    const delivery::ClipboardContent<SavedClipboard> before = clipboardNow();
    Harness harness(false);
    ASSERT_TRUE(paste(harness.runtime(), L"первая", true).get());
    ASSERT_TRUE(paste(harness.runtime(), L"вторая", true).get());
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
    const delivery::ClipboardContent<SavedClipboard> after = clipboardNow();
    ASSERT_TRUE(after.saved);
    EXPECT_EQ(after.saved->formats, before.saved->formats) << formatList(after.saved);
}

TEST(WinPaste, WhatTheUserCopiesMeanwhileIsNeverOverwritten) {
    ASSERT_TRUE(setClipboardText(L"раньше"));
    const ThreadTarget target;
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));
    ASSERT_TRUE(paste(harness.runtime(), L"диктовка", true).get());
    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == L"диктовка"; }));
    // The user copies something before the earlier text would come back.
    ASSERT_TRUE(setClipboardText(L"скопировал сам"));
    EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(L"скопировал сам"));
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

// A clipboard another program holds: with the restore, what it holds cannot be known, so the
// text is typed; without it, nothing is sent and the paste fails.
TEST(WinPaste, BusyClipboard) {
    const ClipboardHolder holder;
    ASSERT_TRUE(holder.opened());
    {
        Harness harness(false);
        EXPECT_FALSE(paste(harness.runtime(), L"текст", false).get());
        EXPECT_TRUE(std::none_of(harness.steps.begin(), harness.steps.end(),
                                 [](const std::string& step) { return step.starts_with("send"); }));
    }
    {
        Harness harness(false);
        EXPECT_TRUE(paste(harness.runtime(), L"текст", true).get());
        EXPECT_TRUE(harness.saw("send 10"));
    }
}

// ---- input the system did not take whole

struct ShortCase {
    const char* name;
    bool paste;
    std::wstring text;
    std::size_t shortBatch;
    std::size_t batchesSent; // none after the short one
};

class ShortCountTest : public testing::TestWithParam<ShortCase> {};

TEST_P(ShortCountTest, IsAFailure) {
    const ShortCase& expected = GetParam();
    ASSERT_TRUE(setClipboardText(L"раньше"));
    Harness harness(false);
    harness.shortBatch = expected.shortBatch;
    const bool delivered = expected.paste ? paste(harness.runtime(), expected.text, true).get()
                                          : type(harness.runtime(), expected.text).get();
    EXPECT_FALSE(delivered);
    EXPECT_EQ(harness.batches.size(), expected.batchesSent);
    if (expected.paste) {
        // The user pastes it by hand: it stays, and the earlier clipboard is not put back.
        EXPECT_TRUE(harness.runUntil([&] { return !harness.timersPending(); }, 15s));
        EXPECT_EQ(clipboardText(), std::optional<std::wstring>(expected.text));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortCountTest,
    testing::Values(ShortCase{"paste_key", true, L"диктовка", 0, 1},
                    ShortCase{"typing_first_chunk", false, std::wstring(300, L'ж'), 0, 1},
                    ShortCase{"typing_second_chunk", false, std::wstring(300, L'ж'), 1, 2}),
    [](const testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// The clipboard owner keeps the read watch of the last paste: what the watch holds must not keep
// the owner alive once its delivery is gone (it would then be destroyed from inside its own
// message handling, the next time another program empties the clipboard).
TEST(WinPaste, TheClipboardOwnerGoesWithItsDelivery) {
    for (const bool restoreClipboard : {true, false}) {
        SCOPED_TRACE(restoreClipboard ? "restoring" : "keeping");
        ASSERT_TRUE(setClipboardText(L"раньше"));
        std::weak_ptr<ClipboardOwner> owner;
        {
            Harness harness(false);
            owner = harness.runtime().clipboardOwner;
            EXPECT_TRUE(paste(harness.runtime(), L"диктовка", restoreClipboard).get());
        }
        EXPECT_TRUE(owner.expired());
        EXPECT_EQ(clipboardText(), std::optional<std::wstring>(L"диктовка"))
            << "the owner rendered it on its way out";
        ASSERT_TRUE(setClipboardText(L"после"));
    }
}

// ---- rights of the target's program

TEST(WinIntegrity, AWindowOfAProgramAtOurLevelDoesNotRunElevated) {
    // Wine gives every program the same token, so a higher level cannot be made here: the
    // decision itself is shown on readings below.
    const ProcessTarget target(L"voxate same level");
    ASSERT_NE(target.frame(), nullptr);
    const IntegrityReading own = ownIntegrity();
    DWORD process = 0;
    GetWindowThreadProcessId(target.frame(), &process);
    const IntegrityReading theirs = processIntegrity(process);
    EXPECT_EQ(theirs.access, IntegrityReading::Access::read);
    EXPECT_EQ(theirs.level, own.level);
    EXPECT_FALSE(windowRunsElevated(target.frame()));
    EXPECT_FALSE(windowRunsElevated(nullptr));
}

struct IntegrityCase {
    const char* name;
    IntegrityReading target;
    IntegrityReading own;
    bool higher;
};

class RunsHigherTest : public testing::TestWithParam<IntegrityCase> {};

TEST_P(RunsHigherTest, ComparesLevels) {
    const IntegrityCase& given = GetParam();
    EXPECT_EQ(runsHigher(given.target, given.own), given.higher);
}

using Access = IntegrityReading::Access;
constexpr DWORD kLow = SECURITY_MANDATORY_LOW_RID;
constexpr DWORD kMedium = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD kHigh = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD kSystem = SECURITY_MANDATORY_SYSTEM_RID;

INSTANTIATE_TEST_SUITE_P(
    Readings, RunsHigherTest,
    testing::Values(
        IntegrityCase{"same_medium", {Access::read, kMedium}, {Access::read, kMedium}, false},
        IntegrityCase{"admin_over_medium", {Access::read, kHigh}, {Access::read, kMedium}, true},
        IntegrityCase{"system_over_high", {Access::read, kSystem}, {Access::read, kHigh}, true},
        IntegrityCase{"medium_under_high", {Access::read, kMedium}, {Access::read, kHigh}, false},
        IntegrityCase{"low_under_medium", {Access::read, kLow}, {Access::read, kMedium}, false},
        IntegrityCase{"refused_query", {Access::denied, 0}, {Access::read, kMedium}, true},
        IntegrityCase{"gone", {Access::unknown, 0}, {Access::read, kMedium}, false},
        IntegrityCase{
            "own_unreadable_admin_target", {Access::read, kHigh}, {Access::unknown, 0}, true},
        IntegrityCase{
            "own_unreadable_medium_target", {Access::read, kMedium}, {Access::unknown, 0}, false}),
    [](const testing::TestParamInfo<IntegrityCase>& info) { return std::string(info.param.name); });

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
