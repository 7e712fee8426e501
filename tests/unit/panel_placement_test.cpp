// The window's size and place: as the state shows and hides it, against a recording fake of
// the window and fake displays; and the placement alone, as a table.

#include "panel_placement.h"
#include "support/state_fixture.h"

#include <QCoroTask>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace voxate {
namespace {

using test::AppStateTest;

// --- through the state ----------------------------------------------------------------------

TEST_F(AppStateTest, PlacesTheDictationPanelOnTheDisplayUnderTheCursor) {
    displays.all = {{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1040)},
                    {QSizeF(1920, 1080), QPointF(1920, 0), QSizeF(1920, 1040)}};
    displays.cursorAt = QPointF(2500, 500);
    feedState("idle");
    run(state.onHotkey());
    EXPECT_EQ(window.currentPosition, QPointF(2576, 218.9));
    EXPECT_EQ(window.currentSize, AppState::kDictationSize);
    EXPECT_EQ(journal.matching("window.setSize"), QStringList{"window.setSize(608,244)"});

    // A saved position wins over the cursor's display; the review window is centred.
    feed({{"event", "config"}, {"config", {{"panel_x", 100}, {"panel_y", 50.5}}}});
    feedState("idle");
    run(state.onHotkey());
    EXPECT_EQ(window.currentPosition, QPointF(100, 50.5));
    feed({{"event", "history"}, {"entries", {{{"text", "t"}}}}});
    run(state.showLast());
    EXPECT_EQ(window.currentPosition, QPointF(1920 + (1920 - 700) / 2.0, (1040 - 440) / 2.0));

    // A cursor outside every display means the primary one.
    displays.cursorAt = QPointF(-5000, -5000);
    run(state.openSettings());
    EXPECT_EQ(window.currentPosition, QPointF((1920 - 920) / 2.0, (1040 - 660) / 2.0));
}

TEST_F(AppStateTest, RemembersADraggedDictationPanel) {
    UiLog::start(folder.root());
    feedState("idle");
    run(state.onHotkey());
    sent();

    window.currentPosition = QPointF(300, 200);
    window.currentSize = QSizeF(612, 248);
    run(state.rememberPanelPosition());
    EXPECT_EQ(state.config()["panel_x"], 300.0);
    EXPECT_EQ(sent(), std::vector<std::string>{
                          R"({"cmd":"config","patch":{"panel_x":300.0,"panel_y":200.0}})"});

    run(state.rememberPanelPosition()); // the same place: nothing to send
    window.currentSize = QSizeF(613.7, 244);
    run(state.rememberPanelPosition());
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(uiLog().last(),
              QStringLiteral("позицию не сохраняю: размер окна 613×244, ждали 608×244"));

    window.currentSize = AppState::kDictationSize;
    feed({{"event", "history"}, {"entries", {{{"text", "t"}}}}});
    run(state.showLast());
    const int lines = uiLog().size();
    window.currentPosition = QPointF(1, 1);
    run(state.rememberPanelPosition());
    EXPECT_TRUE(sent().empty()) << "the review window is never remembered";
    EXPECT_EQ(uiLog().size(), lines);

    QSignalSpy changes(&state, &AppState::changed);
    state.resetPanelPosition();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(state.config().contains("panel_x"));
    EXPECT_EQ(sent(), std::vector<std::string>{
                          R"({"cmd":"config","patch":{"panel_x":null,"panel_y":null}})"});
}

TEST_F(AppStateTest, ShowingAndHidingAreLogged) {
    UiLog::start(folder.root());
    feedState("idle");
    run(state.onHotkey());
    feed({{"event", "result"}, {"text", "x"}});
    ASSERT_TRUE(test::waitUntil([&] { return uiLog().size() >= 5; }));
    QSignalSpy changes(&state, &AppState::changed);
    run(state.closeSettings());
    run(state.closeSettings()); // already hidden: no line, no notification
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(uiLog(),
              (QStringList{"журнал интерфейса открыт",
                           "движок запущен: Python, " + folder.root() + "/engine.py",
                           "панель показана: dictation, 608×244, фокус=да", "панель скрыта",
                           "панель показана: review, 700×440, фокус=нет", "панель скрыта"}));
}

// --- the placement alone --------------------------------------------------------------------

const DisplayInfo kLeft{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1040)};
const DisplayInfo kRight{QSizeF(1920, 1080), QPointF(1920, 0), QSizeF(1920, 1040)};
// Below the left one, as the primary display.
const DisplayInfo kBelow{QSizeF(1920, 1080), QPointF(0, 1080), QSizeF(1920, 1040)};
const std::vector<DisplayInfo> kSideBySide{kLeft, kRight};

