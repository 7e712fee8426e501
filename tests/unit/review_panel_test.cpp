// The review panel on the offscreen platform, built from states that engine events produce: what
// it shows, which buttons it offers, how its footer flows at different widths, and that its text
// can be selected but not changed nor used to move the window. With VOXATE_PICTURES_DIR set to a
// folder, one test also draws the panel in its states there, in light and dark mode.

#include "app_state.h"
#include "support/fakes.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"
#include "ui/icons.h"
#include "ui/review_panel.h"
#include "ui/soft_button.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QRawFont>
#include <QRegularExpression>
#include <QScrollBar>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace voxate {
namespace {

using test::FakeDisplays;
using test::FakeTextInsert;
using test::FakeWindow;
using test::Journal;

// The state's notices word for word. The helpers below wait for these exact texts, so a change of
// wording there has to be made here too.
const QString kFocusLost =
    QStringLiteral("Не удалось вернуть фокус прежнему окну — текст скопирован в буфер обмена.");
const QString kHistoryEmpty = QStringLiteral("Журнал пуст — пока ничего не надиктовано");

// The panel's size in the standard review window: 700 × 440 less 8 on every side.
constexpr QSize kStandard{684, 424};

// Forty sentences, far more than the box can show. The space after the last one is trimmed, as the
// panel trims surrounding blanks too.
const QString kLongText = [] {
    QString text;
    for (int i = 1; i <= 40; ++i)
        text +=
            QStringLiteral("Предложение номер %1 длинной диктовки, которая не помещается в окно. ")
                .arg(i);
    return text.trimmed();
}();

// A state whose engine never starts, brought into each situation by the engine events that lead
// there.
class ReviewPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        QCoro::waitFor(state.init());
        // With automatic insertion off, a recognised text stops in the review panel instead of
        // going to a window.
        setAutoInsert(false);
    }
    void TearDown() override {
        // The panel goes first, before the look changes back. Scheme and mode are shared by the
        // whole process and would carry over into the next test.
        panel.reset();
        AppScheme::current().set(AppScheme::warm);
        AppMode::isLight().set(false);
    }

    // Takes the same way as a change made by the engine: the event is queued, and the wait runs
    // the event loop until the state has taken it in.
    void setAutoInsert(bool on) {
        events.add({{"event", "config"}, {"config", {{"auto_insert", on}}}});
        ASSERT_TRUE(test::waitUntil([&] { return state.autoInsert() == on; }));
    }
    // A recognised text, shown for review as automatic insertion is off.
    void result(const QString& last, double realtime = 0) {
        // An earlier step may have left automatic insertion on, and then the text would not stop
        // for review.
        setAutoInsert(false);
        Json event = {{"event", "result"}, {"text", last.toStdString()}};
        // Zero stands for an engine that reports no speed: the field is left out, and the state
        // must fall back to 0 even after a text that had one.
        if (realtime != 0)
            event["realtime"] = realtime;
        events.add(event);
        ASSERT_TRUE(test::waitUntil([&] {
            return state.lastText() == last && state.realtime() == realtime &&
                   state.panelMode() == PanelMode::review;
        }));
    }
    // A text delivered automatically to a window that would not take the focus back.
    void resultWithoutFocus(const QString& last) {
        // The press that remembered the window, from which the recording was then stopped.
        text.foreground = 0x1001;
        // The hotkey makes the state remember the foreground window as its target, and cancelling
        // ends the recording without a text. The result that follows then has a window to go to.
        QCoro::waitFor(state.onHotkey());
        QCoro::waitFor(state.cancel());
        setAutoInsert(true);
        // The target refuses the focus, so the text ends on the clipboard with a notice. Both
        // settings stay like this for the rest of the test; result() turns only automatic
        // insertion off again.
        text.focusSucceeds = false;
        events.add({{"event", "result"}, {"text", last.toStdString()}});
        ASSERT_TRUE(test::waitUntil([&] {
            return state.notice() == kFocusLost && state.panelMode() == PanelMode::review;
        }));
    }
    // "Последний текст" with nothing dictated yet.
    void emptyHistory() {
        events.add({{"event", "result"}, {"text", ""}});
        // Waits for the empty result's own notice, so that it cannot arrive after showLast and
        // replace the one about the empty history.
        ASSERT_TRUE(test::waitUntil([&] { return state.notice().has_value(); }));
        state.showLast();
        // No engine runs, so the answer to the history request is supplied by hand.
        events.add({{"event", "history"}, {"entries", Json::array()}, {"total", 0}});
        ASSERT_TRUE(test::waitUntil([&] {
            return state.notice() == kHistoryEmpty && state.panelMode() == PanelMode::review;
        }));
    }

    // Build after the state has been arranged. Positions and sizes can be trusted only after
    // settle(), which this calls before it returns.
    ReviewPanel& build(QSize size = kStandard) {
        panel = std::make_unique<ReviewPanel>(state, window);
        panel->resize(size);
        panel->show();
        settle();
        return *panel;
    }
    void settle() {
        // Layout requests and deferred resizes are posted events.
        QCoreApplication::processEvents();
        // The second pass takes what the first one posted in turn, such as a new layout after a
        // resize.
        QCoreApplication::processEvents();
    }

    // Looks a part up by object name and type. A miss is reported by name but does not end the
    // test, and the caller gets null.
    template <class T = QWidget> T* part(const char* name) const {
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads the Qt property, so labels and buttons of different types can be compared in the same
    // way. A part without a "text" property gives an empty string.
    QString textOf(const char* name) const { return part(name)->property("text").toString(); }
    QTextEdit* textView() const { return part<QTextEdit>("reviewText"); }
    // A part's place in the panel's coordinates.
    QRect placeOf(const char* name) const {
        // QRect's right() and bottom() name the last pixel inside, so a neighbour that touches
        // starts at right() + 1. That is the + 1 in the comparisons below.
        QWidget* widget = part(name);
        return QRect(widget->mapTo(panel.get(), QPoint(0, 0)), widget->size());
    }

    // The order of these members matters: each is built from those above it, and they are
    // destroyed from the bottom up, so the panel goes before the state it shows and the state
    // before the engine and the fakes.
    Journal journal;
    FakeWindow window{journal};
    FakeDisplays displays;
    FakeTextInsert text{journal};
    // An empty folder given as both of the engine's places, as nothing is ever started from it.
    QTemporaryDir nowhere;
    EngineEvents events;
    EngineClient engine{events, {nowhere.path(), nowhere.path()}};
    AppState state{engine, {window, displays, text}};
    std::unique_ptr<ReviewPanel> panel;
};

