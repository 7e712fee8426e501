// The models, history and replacements sections of the settings window on the offscreen
// platform, against a state whose engine is a real process that echoes every command, so that
// what a click sends can be checked line by line, member order included. The texts they derive
// (sizes, the download line, the time of a dictation) and the replacements edits are checked as
// functions too. With VOXATE_PICTURES_DIR set to a folder, the picture cases draw the sections
// there in light and dark mode.

#include "app_state.h"
#include "support/fakes.h"
#include "support/state_fixture.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"
#include "ui/icon_button.h"
#include "ui/progress_line.h"
#include "ui/settings/history_section.h"
#include "ui/settings/models_section.h"
#include "ui/settings/replacements_section.h"
#include "ui/settings/section_parts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/settings/settings_controls.h"
#include "ui/text_format.h"
#include "ui_log.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QShortcut>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace voxate {
namespace {

using namespace std::chrono_literals;
using sections::LanguageChip;
using sections::Tag;
using test::EngineFolder;
using test::FakeDisplays;
using test::FakeTextInsert;
using test::FakeWindow;
using test::Journal;

// The unit behind "МБ" in these texts: 1024 × 1024 bytes, so 75 * kMiB has to read "75 МБ". It is
// a 64-bit integer, which lets the cases multiply it without leaving integer arithmetic.
constexpr std::int64_t kMiB = 1048576;

// --- texts derived from records ----------------------------------------------------------------

TEST(SettingsFormat, MegabytesRoundHalfAwayFromZero) {
    // Zero and negative sizes give an empty text, while a single byte already gives "0 МБ". The
    // half is what the pairs pin down: 524287 bytes round to 0 and 524288 to 1. 1.5 → 2 and 2.5 →
    // 3 together rule out rounding halves to the even number, which would turn 2.5 into 2.
    const std::vector<std::pair<std::int64_t, QString>> cases = {
        {0, ""},
        {-kMiB, ""},
        {1, "0 МБ"},
        {kMiB / 2 - 1, "0 МБ"},
        {kMiB / 2, "1 МБ"},
        {kMiB, "1 МБ"},
        {kMiB + kMiB / 2, "2 МБ"},
        {2 * kMiB + kMiB / 2, "3 МБ"},
        {50 * kMiB, "50 МБ"},
        {1536 * kMiB - 1, "1536 МБ"},
    };
    for (const auto& [bytes, expected] : cases)
        EXPECT_EQ(megabytesText(bytes), expected) << bytes;
    // Adding half a mebibyte before the division would overflow on this value. The exact text is
    // left open, it just has to exist.
    EXPECT_FALSE(megabytesText(std::numeric_limits<std::int64_t>::max()).isEmpty());
}

// An installed model shows `size` alone and without a tilde; `remote_size` does not stand in for
// it when it is absent. A model that is not installed shows an estimate marked "~": `remote_size`
// first, then `approx_mb`, whose fraction is cut off (1.9 gives 1). The string "yes" does not
// count as installed, so that entry reads "~2 МБ" from `approx_mb` although it carries a `size`.
TEST(SettingsFormat, ModelSizeByInstallation) {
    struct Case {
        Json entry;
        QString expected;
    };
    const std::vector<Case> cases = {
        {{{"id", "a"}, {"installed", true}, {"size", 75 * kMiB}}, "75 МБ"},
        {{{"id", "a"}, {"installed", true}}, ""},
        {{{"id", "a"}, {"installed", true}, {"remote_size", 75 * kMiB}}, ""},
        {{{"id", "a"}, {"installed", false}, {"remote_size", 75 * kMiB}, {"size", kMiB}}, "~75 МБ"},
        {{{"id", "a"}, {"approx_mb", 1.9}}, "~1 МБ"},
        {{{"id", "a"}, {"approx_mb", 466}}, "~466 МБ"},
        {{{"id", "a"}, {"remote_size", 3 * kMiB}, {"approx_mb", 466}}, "~3 МБ"},
        {{{"id", "a"}, {"installed", "yes"}, {"size", kMiB}, {"approx_mb", 2}}, "~2 МБ"},
        {{{"id", "a"}}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modelSizeText(ModelEntry::from(c.entry)), c.expected) << c.entry.dump();
}

// The label and the fraction come from the same record but round differently. The fraction stays
// exact and is capped at 1.0, the percentage is rounded half up from the bytes, and both sizes are
// rounded to megabytes separately. So 1.5 of 3 MiB reads "2 из 3 МБ" next to "50%", and 5 of 200
// bytes is 2.5 %, shown as "3%" over a bar at 0.025.
TEST(SettingsFormat, DownloadLabelAndFraction) {
    struct Case {
        std::optional<DownloadProgress> progress;
        QString label;
        std::optional<double> fraction;
    };
    // Stands wherever no share can be worked out: without a record, and with a total of zero or
    // below. In those cases the fraction is empty too, which is what makes the bar sweep instead
    // of fill.
    const QString generic = "Скачиваю и готовлю модель — это надолго, окно можно закрыть";
    const std::vector<Case> cases = {
        {std::nullopt, generic, std::nullopt},
        {DownloadProgress{"m", 5 * kMiB, 0}, generic, std::nullopt},
        {DownloadProgress{"m", 5 * kMiB, -1}, generic, std::nullopt},
        {DownloadProgress{"m", 50 * kMiB, 100 * kMiB}, "Скачано 50 из 100 МБ  ·  50%", 0.5},
        {DownloadProgress{"m", 0, 3 * kMiB}, "Скачано 0 из 3 МБ  ·  0%", 0.0},
        {DownloadProgress{"m", kMiB + kMiB / 2, 3 * kMiB}, "Скачано 2 из 3 МБ  ·  50%", 0.5},
        {DownloadProgress{"m", 5, 200}, "Скачано 0 из 0 МБ  ·  3%", 0.025},
        {DownloadProgress{"m", 1, 200}, "Скачано 0 из 0 МБ  ·  1%", 0.005},
        {DownloadProgress{"m", 1, 1}, "Скачано 0 из 0 МБ  ·  100%", 1.0},
        // More than announced: the bar stops full, the text says what arrived.
        {DownloadProgress{"m", 3 * kMiB, 2 * kMiB}, "Скачано 3 из 2 МБ  ·  150%", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(downloadLabel(c.progress), c.label) << c.label.toStdString();
        EXPECT_EQ(downloadFraction(c.progress), c.fraction) << c.label.toStdString();
    }
    // Any numbers a record can carry give a text.
    EXPECT_FALSE(downloadLabel(DownloadProgress{"m", std::numeric_limits<std::int64_t>::max(), 1})
                     .isEmpty());
}

// Builds a moment from the wall-clock reading in `zone`. The cases turn it into epoch seconds,
// which carry no zone any more, so the same moment can then be read back through a different one.
QDateTime at(QTimeZone zone, int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute), zone);
}

TEST(SettingsFormat, WhenIsReadInTheClocksZone) {
    // Fixed offsets from UTC instead of named zones: the expected texts then depend neither on the
    // machine's time zone data nor on daylight saving.
    const QTimeZone moscow(3 * 3600);
    const QTimeZone newYork(-5 * 3600);
    // Noon at +3 is 04:00 at -5, so it is 10 May in both zones and the cases can share this one
    // "now".
    const QDateTime now = at(moscow, 2024, 5, 10, 12, 0);
    struct Case {
        QTimeZone zone;
        std::int64_t at;
        QString expected;
    };
    // "Today" is a comparison of calendar days, not of elapsed time: 23:59 lies twelve hours after
    // `now` and is still "сегодня". For the New York case, 01:30 at +3 is 22:30 UTC the day before
    // and therefore 17:30 at -5, which puts it on 9 May. Zero and negative seconds stand for an
    // unknown time and give no text.
    const std::vector<Case> cases = {
        {moscow, at(moscow, 2024, 5, 10, 9, 5).toSecsSinceEpoch(), "сегодня 09:05"},
        {moscow, at(moscow, 2024, 5, 10, 0, 0).toSecsSinceEpoch(), "сегодня 00:00"},
        {moscow, at(moscow, 2024, 5, 10, 23, 59).toSecsSinceEpoch(), "сегодня 23:59"},
        {moscow, at(moscow, 2024, 5, 9, 23, 59).toSecsSinceEpoch(), "09.05 23:59"},
        {moscow, at(moscow, 2019, 3, 3, 14, 30).toSecsSinceEpoch(), "03.03 14:30"},
        // The same day of another year is not today; the year itself is never shown.
        {moscow, at(moscow, 2023, 5, 10, 9, 5).toSecsSinceEpoch(), "10.05 09:05"},
        // 01:30 in Moscow is still the day before in UTC and in New York.
        {moscow, at(moscow, 2024, 5, 10, 1, 30).toSecsSinceEpoch(), "сегодня 01:30"},
        {newYork, at(moscow, 2024, 5, 10, 1, 30).toSecsSinceEpoch(), "09.05 17:30"},
        {moscow, 0, ""},
        {moscow, -1, ""},
    };
    for (const Case& c : cases) {
        // `now` carries the Moscow zone even when the clock's zone is New York, so the function
        // has to convert both the entry and the current time to the clock's zone before it
        // compares days.
        const WallClock clock{[now] { return now; }, c.zone};
        EXPECT_EQ(whenText(c.at, clock), c.expected) << c.at;
    }
    const WallClock clock{[now] { return now; }, moscow};
    whenText(std::numeric_limits<std::int64_t>::max(), clock); // no crash, whatever it says
    // A clock without a function for the current time gives an empty text, even though 1 is a
    // valid moment. Calling the empty function would throw.
    EXPECT_EQ(whenText(1, WallClock{{}, moscow}), "");
}

TEST(SettingsFormat, LengthAndCopyMarker) {
    // Whole seconds, halves up: 12.5 gives 13 and 12.49 gives 12. Zero, negative and not-a-number
    // lengths give an empty text, and that is what hides the length on a history card.
    const std::vector<std::pair<double, QString>> lengths = {
        {12.5, "13 с"}, {12.49, "12 с"}, {3, "3 с"},         {0.5, "1 с"},
        {0, ""},        {-2, ""},        {std::nan(""), ""},
    };
    for (const auto& [seconds, expected] : lengths)
        EXPECT_EQ(audioLengthText(seconds), expected) << seconds;
    // The marker is "h" followed by the entry's seconds and nothing else. Two entries dictated in
    // the same second share it, which is why copying one of them marks both in the history
    // section.
    EXPECT_EQ(historyCopyMarker(0), "h0");
    EXPECT_EQ(historyCopyMarker(1715331900), "h1715331900");
}

// --- replacements edits ------------------------------------------------------------------------

Json parse(const char* text) { return Json::parse(text); }

// Only an object counts as stored replacements; an absent key, null and a string each give an
// empty object to start editing from. Null values inside the object are kept as they are, so that
// editing one row does not rewrite the others.
TEST(ReplacementEditsTest, WorkingCopyIsTheStoredObjectOrEmpty) {
    EXPECT_EQ(ReplacementEdits::workingCopy(Json::object()), Json::object());
    EXPECT_EQ(ReplacementEdits::workingCopy(parse(R"({"replacements":null})")), Json::object());
    EXPECT_EQ(ReplacementEdits::workingCopy(parse(R"({"replacements":"junk"})")), Json::object());
    // Compared as dumped text because the order counts: "b" comes before "a" here, and a map that
    // sorts its keys would swap them. The same goes for the other dumps below.
    EXPECT_EQ(ReplacementEdits::workingCopy(parse(R"({"replacements":{"b":"1","a":null}})")).dump(),
              R"({"b":"1","a":null})");
}

TEST(ReplacementEditsTest, AddTakesTheFirstFreeName) {
    // The bare name is tried first, then the numbers from 1 up. That is why the last case, where
    // only "новое слово 1" is taken, gets the bare name and not number 2. The new member goes to
    // the end with an empty value, whatever its number.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"{}", R"({"новое слово":""})"},
        {R"({"новое слово":"x"})", R"({"новое слово":"x","новое слово 1":""})"},
        {R"({"новое слово":"","новое слово 1":""})",
         R"({"новое слово":"","новое слово 1":"","новое слово 2":""})"},
        {R"({"новое слово 1":"y"})", R"({"новое слово 1":"y","новое слово":""})"},
    };
    for (const auto& [before, after] : cases)
        EXPECT_EQ(ReplacementEdits::add(parse(before)).dump(), after) << before;