struct PlaceCase {
    const char* name;
    PanelMode mode;
    QSizeF size; // the size the window took
    std::optional<QPointF> saved;
    PanelPlacement::Desktop desktop;
    QPointF expected;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class PanelPlacementTable : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(PanelPlacementTable, PutsTheWindowWhereItsModeAndTheCursorSay) {
    const PlaceCase& c = GetParam();
    const QPointF placed = PanelPlacement::place(c.mode, c.size, c.saved, c.desktop);
    EXPECT_NEAR(placed.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(placed.y(), c.expected.y(), 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelPlacementTable,
    ::testing::Values(
        // The dictation panel: centred across, 0.275 of the free height below the top.
        PlaceCase{"dictation",
                  PanelMode::dictation,
                  {608, 244},
                  std::nullopt,
                  {{kLeft}, kLeft, {100, 100}},
                  {656, 218.9}},
        PlaceCase{"review",
                  PanelMode::review,
                  {700, 440},
                  std::nullopt,
                  {{kLeft}, kLeft, {100, 100}},
                  {610, 300}},
        PlaceCase{"settings",
                  PanelMode::settings,
                  {920, 660},
                  std::nullopt,
                  {{kLeft}, kLeft, {100, 100}},
                  {500, 190}},
        PlaceCase{"dictationOnTheCursorsDisplay",
                  PanelMode::dictation,
                  {608, 244},
                  std::nullopt,
                  {kSideBySide, kLeft, {2500, 500}},
                  {2576, 218.9}},
        PlaceCase{"reviewOnTheCursorsDisplay",
                  PanelMode::review,
                  {700, 440},
                  std::nullopt,
                  {kSideBySide, kLeft, {2500, 500}},
                  {2530, 300}},
        // A cursor on the edge two displays share: the first in the list has it.
        PlaceCase{"sharedEdgeFirstDisplay",
                  PanelMode::review,
                  {700, 440},
                  std::nullopt,
                  {kSideBySide, kRight, {1920, 500}},
                  {610, 300}},
        // The taskbar's strip below the work area still belongs to its display.
        PlaceCase{"cursorOnTheTaskbar",
                  PanelMode::settings,
                  {920, 660},
                  std::nullopt,
                  {{kLeft, kBelow}, kBelow, {500, 1060}},
                  {500, 190}},
        PlaceCase{"cursorOutsideEveryDisplayMeansThePrimary",
                  PanelMode::review,
                  {700, 440},
                  std::nullopt,
                  {kSideBySide, kRight, {-5000, -5000}},
                  {2530, 300}},
        PlaceCase{"taskbarOnTop",
                  PanelMode::dictation,
                  {608, 244},
                  std::nullopt,
                  {{{QSizeF(1920, 1080), QPointF(0, 40), QSizeF(1920, 1040)}},
                   {QSizeF(1920, 1080), QPointF(0, 40), QSizeF(1920, 1040)},
                   {100, 100}},
                  {656, 258.9}},
        // A system that reports no work area: the whole display from (0, 0).
        PlaceCase{"noWorkArea",
                  PanelMode::dictation,
                  {608, 244},
                  std::nullopt,
                  {{{QSizeF(1280, 1024), std::nullopt, std::nullopt}},
                   {QSizeF(1280, 1024), std::nullopt, std::nullopt},
                   {100, 100}},
                  {336, 214.5}},
        // Placed by the size the window took, not the one asked for.
        PlaceCase{"bySizeTaken",
                  PanelMode::dictation,
                  {612, 248},
                  std::nullopt,
                  {{kLeft}, kLeft, {100, 100}},
                  {654, 217.8}},
        // A saved dictation panel stays where it was left, on whatever display, even on none.
        PlaceCase{"savedWinsOverTheCursor",
                  PanelMode::dictation,
                  {608, 244},
                  QPointF(100, 50.5),
                  {kSideBySide, kLeft, {2500, 500}},
                  {100, 50.5}},
        PlaceCase{"savedOnNoDisplay",
                  PanelMode::dictation,
                  {608, 244},
                  QPointF(-3000, 5000),
                  {kSideBySide, kLeft, {100, 100}},
                  {-3000, 5000}},
        // The other windows are never remembered: placed afresh.
        PlaceCase{"reviewIgnoresTheSaved",
                  PanelMode::review,
                  {700, 440},
                  QPointF(100, 50.5),
                  {kSideBySide, kLeft, {2500, 500}},
                  {2530, 300}},
        PlaceCase{"settingsIgnoreTheSaved",
                  PanelMode::settings,
                  {920, 660},
                  QPointF(100, 50.5),
                  {{kLeft}, kLeft, {100, 100}},
                  {500, 190}}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace voxate