// --- what it shows -----------------------------------------------------------------------------

TEST_F(ReviewPanelTest, ShowsTheStateWithTheButtonsThatApply) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString shown;
        std::optional<QString> speed;
        std::optional<QString> notice;
        bool canInsert;
    };
    // The lambdas run in the loop, not here, so each situation is brought about just before its
    // panel is built. All cases share one state, so each arrangement must also work from what the
    // one before left behind.
    const std::vector<Case> cases = {
        {"a text with its speed", [this] { result(QStringLiteral("Привет, мир"), 12.5); },
         QStringLiteral("Привет, мир"), QStringLiteral("быстрее речи в 13 раз"), std::nullopt,
         true},
        {"blank lines around the text",
         [this] { result(QStringLiteral("\n\n  Первая строка\n\nвторая \n\n")); },
         QStringLiteral("Первая строка\n\nвторая"), std::nullopt, std::nullopt, true},
        {"an empty history", [this] { emptyHistory(); }, QStringLiteral("—"), std::nullopt,
         kHistoryEmpty, false},
        {"a text the focus could not be returned for",
         [this] { resultWithoutFocus(QStringLiteral("Текст в буфере")); },
         QStringLiteral("Текст в буфере"), std::nullopt, kFocusLost, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        build();

        EXPECT_EQ(textOf("reviewTitle"), "Распознано");
        EXPECT_EQ(textView()->toPlainText(), c.shown);
        // A part counts as visible only if the panel around it is shown too, which build() sees
        // to.
        EXPECT_EQ(part("reviewSpeed")->isVisible(), c.speed.has_value());
        if (c.speed) {
            EXPECT_EQ(textOf("reviewSpeed"), *c.speed);
        }
        EXPECT_EQ(part("reviewNotice")->isVisible(), c.notice.has_value());
        if (c.notice) {
            EXPECT_EQ(textOf("reviewNotice"), *c.notice);
        }

        auto* insert = part<SoftButton>("reviewInsert");
        EXPECT_EQ(insert->text(), "Вставить");
        EXPECT_EQ(insert->options().icon, Icon(0xE0A1));
        EXPECT_TRUE(insert->options().primary);
        EXPECT_FALSE(insert->options().compact);
        // Insert and copy go together: both are off only when there is no text. A lost focus does
        // not disable them, as the text is still there.
        EXPECT_EQ(insert->isEnabled(), c.canInsert);
        auto* copy = part<CopyButton>("reviewCopy");
        EXPECT_EQ(copy->text(), "Копировать");
        EXPECT_EQ(copy->isEnabled(), c.canInsert);
        EXPECT_FALSE(copy->options().compact);
        auto* again = part<SoftButton>("reviewAgain");
        EXPECT_EQ(again->text(), "Ещё раз");
        EXPECT_EQ(again->options().icon, icons::mic);
        EXPECT_FALSE(again->options().primary);
        EXPECT_TRUE(again->isEnabled()) << "another dictation can always start";
        EXPECT_TRUE(part("reviewClose")->isEnabled());
        // Each case gets a panel built from its own state. Following changes in an open panel is
        // tested separately.
        panel.reset();
    }
}