    // Feeds the result back in three times, as three clicks in a row would: each call has to see
    // the name the one before it took.
    Json map = Json::object();
    for (int i = 0; i < 3; ++i)
        map = ReplacementEdits::add(map);
    EXPECT_EQ(map.dump(), R"({"новое слово":"","новое слово 1":"","новое слово 2":""})");
}

// A rename takes the member out and puts its value under the trimmed new name. A free name lands
// at the end; a name in use gets the moved value and the map shrinks by one, so "a" onto "c"
// leaves b=2 and c=1. Nothing happens when the typed text is blank, when it equals the old name
// exactly as typed, or when the old name is not in the map.
TEST(ReplacementEditsTest, RenameMovesToTheEndOrOverwrites) {
    const Json three = parse(R"({"a":"1","b":"2","c":"3"})");
    struct Case {
        std::string name;
        QString typed;
        std::optional<std::string> after; // none: nothing happens
    };
    const std::vector<Case> cases = {
        {"a", "", std::nullopt},
        {"a", "   ", std::nullopt},
        {"a", "a", std::nullopt},
        {"gone", "x", std::nullopt},
        {"a", "x", R"({"b":"2","c":"3","x":"1"})"},
        {"a", "  x y ", R"({"b":"2","c":"3","x y":"1"})"},
        {"a", "c", R"({"b":"2","c":"1"})"},
        {"a", " c ", R"({"b":"2","c":"1"})"},
        {"b", "Воксата", R"({"a":"1","c":"3","Воксата":"2"})"},
        // Typed with spaces, the name differs as typed: the member moves to the end.
        {"a", " a", R"({"b":"2","c":"3","a":"1"})"},
    };
    for (const Case& c : cases) {
        // `three` is constant and the edit returns a new map, so every case starts from the same
        // three members.
        const auto result = ReplacementEdits::rename(three, c.name, c.typed);
        // ASSERT and not EXPECT, because the comparison below dereferences `c.after` as soon as
        // there is a result.
        ASSERT_EQ(result.has_value(), c.after.has_value())
            << c.name << " → " << c.typed.toStdString();
        if (result) {
            EXPECT_EQ(result->dump(), *c.after) << c.name << " → " << c.typed.toStdString();
        }
    }
}

TEST(ReplacementEditsTest, ValuesAreStoredAsTypedInPlace) {
    const Json map = parse(R"({"a":"1","b":null,"c":"3"})");
    // Unlike a new name, a value is stored with its spaces and may be empty, and the member keeps
    // its place. A name that is not in the map gives no result instead of adding a member;
    // removing follows the same rule.
    EXPECT_EQ(ReplacementEdits::setValue(map, "a", "")->dump(), R"({"a":"","b":null,"c":"3"})");
    EXPECT_EQ(ReplacementEdits::setValue(map, "b", "  два ")->dump(),
              R"({"a":"1","b":"  два ","c":"3"})");
    EXPECT_FALSE(ReplacementEdits::setValue(map, "z", "x"));
    EXPECT_EQ(ReplacementEdits::remove(map, "b")->dump(), R"({"a":"1","c":"3"})");
    EXPECT_FALSE(ReplacementEdits::remove(map, "z"));

    // What a value field shows: null as an empty text, a string without its JSON quotes, and
    // another type such as 5 as its JSON text.
    EXPECT_EQ(ReplacementEdits::shownValue(Json()), "");
    EXPECT_EQ(ReplacementEdits::shownValue(Json("текст")), "текст");
    EXPECT_EQ(ReplacementEdits::shownValue(Json(5)), "5");
}

// --- sections against the state ----------------------------------------------------------------

template <class T = QWidget> T* child(QWidget* root, const QString& name) {
    // Searches the whole tree below `root`, not just its direct children. A null root gives null,
    // so lookups can be nested: asking for a button in a card that does not exist ends in null,
    // which click() reports as a test failure.
    return root ? root->findChild<T*>(name) : nullptr;
}

// Key presses that carry `text`, one character each: the test library's own typing knows only
// Latin letters.
void typeText(QWidget* widget, const QString& text) {
    // One press and one release per QChar. That is enough for Cyrillic; a character outside the
    // basic plane would arrive as two halves.
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        // sendEvent delivers before it returns, so the event may live on the stack. The key code
        // is unknown on purpose of the text: the field takes the characters from the event's text,
        // and no shortcut can match the key.
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

// Ties a section on screen to the state and the echoing engine. A test feeds engine events, shows
// a section, clicks in it and then compares the lines from sent(). The helpers let pending events
// run, so a test that goes around them, by focusing a field or clicking with the mouse, has to
// call settle() before it looks at the result.
class SectionsTest : public test::EchoStateTest {
public:
    void TearDown() override {
        // The section was built on `state`, so it has to go before the base fixture takes down
        // what it set up.
        section.reset();
        EchoStateTest::TearDown();
    }

    // Hands the state one engine event and lets the section catch up with it.
    void feed(const Json& event) {
        // Hides the base version of the same name and calls it. Tests that use this fixture get
        // the settling without asking for it.
        EchoStateTest::feed(event);
        settle();
    }
    // Handling one event can post the next, as when a change of the state schedules a rebuild that
    // then schedules a layout. A few rounds let such a chain finish without waiting on a clock.
    void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // Everything sent to the engine since the last call, as written.
    std::vector<std::string> sent() {
        // Settled on both sides: a command that still hangs on a posted event has to go out before
        // the lines are read, and whatever the reading let in has to reach the section before the
        // test looks at it. Calling sent() also empties the list, so some tests use it merely to
        // start the next step clean.
        settle();
        std::vector<std::string> lines = EchoStateTest::sent();
        settle();
        return lines;
    }

    // Shows `widget` at the size of the settings window's content area.
    template <class T> T* show(T* widget) {
        // Takes ownership and deletes the section shown before. Pointers to widgets of the
        // previous section are dead from here on, so tests look their widgets up again after every
        // build.
        section.reset(widget);
        widget->resize(686, 574);
        widget->show();
        // Keyboard focus and window shortcuts work only in the active window. Without this the
        // replacement fields would not report the focus and the Enter shortcuts could not fire.
        widget->activateWindow();
        // EXPECT because an ASSERT returns without a value and cannot be used in a function that
        // returns the widget.
        EXPECT_TRUE(QTest::qWaitForWindowActive(widget));
        settle();
        return widget;
    }

    // The visibility is checked because QAbstractButton::click() also works on a hidden button,
    // and a test could then press something no user can reach. A disabled button is let through:
    // its click() does nothing, which the test of the update check relies on. The ASSERTs leave
    // this helper, not the calling test.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        button->click();
        settle();
    }

    // Owns the section on screen, and the lookups of cards, rows and panels start from it.
    std::unique_ptr<QWidget> section;
};

// How a confirmation is left.
enum class Leave { confirm, cancel, barrier };

// Answers the confirmation open in `window`. It does not settle afterwards; the fixture tests get
// that from the sent() that follows.
void answer(QWidget* window, Leave how) {
    QWidget* barrier = child(window, QStringLiteral("confirmBarrier"));
    ASSERT_NE(barrier, nullptr);
    switch (how) {
    case Leave::confirm:
        child<QAbstractButton>(barrier, QStringLiteral("confirmYes"))->click();
        break;
    case Leave::cancel:
        child<QAbstractButton>(barrier, QStringLiteral("confirmCancel"))->click();
        break;
    case Leave::barrier:
        // A point in the corner, so that the press lands on the barrier itself and not on the
        // question it surrounds.
        QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(4, 4));
        break;
    }
}

// --- models ------------------------------------------------------------------------------------

const Json kCatalogue = Json::array({
    {{"id", "base"},
     {"title", "Базовая"},
     {"installed", true},
     {"punct", true},
     {"langs", "русский"},
     {"note", "быстрая"},
     {"size", 75 * kMiB}},
    {{"id", "small"}, {"title", "Малая"}, {"installed", true}, {"size", 150 * kMiB}},
    {{"id", "wh"},
     {"title", "Whisper"},
     {"family", "whisper"},
     {"remote_size", 466 * kMiB},
     {"default", true}},
    {{"id", "other"}, {"installed", false}, {"approx_mb", 40.7}},
});

// Works on kCatalogue, whose four entries differ in what the cards derive from: "base" has every
// text, "small" has none of the optional ones, "wh" is of the whisper family and not installed,
// and "other" lacks even a title.
class ModelsTest : public SectionsTest {
public:
    // The catalogue with "base" active, no switch, no download, no updates.
    void reset() {
        // The cases of one test share a single state, so whatever the previous case began has to
        // be wound up first. The load error ends a switch still waiting for the engine; the events
        // after it then set the active model, the updates and the catalogue anew.
        feed({{"event", "error"}, {"where", "load"}, {"message", "сброс"}});
        feed({{"event", "state"}, {"state", "idle"}, {"model", "base"}});
        feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", Json::array()}});
        catalogue(kCatalogue, "base");
    }
    void catalogue(const Json& models, const char* active) {
        // The engine's full answer: it replaces the list of models and names the active one at the
        // same time.
        feed({{"event", "models"}, {"models", models}, {"active", active}});
    }
    ModelsSection* build() { return show(new ModelsSection(state)); }
    // Cards carry their model's id in the object name. Null when the catalogue has not arrived or
    // has no such id.
    ModelCard* card(const char* id) {
        return child<ModelCard>(section.get(), QStringLiteral("modelCard_") + id);
    }
};

