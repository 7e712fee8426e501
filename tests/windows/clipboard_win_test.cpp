// The clipboard half of the Windows text delivery, against Wine's real clipboard: text, every
// format of what the user had, and the dictation offered by our owner window and rendered when
// read.

#include "delivery/windows/clipboard_owner_win.h"
#include "delivery/windows/clipboard_win.h"

#include "keys_win.h"
#include "test_support_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace voxate::win::test {
namespace {

// Exercises the clipboard code on the one clipboard that the whole session shares, so each test
// that touches it first puts or empties its own starting content. The keeping tests take a
// snapshot, overwrite the clipboard, write the snapshot back and compare it with a second one. The
// owner tests open the clipboard for the owner's window, offer a text inside a session and follow
// it by the mark they get back. A session takes over a clipboard that is already open and closes
// it at the end of its block, which has to come before the next read. The choice of how to keep a
// format is checked on plain lists, with no clipboard content involved.
struct RoundTrip {
    const char* name;
    std::wstring written;
    std::wstring read;
};

class ClipboardRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(ClipboardRoundTrip, ReadsBackWhatWasSet) {
    const RoundTrip& trip = GetParam();
    ASSERT_TRUE(setClipboardText(trip.written));
    // Comparing optionals keeps two results apart: an empty text that was set reads back as L"",
    // while a clipboard without text gives nullopt.
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(trip.read));
}

// In "zero_inside" the explicit length 12 (6 + 1 + 5 units) carries the zero into the string; the
// text format ends at its first zero, so 6 units come back. The unpaired surrogate is written as
// two literals because the "b" would otherwise be read as one more hex digit of the escape. Both
// CR LF and a lone LF must come back unchanged.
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

TEST(WinClipboard, ImageOnlyClipboardHasNoText) {
    ASSERT_TRUE(putFormats({dibFormat()}));
    EXPECT_EQ(clipboardText(), std::nullopt);
    // Opened and closed again: anyone can open it now.
    ASSERT_NE(OpenClipboard(nullptr), 0);
    // This query works without reading the data, and shows that looking for text has left the
    // image in place.
    EXPECT_NE(IsClipboardFormatAvailable(CF_DIB), 0);
    CloseClipboard();
}

TEST(WinClipboard, BusyClipboardIsWaitedForWithoutBlockingAndLeftAsItWas) {
    const std::wstring before = L"было до";
    ASSERT_TRUE(setClipboardText(before));
    {
        // The holder lives in this inner block so that the clipboard is free again before the
        // earlier text is read back below.
        const ClipboardHolder holder;
        ASSERT_TRUE(holder.opened());
        Harness harness(false);
        // The win:: prefix names the delivery's own function, which takes a runtime and waits
        // through it, and not the one-argument test helper used above. After the last attempt
        // there is no further wait, so 12 attempts record 11 sleeps.
        EXPECT_FALSE(win::setClipboardText(harness.runtime(), L"новое").get());
        // Twelve attempts, and between them the runtime's waits, in which the thread pumps.
        EXPECT_EQ(harness.steps,
                  std::vector<std::string>(delivery::kClipboardAttempts - 1, "sleep 20"));
    }
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(before));
}

TEST(WinClipboard, OpensAtOnceWhenFree) {
    Harness harness(false);
    EXPECT_TRUE(win::setClipboardText(harness.runtime(), L"сразу").get());
    // The first attempt comes before any wait, so a free clipboard must leave no step behind.
    EXPECT_TRUE(harness.steps.empty());
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(L"сразу"));
}

// ---- which formats are kept, and how (the decision alone)

struct KeepingCase {
    const char* name;
    UINT format;
    // All formats on the clipboard at that moment, the tested one included: the same format can be
    // kept or dropped depending on its neighbours.
    std::vector<UINT> present;
    // "bytes" copies the memory block, "metafile" goes through the metafile's bits, "recreated"
    // leaves the format out because the system makes it from a neighbour, and "impossible" means
    // that it can be neither copied nor made again.
    FormatKeeping keeping;
};

class FormatKeepingTest : public testing::TestWithParam<KeepingCase> {};

TEST_P(FormatKeepingTest, KeepsWhatCannotBeRecreated) {
    const KeepingCase& expected = GetParam();
    EXPECT_EQ(formatKeeping(expected.format, expected.present), expected.keeping);
}

// A registered format gets its number from the system at run time, so it cannot be a compile-time
// constant like the CF_ values.
const UINT kHtml = RegisterClipboardFormatW(L"HTML Format");

