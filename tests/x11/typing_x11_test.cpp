// Typing through XTest into real windows of other processes: an xterm (Xlib's translation) and
// a Qt editor (xkbcommon's), with characters on the layout and far beyond it.

#include "delivery/text_insert_backend.h"
#include "delivery/x11/keyboard_x11.h"
#include "support/test_support.h"
#include "x11/targets_x11.h"

#include <gtest/gtest.h>

#include <set>

#include <QTest>
#include <QTimer>

#include <signal.h>

namespace voxate {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

// Sends text through the TextInsert under test and compares it with what another process received,
// then checks that no key is left down and that the keymap matches a snapshot taken before typing.
// The window tests follow one order: start a target, give it the focus, type, wait for the text to
// arrive, restore the lingering keymap, compare. The X server's keymap is state shared by all of
// them, so a test that leaves it changed would alter the next one's starting point. The last two
// tests call the character conversion and the chunk planning directly and need no display.
enum class Kind { editor, terminal };

std::unique_ptr<test::Target> startTarget(Kind kind) {
    if (kind == Kind::editor)
        return std::make_unique<test::EditorTarget>();
    return std::make_unique<test::TerminalTarget>();
}

// `name` is not owned, so it has to point at a string literal. It becomes part of the test's name,
// where GoogleTest accepts only letters, digits and underscores, and no duplicates.
struct Sample {
    const char* name;
    QString text;
};

// Many more characters missing from a US layout than spare keys hold at once.
QString manyMissingCharacters() {
    QString text;
    // Both ends are included: 64 Cyrillic letters here and 56 Greek ones below, so 120 distinct
    // characters before the extra symbols.
    for (char16_t c = u'А'; c <= u'я'; ++c)
        text += QChar(c);
    for (char16_t c = u'Α'; c <= u'ω'; ++c) {
        if (c != 0x03a2) // no capital final sigma
            text += QChar(c);
    }
    text += QStringLiteral(" ЁёЇїЄєҐґ ĀāĒēĪīŌōŪū ∑∏∫√∞≈≠≤≥ ♠♣♥♦ ");
    // By the second half, the early letters may have lost their spare keys to later ones and need
    // mapping again.
    return text + text; // again, after the keymap changed in between
}

std::vector<Sample> typingSamples() {
    return {
        {"Latin", QStringLiteral("Hello, World! ~`!@#$%^&*()_+{}|:\"<>? 0123456789 -=[]\\;',./")},
        {"Cyrillic", QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю. "
                                    "ЭХ, ЧУЖАК! ОБЩИЙ СЪЁМ ЦЕН ШЛЯП (ЮФТЬ) — ВДРЫЗГ!")},
        {"Emoji", QStringLiteral("smile \U0001F600 rocket \U0001F680 thumbs \U0001F44D\U0001F3FD")},
        {"NewlinesAndTabs", QStringLiteral("first line\nsecond\tcolumn\n\nfourth\n")},
        {"RepeatedKeys", QStringLiteral("aaaa AAAA ääää жжжж ЖЖЖЖ 1111 !!!!")},
        {"ManyMissingCharacters", manyMissingCharacters()},
        {"TwoThousandUnits", test::mixedText(2000)},
    };
}

struct Case {
    Kind kind;
    Sample sample;
};

// Pairs each of the two kinds with each of the seven samples, 14 cases in all. GoogleTest calls
// this while registering tests, before any of them runs, so nothing here may depend on a target.
std::vector<Case> typingCases() {
    std::vector<Case> cases;
    for (const Kind kind : {Kind::editor, Kind::terminal}) {
        for (const Sample& sample : typingSamples())
            cases.push_back({kind, sample});
    }
    return cases;
}

// Gives names such as "EditorLatin". The kind has to be part of it, because each sample occurs
// once per kind and the names must be unique.
std::string caseName(const testing::TestParamInfo<Case>& info) {
    return std::string(info.param.kind == Kind::editor ? "Editor" : "Terminal") +
           info.param.sample.name;
}

class Typing : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the body can rely on a
        // window that exists and has the focus.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
        target = startTarget(GetParam().kind);
        ASSERT_NE(target->window(), 0u);
        ASSERT_TRUE(test::focus(*insert, *target));
    }

    std::unique_ptr<TextInsert> insert = createTextInsert();
    std::unique_ptr<test::Target> target;
};