// Halves go up: 2.5 gives 3, where rounding to even would give 2, and 7.49 stays at 7. The word
// follows the Russian plural: "раз" for 1 and 21, "раза" for 2 and 22, but "раз" for 12 and 111.
// The figure 1e20 is larger than a 64-bit integer holds, so it must not pass through one.
TEST(ReviewPanelText, TheSpeedFigureIsRoundedHalvesAwayFromZero) {
    struct Case {
        double realtime;
        std::optional<QString> n;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Below 0.5 the figure would read "в 0 раз": the line goes instead.
    for (const Case& c : {Case{12.5, "13 раз"},
                          Case{7.49, "7 раз"},
                          Case{2.5, "3 раза"},
                          Case{1, "1 раз"},
                          Case{0.5, "1 раз"},
                          Case{1.6, "2 раза"},
                          Case{21.2, "21 раз"},
                          Case{22, "22 раза"},
                          Case{12, "12 раз"},
                          Case{40.0, "40 раз"},
                          Case{123456789.6, "123456790 раз"},
                          Case{1e20, "100000000000000000000 раз"},
                          Case{102, "102 раза"},
                          Case{111.4, "111 раз"},
                          Case{0.49, std::nullopt},
                          Case{0.2, std::nullopt},
                          Case{0, std::nullopt},
                          Case{-3, std::nullopt},
                          Case{nan, std::nullopt},
                          Case{infinity, std::nullopt}}) {
        SCOPED_TRACE(c.realtime);
        const std::optional<QString> speed = ReviewPanel::speedText(c.realtime);
        // An assertion, since the comparison below reads a value that must be there.
        ASSERT_EQ(speed.has_value(), c.n.has_value());
        if (c.n) {
            EXPECT_EQ(*speed, "быстрее речи в " + *c.n);
        }
    }
}

// Blanks go only from the two ends, so the empty line between "Привет" and "мир" stays. A text
// that is itself a dash looks the same as an empty one.
TEST(ReviewPanelText, TheTextLosesItsSurroundingBlanksAndNothingLeftIsADash) {
    struct Case {
        QString last;
        QString shown;
    };
    for (const Case& c : {Case{"Привет", "Привет"}, Case{"  Привет \t", "Привет"},
                          Case{"\n\nПривет\n\nмир\n\n", "Привет\n\nмир"}, Case{"", "—"},
                          Case{" \n\t ", "—"}, Case{"  —  ", "—"}}) {
        SCOPED_TRACE(c.last.toStdString());
        EXPECT_EQ(ReviewPanel::shownText(c.last), c.shown);
    }
}

TEST_F(ReviewPanelTest, TheTextFollowsTheStateInPlaceAndKeepsASelectionOtherwise) {
    emptyHistory();
    build();
    // Both pointers are kept to show later that the panel updated these very widgets instead of
    // making new ones.
    QTextEdit* view = textView();
    auto* insert = part<SoftButton>("reviewInsert");
    EXPECT_FALSE(insert->isEnabled());
    EXPECT_TRUE(part("reviewNotice")->isVisible());

    result(QStringLiteral("Первый текст"), 3);
    EXPECT_EQ(view->toPlainText(), "Первый текст");
    EXPECT_EQ(textView(), view) << "the same view, not a new panel";
    EXPECT_EQ(part<SoftButton>("reviewInsert"), insert);
    EXPECT_TRUE(insert->isEnabled());
    EXPECT_FALSE(part("reviewNotice")->isVisible());
    EXPECT_EQ(textOf("reviewSpeed"), "быстрее речи в 3 раза");

    // A notification that leaves the text alone (here the copy mark) leaves the selection too.
    QTextCursor cursor = view->textCursor();
    // The cursor is a copy. It is anchored at 0 and moved to 6, which covers the six letters of
    // "Первый", and the view follows only once it is set back.
    cursor.setPosition(0);
    cursor.setPosition(6, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    // Makes the state announce a change while the text stays the same. Setting the same text again
    // would drop the selection, so the panel has to compare first.
    state.copyLast();
    EXPECT_EQ(part<CopyButton>("reviewCopy")->text(), "Скопировано");
    EXPECT_EQ(view->textCursor().selectedText(), "Первый");
    // The wider caption pushes "Ещё раз" along.
    settle();
    EXPECT_EQ(placeOf("reviewAgain").left(), placeOf("reviewCopy").right() + 1 + 8);
    EXPECT_EQ(placeOf("reviewCopy").width(), part("reviewCopy")->sizeHint().width());

    // No speed comes with this text, so the line of the previous one must go.
    result(QStringLiteral("Второй текст"));
    EXPECT_EQ(view->toPlainText(), "Второй текст");
    EXPECT_FALSE(part("reviewSpeed")->isVisible());
}

TEST_F(ReviewPanelTest, ALongTextScrollsInsideTheBoxWhileHeaderAndFooterStay) {
    // A short text first, to note where each part lies before the long one arrives.
    result(QStringLiteral("Коротко"));
    build();
    const QRect header = placeOf("reviewHeader");
    const QRect footer = placeOf("reviewFooter");
    const QRect box = placeOf("reviewTextBox");
    // A maximum of 0 means there is nothing to scroll.
    EXPECT_EQ(textView()->verticalScrollBar()->maximum(), 0);

    result(kLongText);
    settle();
    EXPECT_GT(textView()->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(placeOf("reviewHeader"), header);
    EXPECT_EQ(placeOf("reviewFooter"), footer);
    EXPECT_EQ(placeOf("reviewTextBox"), box);
    // The title row, the box and the footer share the panel's height without gaps.
    EXPECT_EQ(header.top(), 0);
    EXPECT_EQ(box.top(), header.bottom() + 1);
    EXPECT_EQ(footer.top(), box.bottom() + 1);
    EXPECT_EQ(footer.bottom(), kStandard.height() - 1);
}

TEST_F(ReviewPanelTest, TheNoticeTakesRoomFromTheTextBoxOnly) {
    result(QStringLiteral("Текст"));
    build();
    const QRect box = placeOf("reviewTextBox");
    const QRect footer = placeOf("reviewFooter");
    // The text is the same as before, so the notice is the only thing that can move the parts.
    resultWithoutFocus(QStringLiteral("Текст"));
    settle();
    const QRect notice = placeOf("reviewNotice");
    EXPECT_EQ(notice.top(), placeOf("reviewHeader").bottom() + 1);
    EXPECT_EQ(placeOf("reviewTextBox").top(), notice.bottom() + 1);
    // The box gives up height at its top; its lower edge and the footer do not move.
    EXPECT_EQ(placeOf("reviewTextBox").bottom(), box.bottom());
    EXPECT_EQ(placeOf("reviewFooter"), footer);
    // Margin 0 above and 12 below, padding 10, two lines of 18.75 at most at this width.
    EXPECT_GE(notice.height(), 12 + 10 + 18 + 10);
    // One line gives at least 12 + 10 + 18 + 10 = 50. Two lines of 18.75 make 37.5, rounded up to
    // 38, so 70 at most.
    EXPECT_LE(notice.height(), 12 + 10 + 38 + 10);
}

// --- the footer --------------------------------------------------------------------------------

TEST_F(ReviewPanelTest, TheKeyHintsShowOnlyWhenTheFooterIsWiderThan620) {
    result(QStringLiteral("Привет"));
    struct Case {
        int panelWidth; // the footer's content is 48 narrower
        bool hints;
        bool buttonsOnOneLine;
    };
    for (const Case& c :
         {Case{kStandard.width(), true, true}, Case{669, true, true}, Case{668, false, true},
          Case{520, false, true}, Case{360, false, false}}) {
        SCOPED_TRACE(c.panelWidth);
        build(QSize(c.panelWidth, kStandard.height()));
        // The limit itself is not wide enough: a panel of 669 leaves 621 and shows the hints, one
        // of 668 leaves exactly 620 and does not.
        EXPECT_EQ(ReviewPanel::showsKeyHints(c.panelWidth - 48), c.hints);
        auto* enter = part<KeyHint>("reviewEnterHint");
        auto* escape = part<KeyHint>("reviewEscHint");
        EXPECT_EQ(enter->isVisible(), c.hints);
        EXPECT_EQ(escape->isVisible(), c.hints);
        EXPECT_EQ(enter->keys(), "Enter");
        EXPECT_EQ(enter->description(), "вставить");
        EXPECT_EQ(escape->keys(), "Esc");
        EXPECT_EQ(escape->description(), "закрыть");

        const QRect insert = placeOf("reviewInsert");
        const QRect copy = placeOf("reviewCopy");
        const QRect again = placeOf("reviewAgain");
        const QRect footer = placeOf("reviewFooter");
        // The footer's padding is 24 on each side, the 48 taken from the panel's width above.
        EXPECT_EQ(insert.left(), 24);
        EXPECT_EQ(insert.top(), footer.top() + 16);
        EXPECT_EQ(copy.left(), insert.right() + 1 + 8);
        EXPECT_EQ(copy.center().y(), insert.center().y());
        // At 360 the content is 312 wide, which holds two of the buttons but not the third.
        if (c.buttonsOnOneLine) {
            EXPECT_EQ(again.center().y(), insert.center().y());
            EXPECT_EQ(again.left(), copy.right() + 1 + 8);
            // The padding of 16 above and below encloses one row of buttons; a second row adds its
            // own height and a gap of 8.
            EXPECT_EQ(footer.height(), 16 + insert.height() + 16);
        } else {
            EXPECT_EQ(again.left(), 24) << "wrapped to the start of a second line";
            EXPECT_EQ(again.top(), insert.bottom() + 1 + 8);
            EXPECT_EQ(footer.height(), 16 + insert.height() + 8 + again.height() + 16);
        }
        if (c.hints) {
            // After "Ещё раз": 8, the 16-pixel spacer, 8; the hints 8 apart, centred on the line.
            EXPECT_EQ(placeOf("reviewEnterHint").left(), again.right() + 1 + 8 + 16 + 8);
            EXPECT_EQ(placeOf("reviewEscHint").left(), placeOf("reviewEnterHint").right() + 1 + 8);
            // One pixel of play, as the centres of parts with different heights may round
            // differently.
            EXPECT_NEAR(placeOf("reviewEnterHint").center().y(), insert.center().y(), 1);
        }
        EXPECT_EQ(footer.bottom(), panel->height() - 1);
        panel.reset();
    }
}

TEST_F(ReviewPanelTest, NarrowingTheOpenPanelDropsTheHintsAndWideningBringsThemBack) {
    result(QStringLiteral("Привет"));
    build();
    EXPECT_TRUE(part("reviewEnterHint")->isVisible());
    // Leaves 272 for the footer's content: too little for the hints and for three buttons in a
    // row. The open panel has to lay itself out anew without being rebuilt.
    panel->resize(320, kStandard.height());
    settle();
    EXPECT_FALSE(part("reviewEnterHint")->isVisible());
    EXPECT_FALSE(part("reviewEscHint")->isVisible());
    // Only the order is checked here; the exact places of a wrapped footer are tested above.
    EXPECT_GT(placeOf("reviewAgain").top(), placeOf("reviewInsert").top());
    panel->resize(kStandard);
    settle();
    EXPECT_TRUE(part("reviewEnterHint")->isVisible());
    EXPECT_EQ(placeOf("reviewAgain").center().y(), placeOf("reviewInsert").center().y());
}

// --- the text box ------------------------------------------------------------------------------

TEST_F(ReviewPanelTest, TheTextIsSelectableButReadOnly) {
    result(QStringLiteral("Привет, мир"));
    build();
    QTextEdit* view = textView();
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_FALSE(view->textInteractionFlags() & Qt::TextEditable);

    // The keyboard: a click gives the view the keys; selecting all and typing changes nothing.
    panel->activateWindow();
    // A widget has the focus only in an active window, so without this wait the checks below would
    // say nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    EXPECT_FALSE(view->hasFocus()) << "showing the panel puts no cursor into the text";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(view->textCursor().selectedText(), "Привет, мир");
    // The whole text is still selected, so in an editable view the first letter typed would
    // replace all of it.
    QTest::keyClicks(view, "xyz");
    QTest::keyClick(view, Qt::Key_Backspace);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(view->toPlainText(), "Привет, мир");
    EXPECT_EQ(state.lastText(), "Привет, мир");
}

TEST_F(ReviewPanelTest, TheTextsMenuIsTheOneOfEverySelectableText) {
    result(QStringLiteral("Привет, мир"));
    build();
    QTextEdit* view = textView();
    // The settings' selectable texts offer the same two items.
    EXPECT_EQ(test::contextMenuOf(view->viewport(), {4, 4}),
              QStringList({QStringLiteral("*Копировать"), QStringLiteral("Выделить всё")}));
    view->selectAll();
    EXPECT_EQ(test::contextMenuOf(view->viewport(), {4, 4}),
              QStringList({QStringLiteral("Копировать"), QStringLiteral("Выделить всё")}));
    // And so do the scroll bar's own items, in Qt's Russian.
    result(kLongText);
    settle();
    const QStringList scrolling = test::contextMenuOf(textView()->verticalScrollBar(), {2, 10});
    // An empty menu would leave the loop without anything to check.
    EXPECT_FALSE(scrolling.isEmpty());
    for (const QString& item : scrolling)
        EXPECT_TRUE(item.contains(QRegularExpression(QStringLiteral("\\p{Cyrillic}"))))
            << item.toStdString();
}

TEST_F(ReviewPanelTest, DraggingTheTextSelectsAndDraggingTheTitleRowMovesTheWindow) {
    result(QStringLiteral("Привет, мир, это длинная строка"));
    build();
    QTextEdit* view = textView();
    QWidget* viewport = view->viewport();
    // The rectangle of a cursor at the start of the document gives the height of the first line,
    // so the drag runs through its letters whatever the margins are.
    const QRect first = view->cursorRect(QTextCursor(view->document()));
    const QPoint from(1, first.center().y());
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // Six moves of 20 pixels, as a pointer sends them, for a drag of 120 along the line.
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(viewport, from + QPoint(20 * step, 0));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + QPoint(120, 0));
    EXPECT_FALSE(view->textCursor().selectedText().isEmpty());
    // The fake window writes its calls into the journal, so an empty match means that no window
    // drag was begun.
    EXPECT_TRUE(journal.matching("window.startDrag").isEmpty());

    // Nor does the footer: its empty right end and the gap between two buttons.
    QWidget* footer = part("reviewFooter");
    // Geometry is measured in the parent's coordinates, and the buttons lie directly in the
    // footer, so these points can be used on it as they are.
    const QRect copy = part("reviewCopy")->geometry();
    for (const QPoint start :
         {QPoint(footer->width() - 10, 10), QPoint(copy.right() + 4, copy.center().y())}) {
        QTest::mousePress(footer, Qt::LeftButton, {}, start);
        QTest::mouseMove(footer, start + QPoint(-40, 0));
        QTest::mouseRelease(footer, Qt::LeftButton, {}, start + QPoint(-40, 0));
    }
    EXPECT_TRUE(journal.matching("window.startDrag").isEmpty());

    QWidget* title = part("reviewTitle");
    const QPoint at = title->rect().center();
    QTest::mousePress(title, Qt::LeftButton, {}, at);
    // Ten pixels beyond the distance at which Qt takes a movement for a drag, so it cannot pass
    // for a click.
    QTest::mouseMove(title, at + QPoint(QApplication::startDragDistance() + 10, 0));
    QTest::mouseRelease(title, Qt::LeftButton, {}, at + QPoint(30, 0));
    EXPECT_EQ(journal.matching("window.startDrag").size(), 1);
}

TEST_F(ReviewPanelTest, EnterAndEscReachTheWindowWhileTheTextHasTheKeys) {
    result(QStringLiteral("Привет, мир"));
    build();
    // The Shell binds both keys on the window, as here.
    int enter = 0;
    int escape = 0;
    // Shortcuts of this kind work for the whole window, so they fire with the focus in the text
    // only if the view does not claim the keys for itself.
    QShortcut enterKey(QKeySequence(Qt::Key_Return), panel.get(), [&] { ++enter; });
    QShortcut escapeKey(QKeySequence(Qt::Key_Escape), panel.get(), [&] { ++escape; });
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QTextEdit* view = textView();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(4, 4));
    ASSERT_TRUE(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Escape);
    EXPECT_EQ(enter, 1);
    EXPECT_EQ(escape, 1);
    EXPECT_EQ(view->toPlainText(), "Привет, мир");
}

using ReviewPanelLook = ReviewPanelTest;

TEST_F(ReviewPanelLook, TheTextIsPrimaryInkWithAnAccentCursorInEveryLook) {
    result(QStringLiteral("Привет"));
    build();
    QTextEdit* view = textView();
    // Used after each change of look and after a new text, so that nothing keeps a colour or a
    // line height from before.
    const auto check = [&] {
        EXPECT_EQ(view->palette().color(QPalette::Text).rgba(), AppColors::textPrim().argb());
        EXPECT_EQ(view->property("cursorColor").value<QColor>().rgba(),
                  AppScheme::now().accent().argb());
        const QTextBlockFormat block = view->document()->begin().blockFormat();
        EXPECT_EQ(block.lineHeightType(), QTextBlockFormat::FixedHeight);
        // A fixed height of 17 × 1.55 = 26.35. It belongs to the text's blocks and not to the
        // view, so it has to be applied again whenever the text is replaced.
        EXPECT_DOUBLE_EQ(block.lineHeight(), 17 * 1.55);
        EXPECT_EQ(view->document()->defaultFont().pointSizeF(),
                  AppText::voxated().font.pointSizeF());
        EXPECT_EQ(view->document()->defaultFont().family(), "Manrope");
    };
    check();
    // A change of look restyles the open panel; so does a new text in the new look.
    for (const auto& [scheme, light] :
         {std::pair{AppScheme::ocean, true}, std::pair{AppScheme::forest, false}}) {
        SCOPED_TRACE(light);
        // Scheme and mode change under the open panel, and the check follows without running the
        // event loop, so the restyling has to happen within these calls.
        AppScheme::current().set(scheme);
        AppMode::isLight().set(light);
        check();
    }
    // The last look was dark forest; the new text must come in that look, not in the one the panel
    // was built with.
    result(QStringLiteral("Другой"));
    check();
}

TEST_F(ReviewPanelTest, CopyingFromTheTextGivesPlainTextOnly) {
    result(QStringLiteral("Первая строка\nвторая строка"));
    build();
    QTextEdit* view = textView();
    view->selectAll();
    // Copies through the view itself, as its menu and keys do, not through the panel's copy
    // button.
    view->copy();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), "Первая строка\nвторая строка");
    EXPECT_FALSE(copied->hasHtml()) << "no font or colour of the panel goes with it";
}