// What a card shows, read off its widgets.
struct CardView {
    QString action; // the main button's caption, "" when hidden
    // Here and below, whether the widget is visible, not whether it exists: a card keeps its
    // buttons and hides those that do not apply.
    bool update = false;
    bool remove = false;
    bool inUse = false;
    // The progress block shows, for a download as well as for a switch to this model.
    bool busy = false;
    QStringList tags;
    // Lets a test compare a whole card at once, so a button that shows up where it should not
    // fails the case as well as one that is missing.
    bool operator==(const CardView&) const = default;
};

// Google Test prints a failed comparison through this operator; without it the message would be
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const CardView& view) {
    return out << "{action=" << view.action.toStdString() << " update=" << view.update
               << " delete=" << view.remove << " inUse=" << view.inUse << " busy=" << view.busy
               << " tags=" << view.tags.join(',').toStdString() << "}";
}

CardView viewOf(ModelCard* card) {
    CardView view;
    // A missing card gives the default view, with no caption and everything off. The tests with
    // the real engine poll through here, and a card that is not there yet then reads as "not yet"
    // instead of crashing.
    if (!card)
        return view;
    // isVisible() needs every parent to be shown too, so this works only on a section that is on
    // screen. The caption is taken only from a visible button, since a hidden one keeps its old
    // text.
    auto* action = child<SoftButton>(card, QStringLiteral("modelAction"));
    if (action->isVisible())
        view.action = action->options().text;
    view.update = child(card, QStringLiteral("modelUpdate"))->isVisible();
    view.remove = child(card, QStringLiteral("modelDelete"))->isVisible();
    view.inUse = child(card, QStringLiteral("modelInUse"))->isVisible();
    view.busy = child(card, QStringLiteral("modelProgress"))->isVisible();
    // Tags are listed in the order in which the card holds them. The expected lists depend on it:
    // "пунктуация" comes before "обновление".
    for (Tag* tag : card->findChildren<Tag*>())
        if (tag->isVisible())
            view.tags << tag->text();
    return view;
}

TEST_F(ModelsTest, CardFlagsAndButtonsFollowTheState) {
    // One card in one situation. `arrange` runs after reset() and before the section is built. The
    // flags are, in order, installed, active, busy, has an update, and the text of a failed
    // download; the view is what those flags must turn into on the card.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* id;
        ModelCardFlags flags;
        CardView view;
    };
    // Busy wins over everything else: a card that is downloading or being switched to shows the
    // progress and no button, even with an update waiting, though its tags stay. Otherwise the
    // caption depends on whether the model is installed, the delete button needs an installed
    // model that is not active, and the update button appears on the active one too.
    const std::vector<Case> cases = {
        {"active",
         [] {},
         "base",
         {true, true, false, false, {}},
         {"", false, false, true, false, {"пунктуация"}}},
        {"installed",
         [] {},
         "small",
         {true, false, false, false, {}},
         {"Сделать активной", false, true, false, false, {}}},
        {"whisper not installed",
         [] {},
         "wh",
         {false, false, false, false, {}},
         {"Скачать и включить", false, false, false, false, {"многоязычная"}}},
        {"other not installed",
         [] {},
         "other",
         {false, false, false, false, {}},
         {"Скачать", false, false, false, false, {}}},
        {"installed with update",
         [&] {
             feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", {"small", "base"}}});
         },
         "small",
         {true, false, false, true, {}},
         {"Сделать активной", true, true, false, false, {"обновление"}}},
        {"active with update",
         [&] {
             feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", {"base"}}});
         },
         "base",
         {true, true, false, true, {}},
         {"", true, false, true, false, {"пунктуация", "обновление"}}},
        {"downloading",
         [&] {
             // The progress event names its model, and only that card turns busy. The next case
             // sends the same event and looks at "wh", which has to keep its button.
             feed({{"event", "progress"}, {"model", "other"}, {"done", 5}, {"total", 10}});
         },
         "other",
         {false, false, true, false, {}},
         {"", false, false, false, true, {}}},
        {"another model downloading",
         [&] {
             feed({{"event", "progress"}, {"model", "other"}, {"done", 5}, {"total", 10}});
         },
         "wh",
         {false, false, false, false, {}},
         {"Скачать и включить", false, false, false, false, {"многоязычная"}}},
        {"switching to it",
         [&] { state.switchModel(QStringLiteral("small")); },
         "small",
         {true, false, true, false, {}},
         {"", false, false, false, true, {}}},
        // While a switch runs no card is active: the old one offers what an installed one does.
        {"switching away",
         [&] { state.switchModel(QStringLiteral("small")); },
         "base",
         {true, false, false, false, {}},
         {"Сделать активной", false, true, false, false, {"пунктуация"}}},
        // A first start whose fetch of the default failed: the card says why, and one click
        // fetches and switches to it.
        {"the default that did not arrive",
         [&] {
             // The empty configuration comes first: the failure has to meet a state in which no
             // model is chosen. The error then names "wh", and its message must reach that card
             // word for word while the button stays available for another try.
             feed({{"event", "config"}, {"config", Json::object()}}); // no model chosen yet
             feed({{"event", "error"},
                   {"where", "download"},
                   {"model", "wh"},
                   {"message", "Не удалось скачать модель «wh»: нет сети"}});
         },
         "wh",
         {false, false, false, false, QStringLiteral("Не удалось скачать модель «wh»: нет сети")},
         {"Скачать и включить", false, false, false, false, {"многоязычная"}}},
        {"busy with update",
         [&] {
             feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", {"small"}}});
             // A total of zero is a download of unknown size. It makes the card busy just as a
             // counted one does.
             feed({{"event", "progress"}, {"model", "small"}, {"done", 1}, {"total", 0}});
         },
         "small",
         {true, false, true, true, {}},
         {"", false, false, false, true, {"обновление"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange();
        build();
        // The search result is dereferenced unchecked, so every case must name an id that is in
        // kCatalogue.
        const ModelEntry entry = ModelEntry::from(*std::find_if(
            kCatalogue.begin(), kCatalogue.end(), [&](const Json& e) { return e["id"] == c.id; }));
        // The flags are checked twice, as the function derives them from the state and as the card
        // on screen holds them. A difference between the two would point at the section's update
        // and not at the rule.
        EXPECT_EQ(ModelsSection::flagsFor(state, entry), c.flags);
        EXPECT_EQ(viewOf(card(c.id)), c.view);
        EXPECT_EQ(card(c.id)->flags(), c.flags);
        // Empties the list of sent commands: the switching cases leave one behind.
        sent();
    }
}

TEST_F(ModelsTest, CardShowsTitleLinesSizeAndStatus) {
    catalogue(kCatalogue, "base");
    build();
    // "<hidden>" tells a text that is absent or not shown from one that is shown empty. Both would
    // otherwise compare equal to "".
    const auto textOf = [&](const char* id, const char* name) {
        auto* text = child<StyledText>(card(id), name);
        return text && text->isVisible() ? text->text() : QStringLiteral("<hidden>");
    };
    EXPECT_EQ(textOf("base", "modelTitle"), "Базовая");
    // Without a title the card falls back to the id.
    EXPECT_EQ(textOf("other", "modelTitle"), "other");
    EXPECT_EQ(textOf("base", "modelLangs"), "русский");
    EXPECT_EQ(textOf("base", "modelNote"), "быстрая");
    EXPECT_EQ(textOf("small", "modelLangs"), "<hidden>");
    EXPECT_EQ(textOf("small", "modelNote"), "<hidden>");
    EXPECT_EQ(textOf("base", "modelSize"), "75 МБ");
    EXPECT_EQ(textOf("wh", "modelSize"), "~466 МБ");
    // 40.7 is cut to 40, not rounded to 41.
    EXPECT_EQ(textOf("other", "modelSize"), "~40 МБ");
    EXPECT_EQ(textOf("base", "modelInUse"), "используется сейчас");

    auto* activeMark = child<IconGlyph>(card("base"), QStringLiteral("modelStatus"));
    auto* idleMark = child<IconGlyph>(card("small"), QStringLiteral("modelStatus"));
    EXPECT_EQ(activeMark->icon(), 0xE226);
    EXPECT_EQ(idleMark->icon(), 0xE076);
    // The mode changes while the same cards stay on screen, so this also checks that their colours
    // are read again and were not fixed when the cards were built. The expected values are taken
    // inside the loop for the same reason.
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        EXPECT_EQ(activeMark->color(), AppScheme::now().accent());
        EXPECT_EQ(idleMark->color(), AppColors::textMut());
        EXPECT_EQ(child<Panel>(card("base"), QStringLiteral("panel"))->fill(),
                  AppScheme::now().surfaceAlt());
        EXPECT_EQ(child<Panel>(card("small"), QStringLiteral("panel"))->fill(),
                  AppScheme::now().surface());
    }
    // An installed model without a size shows none.
    catalogue(Json::array({{{"id", "x"}, {"installed", true}}}), "x");
    EXPECT_FALSE(child(card("x"), QStringLiteral("modelSize"))->isVisible());
}

TEST_F(ModelsTest, ProgressBlockReadsTheOneCurrentDownload) {
    catalogue(kCatalogue, "base");
    build();
    // Both pointers are taken before the first progress event and used through to the end. That
    // holds because the section updates its cards in place.
    auto* bar = child<ProgressLine>(card("other"), QStringLiteral("modelProgress"));
    auto* label = child<StyledText>(card("other"), QStringLiteral("modelProgressLabel"));
    const QString generic = "Скачиваю и готовлю модель — это надолго, окно можно закрыть";
    struct Case {
        Json event;
        std::optional<double> fraction;
        QString label;
    };
    // The events run one after the other on the same card. The second one has no total and sits
    // between two counted ones, so the bar must drop the 0.5 it had, sweep, and then take a value
    // again. It also gives `done` as a floating-point number, which must not upset the reading.
    const std::vector<Case> cases = {
        {{{"event", "progress"}, {"model", "other"}, {"done", 50 * kMiB}, {"total", 100 * kMiB}},
         0.5,
         "Скачано 50 из 100 МБ  ·  50%"},
        {{{"event", "progress"}, {"model", "other"}, {"done", 1048576.0}}, std::nullopt, generic},
        {{{"event", "progress"}, {"model", "other"}, {"done", 3 * kMiB}, {"total", 4 * kMiB}},
         0.75,
         "Скачано 3 из 4 МБ  ·  75%"},
    };
    for (const Case& c : cases) {
        feed(c.event);
        ASSERT_TRUE(bar->isVisible());
        EXPECT_EQ(bar->value(), c.fraction) << c.event.dump();
        // The bar either has a value or sweeps, never both and never neither.
        EXPECT_EQ(bar->sweeping(), !c.fraction.has_value()) << c.event.dump();
        EXPECT_EQ(label->text(), c.label);
    }
    // The download ends: the card offers its actions again, and nothing runs behind them.
    feed({{"event", "downloaded"}, {"model", "other"}});
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(bar->sweeping());
    // Still "Скачать": the event ends the download, but the catalogue held here says "not
    // installed" until the engine sends a new one.
    EXPECT_EQ(viewOf(card("other")).action, "Скачать");
}

TEST_F(ModelsTest, EveryActionSendsItsCommand) {
    struct Case {
        const char* name;
        std::function<void(ModelsTest&)> act;
        std::vector<std::string> expected;
    };
    // Makes an action that finds its button when it runs. The section does not exist yet while the
    // table is being filled, so the lookup has to wait; the captured names are string literals and
    // stay valid.
    const auto button = [](const char* id, const char* name) {
        return [id, name](ModelsTest& t) {
            t.click(child<QAbstractButton>(t.card(id), QString::fromLatin1(name)));
        };
    };
    // "Скачать и включить" and "Сделать активной" send the same kind of command, a change of the
    // configured model; no separate download command goes out for the first. The plain "Скачать"
    // and "Обновить" send a download and leave the configuration alone.
    const std::vector<Case> cases = {
        {"Скачать", button("other", "modelAction"), {R"({"cmd":"download","model":"other"})"}},
        {"Скачать и включить",
         button("wh", "modelAction"),
         {R"({"cmd":"config","patch":{"model":"wh"}})"}},
        {"Сделать активной",
         button("small", "modelAction"),
         {R"({"cmd":"config","patch":{"model":"small"}})"}},
        {"Обновить", button("small", "modelUpdate"), {R"({"cmd":"download","model":"small"})"}},
        {"Проверить обновления",
         [](ModelsTest& t) {
             t.click(child<QAbstractButton>(t.section.get(), QStringLiteral("checkUpdates")));
         },
         {R"({"cmd":"check_updates"})"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // "small" needs an update, or its update button would be hidden and click() would fail the
        // case.
        feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", {"small"}}});
        build();
        c.act(*this);
        // Whole lines are compared, so the order of the members counts, and so does any command
        // beyond the expected one.
        EXPECT_EQ(sent(), c.expected);
    }
}

TEST_F(ModelsTest, SwitchingShowsTheCardBusyAtOnce) {
    catalogue(kCatalogue, "base");
    build();
    click(child<QAbstractButton>(card("wh"), QStringLiteral("modelAction")));
    // No event has been fed since the click: the card turns busy on the request itself, not on the
    // engine's answer.
    EXPECT_TRUE(viewOf(card("wh")).busy);
    // No progress has been reported, so there is no share to show: the bar has no value and the
    // label below is the general one.
    EXPECT_EQ(child<ProgressLine>(card("wh"), QStringLiteral("modelProgress"))->value(),
              std::nullopt);
    EXPECT_EQ(child<StyledText>(card("wh"), QStringLiteral("modelProgressLabel"))->text(),
              "Скачиваю и готовлю модель — это надолго, окно можно закрыть");
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"config","patch":{"model":"wh"}})"});

    // The engine reports the new model: the switch is over and the catalogue is asked again.
    feed({{"event", "state"}, {"state", "idle"}, {"model", "wh"}});
    // sent() returns only what came after the previous call, so this line is the request for the
    // catalogue alone, without the switch command.
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"models","check":false})"});
    // The engine here only echoes, so the catalogue still calls "wh" not installed. The card
    // therefore shows the in-use mark next to the caption of a model that is not installed; a new
    // catalogue would settle it.
    EXPECT_EQ(viewOf(card("wh")),
              (CardView{"Скачать и включить", false, false, true, false, {"многоязычная"}}));
}

