#pragma once

// Where the keyboard is: a ring in the scheme's accent around the control that has the focus,
// when the focus came from the keyboard (Tab, Shift+Tab), never after a click.

#include <QWidget>

class QAbstractButton;

namespace voxate {

// Lives inside its control, above the control's own painting, and lets the pointer through.
// Besides the ring, it makes Enter and Return press the control while the ring shows, as Space
// does for every button; without the ring those keys stay with the window (the panels' Enter).
class FocusRing final : public QWidget {
    Q_OBJECT

public:
    static constexpr double kWidth = 2;

    // Gives `control` its ring along a rounded rectangle of `radius` (radii beyond half the
    // height make a pill). A second call only changes the radius.
    static FocusRing* attach(QAbstractButton* control, double radius);
    // The ring of `control`; null when it has none.
    static FocusRing* of(const QWidget* control);

    // The ring shows: the control has the focus, and it came from the keyboard.
    bool showing() const { return isVisibleTo(parentWidget()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    FocusRing(QAbstractButton* control, double radius);
    QAbstractButton* _control() const;
    void _show(bool show);
    // Shows or hides the ring as the control's focus and size change.
    void _follow(const QEvent* event);
    // Enter or Return while the ring shows: taken from the window and pressing the control.
    bool _pressedByEnter(QEvent* event);

    double _radius;
    // The focus last came from the keyboard; kept while another window or a popup has it.
    bool _byKeyboard = false;
};

} // namespace voxate