TEST(ReviewPanelIcons, TheIconFontHasEveryGlyphThePanelDraws) {
    // A raw font answers for one font only. An ordinary font could draw a missing glyph from
    // another family, and the gap would go unnoticed.
    const QRawFont font = QRawFont::fromFont(iconFont(16));
    for (const Icon icon : {Icon(0xE06C), Icon(0xE1B2), Icon(0xE0F9), Icon(0xE0A1), Icon(0xE118)})
        EXPECT_TRUE(font.supportsCharacter(QChar(icon))) << std::hex << static_cast<int>(icon);
}

// --- actions -----------------------------------------------------------------------------------

TEST_F(ReviewPanelTest, TheButtonsCallTheirOperations) {
    result(QStringLiteral("Вставляемый текст"));
    // "Последний текст" from an editor: the editor becomes the target of the insertion.
    text.foreground = 0x1001;
    state.showLast();
    // Hexadecimal 0x1001 is 4097, the number that the journal shows below.
    ASSERT_EQ(state.targetWindow(), 0x1001);
    build();
    QTest::mouseClick(part("reviewCopy"), Qt::LeftButton);
    EXPECT_EQ(text.clipboard, "Вставляемый текст");

    // Clears what the earlier steps recorded, so that the calls found next come from this click.
    journal.clear();
    QTest::mouseClick(part("reviewClose"), Qt::LeftButton);
    // Hiding may finish after the click has returned, so the journal is watched while the event
    // loop runs.
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("window.hide").isEmpty(); }));
    EXPECT_FALSE(state.panelVisible());
    EXPECT_EQ(state.panelMode(), PanelMode::review) << "hidden, not switched";

    // The panel was hidden by the close button; inserting starts from a visible one.
    state.showLast();
    ASSERT_TRUE(state.panelVisible());
    journal.clear();
    QTest::mouseClick(part("reviewInsert"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !journal.matching("text.paste").isEmpty(); }));
    // Inserting hides the panel once, gives the focus back to the remembered window and pastes
    // there. The paste is the last step, so once it is recorded the other calls can be checked.
    EXPECT_EQ(journal.matching("window.hide").size(), 1);
    EXPECT_EQ(journal.matching("text.restoreFocus"), QStringList{"text.restoreFocus(4097)"});
    EXPECT_EQ(journal.matching("text.paste"), QStringList{"text.paste(Вставляемый текст,restore)"});
}