TEST_F(ModelsTest, CheckForUpdatesIsBusyUntilAnswered) {
    catalogue(kCatalogue, "base");
    build();
    auto* check = child<SoftButton>(section.get(), QStringLiteral("checkUpdates"));
    auto* subtitle = child<StyledText>(section.get(), QStringLiteral("modelsSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), "Веса хранятся локально, обновления проверяются вручную");
    EXPECT_EQ(subtitle->color(), AppColors::textMut());
    EXPECT_EQ(check->options().text, "Проверить обновления");
    EXPECT_EQ(check->options().icon, 0xE145);
    EXPECT_TRUE(check->isEnabled());

    click(check);
    EXPECT_TRUE(check->options().busy);
    EXPECT_FALSE(check->isEnabled());
    // The button is disabled by now and the second click does nothing, which the single command on
    // the next line proves.
    click(check);
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"check_updates"})"});

    // A failed check frees the button but brings no result, so the subtitle keeps the general
    // sentence and does not claim that the models are up to date.
    feed({{"event", "error"}, {"where", "updates"}, {"message", "нет сети"}});
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(subtitle->text(), "Веса хранятся локально, обновления проверяются вручную");

    // An empty list of updates now means something different from no answer: the check came back
    // and found nothing.
    feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", Json::array()}});
    EXPECT_EQ(subtitle->text(), "Все установленные модели актуальны");
    EXPECT_EQ(subtitle->color(), AppColors::textMut());
    // The number is the length of the engine's list; "wh" counts although it is not installed.
    feed({{"event", "updates"}, {"models", kCatalogue}, {"updates", {"small", "wh"}}});
    EXPECT_EQ(subtitle->text(), "Обновлений: 2");
    EXPECT_EQ(subtitle->color(), AppScheme::now().accent());
    // Downloading one of them takes it off the list.
    feed({{"event", "downloaded"}, {"model", "small"}});
    EXPECT_EQ(subtitle->text(), "Обновлений: 1");
    EXPECT_FALSE(viewOf(card("small")).update);
}

TEST_F(ModelsTest, DeleteAsksFirst) {
    const std::vector<std::pair<Leave, std::vector<std::string>>> cases = {
        {Leave::confirm, {R"({"cmd":"delete","model":"small"})"}},
        {Leave::cancel, {}},
        {Leave::barrier, {}},
    };
    // A new section for each way of leaving the question. The catalogue is fed again so that every
    // round starts from the same cards.
    for (const auto& [how, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(how));
        catalogue(kCatalogue, "base");
        build();
        click(child<QAbstractButton>(card("small"), QStringLiteral("modelDelete")));
        QWidget* barrier = child(section.get(), QStringLiteral("confirmBarrier"));
        ASSERT_NE(barrier, nullptr);
        EXPECT_EQ(child<StyledText>(barrier, QStringLiteral("confirmTitle"))->text(),
                  "Удалить веса модели?");
        // The file name in the question is the model's id with ".ckpt" added, not its title
        // "Малая".
        EXPECT_EQ(child<StyledText>(barrier, QStringLiteral("confirmBody"))->text(),
                  "Файл small.ckpt будет удалён с диска. Скачать заново можно в любой момент.");
        EXPECT_EQ(child<SoftButton>(barrier, QStringLiteral("confirmYes"))->options().text,
                  "Удалить");
        // This reading also settles the events, so a command sent early by a posted event would be
        // caught here and not be mistaken for the answer's.
        EXPECT_TRUE(sent().empty()) << "nothing before the answer";
        answer(section.get(), how);
        EXPECT_EQ(sent(), expected);
        // Nothing changes here until the engine says so.
        EXPECT_EQ(viewOf(card("small")).action, "Сделать активной");
    }
}

TEST_F(ModelsTest, LanguagePanelOnlyForAnActiveWhisperModel) {
    // Built before the catalogue has arrived: the section shows that it is loading and keeps the
    // list of cards hidden.
    build();
    EXPECT_FALSE(child(section.get(), QStringLiteral("languagePanel"))->isVisible());
    EXPECT_TRUE(child(section.get(), QStringLiteral("modelsLoading"))->isVisible());
    EXPECT_FALSE(child(section.get(), QStringLiteral("modelCards"))->isVisible());

    catalogue(kCatalogue, "base");
    EXPECT_FALSE(child(section.get(), QStringLiteral("languagePanel"))->isVisible());
    EXPECT_FALSE(child(section.get(), QStringLiteral("modelsLoading"))->isVisible());
    EXPECT_EQ(child<CardList>(section.get(), QStringLiteral("modelCards"))->count(), 4);

    // Only the state event names "wh" here, the catalogue stays as it was. The section has to look
    // the new active id up in it to find the whisper family.
    feed({{"event", "state"}, {"state", "idle"}, {"model", "wh"}});
    EXPECT_TRUE(child(section.get(), QStringLiteral("languagePanel"))->isVisible());
    EXPECT_TRUE(ModelsSection::activeIsWhisper(state));
}

TEST_F(ModelsTest, LanguageChipsShowAndSetTheLanguage) {
    // "wh" has to be active, since the chips sit in the language panel and click() refuses a
    // hidden button.
    catalogue(kCatalogue, "wh");
    build();
    // Joins the codes of all chosen chips. Two chips chosen at once would read "ru,en" and fail,
    // which a check of the expected chip alone would miss.
    const auto chosen = [&] {
        QStringList codes;
        for (const char* code : {"ru", "en", "auto"})
            if (child<LanguageChip>(section.get(), QStringLiteral("languageChip_") + code)
                    ->chosen())
                codes << code;
        return codes.join(',');
    };
    // None: the key is absent.
    const std::vector<std::pair<std::optional<Json>, QString>> values = {
        {std::nullopt, "ru"},   {Json(), "ru"},   {Json("ru"), "ru"}, {Json("en"), "en"},
        {Json("auto"), "auto"}, {Json("de"), ""}, {Json("RU"), ""},   {Json(5), ""},
    };
    // An absent key and null both mean "ru". A value that matches no chip exactly, be it "de",
    // "RU" in capitals or a number, leaves all three unchosen instead of falling back.
    for (const auto& [value, expected] : values) {
        Json config = Json::object();
        if (value)
            config["whisper_language"] = *value;
        feed({{"event", "config"}, {"config", config}});
        EXPECT_EQ(chosen(), expected) << config.dump();
    }

    // "auto" is clicked twice on purpose: clicking the chosen chip sends its command again, so
    // four clicks make four lines below.
    for (const char* code : {"en", "auto", "auto", "ru"}) {
        click(child<LanguageChip>(section.get(), QStringLiteral("languageChip_") + code));
        // Holds without a config event from the engine: the click changes the state's own
        // configuration at once.
        EXPECT_EQ(chosen(), code);
    }
    EXPECT_EQ(sent(), (std::vector<std::string>{
                          R"({"cmd":"config","patch":{"whisper_language":"en"}})",
                          R"({"cmd":"config","patch":{"whisper_language":"auto"}})",
                          R"({"cmd":"config","patch":{"whisper_language":"auto"}})",
                          R"({"cmd":"config","patch":{"whisper_language":"ru"}})",
                      }));
    // The colours are asked from the chip's functions and from the theme under the same mode. A
    // colour kept from the first round would differ in the second.
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        EXPECT_EQ(LanguageChip::fillFor(true), AppColors::primaryBg());
        EXPECT_EQ(LanguageChip::edgeFor(true), AppScheme::now().accent().withAlpha(0.4));
        EXPECT_EQ(LanguageChip::textFor(true), AppScheme::now().accent());
        EXPECT_EQ(LanguageChip::fillFor(false), AppScheme::now().surfaceAlt());
        EXPECT_EQ(LanguageChip::edgeFor(false), AppColors::glassBorder());
        EXPECT_EQ(LanguageChip::textFor(false), AppColors::textSec());
    }
}

