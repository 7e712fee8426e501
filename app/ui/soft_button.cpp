/*
 * Derives the colours, size and enabled state of a button from one Options value. setOptions
 * replaces that value, starts a fade when the resulting Look differs, and lets _apply bring the
 * base button, cursor, spinner and geometry into line. The static ...For functions give the
 * colours at rest, while shownFill and shownBorder blend them with the previous look during a
 * fade. CopyButton builds on this by computing its Options anew from AppState at each
 * notification.
 */
#include "ui/soft_button.h"

#include "app_state.h"
#include "ui/focus_ring.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxate {

namespace {

TextStyle medium(TextStyle style) {
    // The weight alone: the size, spacing and line height stay the style's.
    style.weight = 500;
    // The font carries a weight of its own, so both are set. `style` is a copy, and the shared
    // text style keeps its weight.
    style.font.setWeight(QFont::Medium);
    return style;
}

// Built at the first call and kept, so the text style is read once and not at each paint.
const SoftButton::Metrics& regularMetrics() {
    static const SoftButton::Metrics metrics{14, 8, 14, 8, medium(AppText::small())};
    return metrics;
}

const SoftButton::Metrics& compactMetrics() {
    static const SoftButton::Metrics metrics{13, 6, 12, 6, medium(AppText::label())};
    return metrics;
}

// Maps 0 to 1 onto itself, flat at both ends: 0.25 gives about 0.16, 0.5 gives 0.5 and 0.75 about
// 0.84.
double easeInOut(double t) { return t * t * (3 - 2 * t); }

} // namespace

SoftButton::SoftButton(Options options, QWidget* parent)
    : QAbstractButton(parent)
    , _options(std::move(options))
    , _from(_lookOf(_options)) {
    setObjectName(QStringLiteral("softButton"));
    setAttribute(Qt::WA_Hover);
    // Clicks never take the focus from a text field of the same screen.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, kRadius);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // The animation carries just the share of the new look, 0 to 1. Its signal asks for a repaint,
    // and _transition reads the value while painting.
    _lookTransition.setStartValue(0.0);
    _lookTransition.setEndValue(1.0);
    _lookTransition.setDuration(kLookTransitionMs);
    connect(&_lookTransition, &QVariantAnimation::valueChanged, this, [this] { update(); });

    _spinner.setStartValue(0.0);
    _spinner.setEndValue(1.0);
    _spinner.setDuration(kSpinnerPeriodMs);
    // Loops until stopped, so _updateSpinner has to end it when the button is no longer busy or
    // visible.
    _spinner.setLoopCount(-1);
    connect(&_spinner, &QVariantAnimation::valueChanged, this, [this] { update(); });

    connect(this, &QAbstractButton::clicked, this, [this] {
        // The action may rebuild this button, replacing the very function that runs.
        const std::function<void()> tap = _options.onTap;
        if (tap)
            tap();
    });
    // The button is not visible yet, so a busy one starts its spinner at the first showEvent and
    // not here.
    _apply();
}

SoftButton::~SoftButton() = default;

void SoftButton::setOptions(Options options) {
    // Taken before the options are replaced, since it is where the fade starts.
    const Look before = _lookOf(_options);
    _options = std::move(options);
    // A Look holds the tone, the tint and the enabled state. A new text or icon alone therefore
    // appears at once, without a fade.
    if (_lookOf(_options) != before) {
        _from = before;
        // Starting a running animation does nothing, so it is stopped first to begin again at 0. A
        // fade cut short restarts from the full colours of the previous look, not from the blend
        // on screen.
        _lookTransition.stop();
        _lookTransition.start();
    }
    _apply();
}

void SoftButton::_apply() {
    setText(_options.text);
    const bool enabled = enabledFor(_options);
    setEnabled(enabled);
    if (enabled)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    _updateSpinner();
    // The text, icon, busy flag and compact flag all enter sizeHint, and the fixed size policy
    // makes that hint the button's size.
    updateGeometry();
    update();
}

void SoftButton::_updateSpinner() {
    // It turns only while someone can see it: a hidden panel has no timer running.
    const bool turning = _options.busy && isVisible();
    if (turning && _spinner.state() != QAbstractAnimation::Running)
        _spinner.start();
    else if (!turning)
        _spinner.stop();
}

// --- the look ----------------------------------------------------------------------------------

bool SoftButton::enabledFor(const Options& options) {
    // Being busy disables the button, so the action cannot be started a second time meanwhile. One
    // without an action is disabled too.
    return static_cast<bool>(options.onTap) && !options.busy;
}

// `danger` is left out on purpose of the result: alone it gives error ink on the neutral surface,
// together with `primary` a fill tinted in the error colour.
bool SoftButton::tintedFor(const Options& options) { return options.primary || options.success; }

