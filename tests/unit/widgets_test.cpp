// The shared controls on the offscreen platform: what they show and allow for their parameters,
// in both modes, and what a click or a drag does. Colours are compared as tokens, never as
// pixels. With VOXATE_PICTURES_DIR set to a folder, one test also draws every control there, in
// light and dark mode, for people to look at.

#include "app_state.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/schemes.h"
#include "ui/drag_area.h"
#include "ui/fonts.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace voxate {
namespace {

using test::FakeDisplays;
using test::FakeTextInsert;
using test::FakeWindow;
using test::Journal;

// Gives the packed ARGB value as text, so that a failed comparison prints two readable tokens:
// opaque black, for example, is 0xFF000000.
std::string hex(const Color& color) {
    // Two characters for the prefix, eight for the digits and one for the closing null.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color.argb()));
    return text;
}

// Each test runs in both modes of two schemes and leaves the holders as it found them.
class Looks : public ::testing::TestWithParam<std::pair<AppScheme, bool>> {
protected:
    // Scheme and mode are shared by the whole process and the colour functions read them when
    // called, so both are set before the test body asks for a colour.
    void SetUp() override {
        AppScheme::current().set(GetParam().first);
        AppMode::isLight().set(GetParam().second);
    }
    // Tests without parameters run in the same process, so the warm dark look is put back for
    // them.
    void TearDown() override {
        AppScheme::current().set(AppScheme::warm);
        AppMode::isLight().set(false);
    }
};

// Google Test needs a distinct name for each instance, made of letters, digits and underscores.
// The scheme's name alone would appear twice, hence the mode as a suffix.
std::string lookName(const ::testing::TestParamInfo<std::pair<AppScheme, bool>>& info) {
    return std::string(info.param.first.name()) + (info.param.second ? "Light" : "Dark");
}

// Two schemes times two modes, written once and used by both the button and the switch suites.
const auto kLooks = ::testing::Values(
    std::pair{AppScheme(AppScheme::warm), false}, std::pair{AppScheme(AppScheme::warm), true},
    std::pair{AppScheme(AppScheme::ocean), false}, std::pair{AppScheme(AppScheme::ocean), true});

// An action that exists but does nothing. It differs from an empty function: a button given this
// one is enabled, while a button with no action is disabled.
const std::function<void()> kNothing = [] {};

// --- fonts -------------------------------------------------------------------------------------

TEST(Fonts, TheDeliveredFontsAreRegisteredAndResolve) {
    // Registration comes first, because the checks below ask the font database what it resolves.
    const QStringList families = registerFonts();
    EXPECT_TRUE(families.contains("Manrope")) << families.join(", ").toStdString();
    EXPECT_TRUE(families.contains(kIconFamily)) << families.join(", ").toStdString();

    struct Case {
        const TextStyle& style;
        const char* styleName;
    };
    // QFontInfo reports the font that was really matched, not the one asked for, so a missing
    // weight shows up here as another style name.
    for (const Case& c : {Case{AppText::body(), "Regular"}, Case{AppText::bodyMedium(), "Medium"},
                          Case{AppText::h1(), "SemiBold"}}) {
        const QFontInfo info(c.style.font);
        EXPECT_EQ(info.family(), "Manrope");
        EXPECT_EQ(info.styleName(), c.styleName);
    }

    // A raw font is a single physical font without fallbacks. A glyph borrowed from some other
    // font therefore cannot hide an icon that is missing here.
    const QRawFont icons = QRawFont::fromFont(iconFont(14));
    EXPECT_EQ(icons.familyName(), kIconFamily);
    // The font shipped holds the named icons only.
    for (const Icon icon : icons::all)
        EXPECT_TRUE(icons.supportsCharacter(QChar(icon))) << std::hex << static_cast<int>(icon);
}

TEST(Fonts, AFolderWithoutFontsRegistersNothing) {
    // A fresh temporary folder exists and is empty, so this covers a folder without fonts and not
    // a missing folder.
    QTemporaryDir empty;
    EXPECT_TRUE(registerFonts(empty.path()).isEmpty());
}

TEST(Assets, TheTrayIconHoldsEverySizeTheDesktopAsksFor) {
    // Where the Shell looks for it: beside the application library.
    QImageReader reader(QCoreApplication::applicationDirPath() + "/data/resources/assets/tray.ico");
    std::vector<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // A fatal check, since the read that follows would have no meaning if the reader could not
        // move to the image.
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sides.push_back(image.width());
    }
    // The order counts as well as the sizes. If the file cannot be opened, the loop does not run
    // and the empty list fails here.
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));
}

