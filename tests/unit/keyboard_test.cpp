// The controls by keyboard alone: Tab reaches every control that takes the focus, a ring in the
// scheme's accent shows where the keys go (never after a click), and Space and Enter press it.

#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/schemes.h"
#include "ui/focus_ring.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/settings/look_section.h"
#include "ui/settings/section_parts.h"
#include "ui/settings/settings_rail.h"
#include "ui/settings/sound_section.h"
#include "ui/soft_button.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace voxate {
namespace {

// One control to try: a label for the test's name and a factory instead of a ready widget, because
// the list is made when the tests are registered and each test needs a fresh control that its own
// window can own and delete.
struct ControlCase {
    const char* kind;
    std::function<QAbstractButton*()> make;
};

// Feeds both the keyboard tests and the picture page. The factories return widgets without a
// parent, so the caller must put each one into a layout, which hands it to the window. A control
// added here is covered by both uses at once.
std::vector<ControlCase> focusableControls() {
    const auto nothing = [] {};
    return {
        {"SoftButton", [=] { return new SoftButton({.text = "Отмена", .onTap = nothing}); }},
        {"primary SoftButton",
         [=] {
             return new SoftButton(
                 {.text = "Готово", .onTap = nothing, .icon = icons::check, .primary = true});
         }},
        {"card button", [=] { return sections::cardButton(icons::copy, "Копировать", nothing); }},
        {"ToggleRow", [] { return new ToggleRow("Вставлять сразу", std::nullopt, true, {}); }},
        {"rail item", [] { return new RailItem(2, icons::mic, "Звук"); }},
        {"theme chip", [=] { return new ThemeChip(icons::check, "Тёмная", true, nothing); }},
        {"scheme chip", [=] { return new SchemeChip(AppScheme::ocean, false, nothing); }},
        {"device tile",
         [] { return new DeviceTile({.label = "Микрофон", .stored = 3}, [](const Json&) {}); }},
    };
}

// A window with a text field before the control, so that Tab has somewhere to come from, and a
// window-wide Enter shortcut, as the panels have.
class KeyboardTest : public ::testing::TestWithParam<ControlCase> {
protected:
    // The field goes into the window before the control, since Qt's Tab chain follows that order.
    // The focus is set last, because it takes effect only in an active window.
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* row = new QHBoxLayout(window.get());
        field = new QLineEdit;
        row->addWidget(field);
        control = GetParam().make();
        row->addWidget(control);
        QObject::connect(control, &QAbstractButton::clicked, [this] { ++clicks; });
        // Qt has two key codes here, Key_Return for the main key and Key_Enter for the keypad, so
        // the window needs a shortcut for each.
        for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
            auto* enter = new QShortcut(QKeySequence(key), window.get());
            QObject::connect(enter, &QShortcut::activated, [this] { ++windowEnters; });
        }
        window->resize(520, 80);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // The mouse reason gives a start that is not a keyboard focus, so a ring seen later comes
        // from the keys of the test itself.
        field->setFocus(Qt::MouseFocusReason);
    }

    // False both when the control has no ring at all and when its ring is hidden, so a check for
    // false says something only next to one for true.
    bool ringShows() const {
        const FocusRing* ring = FocusRing::of(control);
        return ring && ring->showing();
    }
    // Keys go where the focus is, through the window's shortcuts first, as the system sends them.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        // The focus is looked up anew for each key, so a second press goes to wherever the first
        // one moved it. Some widget must hold the focus when this is called.
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Owns the field, the control and the shortcuts as their Qt parent; the two pointers below
    // only borrow.
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QAbstractButton* control = nullptr;
    // Two counters, so that a test can tell whether a key reached the control or the window's
    // shortcut.
    int clicks = 0;
    int windowEnters = 0;
};

TEST_P(KeyboardTest, TabShowsTheRingInTheAccentAndAClickHidesIt) {
    press(Qt::Key_Tab);
    ASSERT_TRUE(control->hasFocus());
    EXPECT_TRUE(ringShows());
    // The ring is drawn over the control's edge, in the scheme's accent, in every scheme.
    for (const AppScheme scheme : {AppScheme::warm, AppScheme::forest, AppScheme::plum}) {
        AppScheme::current().set(scheme);
        // Grabbing paints the control at once, so the new scheme shows without waiting for a
        // repaint from the event loop.
        const QImage picture = control->grab().toImage();
        // The middle of the top edge, one pixel down, keeps clear of the corners.
        const QColor edge = picture.pixelColor(picture.width() / 2, 1);
        const QColor accent = AppScheme::now().accent();
        // The differences of the three channels are added up and may reach 12 together: 5 + 4 + 3
        // still passes, 5 + 5 + 3 does not. This leaves room for the blending of the edge.
        EXPECT_LE(std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green()) +
                      std::abs(edge.blue() - accent.blue()),
                  12)
            << scheme.name() << ": " << edge.name().toStdString();
    }
    // The scheme is shared by the whole process, so it is put back for the tests that follow.
    AppScheme::current().set(AppScheme::warm);

    // The pointer takes over; the focus stays, the ring goes.
    QTest::mousePress(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));
    // Checked before the release, so it is the press itself that must hide the ring.
    EXPECT_FALSE(ringShows());
    QTest::mouseRelease(control, Qt::LeftButton, {}, QPoint(8, control->height() / 2));

    // Back with Shift+Tab and forth again: the ring comes with the keyboard's focus only.
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(field->hasFocus());
    EXPECT_FALSE(ringShows());
    control->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(ringShows()) << "a focus the program gave is not the keyboard's";
    // Tab moves on from where the focus is, so it has to start from the field again to arrive at
    // the control.
    field->setFocus(Qt::MouseFocusReason);
    press(Qt::Key_Tab);
    EXPECT_TRUE(ringShows());
}