SoftButton::Look SoftButton::_lookOf(const Options& options) {
    Look::Tone tone = Look::Tone::plain;
    // The first match wins, so danger goes before success and success before primary.
    if (options.danger)
        tone = Look::Tone::error;
    else if (options.success)
        tone = Look::Tone::sage;
    else if (options.primary)
        tone = Look::Tone::accent;
    return {tone, tintedFor(options), enabledFor(options)};
}

Color SoftButton::_toneOf(Look::Tone tone) {
    switch (tone) {
    case Look::Tone::error:
        return AppColors::errorInk();
    case Look::Tone::sage:
        return AppColors::sageInk();
    case Look::Tone::accent:
        return AppScheme::now().accent();
    case Look::Tone::plain:
        break;
    }
    return AppColors::textSec();
}

Color SoftButton::_fillOf(const Look& look) {
    if (!look.tinted)
        return AppScheme::now().surfaceAlt();
    // The tint is weaker while disabled; the border keeps its alpha of 0.35 in both states.
    return _toneOf(look.tone).withAlpha(look.enabled ? 0.14 : 0.06);
}

Color SoftButton::_borderOf(const Look& look) {
    return look.tinted ? _toneOf(look.tone).withAlpha(0.35) : AppColors::glassBorder();
}

Color SoftButton::toneFor(const Options& options) { return _toneOf(_lookOf(options).tone); }
Color SoftButton::fillFor(const Options& options) { return _fillOf(_lookOf(options)); }
Color SoftButton::borderFor(const Options& options) { return _borderOf(_lookOf(options)); }

Color SoftButton::contentFor(const Options& options) {
    // A busy button counts as disabled, so its caption is muted while its spinner keeps the tone.
    return enabledFor(options) ? toneFor(options) : AppColors::textMut();
}

SoftButton::Metrics SoftButton::metricsFor(const Options& options) {
    return options.compact ? compactMetrics() : regularMetrics();
}

double SoftButton::_transition() const {
    // Without a running fade the new look counts in full. The animation's own value would be 0
    // before its first run and show the old look.
    return _lookTransition.state() == QAbstractAnimation::Running
               ? _lookTransition.currentValue().toDouble()
               : 1.0;
}

Color SoftButton::shownFill() const {
    // _from is a look and not a colour, so both ends of the blend are resolved now and follow a
    // change of scheme in the middle of a fade.
    return Color::mix(_fillOf(_from), _fillOf(_lookOf(_options)), _transition());
}

Color SoftButton::shownBorder() const {
    return Color::mix(_borderOf(_from), _borderOf(_lookOf(_options)), _transition());
}

// --- size and painting -------------------------------------------------------------------------

namespace {

// The measured content, shared by sizeHint and paintEvent so that the room asked for matches what
// is drawn.
struct ContentRow {
    double glyph = 0; // width of the icon or spinner slot, 0 without one
    double gap = 0;
    double text = 0;
    double width() const { return glyph + gap + text; }
};

ContentRow contentRow(const SoftButton::Options& options, const SoftButton::Metrics& metrics) {
    ContentRow row;
    // The spinner takes the icon's slot and is 1 narrower. A button without an icon gains the slot
    // and grows while busy.
    if (options.busy)
        row.glyph = metrics.iconSize - 1;
    else if (options.icon)
        row.glyph = metrics.iconSize;
    row.text = options.text.isEmpty() ? 0 : textWidth(metrics.caption.font, options.text);
    // The gap exists only between two parts. A slot of 14, a gap of 8 and a caption of 60 make 82;
    // the icon alone stays at 14.
    if (row.glyph > 0 && row.text > 0)
        row.gap = metrics.iconGap;
    return row;
}

} // namespace