// --- SoftButton --------------------------------------------------------------------------------

struct ButtonCase {
    const char* name;
    SoftButton::Options options;
    // True when there is an action and the button is not busy; either condition alone is not
    // enough.
    bool enabled;
    // Set by primary or success. Danger alone changes the tone but keeps the plain fill and
    // border.
    bool tinted;
    // Expected colours are functions, called at the moment of comparison, so one table serves
    // whichever scheme and mode the test has set.
    std::function<Color()> tone;
    // A tinted button is filled with its tone at 0.14 opacity when enabled and at 0.06 when not;
    // an untinted one has the surface colour in both states.
    std::function<Color()> fill;
    // The tone at 0.35 for a tinted button, whether enabled or not, and the glass border
    // otherwise.
    std::function<Color()> border;
    // Equals the tone while the button is enabled and turns to the muted text colour when it is
    // not.
    std::function<Color()> content;
};

// The table pairs flags to fix which one wins. With primary and danger together, primary brings
// the tint and danger the tone, so the fill is the error ink at 0.14 and not the accent. Success
// replaces the accent in the same way.
std::vector<ButtonCase> buttonCases() {
    const auto accent = [] { return AppScheme::now().accent(); };
    // The returned function keeps the colour function and not its result, so the opacity is
    // applied to the colour of the moment.
    const auto alpha = [](std::function<Color()> color, double a) {
        return [color, a] { return color().withAlpha(a); };
    };
    const auto plainFill = [] { return AppScheme::now().surfaceAlt(); };
    return {
        {"plain",
         {.text = "Отмена", .onTap = kNothing},
         true,
         false,
         AppColors::textSec,
         plainFill,
         AppColors::glassBorder,
         AppColors::textSec},
        {"plain without action",
         {.text = "Отмена"},
         false,
         false,
         AppColors::textSec,
         plainFill,
         AppColors::glassBorder,
         AppColors::textMut},
        {"primary",
         {.text = "Готово", .onTap = kNothing, .primary = true},
         true,
         true,
         accent,
         alpha(accent, 0.14),
         alpha(accent, 0.35),
         accent},
        {"primary without action",
         {.text = "Готово", .primary = true},
         false,
         true,
         accent,
         alpha(accent, 0.06),
         alpha(accent, 0.35),
         AppColors::textMut},
        {"danger",
         {.text = "Удалить", .onTap = kNothing, .danger = true},
         true,
         false,
         AppColors::errorInk,
         plainFill,
         AppColors::glassBorder,
         AppColors::errorInk},
        {"danger wins over primary",
         {.text = "Удалить", .onTap = kNothing, .primary = true, .danger = true},
         true,
         true,
         AppColors::errorInk,
         alpha(AppColors::errorInk, 0.14),
         alpha(AppColors::errorInk, 0.35),
         AppColors::errorInk},
        {"success",
         {.text = "Скопировано", .onTap = kNothing, .success = true},
         true,
         true,
         AppColors::sageInk,
         alpha(AppColors::sageInk, 0.14),
         alpha(AppColors::sageInk, 0.35),
         AppColors::sageInk},
        {"success wins over primary",
         {.text = "Скопировано", .onTap = kNothing, .primary = true, .success = true},
         true,
         true,
         AppColors::sageInk,
         alpha(AppColors::sageInk, 0.14),
         alpha(AppColors::sageInk, 0.35),
         AppColors::sageInk},
        {"busy with an action",
         {.text = "Проверить обновления", .onTap = kNothing, .busy = true},
         false,
         false,
         AppColors::textSec,
         plainFill,
         AppColors::glassBorder,
         AppColors::textMut},
        {"busy primary",
         {.text = "Скачать", .onTap = kNothing, .primary = true, .busy = true},
         false,
         true,
         accent,
         alpha(accent, 0.06),
         alpha(accent, 0.35),
         AppColors::textMut},
    };
}

