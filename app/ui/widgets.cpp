/*
 * Draws small building blocks of the interface, from a status orb to a switch row. Setters of
 * shown content have the widget repainted, and laid out again where its size hint depends on the
 * change; painting reads the theme afresh, so a new scheme shows at the next repaint. The orb and
 * the switch row glide between values with an animation that affects only what is shown, not the
 * stored value. A click on the switch row merely reports the wanted value, and the switch moves
 * when the owner sets it.
 */
#include "ui/widgets.h"

#include "ui/control_paint.h"
#include "ui/focus_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxate {

namespace {

double lerp(double from, double to, double t) { return from + (to - from) * t; }

// A hairline border drawn inside the widget's edge.
QRectF inner(const QRectF& rect) { return rect.adjusted(0.5, 0.5, -0.5, -0.5); }

} // namespace

// --- StatusOrb ---------------------------------------------------------------------------------

StatusOrb::StatusOrb(Icon icon, ColorSource color, double level, QWidget* parent)
    : QWidget(parent)
    , _icon(icon)
    , _color(std::move(color))
    , _level(level) {
    setObjectName(QStringLiteral("statusOrb"));
    setFixedSize(kSize, kSize);
    _halo.setDuration(kLevelTransitionMs);
    _halo.setEasingCurve(QEasingCurve::Linear);
    connect(&_halo, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void StatusOrb::setIcon(Icon icon) {
    _icon = icon;
    update();
}

void StatusOrb::setColor(ColorSource color) {
    _color = std::move(color);
    update();
}

void StatusOrb::setLevel(double level) {
    // Read before `_level` changes and the animation stops, as `_shownLevel` depends on both. A
    // call with 0.2 while the halo passes 0.4 on its way to 1 thus starts at 0.4, without a jump.
    const double from = _shownLevel();
    _level = level;
    const double to = std::clamp(level, 0.0, 1.0);
    _halo.stop();
    // Unseen, there is nothing to move smoothly.
    if (from != to && isVisible()) {
        _halo.setStartValue(from);
        _halo.setEndValue(to);
        _halo.start();
    }
    update();
}

double StatusOrb::haloDiameterFor(double level) {
    // Level 0.5 adds 9 to the core's diameter; levels out of range count as 0 or 1.
    return kCoreDiameter + 18 * std::clamp(level, 0.0, 1.0);
}

double StatusOrb::haloAlphaFor(double level) { return 0.1 + 0.14 * std::clamp(level, 0.0, 1.0); }

// While the animation runs, its value is shown; otherwise the stored level, which is kept
// unclamped and so clamped here.
double StatusOrb::_shownLevel() const {
    return _halo.state() == QAbstractAnimation::Running ? _halo.currentValue().toDouble()
                                                        : std::clamp(_level, 0.0, 1.0);
}

double StatusOrb::haloDiameter() const { return haloDiameterFor(_shownLevel()); }
double StatusOrb::haloAlpha() const { return haloAlphaFor(_shownLevel()); }

void StatusOrb::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Asked once per paint: one colour at different opacities makes the halo, the core and the
    // icon. Without a source it is the secondary text colour.
    const Color color = _color ? _color() : AppColors::textSec();
    const QPointF centre = QRectF(rect()).center();

    const double halo = haloDiameter() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(color.withAlpha(haloAlpha())));
    painter.drawEllipse(centre, halo, halo);

    // Half a pixel less, so that the outer edge of the 1-pixel outline falls on the core's
    // diameter.
    const double core = kCoreDiameter / 2 - 0.5;
    painter.setPen(QPen(QColor(color.withAlpha(0.35)), 1));
    painter.setBrush(QColor(color.withAlpha(0.14)));
    painter.drawEllipse(centre, core, core);

    painter.setPen(QColor(color));
    painter.setFont(iconFont(kIconSize));
    const double side = kCoreDiameter;
    painter.drawText(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side),
                     Qt::AlignCenter, iconText(_icon));
}

// --- KeyHint -----------------------------------------------------------------------------------