// The pairs show that neighbours decide. CF_TEXT is recreated beside CF_UNICODETEXT, but alone
// with CF_OEMTEXT it becomes the source and is kept as bytes. CF_BITMAP is a GDI handle and not a
// memory block, so it depends on a DIB being present. The two DIB formats are both kept, although
// the system can convert between them. CF_PRIVATEFIRST + 3 checks a value inside the private
// range, not just its first number.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatKeepingTest,
    testing::Values(
        KeepingCase{"unicode", CF_UNICODETEXT, {CF_UNICODETEXT, CF_TEXT}, FormatKeeping::bytes},
        KeepingCase{
            "ansi_beside_unicode", CF_TEXT, {CF_UNICODETEXT, CF_TEXT}, FormatKeeping::recreated},
        KeepingCase{"ansi_alone", CF_TEXT, {CF_TEXT, CF_OEMTEXT}, FormatKeeping::bytes},
        KeepingCase{"oem_beside_ansi", CF_OEMTEXT, {CF_TEXT, CF_OEMTEXT}, FormatKeeping::recreated},
        KeepingCase{"locale", CF_LOCALE, {CF_UNICODETEXT, CF_LOCALE}, FormatKeeping::bytes},
        KeepingCase{"bitmap_beside_dib", CF_BITMAP, {CF_BITMAP, CF_DIB}, FormatKeeping::recreated},
        KeepingCase{"bitmap_alone", CF_BITMAP, {CF_BITMAP}, FormatKeeping::impossible},
        KeepingCase{
            "palette_beside_dibv5", CF_PALETTE, {CF_DIBV5, CF_PALETTE}, FormatKeeping::recreated},
        KeepingCase{"dib", CF_DIB, {CF_DIB, CF_DIBV5}, FormatKeeping::bytes},
        KeepingCase{"dibv5", CF_DIBV5, {CF_DIB, CF_DIBV5}, FormatKeeping::bytes},
        KeepingCase{"files", CF_HDROP, {CF_HDROP}, FormatKeeping::bytes},
        KeepingCase{"html", kHtml, {CF_UNICODETEXT, kHtml}, FormatKeeping::bytes},
        KeepingCase{"enhanced_metafile",
                    CF_ENHMETAFILE,
                    {CF_ENHMETAFILE, CF_METAFILEPICT},
                    FormatKeeping::metafile},
        KeepingCase{"metafile_beside_enhanced",
                    CF_METAFILEPICT,
                    {CF_ENHMETAFILE, CF_METAFILEPICT},
                    FormatKeeping::recreated},
        KeepingCase{
            "metafile_alone", CF_METAFILEPICT, {CF_METAFILEPICT}, FormatKeeping::impossible},
        KeepingCase{"owner_display",
                    CF_OWNERDISPLAY,
                    {CF_OWNERDISPLAY, CF_UNICODETEXT},
                    FormatKeeping::impossible},
        KeepingCase{"private_handle",
                    CF_PRIVATEFIRST + 3,
                    {CF_PRIVATEFIRST + 3},
                    FormatKeeping::impossible},
        KeepingCase{"gdi_object", CF_GDIOBJFIRST, {CF_GDIOBJFIRST}, FormatKeeping::impossible}),
    [](const testing::TestParamInfo<KeepingCase>& info) { return std::string(info.param.name); });

// ---- every format kept and offered again, on the real clipboard

struct KeepCase {
    const char* name;
    std::vector<SavedFormat> formats;
};

class KeepAllTest : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepAllTest, WhatIsKeptComesBackWhole) {
    const KeepCase& given = GetParam();
    ASSERT_TRUE(putFormats(given.formats));
    const delivery::ClipboardContent<SavedClipboard> kept = clipboardNow();
    // The flag means that something was present that could not be kept; it must be clear before
    // the snapshot can count as whole.
    ASSERT_FALSE(kept.unsaved);
    ASSERT_TRUE(kept.saved);
    // Every format given is among the kept ones, byte for byte.
    for (const SavedFormat& format : given.formats)
        EXPECT_NE(std::find(kept.saved->formats.begin(), kept.saved->formats.end(), format),
                  kept.saved->formats.end())
            << "format " << format.format << " in " << formatList(kept.saved);