using SoftButtonLook = Looks;

// Checks the rules twice: first through the static functions, which need no widget, then on a real
// button, which must agree with them.
TEST_P(SoftButtonLook, FlagsPickToneFillBorderAndContent) {
    for (const ButtonCase& c : buttonCases()) {
        // The same expectations run for each row of the table, so the trace is what tells which
        // row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SoftButton::enabledFor(c.options), c.enabled);
        EXPECT_EQ(SoftButton::tintedFor(c.options), c.tinted);
        EXPECT_EQ(hex(SoftButton::toneFor(c.options)), hex(c.tone()));
        EXPECT_EQ(hex(SoftButton::fillFor(c.options)), hex(c.fill()));
        EXPECT_EQ(hex(SoftButton::borderFor(c.options)), hex(c.border()));
        EXPECT_EQ(hex(SoftButton::contentFor(c.options)), hex(c.content()));

        // A button that has just been built shows its final colours at once. The gradual move
        // belongs to a later change of options.
        SoftButton button(c.options);
        EXPECT_EQ(button.isEnabled(), c.enabled);
        EXPECT_EQ(button.text(), c.options.text);
        EXPECT_EQ(hex(button.shownFill()), hex(c.fill()));
        EXPECT_EQ(hex(button.shownBorder()), hex(c.border()));
    }
}

INSTANTIATE_TEST_SUITE_P(SchemesAndModes, SoftButtonLook, kLooks, lookName);

