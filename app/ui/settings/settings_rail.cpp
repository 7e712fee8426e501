/*
 * Paints the rail's items and the engine badge by hand, reading the colours at each paint. A
 * RailItem gets its chosen state and the eased share of it from ChoiceButton and adds the icon, an
 * elided label and the dot. The badge holds a Look value: lookFor derives it from the engine's
 * state and device, and setLook applies it when it differs from the one shown. Both widgets elide
 * their text to the room left, so they can be laid out narrower than their size hints.
 */
#include "ui/settings/settings_rail.h"

#include "ui/control_paint.h"
#include "ui/focus_ring.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace voxate {

// --- RailItem ----------------------------------------------------------------------------------

RailItem::RailItem(int index, Icon icon, QString label, QWidget* parent)
    // The rail chooses through its own click handler; the background eases over 200 ms.
    : ChoiceButton(label, false, {}, kChooseMs, parent)
    , _index(index)
    , _icon(icon) {
    setObjectName(QStringLiteral("railItem%1").arg(index));
    FocusRing::attach(this, kRadius);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RailItem::setDot(bool dot) {
    if (dot == _dot)
        return;
    // A repaint is enough: sizeHint reserves the dot's room whether or not it is shown.
    _dot = dot;
    update();
}

Color RailItem::iconColor(bool chosen) {
    return chosen ? AppScheme::now().accent() : AppColors::textMut();
}

Color RailItem::labelColor(bool chosen) {
    return chosen ? AppColors::textPrim() : AppColors::textSec();
}

Color RailItem::background() { return AppScheme::now().surfaceAlt(); }

QSize RailItem::sizeHint() const {
    // All but the text adds up to 12 + 12 + 17 + 12 + 8 + 6 = 67, so a label of 60 asks for 127.
    const double width = 2 * kPaddingX + kIconSize + kIconGap +
                         textWidth(AppText::bodyMedium().font, text()) + 8 + kDotSize;
    return {ceilToInt(width), kHeight};
}

void RailItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    // The share scales the fill's own alpha, so the background fades instead of switching: an
    // opaque fill at a share of 0.5 is painted with alpha 0.5. At 0 nothing is filled.
    if (const double shown = shownChosen(); shown > 0) {
        const Color fill = background();
        painter.fillPath(box, QColor(fill.withAlpha(fill.a * shown)));
    }
    // A chosen item shows no hover or press tint over its background.
    if (underMouse() && !chosen())
        painter.fillPath(box, QColor(AppColors::textPrim().withAlpha(isDown() ? 0.06 : 0.04)));

    const double middle = height() / 2.0;
    double x = kPaddingX;
    painter.setPen(QColor(iconColor(chosen())));
    drawIcon(painter, _icon, kIconSize, QRectF(x, middle - kIconSize / 2, kIconSize, kIconSize));
    x += kIconSize + kIconGap;

    const TextStyle& style = AppText::bodyMedium();
    const double line = style.lineHeightPx();
    // In an item 162 wide the label starts at 41 and ends at 150, or at 136 with the dot, which
    // leaves 109 or 95 for it. The minimum width is 0, so the difference can turn negative; the
    // elision clamps it to 0.
    const double right = width() - kPaddingX - (_dot ? kDotSize + 8 : 0);
    const QString shown =
        QFontMetricsF(style.font).elidedText(text(), Qt::ElideRight, std::max(right - x, 0.0));
    painter.setPen(QColor(labelColor(chosen())));
    drawTextLine(painter, style.font, shown, QRectF(x, middle - line / 2, right - x, line));

    if (_dot) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(AppScheme::now().accent()));
        // At a width of 162 the dot's centre is at 147, so it covers 144 to 150 and stays 8 clear
        // of the label's end at 136.
        const double r = kDotSize / 2;
        painter.drawEllipse(QPointF(width() - kPaddingX - r, middle), r, r);
    }
}

// --- EngineBadge -------------------------------------------------------------------------------

EngineBadge::Look EngineBadge::lookFor(EngineState state, const QString& computeDevice) {
    // The order decides: an error hides the device even when one is known. Without an error a
    // device such as "cuda" is shown as "CUDA", and an empty one falls back to the general text.
    if (state == EngineState::error)
        return {Tone::failing, QStringLiteral("движок не отвечает")};
    if (!computeDevice.isEmpty())
        return {Tone::working, computeDevice.toUpper()};
    return {Tone::working, QStringLiteral("движок работает")};
}

Color EngineBadge::dotColor(Tone tone) {
    return tone == Tone::failing ? AppColors::errorInk() : AppColors::sageInk();
}

EngineBadge::EngineBadge(Look look, QWidget* parent)
    : QWidget(parent)
    , _look(std::move(look)) {
    setObjectName(QStringLiteral("engineBadge"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The line may be cut; the whole text is a hover away.
    setToolTip(_look.text);
}

void EngineBadge::setLook(Look look) {
    // The page calls this at each notification of the state, so an equal look must cost nothing.
    if (look == _look)
        return;
    _look = std::move(look);
    setToolTip(_look.text);
    // The width in sizeHint follows the text, so the layout has to ask again.
    updateGeometry();
    update();
}

QSize EngineBadge::sizeHint() const {
    const TextStyle& style = AppText::caption();
    // The spare pixel keeps rounding from eliding a text that fits. A text of 80 gives 20 + 6 + 8
    // + 80 + 1 = 115, which leaves paintEvent a room of 81.
    const double width = 2 * kPaddingX + kDotSize + kDotGap + textWidth(style.font, _look.text) + 1;
    return {ceilToInt(width), minimumSizeHint().height()};
}

QSize EngineBadge::minimumSizeHint() const {
    // The text is left out, so a long device name cannot force the rail wider; it is elided
    // instead.
    return {ceilToInt(2 * kPaddingX + kDotSize + kDotGap),
            ceilToInt(2 * kPaddingY + AppText::caption().lineHeightPx())};
}

void EngineBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    painter.fillPath(box, QColor(AppScheme::now().surface()));

    const double middle = height() / 2.0;
    const double r = kDotSize / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(dotColor(_look.tone)));
    painter.drawEllipse(QPointF(kPaddingX + r, middle), r, r);

    const TextStyle& style = AppText::caption();
    const double x = kPaddingX + kDotSize + kDotGap;
    // Below the minimum width the difference would be negative, so it is clamped before the
    // elision uses it.
    const double room = std::max(width() - kPaddingX - x, 0.0);
    const QString shown = QFontMetricsF(style.font).elidedText(_look.text, Qt::ElideRight, room);
    painter.setPen(QColor(AppColors::textSec()));
    const double line = style.lineHeightPx();
    drawTextLine(painter, style.font, shown, QRectF(x, middle - line / 2, room + 1, line));
}

} // namespace voxate