QSize SoftButton::sizeHint() const {
    const Metrics metrics = metricsFor(_options);
    const double width = 2 * metrics.paddingX + contentRow(_options, metrics).width();
    const double height =
        2 * metrics.paddingY + std::max(metrics.caption.lineHeightPx(), metrics.iconSize);
    // Rounded up so that a fractional text width is not cut: 97.2 becomes 98.
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void SoftButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const Look look = _lookOf(_options);
    const Color fill = shownFill();
    const Color border = shownBorder();

    // The border is a hairline inside the edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the shorter side caps the radius: a button 28 tall has a box 27 high, so its radius is
    // at most 13.5. The half-pixel inset puts the whole 1-wide stroke inside the widget.
    const double radius = std::min({kRadius, box.height() / 2, box.width() / 2});
    QPainterPath pill;
    pill.addRoundedRect(box, radius, radius);
    painter.fillPath(pill, QColor(fill));

    const Color tone = toneFor(_options);
    // A disabled or busy button shows no tint and no ripple. Pressing takes precedence over
    // hovering, as the mouse is over the button in both cases.
    if (look.enabled) {
        if (isDown())
            painter.fillPath(pill, QColor(tone.withAlpha(kPressedAlpha)));
        else if (underMouse())
            painter.fillPath(pill, QColor(tone.withAlpha(kHoverAlpha)));
        _ripple.paint(painter, pill, tone, kRippleAlpha);
    }
    // Stroked after the fill, tint and ripple, so that none of them covers the hairline.
    painter.strokePath(pill, QPen(QColor(border), 1));

    const Metrics metrics = metricsFor(_options);
    const ContentRow row = contentRow(_options, metrics);
    // Centred rather than started at the padding, so the content stays in the middle if the button
    // is given another width.
    double x = (width() - row.width()) / 2;
    const double middle = height() / 2.0;
    const Color content = contentFor(_options);
    if (_options.busy) {
        const double side = metrics.iconSize - 1;
        _paintSpinner(painter, QRectF(x, middle - side / 2, side, side));
    } else if (_options.icon) {
        painter.setPen(QColor(content));
        drawIcon(painter, *_options.icon, metrics.iconSize,
                 QRectF(x, middle - metrics.iconSize / 2, row.glyph, metrics.iconSize));
    }
    x += row.glyph + row.gap;
    if (row.text > 0) {
        painter.setPen(QColor(content));
        const double line = metrics.caption.lineHeightPx();
        drawTextLine(painter, metrics.caption.font, _options.text,
                     QRectF(x, middle - line / 2, row.text + 1, line));
    }
}

void SoftButton::_paintSpinner(QPainter& painter, QRectF box) const {
    // An arc that turns and breathes: it lengthens and shortens once per cycle while the whole
    // spinner turns, as indeterminate progress does elsewhere on the desktop.
    const double t =
        _spinner.state() == QAbstractAnimation::Running ? _spinner.currentValue().toDouble() : 0.0;
    // At t = 0 the arc spans 20 degrees, at 0.5 it reaches 270, and at 1 it is back at 20, so the
    // loop has no jump.
    const double breath = easeInOut(0.5 - 0.5 * std::cos(2 * std::numbers::pi * t));
    const double sweep = 20 + 250 * breath;
    // Starts at the top and makes two full turns per cycle: from 90 to -630 degrees, which is the
    // same position.
    const double start = 90 - t * 720;
    QPen pen(QColor(toneFor(_options).withAlpha(0.8)), kSpinnerStroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The stroke is centred on the arc, so half its width is taken off each side to keep it within
    // the box.
    const double inset = kSpinnerStroke / 2;
    // Qt counts arc angles in sixteenths of a degree, and a negative span runs clockwise.
    painter.drawArc(box.adjusted(inset, inset, -inset, -inset), static_cast<int>(start * 16),
                    static_cast<int>(-sweep * 16));
}

// --- interaction -------------------------------------------------------------------------------

void SoftButton::mousePressEvent(QMouseEvent* event) {
    // The base class goes first because it sets isDown(), which decides whether a ripple starts.
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton && isDown())
        _ripple.press(event->position());
}

void SoftButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base class emits clicked, so the ripple is released before the action runs and no member
    // is touched after it.
    if (event->button() == Qt::LeftButton)
        _ripple.release();
    QAbstractButton::mouseReleaseEvent(event);
}

void SoftButton::showEvent(QShowEvent* event) {
    QAbstractButton::showEvent(event);
    // Visibility has already changed when the show and hide events arrive, so isVisible() gives
    // the new state here and in hideEvent.
    _updateSpinner();
}

void SoftButton::hideEvent(QHideEvent* event) {
    QAbstractButton::hideEvent(event);
    _updateSpinner();
}

// --- CopyButton --------------------------------------------------------------------------------

CopyButton::CopyButton(AppState& state, bool compact, QWidget* parent)
    : SoftButton(optionsFor(state, compact), parent)
    , _state(state)
    , _compact(compact) {
    setObjectName(QStringLiteral("copyButton"));
    // The copied mark ends by a notification of the state, not by a rebuild of the screen.
    connect(&_state, &AppState::changed, this,
            [this] { setOptions(optionsFor(_state, _compact)); });
}

// Builds the whole set afresh, so options set on a CopyButton from outside last until the state's
// next notification.
SoftButton::Options CopyButton::optionsFor(AppState& state, bool compact) {
    const bool copied = state.copied(QStringLiteral("last"));
    Options options;
    options.text = copied ? QStringLiteral("Скопировано") : QStringLiteral("Копировать");
    options.icon = copied ? icons::check : icons::copy;
    options.success = copied;
    options.compact = compact;
    // With an empty or blank last text no action is set, and a button without an action is
    // disabled.
    if (!state.lastText().trimmed().isEmpty())
        options.onTap = [state = QPointer<AppState>(&state)] {
            // The click handler runs a copy of this function, so it holds a guarded pointer and
            // does nothing once the state is gone.
            if (state)
                state->copyLast();
        };
    return options;
}

} // namespace voxate