TEST(SoftButton, AClickCallsTheActionOnlyWhenEnabled) {
    struct Case {
        const char* name;
        bool busy;
        int calls;
    };
    // Both buttons have an action, so the zero for the second shows that being busy is enough to
    // stop the click.
    for (const Case& c : {Case{"idle", false, 1}, Case{"busy", true, 0}}) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        SoftButton button({.text = "Готово", .onTap = [&] { ++calls; }, .busy = c.busy});
        button.show();
        QTest::mouseClick(&button, Qt::LeftButton);
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(SoftButton, TheActionMayRebuildTheButtonItRunsFrom) {
    int calls = 0;
    SoftButton button({.text = "Копировать"});
    // The action replaces the options that hold the action itself while it is still running. The
    // button has to keep the running function alive until it returns, and must not go back to the
    // old options after the call.
    button.setOptions({.text = "Копировать", .onTap = [&] {
                           ++calls;
                           button.setOptions(
                               {.text = "Скопировано", .onTap = kNothing, .success = true});
                       }});
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(button.text(), "Скопировано");
}

TEST(SoftButton, SizesFollowTheVariant) {
    struct Case {
        bool compact;
        int height;    // padding twice and the caption's line height, rounded up
        double icon;   // icon and the space after it
        double border; // the spinner's square is a pixel smaller than the icon
    };
    // The regular icon and its gap add 14 + 8 = 22 pixels to the width, the compact ones 13 + 6 =
    // 19.
    for (const Case& c : {Case{false, 35, 14 + 8, 1}, Case{true, 29, 13 + 6, 1}}) {
        SCOPED_TRACE(c.compact ? "compact" : "regular");
        const SoftButton text({.text = "Вставить", .compact = c.compact});
        const SoftButton icon({.text = "Вставить", .icon = icons::check, .compact = c.compact});
        const SoftButton busy({.text = "Вставить", .busy = true, .compact = c.compact});
        EXPECT_EQ(text.sizeHint().height(), c.height);
        EXPECT_EQ(icon.sizeHint().height(), c.height);
        // Both buttons carry the same caption, so its width cancels out and the icon with its gap
        // remains. The tolerance of one pixel allows for size hints being whole numbers.
        EXPECT_NEAR(icon.sizeHint().width() - text.sizeHint().width(), c.icon, 1);
        EXPECT_NEAR(icon.sizeHint().width() - busy.sizeHint().width(), c.border, 1);
    }
}

TEST(SoftButton, FillAndBorderMoveToTheNewLook) {
    SoftButton button({.text = "Копировать", .onTap = kNothing});
    button.show();
    // The starting colour is taken before the options change, because afterwards the button's
    // options describe the new look.
    const Color plainFill = SoftButton::fillFor(button.options());
    const SoftButton::Options copied{.text = "Скопировано", .onTap = kNothing, .success = true};
    button.setOptions(copied);
    // Right after the change the old fill is still shown, which proves that the colour moves and
    // does not jump.
    EXPECT_EQ(hex(button.shownFill()), hex(plainFill));
    // The comparison is exact, so the move has to end on the very colours of the new look and not
    // merely near them.
    EXPECT_TRUE(test::waitUntil([&] {
        return button.shownFill() == SoftButton::fillFor(copied) &&
               button.shownBorder() == SoftButton::borderFor(copied);
    }));
}

// --- CopyButton --------------------------------------------------------------------------------

// A state whose engine never starts, fed engine events by hand.
class CopyButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The state's start-up coroutine has to finish before the first event is fed in.
        QCoro::waitFor(state.init());
        events.add({{"event", "hello"}, {"config", {{"auto_insert", false}}}});
    }

    // Events reach the state through the queue and not by a direct call, hence the wait. A failed
    // assertion here leaves this helper only; the calling test goes on.
    void setLastText(const QString& text) {
        events.add({{"event", "result"}, {"text", text.toStdString()}});
        ASSERT_TRUE(test::waitUntil([&] { return state.lastText() == text; }));
    }

    // The members stand in order of dependence: the fakes take the journal, the engine takes the
    // events, and the state takes the engine and the fakes. Destruction runs in reverse, so the
    // state goes before the things it refers to.
    Journal journal;
    FakeWindow window{journal};
    FakeDisplays displays;
    FakeTextInsert text{journal};
    // Both engine paths lead to this empty folder, so there is no engine to be found there.
    QTemporaryDir nowhere;
    EngineEvents events;
    EngineClient engine{events, {nowhere.path(), nowhere.path()}};
    AppState state{engine, {window, displays, text}};
};

TEST_F(CopyButtonTest, NothingToCopyDisablesIt) {
    // Text made of blanks and tabs counts as nothing to copy, just like an empty string.
    for (const QString& last : {QString(), QStringLiteral("  \t ")}) {
        setLastText(last);
        CopyButton button(state);
        EXPECT_FALSE(button.isEnabled());
        EXPECT_EQ(button.text(), "Копировать");
        EXPECT_EQ(button.options().icon, icons::copy);
    }
}

TEST_F(CopyButtonTest, CopiesTheLastTextAndShowsTheMarkWhileTheStateKeepsIt) {
    // The spaces at both ends are deliberate: blanks decide whether there is anything to copy, but
    // they are not trimmed from what is copied.
    setLastText(QStringLiteral(" Привет, мир "));
    CopyButton button(state, true);
    button.show();
    EXPECT_TRUE(button.isEnabled());
    EXPECT_TRUE(button.options().compact);
    EXPECT_FALSE(button.options().success);

    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(text.clipboard, QStringLiteral(" Привет, мир "));
    // The mark lives in the state under the key "last", and the button mirrors it. The new caption
    // is expected right after the click, without waiting.
    EXPECT_TRUE(state.copied("last"));
    EXPECT_EQ(button.text(), "Скопировано");
    EXPECT_EQ(button.options().icon, icons::check);
    EXPECT_TRUE(button.options().success);
    // The compact size was given at construction and has to survive the change of look.
    EXPECT_TRUE(button.options().compact);

    // The mark ends when the state drops it, and the button follows without a rebuild.
    ASSERT_TRUE(test::waitUntil([&] { return !state.copied("last"); }));
    // Checked straight after the state drops the mark, so the button must have been told by then.
    EXPECT_EQ(button.text(), "Копировать");
    EXPECT_FALSE(button.options().success);
    EXPECT_TRUE(button.isEnabled());
}