    // Replaces the content, so that a match further down can come only from writing the snapshot
    // back.
    ASSERT_TRUE(setClipboardText(L"что-то другое"));
    {
        ASSERT_NE(OpenClipboard(nullptr), 0);
        // Takes over the clipboard opened just above. It must be closed at the end of this block,
        // or the next snapshot could not open it.
        const ClipboardSession session(true);
        ASSERT_TRUE(WinClipboard::writeAll(*kept.saved));
    }
    const delivery::ClipboardContent<SavedClipboard> again = clipboardNow();
    ASSERT_TRUE(again.saved);
    // Compares the whole lists, so a lost, added or reordered format fails as well as changed
    // bytes. Both sides are snapshots, so formats the system adds by itself, such as CF_LOCALE
    // beside text, appear in both.
    EXPECT_EQ(again.saved->formats, kept.saved->formats)
        << formatList(again.saved) << "instead of " << formatList(kept.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, KeepAllTest,
    testing::Values(KeepCase{"text", {unicodeFormat(L"раньше было это")}},
                    KeepCase{"rich_text_image_files",
                             {unicodeFormat(L"было"), htmlFormat(), richTextFormat(), dibFormat(),
                              fileListFormat()}},
                    KeepCase{"image", {dibFormat()}}, KeepCase{"files", {fileListFormat()}}),
    [](const testing::TestParamInfo<KeepCase>& info) { return std::string(info.param.name); });

TEST(WinClipboardKeep, ABitmapHandleIsKeptThroughItsDeviceIndependentForm) {
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EmptyClipboard();
    // From here the system owns the bitmap, so the test must not delete it. No pixels are given
    // and their values are undefined, which is why only the presence of CF_DIB is checked.
    SetClipboardData(CF_BITMAP, CreateBitmap(2, 2, 1, 32, nullptr));
    CloseClipboard();
    const delivery::ClipboardContent<SavedClipboard> kept = clipboardNow();
    EXPECT_FALSE(kept.unsaved);
    ASSERT_TRUE(kept.saved);
    const auto& formats = kept.saved->formats;
    EXPECT_TRUE(std::any_of(formats.begin(), formats.end(), [](const SavedFormat& format) {
        return format.format == CF_DIB;
    })) << formatList(kept.saved);
}

TEST(WinClipboardKeep, AnEnhancedMetafileIsKeptThroughItsBits) {
    // Without a file name the metafile is recorded in memory; the rectangle gives it a drawing
    // record to carry through.
    HDC recorder = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    Rectangle(recorder, 0, 0, 10, 10);
    HENHMETAFILE metafile = CloseEnhMetaFile(recorder);
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EmptyClipboard();
    SetClipboardData(CF_ENHMETAFILE, metafile);
    CloseClipboard();
    const delivery::ClipboardContent<SavedClipboard> kept = clipboardNow();
    ASSERT_TRUE(kept.saved);
    EXPECT_FALSE(kept.unsaved);
    ASSERT_TRUE(setClipboardText(L"другое"));
    {
        ASSERT_NE(OpenClipboard(nullptr), 0);
        const ClipboardSession session(true);
        ASSERT_TRUE(WinClipboard::writeAll(*kept.saved));
    }
    // The handle put back is a new one, so the comparison has to be between saved bits and not
    // handles.
    EXPECT_EQ(clipboardNow().saved->formats, kept.saved->formats);
}

TEST(WinClipboardKeep, EmptyClipboardHasNothingToKeep) {
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EmptyClipboard();
    CloseClipboard();
    const delivery::ClipboardContent<SavedClipboard> kept = clipboardNow();
    // Neither flag is set: this third state differs from "unsaved", because a paste would destroy
    // nothing and there is nothing to put back.
    EXPECT_FALSE(kept.saved);
    EXPECT_FALSE(kept.unsaved);
}

struct UnkeptCase {
    const char* name;
    std::function<void()> put; // on the open, emptied clipboard
    // The size limit passed to readAll; content above it is reported as unsaved and not copied in
    // part.
    std::size_t bound;
};

class UnkeptTest : public testing::TestWithParam<UnkeptCase> {};

TEST_P(UnkeptTest, IsReportedAsContentAPasteWouldDestroy) {
    ASSERT_NE(OpenClipboard(nullptr), 0);
    EmptyClipboard();
    GetParam().put();
    CloseClipboard();
    Harness harness(false);
    ASSERT_TRUE(openClipboard(harness.runtime(), nullptr).get());
    const ClipboardSession session(true);
    // readAll is called directly, on the clipboard opened above, so that each case can set its own
    // bound.
    const delivery::ClipboardContent<SavedClipboard> kept = WinClipboard::readAll(GetParam().bound);
    EXPECT_TRUE(kept.unsaved);
    EXPECT_FALSE(kept.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, UnkeptTest,
    testing::Values(UnkeptCase{"over_the_bound",
                               [] {
                                   // Clipboard memory has to be a movable global block, unlocked
                                   // before it is handed over; after SetClipboardData succeeds it
                                   // belongs to the system. Its 4096 bytes exceed this case's
                                   // bound of 1024.
                                   HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 4096);
                                   std::memset(GlobalLock(block), 'x', 4096);
                                   GlobalUnlock(block);
                                   SetClipboardData(RegisterClipboardFormatW(L"Voxate big"), block);
                               },
                               1024},
                    UnkeptCase{"palette_alone",
                               [] {
                                   LOGPALETTE palette{0x300, 1, {{255, 0, 0, 0}}};
                                   // This case uses the normal bound, so the refusal comes from
                                   // the handle itself and not from its size.
                                   SetClipboardData(CF_PALETTE, CreatePalette(&palette));
                               },
                               kSavedClipboardBound}),
    [](const testing::TestParamInfo<UnkeptCase>& info) { return std::string(info.param.name); });

// ---- the dictation offered by our owner window

TEST(WinClipboardOwner, RendersOnReadAndTellsTheReadersProcess) {
    Harness harness(false);
    const auto owner = harness.runtime().clipboardOwner;
    // Opening with the owner's window makes that window the one the system asks for the text when
    // somebody reads it.
    ASSERT_TRUE(openClipboard(harness.runtime(), owner->window()).get());
    ClipboardOwner::Mark mark = 0;
    {
        const ClipboardSession session(true);
        // Needs the clipboard already open. The mark identifies this one offer, and 0 stands for
        // none.
        mark = owner->offerOpened(L"диктовка");
    }
    ASSERT_NE(mark, 0u);
    EXPECT_TRUE(owner->holds(mark));
    // Clipboard history and monitors are asked to leave it alone.
    EXPECT_NE(IsClipboardFormatAvailable(
                  RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")),
              0);

    // A reader in another program, with a window of its own: it gets the text, and its process
    // is what we were told. The target here is a window of ours, so it does not count.
    int reads = 0;
    const ThreadTarget target;
    owner->watchReads(mark, target.frame(), [&] { ++reads; });
    // The helper's read makes the system send a render request to the owner's window, so the
    // thread of that window must go on handling messages until the helper exits.
    EXPECT_EQ(runHelper(harness, L"--read-clipboard диктовка"), 0);
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(owner->holds(mark)) << "rendering keeps it ours";
    // The first read has already turned the offer into stored data, so this one is served without
    // asking the owner again.
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(L"диктовка"));

    // Someone copies: it is not ours any more.
    ASSERT_TRUE(setClipboardText(L"чужое"));
    EXPECT_FALSE(owner->holds(mark));
    EXPECT_EQ(owner->current(), 0u);
}

TEST(WinClipboardOwner, TheTargetsReadIsSeen) {
    const ThreadTarget target;
    // Built without false, this harness lets input through for real, which the key presses below
    // depend on.
    Harness harness;
    ASSERT_TRUE(becomesForeground(harness, target.frame()));
    const auto owner = harness.runtime().clipboardOwner;
    ASSERT_TRUE(openClipboard(harness.runtime(), owner->window()).get());
    ClipboardOwner::Mark mark = 0;
    {
        const ClipboardSession session(true);
        mark = owner->offerOpened(L"в цель");
    }
    int reads = 0;
    // The watch must be in place before the keys go out, since the text is rendered, and the
    // reader seen, only at the first read.
    owner->watchReads(mark, target.frame(), [&] { ++reads; });
    pressKeys({VK_CONTROL, 0x56});
    // Keeps the messages running while it waits, so the target's request for the text can be
    // answered.
    EXPECT_TRUE(harness.runUntil([&] { return editText(target.frame()) == L"в цель"; }));
    EXPECT_EQ(reads, 1);
}

TEST(WinClipboardOwner, ADictationStillOnOfferOutlivesItsOwner) {
    {
        Harness harness(false);
        const auto owner = harness.runtime().clipboardOwner;
        ASSERT_TRUE(openClipboard(harness.runtime(), owner->window()).get());
        // Locals are destroyed in reverse order: the session closes the clipboard first, and the
        // owner goes with the harness afterwards. The window needs a closed clipboard at that
        // point, because it has to open it itself to leave the text behind.
        const ClipboardSession session(true);
        ASSERT_NE(owner->offerOpened(L"останется"), 0u);
    }
    // The owner window is gone: WM_RENDERALLFORMATS left the text as plain data.
    EXPECT_EQ(clipboardText(), std::optional<std::wstring>(L"останется"));
}

} // namespace
} // namespace voxate::win::test
