#include "ui/icon_button.h"

#include "theme/app_colors.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace voxate {

IconButton::IconButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
                       QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
    , _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("iconButton"));
    setToolTip(tooltip);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // The keys of the panel stay with the window; a click never moves the focus here.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action may take this button's screen away.
        const std::function<void()> tap = _onTap;
        if (tap)
            tap();
    });
}

QSize IconButton::sizeHint() const {
    const int side = static_cast<int>(std::ceil(kIconSize + 2 * kPadding));
    return {side, side};
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight is a veil of the text colour, so it shows on light and dark surfaces alike.
    const Color tone = AppColors::textPrim();
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    if (isDown())
        painter.fillPath(square, QColor(tone.withAlpha(kPressedAlpha)));
    else if (underMouse())
        painter.fillPath(square, QColor(tone.withAlpha(kHoverAlpha)));
    _ripple.paint(painter, square, tone, kRippleAlpha);

    painter.setPen(QColor(AppColors::textMut()));
    painter.setFont(iconFont(kIconSize));
    painter.drawText(QRectF(rect()), Qt::AlignCenter, iconText(_icon));
}

void IconButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isDown())
        _ripple.press(event->position());
}

void IconButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        _ripple.release();
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace voxate