// --- ToggleRow ---------------------------------------------------------------------------------

TEST(ToggleRow, AClickAnywhereAsksForTheOtherValueAndChangesNothingItself) {
    struct Case {
        const char* name;
        bool value;
        bool onSwitch;
    };
    for (const Case& c :
         {Case{"off, on the label", false, false}, Case{"on, on the label", true, false},
          Case{"off, on the switch", false, true}, Case{"on, on the switch", true, true}}) {
        SCOPED_TRACE(c.name);
        // A list and not a flag: comparing it with a single item checks both the value asked for
        // and that the callback ran once.
        std::vector<bool> asked;
        ToggleRow row("Вставлять сразу", QStringLiteral("Текст попадёт в окно, где был курсор"),
                      c.value, [&](bool value) { asked.push_back(value); });
        // The row needs its real size first, because the position of the switch is read from it
        // below.
        row.resize(row.sizeHint());
        row.show();
        const QPoint at = c.onSwitch ? row.switchRect().center().toPoint() : QPoint(20, 20);
        QTest::mouseClick(&row, Qt::LeftButton, {}, at);
        EXPECT_EQ(asked, std::vector<bool>{!c.value});
        // The row only asks. A row showing true reports false and still shows true, until its
        // owner decides otherwise.
        EXPECT_EQ(row.value(), c.value);
    }
}

using ToggleRowLook = Looks;

// When on, the thumb has the full accent and the track the same accent at 0.35. When off, both
// take neutral colours. The outline takes no state, so it is the same for both.
TEST_P(ToggleRowLook, SwitchColoursComeFromTheScheme) {
    const Color accent = AppScheme::now().accent();
    EXPECT_EQ(hex(ToggleRow::thumbColor(true)), hex(accent));
    EXPECT_EQ(hex(ToggleRow::trackColor(true)), hex(accent.withAlpha(0.35)));
    EXPECT_EQ(hex(ToggleRow::thumbColor(false)), hex(AppColors::textMut()));
    EXPECT_EQ(hex(ToggleRow::trackColor(false)), hex(AppScheme::now().surfaceDeep()));
    EXPECT_EQ(hex(ToggleRow::trackOutlineColor()), hex(AppColors::glassBorder()));
}

INSTANTIATE_TEST_SUITE_P(SchemesAndModes, ToggleRowLook, kLooks, lookName);

TEST(ToggleRow, ASubtitleMakesTheRowTaller) {
    // The row accepts an empty callback here, as nothing is clicked and only heights are measured.
    ToggleRow plain("Вставлять сразу", std::nullopt, true, {});
    ToggleRow explained("Вставлять сразу", QStringLiteral("Текст попадёт в окно"), true, {});
    // 12 above and below the taller of the text and the 32-pixel switch.
    EXPECT_EQ(plain.heightForWidth(500), 12 + 32 + 12);
    EXPECT_GT(explained.heightForWidth(500), plain.heightForWidth(500));
    // At 140 pixels the text needs more lines than at 500, so the height depends on the width and
    // has to be asked for with it.
    EXPECT_GT(explained.heightForWidth(140), explained.heightForWidth(500)) << "wraps";
}

// --- StatusOrb, KeyHint, Panel, SectionTitle ---------------------------------------------------

TEST(StatusOrb, TheHaloFollowsTheLevelWithinItsRange) {
    struct Case {
        double level, diameter, alpha;
    };
    // The level is limited to 0 to 1 and then scaled: the diameter is 44 + 18 × level, the opacity
    // 0.10 + 0.14 × level. A level of 0.5 gives 53 and 0.17; -1 counts as 0, and 3 counts as 1.
    for (const Case& c : {Case{-1, 44, 0.10}, Case{0, 44, 0.10}, Case{0.5, 53, 0.17},
                          Case{1, 62, 0.24}, Case{3, 62, 0.24}}) {
        SCOPED_TRACE(c.level);
        EXPECT_DOUBLE_EQ(StatusOrb::haloDiameterFor(c.level), c.diameter);
        // Decimal fractions such as 0.17 have no exact binary form, so the opacity gets a tiny
        // tolerance, while the whole-number diameters do not need one.
        EXPECT_NEAR(StatusOrb::haloAlphaFor(c.level), c.alpha, 1e-12);
        const StatusOrb orb(icons::mic, AppColors::sageInk, c.level);
        EXPECT_DOUBLE_EQ(orb.haloDiameter(), c.diameter);
    }
}