TEST_F(ModelsTest, FollowsTheStateInPlace) {
    Json many = Json::array();
    // Enough cards to overflow the section's height, because the test needs a list that can
    // scroll.
    for (int i = 0; i < 12; ++i)
        many.push_back({{"id", "m" + std::to_string(i)}, {"installed", true}, {"size", kMiB}});
    catalogue(many, "m0");
    build();
    auto* list = child<CardList>(section.get(), QStringLiteral("modelCards"));
    // Half way down, so that a rebuild which jumps to the top or to the end would both show.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    const int scrolled = list->verticalScrollBar()->value();
    // With nothing to scroll, the later comparison would be 0 with 0 and prove nothing.
    ASSERT_GT(scrolled, 0);
    ModelCard* last = card("m11");

    feed({{"event", "progress"}, {"model", "m11"}, {"done", 1}, {"total", 4}});
    // Progress, its end and a full catalogue are the three kinds of event that could tempt the
    // section to rebuild its list.
    feed({{"event", "downloaded"}, {"model", "m11"}});
    catalogue(many, "m0");
    // The same address means the card was kept, along with the focus or hover it may have.
    EXPECT_EQ(card("m11"), last) << "the same card, updated";
    EXPECT_EQ(list->verticalScrollBar()->value(), scrolled);

    // A shorter catalogue drops cards from the end, a longer one adds them.
    catalogue(Json::array({many[0], many[1]}), "m0");
    EXPECT_EQ(list->count(), 2);
    catalogue(many, "m0");
    // The cards past the second were dropped and made again, so `last` may point to nothing by
    // now; the card is looked up anew below.
    EXPECT_EQ(list->count(), 12);
    EXPECT_EQ(viewOf(card("m11")).action, "Сделать активной");
}

// --- history -----------------------------------------------------------------------------------

class HistoryTest : public SectionsTest {
public:
    // Declared before `now`, which is built from it: members are initialised in the order of their
    // declaration.
    const QTimeZone zone{3 * 3600};
    const QDateTime now = at(zone, 2024, 5, 10, 12, 0);

    HistorySection* build() {
        // The clock gets its own copy of `now` and does not reach back into the fixture.
        return show(new HistorySection(state, WallClock{[n = now] { return n; }, zone}));
    }
    // Seconds of a time on the clock's own day, so entries made with it read "сегодня".
    std::int64_t today(int hour, int minute) const {
        return at(zone, 2024, 5, 10, hour, minute).toSecsSinceEpoch();
    }
    // The cast holds because this list contains history cards only. Null when no section with a
    // list is on screen.
    HistoryCard* card(int index) {
        auto* list = child<CardList>(section.get(), QStringLiteral("historyCards"));
        return list ? static_cast<HistoryCard*>(list->card(index)) : nullptr;
    }
    QString textOf(int index, const char* name) {
        QWidget* widget = child(card(index), QString::fromLatin1(name));
        // As on the model cards, a hidden widget is told apart from an empty one: an entry without
        // a text shows an empty text, while an entry without a time hides its time.
        if (!widget || !widget->isVisible())
            return QStringLiteral("<hidden>");
        // The time and the length are styled texts, the dictation itself is selectable text; the
        // two widgets have no common text() to call. What is not the first kind has to be the
        // second, or the cast is wrong.
        if (auto* styled = qobject_cast<StyledText*>(widget))
            return styled->text();
        return static_cast<SelectableText*>(widget)->text();
    }
};

