/*
 * Implements three small controls that keep just enough state to draw or place themselves.
 * ChoiceButton holds a settled state plus an animation between 0 and 1; setChosen() moves both,
 * each animation step asks for a repaint, and shownChosen() tells the paint code how far along the
 * look is. Hairline fixes its thickness at one pixel and fills itself. FlowLayout sends both
 * measuring and placing through _layOut(), so the height it reports and the rows it makes follow
 * the same wrapping rule.
 */
#include "ui/controls.h"

#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/focus_ring.h"
#include "ui/layouts.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace voxate {

// --- ChoiceButton ------------------------------------------------------------------------------

ChoiceButton::ChoiceButton(const QString& label, bool chosen, std::function<void()> onTap,
                           int transitionMs, QWidget* parent)
    : QAbstractButton(parent)
    , _chosen(chosen)
    , _onTap(std::move(onTap)) {
    setText(label);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The chips are pills; a rail item gives its ring its own corners.
    FocusRing::attach(this, kPill);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _transition.setDuration(transitionMs);
    _transition.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_transition, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action may rebuild the section and this button with it.
        const std::function<void()> tap = _onTap;
        if (tap)
            tap();
    });
}

void ChoiceButton::setChosen(bool chosen) {
    if (chosen == _chosen)
        return;
    // Read before _chosen and the animation change, because shownChosen() depends on both. A
    // reversal at 0.6 thus eases back from 0.6 instead of jumping to an end first.
    const double from = shownChosen();
    _chosen = chosen;
    _transition.stop();
    // A hidden button or a zero duration skips the animation; it is stopped by now, so
    // shownChosen() gives the settled 0 or 1 at once.
    if (isVisible() && _transition.duration() > 0) {
        _transition.setStartValue(from);
        _transition.setEndValue(chosen ? 1.0 : 0.0);
        _transition.start();
    }
    update();
}

double ChoiceButton::shownChosen() const {
    if (_transition.state() == QAbstractAnimation::Running)
        return _transition.currentValue().toDouble();
    return _chosen ? 1.0 : 0.0;
}

// --- Hairline ----------------------------------------------------------------------------------

Hairline::Hairline(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hairline"));
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void Hairline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(AppColors::divider()));
}

// --- FlowLayout --------------------------------------------------------------------------------

FlowLayout::FlowLayout(int spacingX, int spacingY, QWidget* parent)
    : QLayout(parent)
    , _spacingX(spacingX)
    , _spacingY(spacingY) {
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout() {
    // The layout owns the items it still holds. One removed through takeAt() has left the list and
    // belongs to the caller.
    for (QLayoutItem* item : _items)
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { _items.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? _items[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = _items[index];
    _items.erase(_items.begin() + index);
    return item;
}

int FlowLayout::heightForWidth(int width) const { return _layOut(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const {
    // All in one row when there is room for it.
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : _items) {
        // The gap goes only between items: widths 40 and 30 with a spacing of 10 give 80.
        if (width > 0)
            width += _spacingX;
        width += item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

QSize FlowLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : _items)
        size = size.expandedTo(item->minimumSize());
    return size;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    _layOut(rect, true);
}

int FlowLayout::_layOut(const QRect& rect, bool place) const {
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem* item : _items) {
        const QSize size = item->sizeHint();
        // The first item of a row never wraps, so one wider than the row still gets a place. The +
        // 1 is there because QRect::right() is x + width - 1. With width 100, spacing 10 and three
        // items 40 wide, the second ends at 90 and fits; the third would end at 140 and starts a
        // new row.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + _spacingY;
            rowHeight = 0;
        }
        if (place)
            item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + _spacingX;
        rowHeight = std::max(rowHeight, size.height());
    }
    // The last row's height is added here because the loop adds a row only when it wraps. With no
    // items the result is 0.
    return y + rowHeight - rect.y();
}

} // namespace voxate