TEST_P(KeyboardTest, SpaceAndEnterPressTheControlThatShowsTheRing) {
    press(Qt::Key_Tab);
    ASSERT_TRUE(ringShows());
    int expected = 0;
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        SCOPED_TRACE(key);
        press(key);
        // The counter rises by exactly one for each key: 1 after Space, 2 after Return, 3 after
        // the keypad's Enter. A key that clicked twice would fail here as well.
        EXPECT_EQ(clicks, ++expected);
        // A window shortcut normally takes its key before the focused widget gets it, so the
        // control has to claim Enter while its ring shows.
        EXPECT_EQ(windowEnters, 0) << "the window's Enter stays quiet";
    }
}

TEST_P(KeyboardTest, WithoutTheRingEnterStaysWithTheWindow) {
    // The window gave the control the focus itself (as when it is shown).
    control->setFocus(Qt::ActiveWindowFocusReason);
    ASSERT_TRUE(control->hasFocus());
    ASSERT_FALSE(ringShows());
    // The same key as in the test above and the same focused control; only the hidden ring
    // differs, and it sends Enter to the window.
    press(Qt::Key_Return);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(windowEnters, 1);
}

INSTANTIATE_TEST_SUITE_P(, KeyboardTest, ::testing::ValuesIn(focusableControls()),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                             QString name = QString::fromLatin1(info.param.kind);
                             // GoogleTest allows no spaces in a test name, so "primary SoftButton"
                             // becomes "primarySoftButton". The labels must stay distinct after
                             // this.
                             name.remove(u' ');
                             return name.toStdString();
                         });

TEST(FocusRing, AnotherWindowInBetweenKeepsTheKeyboardsRing) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* button = new SoftButton({.text = "Отмена", .onTap = [] {}});
    row->addWidget(field);
    row->addWidget(button);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(FocusRing::of(button)->showing());

    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The button stays its window's focus widget, but an inactive window gets no keys, so the ring
    // has to go.
    EXPECT_FALSE(FocusRing::of(button)->showing());
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(button->hasFocus());
    // On activation Qt gives the focus back with the active-window reason, which alone shows no
    // ring. The ring must therefore remember that the keyboard had brought the focus before.
    EXPECT_TRUE(FocusRing::of(button)->showing());
}

// --- pictures for people -----------------------------------------------------------------------

// Every focusable control with its ring, in both modes: each reached by Tab in turn, pictured
// then, and put together in one image of the page.
TEST(FocusRingPictures, EveryControlFocusedByTheKeyboardInBothModes) {
    const QString folder = test::picturesFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << test::kNoPicturesFolder;
    for (const bool light : {false, true}) {
        AppMode::isLight().set(light);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette background = page.palette();
        background.setColor(QPalette::Window, QColor(AppScheme::now().surface()));
        page.setPalette(background);
        auto* column = new QVBoxLayout(&page);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(12);
        auto* start = new QLineEdit;
        // Takes the focus as the start for Tab, yet at zero size leaves no mark on the picture.
        start->setFixedSize(0, 0);
        column->addWidget(start);
        std::vector<QAbstractButton*> controls;
        for (const ControlCase& c : focusableControls()) {
            controls.push_back(c.make());
            column->addWidget(controls.back(), 0, Qt::AlignLeft);
        }
        page.resize(420, page.sizeHint().height());
        page.show();
        page.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
        start->setFocus(Qt::MouseFocusReason);

        // Twice the pixels at a ratio of 2: a page 420 wide gives an image 840 wide, while the
        // drawing below keeps the page's own coordinates.
        QImage image(page.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        // Drawn while the invisible field has the focus, so the page goes in without rings and the
        // controls are painted over it one by one.
        page.render(&image);
        QPainter painter(&image);
        for (QAbstractButton* control : controls) {
            // One Tab for each control works because the list and the Tab chain have the same
            // order; a control that Tab passed over would fail the check below.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            ASSERT_TRUE(FocusRing::of(control)->showing()) << control->objectName().toStdString();
            // Only one control can have the focus at a time, so each is painted at its place on
            // the page while it has the ring.
            control->render(&painter, control->mapTo(&page, QPoint(0, 0)));
        }
        painter.end();
        const QString path = folder + (light ? "/focus_light.png" : "/focus_dark.png");
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
    AppMode::isLight().set(false);
}

} // namespace
} // namespace voxate