TEST_F(ReviewPanelTest, DisabledButtonsDoNothing) {
    emptyHistory();
    build();
    journal.clear();
    QTest::mouseClick(part("reviewInsert"), Qt::LeftButton);
    QTest::mouseClick(part("reviewCopy"), Qt::LeftButton);
    // A wrong action could also start later through the event loop, so it gets a moment to show
    // up.
    QTest::qWait(20);
    EXPECT_TRUE(journal.calls.isEmpty()) << journal.calls.join("; ").toStdString();
    EXPECT_FALSE(text.clipboard.has_value());
}

TEST_F(ReviewPanelTest, AnotherDictationReplacesThePanelSafely) {
    result(QStringLiteral("Текст"));
    // As the Shell does: a new mode gets a new screen, and the old one goes at once.
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(8, 8, 8, 8);
    // The pointer turns null when the panel is deleted, which makes both the deletion below and
    // the later check possible. The host owns the panel otherwise.
    QPointer<ReviewPanel> shown = new ReviewPanel(state, window, host.get());
    layout->addWidget(shown);
    // The host is the context object, so the connection ends with it. The mode may change while
    // the click on "Ещё раз" is still being handled, so the panel has to bear being deleted at
    // that moment.
    QObject::connect(&state, &AppState::changed, host.get(), [&] {
        if (state.panelMode() != PanelMode::review)
            delete shown.data();
    });
    host->resize(700, 440);
    host->show();
    QCoreApplication::processEvents();

    journal.clear();
    // Searched from the panel directly, as part() looks only in the fixture's own panel, which
    // this test does not build.
    QTest::mouseClick(shown->findChild<QWidget*>("reviewAgain"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::dictation; }));
    EXPECT_TRUE(shown.isNull());
    // The dictation screen is brought up once, not once for each change of the state.
    EXPECT_EQ(journal.matching("window.show"), QStringList{"window.show(true)"});
    EXPECT_TRUE(state.lastText().isEmpty()) << "the next dictation starts afresh";
}