TEST_P(Typing, ArrivesExactlyAndLeavesKeysAndKeymapAsTheyWere) {
    const std::vector<unsigned long> keymap = test::keymapSnapshot();
    EXPECT_TRUE(QCoro::waitFor(insert->type(GetParam().sample.text)));
    // The end of `type` says nothing about the other process having read its keys, so arrival is
    // waited for separately.
    EXPECT_TRUE(target->waitForText(GetParam().sample.text));
    // The wait yields only a bool; this comparison prints both texts when they differ.
    EXPECT_EQ(target->text(), GetParam().sample.text);
    EXPECT_EQ(test::keysDown(), std::vector<int>{});
    // Letters can stay on spare keys after typing ends, so they are taken off before the
    // comparison with the snapshot.
    x11::restoreLingeringKeymap();
    // Compared inside EXPECT_TRUE so that a failure prints the message instead of two whole
    // keymaps.
    EXPECT_TRUE(test::keymapSnapshot() == keymap) << "the keymap was not put back";
}

INSTANTIATE_TEST_SUITE_P(Texts, Typing, testing::ValuesIn(typingCases()), caseName);

class TypingRuns : public testing::TestWithParam<Kind> {};

TEST_P(TypingRuns, TwentyRunsInARowArriveExactly) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
    const auto insert = createTextInsert();
    const auto target = startTarget(GetParam());
    ASSERT_NE(target->window(), 0u);
    const std::vector<unsigned long> keymap = test::keymapSnapshot();
    const QString text = test::mixedText(2000);
    for (int run = 0; run < 20; ++run) {
        // Each run sends the same 2000 units, so without this the second run would find 4000 in
        // the target and never match.
        target->clear();
        ASSERT_TRUE(test::focus(*insert, *target)) << "run " << run;
        ASSERT_TRUE(QCoro::waitFor(insert->type(text))) << "run " << run;
        ASSERT_TRUE(target->waitForText(text)) << "run " << run << ": " << target->text().size();
    }
    // Restored only after the last run, so later runs start from whatever keymap the earlier ones
    // left.
    x11::restoreLingeringKeymap();
    EXPECT_TRUE(test::keymapSnapshot() == keymap) << "the keymap was not put back";
}

// A target busy for half a second reads its keys late, with the keymap of the moment it reads
// them: the letters off the layout must still mean what they meant, also when they need more
// spare keys than there are (the keymap changes in the middle of the text), and a second
// dictation of the same letters changes the keymap no more.
class TypingLate : public testing::TestWithParam<Sample> {};

TEST_P(TypingLate, ATargetThatReadsLateStillGetsEveryLetter) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
    const auto insert = createTextInsert();
    // An EditorTarget rather than startTarget's result, because the signals below need its process
    // id.
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    const std::vector<unsigned long> keymap = test::keymapSnapshot();
    const QString text = GetParam().text;
    const auto pid = static_cast<pid_t>(target.processId());
    for (int run = 0; run < 2; ++run) {
        target.clear();
        // Clearing and focusing come before the stop, since a stopped editor cannot answer
        // commands on its standard input.
        ASSERT_TRUE(test::focus(*insert, target));
        ::kill(pid, SIGSTOP);
        // Armed before the typing starts and fired by the event loop that runs during the waits
        // below. The pid is captured by value, so the callback does not depend on this scope.
        QTimer::singleShot(500ms, [pid] { ::kill(pid, SIGCONT); });
        const bool typed = QCoro::waitFor(insert->type(text));
        EXPECT_TRUE(typed);
        EXPECT_TRUE(target.waitForText(text))
            << "run " << run << ": " << target.text().toStdString();
        if (run == 0) {
            // Looked at after the text has arrived and before any restore, so the second run
            // begins with these letters already mapped.
            EXPECT_FALSE(test::keymapSnapshot() == keymap) << "the letters linger on spare keys";
        }
    }
    x11::restoreLingeringKeymap();
    EXPECT_TRUE(test::keymapSnapshot() == keymap) << "the keymap was not put back";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TypingLate,
    testing::Values(
        Sample{"Cyrillic", QStringLiteral("Привет, это диктовка 2024 года — ёжик в тумане.")},
        Sample{"MoreThanTheSpareKeysHold", manyMissingCharacters()}),
    [](const testing::TestParamInfo<Sample>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Targets, TypingRuns, testing::Values(Kind::editor, Kind::terminal),
                         [](const testing::TestParamInfo<Kind>& info) {
                             return info.param == Kind::editor ? "Editor" : "Terminal";
                         });

TEST(TypingAlone, ReleasesAHeldShiftFirst) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_TRUE(test::focus(*insert, target));
    // The test never releases this key itself, so the empty keysDown() at the end shows that
    // typing did. With Shift still down the text would arrive as "LOWER CASE".
    test::holdKey(0xffe1 /* Shift_L */, true);
    EXPECT_TRUE(QCoro::waitFor(insert->type(QStringLiteral("lower case"))));
    EXPECT_TRUE(target.waitForText(QStringLiteral("lower case")));
    EXPECT_EQ(test::keysDown(), std::vector<int>{});
}

