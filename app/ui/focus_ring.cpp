#include "ui/focus_ring.h"

#include "theme/app_colors.h"
#include "theme/schemes.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace voxate {

namespace {

const QString kName = QStringLiteral("focusRing");

bool isEnterKey(const QEvent* event) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           modifiers == Qt::NoModifier;
}

// The focus moves for a reason that says nothing about how the user reached the control: to
// another window, into a menu, and back.
bool isPassing(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

} // namespace

FocusRing* FocusRing::attach(QAbstractButton* control, double radius) {
    if (FocusRing* ring = of(control)) {
        ring->_radius = radius;
        ring->update();
        return ring;
    }
    return new FocusRing(control, radius);
}

FocusRing* FocusRing::of(const QWidget* control) {
    return control->findChild<FocusRing*>(kName, Qt::FindDirectChildrenOnly);
}

FocusRing::FocusRing(QAbstractButton* control, double radius)
    : QWidget(control)
    , _radius(radius) {
    setObjectName(kName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control->installEventFilter(this);
}

QAbstractButton* FocusRing::_control() const {
    return static_cast<QAbstractButton*>(parentWidget());
}

void FocusRing::_show(bool show) {
    if (show) {
        setGeometry(_control()->rect());
        raise();
    }
    setVisible(show);
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        _follow(event);
        if (_pressedByEnter(event))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::_follow(const QEvent* event) {
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<const QFocusEvent*>(event)->reason();
        if (!isPassing(reason))
            _byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
        _show(_byKeyboard);
        break;
    }
    case QEvent::FocusOut:
        if (!isPassing(static_cast<const QFocusEvent*>(event)->reason()))
            _byKeyboard = false;
        _show(false);
        break;
    case QEvent::MouseButtonPress:
        // The pointer took over: the ring would only point at what the user already sees.
        _byKeyboard = false;
        _show(false);
        break;
    case QEvent::Resize:
        setGeometry(_control()->rect());
        break;
    default:
        break;
    }
}

bool FocusRing::_pressedByEnter(QEvent* event) {
    const bool shortcut = event->type() == QEvent::ShortcutOverride;
    if ((!shortcut && event->type() != QEvent::KeyPress) || !showing() || !isEnterKey(event))
        return false;
    // Enter belongs to the ringed control, not to the window's shortcuts; the press that follows
    // the override clicks it. The click may take the control, and this ring with it, away.
    event->accept();
    if (!shortcut)
        _control()->click();
    return true;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
    const double radius = std::max(0.0, std::min(_radius - kWidth / 2, box.height() / 2));
    QPainterPath ring;
    ring.addRoundedRect(box, radius, radius);
    painter.strokePath(ring, QPen(QColor(AppScheme::now().accent()), kWidth));
}

} // namespace voxate