// --- pictures for people -----------------------------------------------------------------------

class ReviewPanelPictures : public ReviewPanelTest {};

TEST_F(ReviewPanelPictures, EveryStateInBothModes) {
    const QString folder = test::picturesFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << test::kNoPicturesFolder;

    struct Case {
        const char* name;
        std::function<void()> arrange;
        int windowWidth;
    };
    // The widths put the footer through its forms. Less the margins of 16 and the padding of 48, a
    // window of 700 leaves 636 and shows the hints, 620 leaves 556 without them, and 380 leaves
    // 316, where the buttons wrap.
    const std::vector<Case> cases = {
        {"short",
         [this] {
             result(QStringLiteral("Давай созвонимся завтра в десять и обсудим план релиза."),
                    12.5);
         },
         700},
        {"long", [this] { result(kLongText, 7.49); }, 700},
        {"empty", [this] { emptyHistory(); }, 700},
        {"notice",
         [this] {
             resultWithoutFocus(QStringLiteral("Текст ушёл в буфер обмена, вставь его сам."));
         },
         700},
        {"selected",
         [this] {
             result(QStringLiteral("Давай созвонимся завтра в десять и обсудим план релиза."),
                    12.5);
         },
         700},
        {"narrow",
         [this] {
             result(QStringLiteral("Давай созвонимся завтра в десять и обсудим план релиза."), 3);
         },
         620},
        {"narrowest",
         [this] {
             result(QStringLiteral("Давай созвонимся завтра в десять и обсудим план релиза."), 3);
         },
         380},
    };
    for (const Case& c : cases) {
        // Arranged once for both modes, since only the look differs between the two pictures.
        c.arrange();
        for (const bool light : {false, true}) {
            AppMode::isLight().set(light);
            // The theme is built from the current mode, so it has to come after the mode is set
            // and before the widgets are made.
            applyTheme(buildTheme());
            // The window as the Shell fills it: transparent, the panel 8 in from every side.
            QWidget host;
            host.setAttribute(Qt::WA_TranslucentBackground);
            auto* layout = new QVBoxLayout(&host);
            layout->setContentsMargins(8, 8, 8, 8);
            // The layout gives the panel to the host, which deletes it at the end of each round.
            layout->addWidget(new ReviewPanel(state, window));
            host.resize(c.windowWidth, 440);
            host.show();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
            if (QString::fromLatin1(c.name) == "selected") {
                // A word picked with the pointer, the cursor at its end.
                host.activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(&host));
                auto* view = host.findChild<QTextEdit*>("reviewText");
                view->setFocus();
                QTextCursor word(view->document());
                // Positions 6 to 16 cover "созвонимся": the five letters of "Давай" and a space
                // come before it, and the word has ten letters.
                word.setPosition(6);
                word.setPosition(16, QTextCursor::KeepAnchor);
                view->setTextCursor(word);
                QCoreApplication::processEvents();
            }
            // Two image pixels for each one of the window, so 700 × 440 becomes 1400 × 880.
            QImage image(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(2);
            image.fill(Qt::transparent);
            // Draws only the children and leaves out the window's own background, so the margin
            // around the panel stays transparent in the picture.
            host.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            const QString path =
                QStringLiteral("%1/review_%2_%3.png").arg(folder, c.name, light ? "light" : "dark");
            EXPECT_TRUE(image.save(path)) << path.toStdString();
        }
        // Back to dark before the next case is arranged.
        AppMode::isLight().set(false);
    }
}

} // namespace
} // namespace voxate