TEST(StatusOrb, TheHaloMovesToANewLevel) {
    StatusOrb orb(icons::mic, AppColors::primaryInk);
    orb.show();
    // The widget is as large as the largest halo from the start, although the halo itself is at
    // 44, so a changing level does not shift its neighbours.
    EXPECT_EQ(orb.size(), QSize(62, 62));
    orb.setLevel(3);
    EXPECT_DOUBLE_EQ(orb.haloDiameter(), 44) << "starts where it was";
    // Level 3 is held to 1, so the halo has to settle on exactly 62.
    EXPECT_TRUE(test::waitUntil([&] { return orb.haloDiameter() == 62; }));
    orb.setLevel(-1);
    EXPECT_TRUE(test::waitUntil([&] { return orb.haloDiameter() == 44; }));
}

TEST(SectionTitle, ShowsItsTextInCapitals) {
    // The height works out as 8 + 16.1 + 12 = 36.1, rounded up to 37.
    const SectionTitle title("Поведение");
    EXPECT_EQ(title.shownText(), "ПОВЕДЕНИЕ");
    // 8 above, the label's line of 11.5 × 1.4, 12 below.
    EXPECT_EQ(title.sizeHint().height(), 37);
    // QFont keeps the spacing in 1/64 px.
    EXPECT_NEAR(title.font().letterSpacing(), 1.1, 1.0 / 64);
}

TEST(KeyHint, IsAsWideAsItsCapAndDescription) {
    // The height works out as 14.7 + 4 = 18.7, rounded up to 19.
    const KeyHint hint("Alt+Space", "готово");
    const QFont font = AppText::caption().font;
    // The cap is its text plus 12 pixels of padding in all; 6 more separate it from the
    // description.
    const double cap = QFontMetricsF(font).horizontalAdvance("Alt+Space") + 12;
    const double width = cap + 6 + QFontMetricsF(font).horizontalAdvance("готово");
    EXPECT_NEAR(hint.sizeHint().width(), width, 1);
    // The caption's line of 10.5 × 1.4 and 2 above and below it in the cap.
    EXPECT_EQ(hint.sizeHint().height(), 19);
}

TEST(Panel, PadsItsChildAndFollowsTheMode) {
    auto* child = new QWidget;
    child->setMinimumSize(100, 40);
    Panel panel(child, QMargins(20, 16, 20, 16));
    panel.resize(panel.sizeHint());
    panel.show();
    // Geometry is given in the panel's coordinates, so the child starts at (20, 16) and fills what
    // the margins leave.
    EXPECT_EQ(child->geometry(), panel.rect().marginsRemoved(QMargins(20, 16, 20, 16)));

    // The same panel is asked in both modes, so its fill has to be looked up anew and not
    // remembered from construction.
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        EXPECT_EQ(hex(panel.fill()), hex(AppScheme::now().surface()));
    }
    // The panel is given the colour function and not a colour, so a fill set this way can follow
    // the mode too.
    panel.setColor(AppColors::surf3);
    EXPECT_EQ(hex(panel.fill()), hex(AppColors::surf3()));
    // The mode outlives this test, so it goes back to dark for the ones that follow.
    AppMode::isLight().set(false);
}

// --- DragArea ----------------------------------------------------------------------------------

