/*
 * Draws two small text controls, builds a compact button and a spacing box, and merges bursts of
 * refresh requests into one call. The tag and the chip work alike: the size hint adds padding to
 * the measured caption, and painting asks for the colours anew, fills a rounded shape and puts the
 * text over it. The refresh helper keeps one flag, shared by the request and the queued call, that
 * decides whether another call is posted.
 */
#include "ui/settings/section_parts.h"

#include "ui/control_paint.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxate::sections {

namespace {

// A hairline drawn inside the widget's edge.
QRectF inner(const QRectF& rect) { return rect.adjusted(0.5, 0.5, -0.5, -0.5); }

// The radius is cut to half the shorter side, so a caller gets a full pill by asking for a large
// number: 100 on a box 80 wide and 25 high gives 12.5, while a tag's 4 stays 4 on a box at least 8
// high.
QPainterPath pill(const QRectF& box, double radius) {
    QPainterPath path;
    const double r = std::min({radius, box.height() / 2, box.width() / 2});
    path.addRoundedRect(box, r, r);
    return path;
}

} // namespace

// --- Tag ---------------------------------------------------------------------------------------

Tag::Tag(QString text, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _text(std::move(text))
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("tag"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Tag::sizeHint() const {
    const TextStyle& style = AppText::caption();
    return {ceilToInt(2 * kPaddingX + textWidth(style.font, _text)),
            ceilToInt(2 * kPaddingY + style.lineHeightPx())};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const Color tone = color();
    const QRectF box(rect());
    painter.fillPath(pill(box, kRadius), QColor(tone.withAlpha(kFillAlpha)));
    painter.setPen(QColor(tone));
    const TextStyle& style = AppText::caption();
    drawTextLine(painter, style.font, _text, box.adjusted(kPaddingX, 0, -kPaddingX + 1, 0));
}

// --- LanguageChip ------------------------------------------------------------------------------

LanguageChip::LanguageChip(QString label, bool chosen, std::function<void()> onTap, QWidget* parent)
    : ChoiceButton(label, chosen, std::move(onTap), kTransitionMs, parent) {
    setObjectName(QStringLiteral("languageChip"));
}

Color LanguageChip::fillFor(bool chosen) {
    return chosen ? AppColors::primaryBg() : AppScheme::now().surfaceAlt();
}

Color LanguageChip::edgeFor(bool chosen) {
    return chosen ? AppScheme::now().accent().withAlpha(kEdgeAlpha) : AppColors::glassBorder();
}

Color LanguageChip::textFor(bool chosen) {
    return chosen ? AppScheme::now().accent() : AppColors::textSec();
}

QSize LanguageChip::sizeHint() const {
    const TextStyle& style = AppText::small();
    return {ceilToInt(2 * kPaddingX + textWidth(style.font, text())),
            ceilToInt(2 * kPaddingY + style.lineHeightPx())};
}

void LanguageChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double t = shownChosen();
    const QPainterPath shape = pill(inner(QRectF(rect())), 100);
    painter.fillPath(shape, QColor(Color::mix(fillFor(false), fillFor(true), t)));
    // The tint goes by the current state, not by t, so it changes colour at once while the fill
    // below is still moving. It comes before the edge and the text so as not to cover them.
    if (underMouse() || isDown())
        painter.fillPath(shape, QColor(textFor(chosen()).withAlpha(isDown() ? 0.1 : 0.06)));
    painter.strokePath(shape, QPen(QColor(Color::mix(edgeFor(false), edgeFor(true), t)), 1));
    painter.setPen(QColor(Color::mix(textFor(false), textFor(true), t)));
    drawTextLine(painter, AppText::small().font, text(), QRectF(rect()), Qt::AlignHCenter);
}

// --- cardButton --------------------------------------------------------------------------------

IconButton* cardButton(Icon icon, const QString& tooltip, std::function<void()> onTap,
                       ColorSource color) {
    // An icon of 14 with 7 on both sides makes 28, and the radius is half of that.
    auto* button = new IconButton(icon, tooltip, std::move(onTap),
                                  {.iconSize = 14, .padding = 7, .radius = 14, .color = color});
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

// --- layout helpers ----------------------------------------------------------------------------

QWidget* spaced(QWidget* widget, int top, int left, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(left, top, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(widget);
    // Lets the outer layout treat the box as it would the widget itself. It is copied once: a
    // later change of the widget's policy does not reach the box.
    box->setSizePolicy(widget->sizePolicy());
    return box;
}

RefreshLater::RefreshLater(std::function<void()> refresh, QObject* parent)
    : QObject(parent)
    , _refresh(std::move(refresh)) {}

void RefreshLater::request() {
    if (_pending)
        return;
    _pending = true;
    // With this as the context, Qt drops the queued call if the helper is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the refresh runs, so that a request made from inside it queues
            // another round; cleared afterwards, that request would be lost.
            _pending = false;
            _refresh();
        },
        Qt::QueuedConnection);
}

} // namespace voxate::sections