TEST_F(HistoryTest, HeaderFollowsTheCountAndTheList) {
    build();
    auto* subtitle = child<StyledText>(section.get(), QStringLiteral("historySubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_EQ(subtitle->text(), "Здесь окажется всё, что ты надиктуешь");
    EXPECT_TRUE(child(section.get(), QStringLiteral("historyEmpty"))->isVisible());
    EXPECT_FALSE(child(section.get(), QStringLiteral("historyClear"))->isVisible());
    EXPECT_TRUE(child(section.get(), QStringLiteral("historyReload"))->isVisible());

    // 200 entries against a total of 250: the subtitle must name the total and the list must hold
    // what was sent. Each entry is a second older than the one before.
    Json entries = Json::array();
    for (int i = 0; i < 200; ++i)
        entries.push_back({{"text", "запись " + std::to_string(i)}, {"at", today(9, 0) - i}});
    feed({{"event", "history"}, {"entries", entries}, {"total", 250}});
    EXPECT_EQ(subtitle->text(), "Записей: 250. Хранятся только на этом компьютере");
    EXPECT_FALSE(child(section.get(), QStringLiteral("historyEmpty"))->isVisible());
    EXPECT_TRUE(child(section.get(), QStringLiteral("historyClear"))->isVisible());
    EXPECT_EQ(child<CardList>(section.get(), QStringLiteral("historyCards"))->count(), 200);
    // The last entry is on the last card, so the cards follow the order of the event.
    EXPECT_EQ(textOf(199, "historyText"), "запись 199");

    // Back to nothing on the same section: the placeholder returns and the clear button goes,
    // while the subtitle takes its first wording again.
    feed({{"event", "history"}, {"entries", Json::array()}, {"total", 0}});
    EXPECT_EQ(subtitle->text(), "Здесь окажется всё, что ты надиктуешь");
    EXPECT_TRUE(child(section.get(), QStringLiteral("historyEmpty"))->isVisible());
    EXPECT_FALSE(child(section.get(), QStringLiteral("historyClear"))->isVisible());
}

TEST_F(HistoryTest, CardsShowTimeLengthAndText) {
    // One full entry and three with gaps: a length of zero, a time of zero with no text at all,
    // and no time at all.
    const Json entries = Json::array({
        {{"text", "Привет"}, {"at", today(9, 5)}, {"audio_sec", 12.5}},
        {{"text", "Старое"},
         {"at", at(zone, 2019, 3, 3, 14, 30).toSecsSinceEpoch()},
         {"audio_sec", 0}},
        {{"at", 0}},
        {{"text", "без времени"}},
    });
    // Fed before the section exists, so the cards come from what the state already holds and not
    // from the event itself.
    feed({{"event", "history"}, {"entries", entries}});
    build();
    EXPECT_EQ(textOf(0, "historyWhen"), "сегодня 09:05");
    EXPECT_EQ(textOf(0, "historyLength"), "13 с");
    EXPECT_EQ(textOf(0, "historyText"), "Привет");
    EXPECT_EQ(textOf(1, "historyWhen"), "03.03 14:30");
    EXPECT_EQ(textOf(1, "historyLength"), "<hidden>");
    EXPECT_EQ(textOf(2, "historyWhen"), "<hidden>");
    // Empty but visible, unlike the time of the same entry, which is hidden.
    EXPECT_EQ(textOf(2, "historyText"), "");
    EXPECT_EQ(textOf(3, "historyWhen"), "<hidden>");
    EXPECT_EQ(textOf(3, "historyLength"), "<hidden>");
    auto* copy = child<IconButton>(card(0), QStringLiteral("historyCopy"));
    auto* insert = child<IconButton>(card(0), QStringLiteral("historyInsert"));
    EXPECT_EQ(copy->icon(), icons::copy);
    EXPECT_EQ(copy->toolTip(), "Копировать");
    EXPECT_EQ(copy->color(), AppColors::textSec());
    EXPECT_EQ(insert->icon(), 0xE0A1);
    EXPECT_EQ(insert->toolTip(), "Вставить");
    // Showing the section asks the engine for nothing; the reload button does that.
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(HistoryTest, CopyMarksEveryEntryOfTheSameSecond) {
    const Json entries = Json::array({
        {{"text", "один"}, {"at", today(9, 5)}},
        {{"text", "два"}, {"at", today(9, 5)}},
        {{"text", "три"}, {"at", today(9, 6)}},
        {{"text", "   "}, {"at", today(9, 7)}},
    });
    feed({{"event", "history"}, {"entries", entries}});
    build();
    // One character per card in their order, "+" for the check mark. The whole row can then be
    // compared at once, and a mark on the wrong card shows up.
    const auto marks = [&] {
        QString out;
        for (int i = 0; i < 4; ++i)
            out += child<IconButton>(card(i), QStringLiteral("historyCopy"))->icon() == icons::check
                       ? '+'
                       : '-';
        return out;
    };
    click(child<IconButton>(card(1), QStringLiteral("historyCopy")));
    // The clipboard tells which entry was really copied. The first two marks alone cannot, because
    // both entries share the second 09:05 and with it the marker.
    EXPECT_EQ(text.clipboard, "два");
    EXPECT_EQ(marks(), "++--");
    auto* copied = child<IconButton>(card(0), QStringLiteral("historyCopy"));
    EXPECT_EQ(copied->toolTip(), "Скопировано");
    EXPECT_EQ(copied->color(), AppColors::sageInk());

    // A copied mark does nothing; a blank text puts nothing on the clipboard and marks nothing.
    journal.clear();
    // The journal was emptied just before, so a clipboard write found after these two clicks could
    // only come from them.
    click(copied);
    click(child<IconButton>(card(3), QStringLiteral("historyCopy")));
    EXPECT_TRUE(journal.matching("text.clipboardSet").isEmpty());
    EXPECT_EQ(marks(), "++--");

    click(child<IconButton>(card(2), QStringLiteral("historyCopy")));
    EXPECT_EQ(text.clipboard, "три");
    // One marker is current at a time: copying the third entry takes the marks off the first two.
    EXPECT_EQ(marks(), "--+-");
    // The mark goes when the state lets it go.
    ASSERT_TRUE(test::waitUntil([&] { return marks() == "----"; }, 5s));
    // Copying is done by the program itself, the engine hears nothing of it.
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

TEST_F(HistoryTest, InsertDeliversTheEntrysText) {
    feed({{"event", "history"},
          {"entries", Json::array({{{"text", "первое"}, {"at", 1}}, {{"text", "второе"}}})}});
    build();
    // The second entry has no time, so what is inserted must depend on the card's text and not on
    // its timestamp.
    click(child<IconButton>(card(1), QStringLiteral("historyInsert")));
    // No window to give the text to: it stays on the clipboard.
    ASSERT_TRUE(test::waitUntil([&] { return text.clipboard == QStringLiteral("второе"); }));
    EXPECT_TRUE(journal.matching("text.restoreFocus").isEmpty()) << "there is no window to ask";
}

TEST_F(HistoryTest, ReloadAsksForTheHistory) {
    build();
    click(child<QAbstractButton>(section.get(), QStringLiteral("historyReload")));
    EXPECT_EQ(sent(), std::vector<std::string>{R"({"cmd":"history","limit":200})"});
}

TEST_F(HistoryTest, ClearAsksFirst) {
    const std::vector<std::pair<Leave, std::vector<std::string>>> cases = {
        {Leave::confirm, {R"({"cmd":"history_clear"})"}},
        {Leave::cancel, {}},
        {Leave::barrier, {}},
    };
    for (const auto& [how, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(how));
        // One entry with a total of 250. The question below must speak of 250, since clearing
        // removes the records that are not listed here as well.
        feed({{"event", "history"},
              {"entries", Json::array({{{"text", "a"}, {"at", 5}}})},
              {"total", 250}});
        build();
        click(child<QAbstractButton>(section.get(), QStringLiteral("historyClear")));
        QWidget* barrier = child(section.get(), QStringLiteral("confirmBarrier"));
        ASSERT_NE(barrier, nullptr);
        EXPECT_EQ(child<StyledText>(barrier, QStringLiteral("confirmTitle"))->text(),
                  "Очистить журнал?");
        EXPECT_EQ(child<StyledText>(barrier, QStringLiteral("confirmBody"))->text(),
                  "Все 250 записей будут удалены. Отменить это будет нельзя.");
        EXPECT_EQ(child<SoftButton>(barrier, QStringLiteral("confirmYes"))->options().text,
                  "Очистить");
        // The confirmation is fresh in each round because build() made a new section and deleted
        // the previous one with its question.
        answer(section.get(), how);
        EXPECT_EQ(sent(), expected);
        // The list stays until the engine's next history event.
        EXPECT_EQ(child<CardList>(section.get(), QStringLiteral("historyCards"))->count(), 1);
    }
}

// --- replacements ------------------------------------------------------------------------------

class ReplacementsTest : public SectionsTest {
public:
    // Goes through the parser and not through braces, so that the tests can store null or a bare
    // string in place of an object and can see the order of the members as written.
    void stored(const char* map) {
        feed({{"event", "config"}, {"config", {{"replacements", Json::parse(map)}}}});
    }
    ReplacementsSection* build() { return show(new ReplacementsSection(state)); }
    ReplacementRow* row(int index) {
        auto* list = child<CardList>(section.get(), QStringLiteral("replacementRows"));
        return list ? static_cast<ReplacementRow*>(list->card(index)) : nullptr;
    }
    // Needs a section on screen, since the list is used without a check; row() on the other hand
    // gives null without one.
    int rows() {
        return child<CardList>(section.get(), QStringLiteral("replacementRows"))->count();
    }
    // The rows as shown: "name=value", in order.
    QStringList shown() {
        // Reads the fields and not the state, so a draft that was not submitted shows up here as
        // well.
        QStringList out;
        for (int i = 0; i < rows(); ++i)
            out << row(i)->nameField()->text() + "=" + row(i)->valueField()->text();
        return out;
    }
    // Types into a field the way a user does, and submits it with Enter when asked.
    void type(ReplacementField* field, const QString& typed, bool submit) {
        field->setFocus();
        // With everything selected, the first typed character replaces the old content, and so
        // does Backspace when the new text is to be empty: then there is no character that could
        // do it.
        field->selectAll();
        if (typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeText(field, typed);
        // Without Enter the text stays a draft in the field, which the test of unsubmitted text
        // needs.
        if (submit)
            QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
};

TEST_F(ReplacementsTest, EveryEditSendsTheWholeMapInOrder) {
    struct Case {
        const char* name;
        // The null here means a configuration without the key, as before the very first
        // replacement; the text "null" would be a stored null.
        const char* before; // stored map; null for no key at all
        std::function<void(ReplacementsTest&)> act;
        std::vector<std::string> expected;
        QStringList after;
    };
    // The actions are made before a section exists, so they look up their button or row when they
    // run, in the test that is handed to them.
    const auto add = [](ReplacementsTest& t) {
        t.click(child<QAbstractButton>(t.section.get(), QStringLiteral("addReplacement")));
    };
    const auto rename = [](int index, const char* typed) {
        return [index, typed](ReplacementsTest& t) {
            t.type(t.row(index)->nameField(), QString::fromUtf8(typed), true);
        };
    };
    const auto value = [](int index, const char* typed) {
        return [index, typed](ReplacementsTest& t) {
            t.type(t.row(index)->valueField(), QString::fromUtf8(typed), true);
        };
    };
    const auto remove = [](int index) {
        return [index](ReplacementsTest& t) {
            t.click(child<QAbstractButton>(t.row(index), QStringLiteral("replacementDelete")));
        };
    };
    const char* three = R"({"a":"1","b":"2","c":"3"})";
    // Each edit sends the complete map, so the untouched members must travel along in their order,
    // null values included. The three renames that change nothing must send no command at all, and
    // deleting the last member must send an empty object and not drop the key.
    const std::vector<Case> cases = {
        {"first add",
         nullptr,
         add,
         {R"({"cmd":"config","patch":{"replacements":{"новое слово":""}}})"},
         {"новое слово="}},
        {"add after taken names",
         R"({"новое слово":"","новое слово 1":""})",
         add,
         {R"({"cmd":"config","patch":{"replacements":{"новое слово":"","новое слово 1":"","новое слово 2":""}}})"},
         {"новое слово=", "новое слово 1=", "новое слово 2="}},
        {"add with only the first number",
         R"({"новое слово 1":"x"})",
         add,
         {R"({"cmd":"config","patch":{"replacements":{"новое слово 1":"x","новое слово":""}}})"},
         {"новое слово 1=x", "новое слово="}},
        {"rename moves to the end",
         three,
         rename(0, "  икс  "),
         {R"({"cmd":"config","patch":{"replacements":{"b":"2","c":"3","икс":"1"}}})"},
         {"b=2", "c=3", "икс=1"}},
        {"rename onto another member",
         three,
         rename(0, "c"),
         {R"({"cmd":"config","patch":{"replacements":{"b":"2","c":"1"}}})"},
         {"b=2", "c=1"}},
        {"blank rename", three, rename(1, "   "), {}, {"a=1", "b=2", "c=3"}},
        {"empty rename", three, rename(1, ""), {}, {"a=1", "b=2", "c=3"}},
        {"same name", three, rename(1, "b"), {}, {"a=1", "b=2", "c=3"}},
        {"value as typed",
         three,
         value(1, " два "),
         {R"({"cmd":"config","patch":{"replacements":{"a":"1","b":" два ","c":"3"}}})"},
         {"a=1", "b= два ", "c=3"}},
        {"empty value",
         three,
         value(2, ""),
         {R"({"cmd":"config","patch":{"replacements":{"a":"1","b":"2","c":""}}})"},
         {"a=1", "b=2", "c="}},
        {"delete",
         three,
         remove(1),
         {R"({"cmd":"config","patch":{"replacements":{"a":"1","c":"3"}}})"},
         {"a=1", "c=3"}},
        {"delete the last",
         R"({"a":"1"})",
         remove(0),
         {R"({"cmd":"config","patch":{"replacements":{}}})"},
         {}},
        {"null value shows empty",
         R"({"a":null,"b":"2"})",
         value(1, "x"),
         {R"({"cmd":"config","patch":{"replacements":{"a":null,"b":"x"}}})"},
         {"a=", "b=x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before)
            stored(c.before);
        else
            feed({{"event", "config"}, {"config", Json::object()}});
        build();
        c.act(*this);
        EXPECT_EQ(sent(), c.expected);
        // No config event is fed after the edit: the rows follow the program's own change. For the
        // blank renames this also shows that the field goes back to the stored name instead of
        // staying empty.
        EXPECT_EQ(shown(), c.after);
    }
}

TEST_F(ReplacementsTest, UnsubmittedTextIsNeverSent) {
    stored(R"({"a":"1","b":"2"})");
    build();
    // Typed and left without Enter.
    type(row(1)->valueField(), QStringLiteral("черновик"), false);
    ASSERT_TRUE(row(1)->valueField()->hasFocus());
    // A click elsewhere takes the focus away and commits nothing.
    QTest::mouseClick(section.get(), Qt::LeftButton, {}, QPoint(section->width() - 4, 4));
    settle();
    EXPECT_FALSE(row(1)->valueField()->hasFocus());
    // Losing the focus is not a submit: neither the engine nor the stored map below has changed.
    EXPECT_EQ(sent(), std::vector<std::string>{});
    EXPECT_EQ(state.config()["replacements"].dump(), R"({"a":"1","b":"2"})");

    // The field keeps what was typed while its stored text stays the same...
    stored(R"({"a":"новое","b":"2"})");
    // Row 1 is still stored as "2", so its draft survives a new configuration, while row 0, whose
    // stored value did change, takes the new text. The comparison is made per field, not per map.
    EXPECT_EQ(row(1)->valueField()->text(), "черновик");
    EXPECT_EQ(row(0)->valueField()->text(), "новое");
    // ...and starts anew when the stored text changes.
    stored(R"({"a":"новое","b":"3"})");
    // Stored text wins over the draft once it changes: from "2" to "3" the field drops "черновик".
    EXPECT_EQ(row(1)->valueField()->text(), "3");

    // Coming back to the section shows what is stored.
    type(row(1)->valueField(), QStringLiteral("ещё черновик"), false);
    // A new section starts from the stored map, so the draft goes with the old widgets.
    build();
    EXPECT_EQ(shown(), (QStringList{"a=новое", "b=3"}));
}

TEST_F(ReplacementsTest, EnterInAFieldIsNotTheWindowsEnter) {
    stored(R"({"a":"1"})");
    build();
    // The window's Enter inserts the last text elsewhere; in a field it submits the field.
    int windowEnter = 0;
    // Return and the keypad's Enter are different keys to Qt, so each gets a shortcut of its own.
    // The section owns them.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), section.get());
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++windowEnter; });
    }
    // The field has to claim the key before the shortcut system does. Otherwise the shortcut would
    // take it, the counter would rise and the value would not be submitted.
    type(row(0)->valueField(), QStringLiteral("x"), true);
    row(0)->nameField()->setFocus();
    // The name is submitted unchanged, which sends nothing; the one command below comes from the
    // value. What counts here is that the keypad's Enter does not reach the window either.
    QTest::keyClick(row(0)->nameField(), Qt::Key_Enter, Qt::KeypadModifier);
    settle();
    EXPECT_EQ(windowEnter, 0);
    EXPECT_EQ(sent(),
              std::vector<std::string>{R"({"cmd":"config","patch":{"replacements":{"a":"x"}}})"});
    // Elsewhere the window's Enter still works.
    section->setFocus();
    // The check that the shortcuts work at all; without it the zero above could simply mean that
    // they were never active.
    QTest::keyClick(section.get(), Qt::Key_Return);
    EXPECT_EQ(windowEnter, 1);
}

TEST_F(ReplacementsTest, EmptyMapShowsOnlyTheHeadingAndTheButton) {
    // An empty object, a stored null and a stored string all lead to the same empty section.
    for (const char* map : {"{}", "null", "\"junk\""}) {
        stored(map);
        build();
        EXPECT_EQ(rows(), 0) << map;
        EXPECT_TRUE(child(section.get(), QStringLiteral("addReplacement"))->isVisible());
        EXPECT_EQ(child<StyledText>(section.get(), QStringLiteral("headingTitle"))->text(),
                  "Замены");
        EXPECT_EQ(
            child<StyledText>(section.get(), QStringLiteral("headingSubtitle"))->text(),
            "Слева — как модель слышит, справа — как записать. Полезно для названий проектов и "
            "терминов, которых нет в словаре.");
    }
    // Asking for a row past the end gives null.
    EXPECT_EQ(row(0), nullptr);
    auto* add = child<SoftButton>(section.get(), QStringLiteral("addReplacement"));
    EXPECT_EQ(add->options().text, "Добавить замену");
    EXPECT_EQ(add->options().icon, 0xE13D);
    EXPECT_FALSE(add->options().primary || add->options().danger);
}

TEST_F(ReplacementsTest, FieldsAreBorderlessWithHints) {
    // A member with an empty name and an empty value still gets a row, and both of its fields are
    // then free to show their hints.
    stored(R"({"":""})");
    build();
    ASSERT_EQ(rows(), 1);
    ReplacementField* name = row(0)->nameField();
    EXPECT_EQ(name->placeholderText(), "слышится как");
    EXPECT_EQ(row(0)->valueField()->placeholderText(), "записать как");
    EXPECT_FALSE(name->hasFrame());
    // The field is a standard line edit underneath, so its font has to be set to that of the other
    // texts explicitly.
    EXPECT_EQ(name->font().family(), AppText::body().font.family());
}

// --- the builders ------------------------------------------------------------------------------

TEST_F(SectionsTest, BuildersMakeTheSections) {
    const std::vector<std::pair<QWidget* (*)(AppState&, QWidget*), QString>> builders = {
        {buildModelsSection, "modelsSection"},
        {buildHistorySection, "historySection"},
        {buildReplacementsSection, "replacementsSection"},
    };
    // Owns the three sections made below and deletes them when the test body ends, while the state
    // they were built on is still there.
    QWidget parent;
    for (const auto& [build, name] : builders) {
        QWidget* made = build(state, &parent);
        ASSERT_NE(made, nullptr);
        // The settings window gets plain widgets from these builders, so the object name is what
        // tells the sections apart.
        EXPECT_EQ(made->objectName(), name);
        EXPECT_EQ(made->parentWidget(), &parent);
    }
}

// --- against the engine ----------------------------------------------------------------------

// The sections against the real engine, which keeps its models, configuration and history in
// its own folder: what the user does there must still be there after a restart.
class SectionsWithTheEngine : public ::testing::Test {
public:
    // Set in the constructor because SetUp() already starts the engine, and a process takes over
    // the environment as it is when it starts.
    SectionsWithTheEngine() {
        qputenv("VOXATE_ENGINE_SPEED", "0.5");
        qputenv("VOXATE_ENGINE_DEMO", "1");
    }
    // The variables belong to the whole test process; left in place they would reach the engines
    // of later tests.
    ~SectionsWithTheEngine() override {
        qunsetenv("VOXATE_ENGINE_SPEED");
        qunsetenv("VOXATE_ENGINE_DEMO");
    }

    void SetUp() override {
        UiLog::stop();
        start();
    }
    void TearDown() override {
        stop();
        UiLog::stop();
    }

    // One run of the program: the state and the engine it started.
    struct Run {
        // Members are built in the order in which they are declared, whatever this list says. The
        // engine takes `events` and the state takes the engine and the three fakes by the time
        // they exist, so moving a declaration would hand out something not yet built. Destruction
        // runs the other way and ends the state first.
        explicit Run(const EngineFolder& folder, Journal& journal)
            : window(journal)
            , text(journal)
            , engine(events, folder.places())
            , state(engine, {window, displays, text}) {}
        FakeWindow window;
        FakeDisplays displays;
        FakeTextInsert text;
        EngineEvents events;
        EngineClient engine;
        AppState state;
    };

    void start() {
        // Every run gets the same `folder`, which belongs to the fixture. That is what lets a
        // second start find what the first one stored.
        run = std::make_unique<Run>(folder, journal);
        QCoro::waitFor(run->state.init());
        ASSERT_TRUE(run->engine.running());
        // The process running is not enough: until the state is idle the engine is still getting
        // ready, and the tests would act too early.
        ASSERT_TRUE(test::waitUntil([&] { return state().engineState() == EngineState::idle; }));
        // As the user gets there: the settings window asks for the catalogue and the history.
        QCoro::waitFor(run->state.openSettings(0));
        ASSERT_TRUE(test::waitUntil([&] { return !state().models().empty(); }));
    }
    void stop() {
        // The section refers to the state inside `run`, so it goes first. The engine is stopped
        // while its client still exists, and only then is the run dropped.
        section.reset();
        // There is no run when stop() has already been called, so a second call, from TearDown()
        // for example, does nothing here.
        if (run)
            QCoro::waitFor(run->engine.stop());
        run.reset();
    }
    // Refers into the current run, so the reference must not be kept across stop() and start(); a
    // section has to be built anew after a restart as well.
    AppState& state() { return run->state; }

    template <class T> T* show(T* widget) {
        section.reset(widget);
        widget->resize(686, 574);
        widget->show();
        QCoreApplication::processEvents();
        return widget;
    }
    // Waits until `done` holds, taking the section's deferred rebuilds along.
    void waitFor(const std::function<bool()>& done, const char* what) {
        // The limit is generous because a real process works on the other side; the wait ends as
        // soon as the condition holds. A failed ASSERT leaves this helper only, so `what` names
        // the step that did not arrive.
        ASSERT_TRUE(test::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return done();
            },
            20s))
            << what;
    }
    ModelCard* card(const char* id) {
        return child<ModelCard>(section.get(), QStringLiteral("modelCard_") + id);
    }
    // Finds visible buttons only: click() would also work on a hidden one and let the test do what
    // a user cannot.
    SoftButton* button(QWidget* root, const char* name) {
        auto* found = child<SoftButton>(root, QString::fromLatin1(name));
        return found && found->isVisible() ? found : nullptr;
    }

    // The first member, so it is up before the folder and before any engine starts, and it goes
    // after them.
    const test::ModelServer mirror;
    EngineFolder folder;
    Journal journal;
    std::unique_ptr<Run> run;
    std::unique_ptr<QWidget> section;
};

TEST_F(SectionsWithTheEngine, ModelsDownloadSwitchAndStayAfterARestart) {
    show(new ModelsSection(state()));
    // The cards are made by a deferred rebuild, so even with the catalogue in the state the card
    // may not be there right away.
    waitFor([&] { return card("demo-en") != nullptr; }, "the catalogue");
    EXPECT_EQ(state().activeModel(), "demo");
    ASSERT_EQ(viewOf(card("demo-en")).action, "Скачать");

    button(card("demo-en"), "modelAction")->click();
    // The card shows the download as it goes, then offers the downloaded model.
    QStringList labels;
    // Polls until the download is over and notes each new label on the way. The labels are gone
    // once the card is no longer busy, so they have to be collected while waiting.
    waitFor(
        [&] {
            if (auto* label = child<StyledText>(card("demo-en"), "modelProgressLabel");
                label && label->isVisible() && !labels.contains(label->text()))
                labels << label->text();
            return viewOf(card("demo-en")).action == "Сделать активной";
        },
        "the download");
    // Which steps the polling catches depends on timing, so only the form is checked: at least one
    // label that counts towards 37 MB.
    const QRegularExpression counted(QStringLiteral("^Скачано \\d+ из 37 МБ  ·  \\d+%$"));
    EXPECT_FALSE(labels.filter(counted).isEmpty()) << labels.join(" | ").toStdString();

    // Waits for the in-use mark, which is shown only once the engine has reported the new model;
    // until then the card is busy.
    button(card("demo-en"), "modelAction")->click();
    waitFor([&] { return viewOf(card("demo-en")).inUse; }, "the switch");
    EXPECT_EQ(state().activeModel(), "demo-en");
    EXPECT_EQ(viewOf(card("demo")).action, "Сделать активной");

    stop();
    start();
    // The previous section was deleted by stop() and its state is gone, so this one is built on
    // the state of the new run.
    show(new ModelsSection(state()));
    waitFor([&] { return card("demo-en") != nullptr; }, "the catalogue after the restart");
    EXPECT_EQ(state().activeModel(), "demo-en");
    EXPECT_TRUE(viewOf(card("demo-en")).inUse);
    // The delete button needs an installed model that is not active: the first model is still on
    // disk although the choice has moved away from it.
    EXPECT_TRUE(viewOf(card("demo")).remove);
}

TEST_F(SectionsWithTheEngine, ReplacementsAndAClearedHistoryStayAfterARestart) {
    // A dictation, so that the history has something to clear; Alt+Space over the settings
    // would only close them.
    QCoro::waitFor(state().closeSettings());
    // The first press starts the recording, the second one below ends it.
    QCoro::waitFor(state().onHotkey());
    waitFor([&] { return state().engineState() == EngineState::recording; }, "the recording");
    // Gives the recording some length before it is ended.
    QTest::qWait(800);
    QCoro::waitFor(state().onHotkey());
    waitFor([&] { return !state().lastText().isEmpty(); }, "the result");

    QCoro::waitFor(state().openSettings(1));
    auto* history = show(new HistorySection(state()));
    // The dictation was made while the settings were closed; the reload asks the engine for the
    // history as it stands now.
    child<QAbstractButton>(history, QStringLiteral("historyReload"))->click();
    waitFor([&] { return state().historyTotal() >= 1; }, "the history");
    child<QAbstractButton>(history, QStringLiteral("historyClear"))->click();
    // The question has to be on screen before answer() looks for it.
    QCoreApplication::processEvents();
    answer(history->window(), Leave::confirm);
    // Both are awaited: the total feeds the subtitle and the question, the entries feed the cards.
    waitFor([&] { return state().historyTotal() == 0 && state().history().empty(); },
            "the cleared history");

    // Deletes the history section, so `history` must not be used below.
    auto* replacements = show(new ReplacementsSection(state()));
    child<QAbstractButton>(replacements, QStringLiteral("addReplacement"))->click();
    waitFor([&] { return replacements->findChild<ReplacementRow*>() != nullptr; }, "a new row");
    // Does what ReplacementsTest::type() does with Enter: the old content is selected so that the
    // typed text replaces it.
    auto commit = [&](ReplacementField* field, const QString& typed) {
        field->setFocus();
        field->selectAll();
        typeText(field, typed);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    // The value goes first, under the name the program made up. The row is looked up again for
    // each edit, because an edit may rebuild the rows.
    commit(replacements->findChild<ReplacementRow*>()->valueField(), QStringLiteral("Воксата"));
    waitFor(
        [&] {
            // Asked with a default: while the key is absent this dumps as "null" and the polling
            // goes on, where a plain lookup of a missing key would not be defined on constant
            // data.
            return state().config().value("replacements", Json()).dump() ==
                   R"({"новое слово":"Воксата"})";
        },
        "the value");
    // A rename moves the value along, so the result must be one member with the new name and the
    // value from the step before, and not a second row.
    commit(replacements->findChild<ReplacementRow*>()->nameField(), QStringLiteral("воксата"));
    const std::string expected = R"({"воксата":"Воксата"})";
    waitFor([&] { return state().config().value("replacements", Json()).dump() == expected; },
            "the new name");

    stop();
    start();
    // Read right after start(), so the stored configuration has to be in the state by the time the
    // engine is idle and the catalogue is there.
    EXPECT_EQ(state().config().value("replacements", Json()).dump(), expected);
    auto* shown = show(new ReplacementsSection(state()));
    waitFor([&] { return shown->findChild<ReplacementRow*>() != nullptr; }, "the stored row");
    EXPECT_EQ(shown->findChild<ReplacementRow*>()->nameField()->text(), "воксата");
    EXPECT_EQ(shown->findChild<ReplacementRow*>()->valueField()->text(), "Воксата");

    auto* cleared = show(new HistorySection(state()));
    // Asks the engine itself, so that the empty list is the engine's answer and not merely the
    // blank start of a new state.
    child<QAbstractButton>(cleared, QStringLiteral("historyReload"))->click();
    waitFor(
        [&] {
            return child(cleared, QStringLiteral("historyEmpty")) &&
                   child(cleared, QStringLiteral("historyEmpty"))->isVisible();
        },
        "the empty history after the restart");
    EXPECT_EQ(state().historyTotal(), 0);
}

// --- pictures ----------------------------------------------------------------------------------

class SettingsSectionsPictures : public SectionsTest {
protected:
    void SetUp() override {
        _folder = test::picturesFolder();
        // Skipped before the base fixture is set up, so no engine is started when no folder is
        // given. Google Test still calls TearDown() after a skip, which therefore has to work
        // without that set-up.
        if (_folder.isEmpty())
            GTEST_SKIP() << test::kNoPicturesFolder;
        SectionsTest::SetUp();
    }

    // Draws the section as the settings page shows it: on the scheme's background, with the
    // window's content insets around it.
    void draw(QWidget* widget, const QString& name) {
        QTest::qWait(250); // let transitions and spinners move on
        // 24 pixels on the left and right, 16 above and 24 below: 686 × 574 becomes 734 × 614, and
        // the image is twice that, 1468 × 1228, for a sharp picture. With the pixel ratio set,
        // everything below is placed in the smaller, logical numbers.
        const QSize size = widget->size() + QSize(48, 40);
        QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        {
            // The braces around this end the painter before the section is rendered: an image can
            // be painted on by one painter at a time.
            QPainter painter(&image);
            QLinearGradient gradient = AppScheme::now().gradient();
            gradient.setStart(0, 0);
            gradient.setFinalStop(size.width(), size.height());
            painter.fillRect(QRect(QPoint(), size), gradient);
        }
        // Without the flag for the window background the section leaves the gradient visible
        // behind its cards.
        widget->render(&image, QPoint(24, 16), QRegion(),
                       QWidget::DrawChildren | QWidget::IgnoreMask);
        const QString path = _folder + "/" + name + (AppMode::light() ? "_light.png" : "_dark.png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }

    void bothModes(const std::function<void()>& draw) {
        // The mode is set before the theme is built, since the theme takes its colours from the
        // current mode. The callback builds its section after both, so the widgets start out in
        // the right one.
        for (const bool light : {false, true}) {
            AppMode::isLight().set(light);
            // The application's theme styles the standard pieces: scroll bars, backgrounds.
            applyTheme(buildTheme());
            draw();
        }
    }

private:
    QString _folder;
};

TEST_F(SettingsSectionsPictures, Models) {
    Json models = Json::array();
    // An active whisper model with every text filled in: it brings out the language panel and the
    // fullest card in one picture.
    models.push_back({{"id", "large"},
                      {"title", "Большая многоязычная"},
                      {"family", "whisper"},
                      {"installed", true},
                      {"punct", true},
                      {"langs", "99 языков"},
                      {"note", "Точнее всех, но медленнее"},
                      {"size", 1536 * kMiB}});
    // The downloading card right under the active one, so that both are in the picture.
    for (const std::size_t i : {3, 1, 2, 0})
        models.push_back(kCatalogue[i]);
    // The updates come with the extended catalogue, so the events after it can refer to "large"
    // and "other".
    feed({{"event", "updates"}, {"models", models}, {"updates", {"small"}}});
    feed({{"event", "state"}, {"state", "idle"}, {"model", "large"}});
    feed({{"event", "config"}, {"config", {{"whisper_language", "en"}}}});
    // 18 of 40 MB puts the bar at 45 %, so both its filled and its empty part can be seen.
    feed({{"event", "progress"}, {"model", "other"}, {"done", 18 * kMiB}, {"total", 40 * kMiB}});
    bothModes([&] { draw(show(new ModelsSection(state)), "settings_models"); });

    // Ends the download first, so that the second pair of pictures shows the switch as the only
    // busy card, next to a running check for updates.
    feed({{"event", "downloaded"}, {"model", "other"}});
    state.switchModel(QStringLiteral("wh"));
    state.checkUpdates();
    settle();
    bothModes([&] { draw(show(new ModelsSection(state)), "settings_models_switching"); });
    // An empty catalogue brings back the loading look the section has before the first answer.
    feed({{"event", "models"}, {"models", Json::array()}});
    bothModes([&] { draw(show(new ModelsSection(state)), "settings_models_loading"); });
}

TEST_F(SettingsSectionsPictures, DeleteConfirmation) {
    feed({{"event", "models"}, {"models", kCatalogue}, {"active", "base"}});
    bothModes([&] {
        // A section for each mode, so the question is opened once per picture and the one from the
        // round before is gone.
        auto* models = show(new ModelsSection(state));
        child<QAbstractButton>(child(models, QStringLiteral("modelCard_small")),
                               QStringLiteral("modelDelete"))
            ->click();
        // The question has to be laid out before it is drawn.
        settle();
        draw(models, "settings_models_delete");
    });
}

TEST_F(SettingsSectionsPictures, History) {
    const QTimeZone zone(3 * 3600);
    const QDateTime now = at(zone, 2024, 5, 10, 12, 0);
    const std::vector<std::string> texts = {
        "Созвонимся завтра в десять, я пришлю ссылку на встречу.",
        "Нужно переписать модуль оплаты так, чтобы повторная попытка не списывала деньги дважды, "
        "и добавить тест на случай обрыва соединения посреди запроса.",
        "Купить молоко",
        "Воксата распознаёт речь локально, без отправки звука в сеть.",
    };
    Json entries = Json::array();
    // The distance to `now` grows with the square of the position, so that the list covers both
    // forms of the time. The first entry is 2000 seconds back, at 11:26; the fourth is 32000
    // seconds back and still today, at 03:06; the fifth is 50000 seconds back and falls on the
    // evening before. The last one lies about 37 days back.
    for (int i = 0; i < 40; ++i)
        entries.push_back({{"text", texts[static_cast<std::size_t>(i) % texts.size()]},
                           {"at", now.toSecsSinceEpoch() - 2000 * (i + 1) * (i + 1)},
                           {"audio_sec", 2.5 + i * 1.3}});
    feed({{"event", "history"}, {"entries", entries}, {"total", 318}});
    // Copies the second entry under its own marker, so its card is drawn with the check mark. The
    // mark goes away after a while, hence the copying right before the pictures.
    state.copyText(QString::fromStdString(texts[1]),
                   historyCopyMarker(entries[1]["at"].get<std::int64_t>()));
    bothModes([&] {
        draw(show(new HistorySection(state, WallClock{[now] { return now; }, zone})),
             "settings_history");
    });
    feed({{"event", "history"}, {"entries", Json::array()}, {"total", 0}});
    bothModes([&] {
        draw(show(new HistorySection(state, WallClock{[now] { return now; }, zone})),
             "settings_history_empty");
    });
}

TEST_F(SettingsSectionsPictures, Replacements) {
    // Braced pairs that start with a string become a JSON object, so this is the map of
    // replacements and not a list of lists. The last value is empty to leave room for the draft
    // below.
    feed({{"event", "config"},
          {"config",
           {{"replacements",
             {{"воксата", "Воксата"},
              {"кью ти", "Qt"},
              {"джейсон", "JSON"},
              {"новое слово", ""}}}}}});
    bothModes([&] {
        auto* replacements = show(new ReplacementsSection(state));
        // Activated again so that the field really takes the focus and is drawn in its focused
        // look.
        replacements->activateWindow();
        auto* list = child<CardList>(replacements, QStringLiteral("replacementRows"));
        // The fourth row, the one with the empty value. The draft typed into it is not submitted,
        // so the section for the next mode starts from the same stored map.
        auto* field = static_cast<ReplacementRow*>(list->card(3))->valueField();
        field->setFocus();
        typeText(field, QStringLiteral("черновик"));
        settle();
        draw(replacements, "settings_replacements");
    });
}

} // namespace
} // namespace voxate