// A drag area over a row with a button and some empty room.
class DragAreaTest : public ::testing::Test {
protected:
    DragAreaTest() {
        auto* content = new QWidget;
        auto* layout = new QHBoxLayout(content);
        layout->setContentsMargins(20, 20, 20, 20);
        // The layout makes the content widget the button's parent, so the plain pointer kept in
        // the fixture does not own it.
        button = new SoftButton({.text = "Готово", .onTap = [this] { ++clicks; }});
        layout->addWidget(button);
        // The stretch keeps the button at the left and leaves the right side empty, which is where
        // the tests press at (350, 50).
        layout->addStretch();
        area = std::make_unique<DragArea>(window, content);
        area->resize(400, 100);
        area->show();
    }

    Journal journal;
    FakeWindow window{journal};
    // Declared after the window it refers to, so it is destroyed before it.
    std::unique_ptr<DragArea> area;
    SoftButton* button = nullptr;
    int clicks = 0;
};

TEST_F(DragAreaTest, APressThatMovesStartsAMoveAndOneThatStaysClicks) {
    // Distances are measured from Qt's own setting and not written as numbers. With a threshold of
    // 10, the cases move by 9, which is still a click, and by 16, which is a drag.
    const int threshold = QApplication::startDragDistance();
    struct Case {
        const char* name;
        bool onButton;
        int move;
        int clicks;
        int drags;
    };
    for (const Case& c : {Case{"button, still", true, 0, 1, 0},
                          Case{"button, within the threshold", true, threshold - 1, 1, 0},
                          Case{"button, beyond the threshold", true, threshold + 6, 0, 1},
                          Case{"empty part, still", false, 0, 0, 0},
                          Case{"empty part, beyond the threshold", false, threshold + 6, 0, 1}}) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so clicks and journal entries of the previous case would
        // otherwise be counted again.
        clicks = 0;
        journal.clear();
        // The events go to the button or the content and not to the area, so the area has to
        // notice presses and moves meant for the widgets inside it.
        QWidget* target = c.onButton ? static_cast<QWidget*>(button) : area->child();
        const QPoint from = c.onButton ? button->rect().center() : QPoint(350, 50);
        const QPoint to = from + QPoint(c.move, 0);
        QTest::mousePress(target, Qt::LeftButton, {}, from);
        if (c.move != 0)
            QTest::mouseMove(target, to);
        // Asked before the release, since the release ends the drag.
        EXPECT_EQ(area->dragging(), c.drags > 0);
        if (c.drags > 0 && c.onButton) {
            // Once the button is no longer down, the release that follows cannot count as a click,
            // which is why a drag that began on it gives zero clicks.
            EXPECT_FALSE(button->isDown()) << "the button lets go of the press";
        }
        QTest::mouseRelease(target, Qt::LeftButton, {}, to);
        EXPECT_EQ(clicks, c.clicks);
        EXPECT_EQ(journal.matching("window.startDrag").size(), c.drags);
        EXPECT_FALSE(area->dragging());
    }
}

TEST_F(DragAreaTest, MovesAfterTheStartDoNotStartAgain) {
    const QPoint from = button->rect().center();
    QTest::mousePress(button, Qt::LeftButton, {}, from);
    // The pointer moves from 10 to 50 pixels away, so several moves lie past the usual threshold,
    // yet the window may be asked to start a move just once.
    for (int step = 1; step <= 5; ++step)
        QTest::mouseMove(button, from + QPoint(10 * step, 0));
    QTest::mouseRelease(button, Qt::LeftButton, {}, from + QPoint(50, 0));
    EXPECT_EQ(journal.matching("window.startDrag").size(), 1);
    EXPECT_EQ(clicks, 0);

    // The next press is a fresh one: it clicks.
    QTest::mouseClick(button, Qt::LeftButton);
    // The finished drag must leave nothing behind that would swallow this click.
    EXPECT_EQ(clicks, 1);
}

// --- pictures for people -----------------------------------------------------------------------

// The page behind the controls: the window background of the scheme.
class Backdrop final : public QWidget {
protected:
    // The gradient is a local copy, stretched from the top left to the bottom right corner of the
    // current size, so it spans the page at whatever size it is drawn.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient = AppScheme::now().gradient();
        gradient.setStart(0, 0);
        gradient.setFinalStop(width(), height());
        painter.fillRect(rect(), gradient);
    }
};