KeyHint::KeyHint(QString keys, QString description, QWidget* parent)
    : QWidget(parent)
    , _keys(std::move(keys))
    , _description(std::move(description)) {
    setObjectName(QStringLiteral("keyHint"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyHint::setKeys(QString keys) {
    _keys = std::move(keys);
    // The size policy is fixed, so the layout follows the new text only through a fresh size hint.
    updateGeometry();
    update();
}

void KeyHint::setDescription(QString description) {
    _description = std::move(description);
    updateGeometry();
    update();
}

// Centred in the height actually given, but measured from the same text, font and paddings as
// `sizeHint`; the two must change together or the description no longer fits.
QRectF KeyHint::capRect() const {
    const TextStyle& style = AppText::caption();
    const double width = textWidth(style.font, _keys) + 2 * kCapPaddingX;
    const double height = style.lineHeightPx() + 2 * kCapPaddingY;
    return {0, (this->height() - height) / 2, width, height};
}

QSize KeyHint::sizeHint() const {
    const TextStyle& style = AppText::caption();
    const double cap = textWidth(style.font, _keys) + 2 * kCapPaddingX;
    const double width = cap + kSpacing + textWidth(style.font, _description);
    return {ceilToInt(width), ceilToInt(style.lineHeightPx() + 2 * kCapPaddingY)};
}

void KeyHint::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TextStyle& style = AppText::caption();

    const QRectF cap = capRect();
    QPainterPath box;
    box.addRoundedRect(inner(cap), kCapRadius, kCapRadius);
    painter.fillPath(box, QColor(AppScheme::now().surfaceDeep()));
    painter.strokePath(box, QPen(QColor(AppColors::glassBorder()), 1));

    const double line = style.lineHeightPx();
    const double top = (height() - line) / 2;
    painter.setPen(QColor(AppColors::textSec()));
    // Only the left padding is taken off the width, so the box keeps the right padding as slack
    // beyond the measured text.
    drawTextLine(painter, style.font, _keys,
                 QRectF(cap.left() + kCapPaddingX, top, cap.width() - kCapPaddingX, line));
    painter.setPen(QColor(AppColors::textMut()));
    const double left = cap.right() + kSpacing;
    drawTextLine(painter, style.font, _description, QRectF(left, top, width() - left, line));
}

// --- Panel -------------------------------------------------------------------------------------

Panel::Panel(QWidget* child, QMargins padding, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _child(child)
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("panel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding);
    layout->setSpacing(0);
    // Adding the child to the layout makes the panel its parent and so its owner; without a child
    // the panel is just its painted box.
    if (child)
        layout->addWidget(child);
}

void Panel::setColor(ColorSource color) {
    _color = std::move(color);
    update();
}

Color Panel::fill() const { return _color ? _color() : AppScheme::now().surface(); }

void Panel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(inner(rect()), kRadius, kRadius);
    painter.fillPath(box, QColor(fill()));
    painter.strokePath(box, QPen(QColor(AppColors::glassBorder()), 1));
}

// --- SectionTitle ------------------------------------------------------------------------------

SectionTitle::SectionTitle(QString text, QWidget* parent)
    : QWidget(parent)
    , _text(std::move(text)) {
    setObjectName(QStringLiteral("sectionTitle"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SectionTitle::setText(QString text) {
    _text = std::move(text);
    updateGeometry();
    update();
}

QFont SectionTitle::font() {
    // A copy, so the spacing stays out of the shared label style. Measuring and drawing both take
    // the font from here, which keeps the hint true to the drawn text.
    QFont font = AppText::label().font;
    font.setLetterSpacing(QFont::AbsoluteSpacing, kLetterSpacing);
    return font;
}

QSize SectionTitle::sizeHint() const {
    return {ceilToInt(textWidth(font(), shownText())), minimumSizeHint().height()};
}

QSize SectionTitle::minimumSizeHint() const {
    // Width 0 lets the layout squeeze the title; the height is the line with its space above and
    // below, and `sizeHint` takes it from here.
    return {0, ceilToInt(kSpaceAbove + AppText::label().lineHeightPx() + kSpaceBelow)};
}

void SectionTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(AppColors::textMut()));
    drawTextLine(painter, font(), shownText(),
                 QRectF(0, kSpaceAbove, width(), AppText::label().lineHeightPx()));
}

// --- ToggleRow ---------------------------------------------------------------------------------

ToggleRow::ToggleRow(QString title, std::optional<QString> subtitle, bool value,
                     std::function<void(bool)> onChanged, QWidget* parent)
    : QAbstractButton(parent)
    , _subtitle(std::move(subtitle))
    , _value(value)
    , _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("toggleRow"));
    setText(title);
    // Makes Qt repaint the row on enter and leave, which the hover highlight relies on.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, kRadius);
    // As tall as its text needs at its width, never taller.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Tells the layout to ask `heightForWidth`, so the row grows when its text wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    _thumb.setDuration(kThumbTransitionMs);
    _thumb.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&_thumb, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The caller may rebuild this row inside the call.
        const std::function<void(bool)> changed = _onChanged;
        // `_value` stays as it is: a click on an off row calls `changed(true)`, and the thumb
        // moves once the owner answers with `setValue(true)`. No member is used after the call.
        const bool next = !_value;
        if (changed)
            changed(next);
    });
}