// A program that leaves in the middle of a typing never resumes it: the keymap goes back all
// the same.
TEST(TypingAlone, LeavingMidwayPutsTheKeymapBack) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    ASSERT_TRUE(test::focus(*insert, target));
    const std::vector<unsigned long> keymap = test::keymapSnapshot();
    // The task starts running at once and is kept, not awaited, so the test can step in while it
    // is under way.
    QCoro::Task<bool> typing = insert->type(test::mixedText(4000));
    ASSERT_TRUE(test::waitUntil([&] { return !(test::keymapSnapshot() == keymap); }, 10s));
    // Called with the typing still pending, and the keymap is compared before the test waits
    // again, so that resumed typing cannot change it in between.
    x11::restoreLingeringKeymap();
    EXPECT_TRUE(test::keymapSnapshot() == keymap) << "the keymap was not put back";
    // Lets the task finish while `insert` and `target` still exist. Its result does not matter
    // here, but it may map letters again, hence the second restore.
    QCoro::waitFor(std::move(typing));
    x11::restoreLingeringKeymap();
}

TEST(TypingAlone, EmptyTextTypesNothing) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X";
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_TRUE(test::focus(*insert, target));
    EXPECT_TRUE(QCoro::waitFor(insert->type(QString())));
    // A following "x" shows that typing still works after the empty text, and the exact match on
    // "x" shows that the empty one added nothing.
    EXPECT_TRUE(QCoro::waitFor(insert->type(QStringLiteral("x"))));
    EXPECT_TRUE(target.waitForText(QStringLiteral("x")));
}

// --- the pieces without a display -------------------------------------------------------------

TEST(TypedCharacters, JoinsPairsAndTurnsLineEndsIntoNewlines) {
    // 14 UTF-16 units become 9 characters: "\r\n" gives one newline, a lone "\r" gives one too,
    // and the emoji's two units join. The unpaired 0xd800, 0x01 and 0x85 are dropped, while the
    // "d" right after the broken half is kept. The half is appended as a QChar because a literal
    // cannot spell it.
    const QString text = QStringLiteral("a\r\nb\rc\n\t\U0001F600") + QChar(0xd800) +
                         QStringLiteral("d\x01") + QChar(0x85);
    const std::vector<char32_t> expected{U'a',  U'\n', U'b',    U'\n', U'c',
                                         U'\n', U'\t', 0x1F600, U'd'};
    EXPECT_EQ(x11::typedCharacters(text), expected);
}

// `chunks` holds begin and end indexes into `text`, with the end excluded. `capacity` is the
// number of distinct missing characters one chunk may need.
struct PlanCase {
    const char* name;
    std::u32string text;
    std::size_t capacity;
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
};

TEST(PlanChunks, MakesAsFewRunsAsTheSpareKeysAllow) {
    // Lower-case Latin letters are on the layout, everything else is missing.
    const auto onLayout = [](char32_t c) { return c >= U'a' && c <= U'z'; };
    // In "one more", X and Y fill both spare keys, so Z at index 2 opens a second chunk. In
    // "repeats are free", the repeated X and Y cost nothing and the split waits until index 6.
    // With capacity 0 the text stays in one chunk, and an empty text gives no chunk at all.
    const std::vector<PlanCase> cases{
        {"nothing missing", U"abc", 2, {{0, 3}}},
        {"fits", U"aXbYaXY", 2, {{0, 7}}},
        {"one more", U"XYZ", 2, {{0, 2}, {2, 3}}},
        {"repeats are free", U"XYXYXYZZ", 2, {{0, 6}, {6, 8}}},
        {"no spare keys", U"aXY", 0, {{0, 3}}},
        {"empty", U"", 2, {}},
    };
    for (const PlanCase& c : cases) {
        const std::vector<char32_t> characters(c.text.begin(), c.text.end());
        std::vector<std::pair<std::size_t, std::size_t>> chunks;
        for (const x11::TypingChunk& chunk : x11::planChunks(characters, onLayout, c.capacity)) {
            chunks.emplace_back(chunk.begin, chunk.end);
            // With capacity 0 this requires an empty `missing` list, even though X and Y are not
            // on the layout.
            EXPECT_LE(chunk.missing.size(), c.capacity) << c.name;
        }
        EXPECT_EQ(chunks, c.chunks) << c.name;
    }
}

} // namespace
} // namespace voxate