// Builds the page from the outside in: backdrop, panel, then a column of controls. The page has no
// parent, so the caller owns it, and the widgets inside are deleted along with it.
QWidget* gallery() {
    auto* page = new Backdrop;
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);

    auto* inside = new QWidget;
    auto* column = new QVBoxLayout(inside);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* orbs = new QHBoxLayout;
    orbs->addWidget(new StatusOrb(icons::mic, AppColors::primaryInk, 0));
    orbs->addWidget(new StatusOrb(icons::mic, AppColors::primaryInk, 0.5));
    orbs->addWidget(new StatusOrb(icons::mic, AppColors::primaryInk, 1));
    orbs->addWidget(new StatusOrb(icons::check, AppColors::sageInk, 0));
    orbs->addWidget(new StatusOrb(icons::cross, AppColors::errorInk, 0));
    orbs->addSpacing(16);
    orbs->addWidget(new KeyHint("Alt+Space", "готово"));
    orbs->addWidget(new KeyHint("Esc", "отмена"));
    orbs->addStretch();
    column->addLayout(orbs);

    column->addWidget(new SectionTitle("Поведение"));
    column->addWidget(new ToggleRow("Вставлять сразу",
                                    QStringLiteral("Текст попадёт в окно, где был курсор"), true,
                                    [](bool) {}));
    column->addWidget(new ToggleRow("Оставлять окно открытым", std::nullopt, false, [](bool) {}));

    // Takes the options by value, so that each one can be moved into its button. The stretch at
    // the end keeps the buttons at their own width instead of spreading them over the line.
    const auto row = [&](std::vector<SoftButton::Options> options) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        for (SoftButton::Options& o : options)
            line->addWidget(new SoftButton(std::move(o)));
        line->addStretch();
        column->addLayout(line);
    };
    row({{.text = "Отмена", .onTap = kNothing},
         {.text = "Готово", .onTap = kNothing, .icon = icons::check, .primary = true},
         {.text = "Удалить", .onTap = kNothing, .danger = true},
         {.text = "Скопировано", .onTap = kNothing, .icon = icons::check, .success = true},
         {.text = "Проверить обновления", .onTap = kNothing, .busy = true}});
    // The second row shows the compact size and the disabled looks: two buttons have no action,
    // and the last one has an action but is busy.
    row({{.text = "Отмена", .onTap = kNothing, .compact = true},
         {.text = "Готово",
          .onTap = kNothing,
          .icon = icons::check,
          .primary = true,
          .compact = true},
         {.text = "Копировать", .icon = icons::copy, .compact = true},
         {.text = "Скачать", .primary = true},
         {.text = "Скачать", .onTap = kNothing, .primary = true, .busy = true, .compact = true}});

    auto* panel = new Panel(inside, QMargins(20, 16, 20, 16));
    outer->addWidget(panel);
    return page;
}

TEST(ControlsPictures, EveryControlInBothModes) {
    const QString folder = test::picturesFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << test::kNoPicturesFolder;
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        // A new page is built after the mode is set, and the old one is deleted at the end of its
        // round.
        std::unique_ptr<QWidget> page(gallery());
        // The larger value is taken for each dimension: a hint of 600 × 400 becomes 760 × 400, so
        // only the width has a lower limit.
        page->resize(page->sizeHint().expandedTo(QSize(760, 0)));
        page->show();
        // Let the spinners turn a little, so that they show an arc.
        QTest::qWait(300);
        // Twice the pixels with a pixel ratio of 2 keeps the layout size and doubles the detail: a
        // page 760 wide gives a picture of 1520 pixels.
        QImage image(page->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // A new QImage holds uninitialised memory, so it is cleared before the page is drawn on
        // it.
        image.fill(Qt::transparent);
        page->render(&image);
        const QString path = folder + (light ? "/controls_light.png" : "/controls_dark.png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
    AppMode::isLight().set(false);
}

} // namespace
} // namespace voxate