void ToggleRow::setTitle(QString title) {
    setText(title);
    updateGeometry();
}

void ToggleRow::setSubtitle(std::optional<QString> subtitle) {
    _subtitle = std::move(subtitle);
    updateGeometry();
    update();
}

void ToggleRow::setValue(bool value) {
    if (value == _value)
        return;
    // Taken before `_value` changes: turned off while at 0.3 on the way to on, the thumb slides
    // back from 0.3. A row that is not visible takes the end position at once.
    const double from = _thumbPosition();
    _value = value;
    _thumb.stop();
    if (isVisible()) {
        _thumb.setStartValue(from);
        _thumb.setEndValue(value ? 1.0 : 0.0);
        _thumb.start();
    }
    update();
}

void ToggleRow::setOnChanged(std::function<void(bool)> onChanged) {
    _onChanged = std::move(onChanged);
}

double ToggleRow::_thumbPosition() const {
    return _thumb.state() == QAbstractAnimation::Running ? _thumb.currentValue().toDouble()
                                                         : (_value ? 1.0 : 0.0);
}

Color ToggleRow::thumbColor(bool on) {
    return on ? AppScheme::now().accent() : AppColors::textMut();
}

Color ToggleRow::trackColor(bool on) {
    return on ? AppScheme::now().accent().withAlpha(0.35) : AppScheme::now().surfaceDeep();
}

Color ToggleRow::trackOutlineColor() { return AppColors::glassBorder(); }

double ToggleRow::_textWidth(double rowWidth) const {
    // What the paddings, the gap and the switch leave for the text, held at 1 or more so that it
    // is not laid out in a zero or negative width. Measuring and painting share this width, so the
    // lines break alike.
    return std::max(rowWidth - 2 * kPadding - kSwitchGap - kTrackSize.width(), 1.0);
}

double ToggleRow::_textHeight(double width) const {
    double height = textBlockHeight(AppText::bodyMedium(), text(), width);
    if (_subtitle)
        height += kSubtitleGap + textBlockHeight(AppText::small(), *_subtitle, width);
    return height;
}

int ToggleRow::heightForWidth(int width) const {
    const double content = std::max(_textHeight(_textWidth(width)), kTrackSize.height());
    return ceilToInt(2 * kPadding + content);
}

QSize ToggleRow::sizeHint() const {
    double text = textWidth(AppText::bodyMedium().font, this->text());
    if (_subtitle)
        text = std::max(text, textWidth(AppText::small().font, *_subtitle));
    // Long explanations wrap rather than widen the row without end.
    const double width = 2 * kPadding + std::min(text, 420.0) + kSwitchGap + kTrackSize.width();
    // With a longest text of 600 pixels the width counts only 420, and the height is then that of
    // the wrapped text.
    return {ceilToInt(width), heightForWidth(ceilToInt(width))};
}

QSize ToggleRow::minimumSizeHint() const {
    // Narrower than the hint, the text wraps; the height for the actual width comes from
    // `heightForWidth`, so the minimum does not claim the height of the narrowest row.
    const int width = ceilToInt(2 * kPadding + 80 + kSwitchGap + kTrackSize.width());
    return {width, sizeHint().height()};
}

QRectF ToggleRow::switchRect() const {
    // At the right edge and in the middle of the row's height, however many lines the text takes.
    return {width() - kPadding - kTrackSize.width(), (height() - kTrackSize.height()) / 2,
            kTrackSize.width(), kTrackSize.height()};
}

void ToggleRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // The click highlight, in the ink of the text: faint, as the row is large and the press
    // and the ripple add up.
    QPainterPath row;
    row.addRoundedRect(QRectF(rect()), kRadius, kRadius);
    const Color ink = AppColors::textPrim();
    if (isDown())
        painter.fillPath(row, QColor(ink.withAlpha(0.05)));
    else if (underMouse())
        painter.fillPath(row, QColor(ink.withAlpha(0.04)));
    _ripple.paint(painter, row, ink, 0.06);

    const double textWidth = _textWidth(width());
    const double textHeight = _textHeight(textWidth);
    QPointF at(kPadding, (height() - textHeight) / 2);
    painter.setPen(QColor(AppColors::textPrim()));
    drawTextBlock(painter, AppText::bodyMedium(), text(), at, textWidth);
    if (_subtitle) {
        // The same title height and gap as in `_textHeight`, so the subtitle ends where the
        // centred block ends.
        at.ry() += textBlockHeight(AppText::bodyMedium(), text(), textWidth) + kSubtitleGap;
        painter.setPen(QColor(AppColors::textMut()));
        drawTextBlock(painter, AppText::small(), *_subtitle, at, textWidth);
    }

    // The switch: a pill track with a round thumb that grows as it slides to the on side.
    const double on = _thumbPosition();
    // `on` runs from 0 to 1 and drives the colours, the thumb's place and, unless pressed, its
    // size, so they change in step.
    const QRectF track = switchRect();
    const double trackRadius = track.height() / 2;
    QPainterPath trackPath;
    trackPath.addRoundedRect(track, trackRadius, trackRadius);
    painter.fillPath(trackPath, QColor(Color::mix(trackColor(false), trackColor(true), on)));
    // A stroke lies half on each side of its path, so the path moves in by half the outline to
    // stay within the track; the radius shrinks by as much to keep the curves parallel.
    const double outline = kTrackOutline / 2;
    QPainterPath outlinePath;
    outlinePath.addRoundedRect(track.adjusted(outline, outline, -outline, -outline),
                               trackRadius - outline, trackRadius - outline);
    painter.strokePath(outlinePath, QPen(QColor(trackOutlineColor()), kTrackOutline));

    const double diameter = isDown() ? kThumbPressed : lerp(kThumbOff, kThumbOn, on);
    // The centre travels between the centres of the track's round ends: on a track 40 wide and 20
    // high from 10 to 30, with 20 at the halfway mark.
    const double x = lerp(track.left() + trackRadius, track.right() - trackRadius, on);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(Color::mix(thumbColor(false), thumbColor(true), on)));
    painter.drawEllipse(QPointF(x, track.center().y()), diameter / 2, diameter / 2);
}

void ToggleRow::mousePressEvent(QMouseEvent* event) {
    // The base call comes first because it decides whether the button counts as down; a press it
    // does not accept starts no ripple.
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isDown())
        _ripple.press(event->position());
}

void ToggleRow::mouseReleaseEvent(QMouseEvent* event) {
    // The ripple is released before the base call, which emits `clicked`: the owner's callback may
    // rebuild the row in there, and nothing here touches a member afterwards.
    if (event->button() == Qt::LeftButton)
        _ripple.release();
    QAbstractButton::mouseReleaseEvent(event);
}

} // namespace voxate
