/*
 * Turns a voice level into two animated drawings, a scrolling row of bars and a field of turning
 * motes. A timer calls the shared view base once per display frame; the view passes the frame to
 * its model, which processes every second one and has the view repaint. Painting only reads the
 * model, so the motion depends on ticks and not on how often the window is painted. The clock
 * starts when a view is shown and stops when it is hidden.
 */
#include "ui/visualizers.h"

#include "theme/app_colors.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voxate {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// A screen that reports nothing sensible (some virtual displays say 0) is taken as 60 Hz.
double displayRate(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    const double rate = screen ? screen->refreshRate() : 0;
    return rate >= 20 && rate <= 500 ? rate : 60;
}

// Standard normal distribution function and density.
double normalCdf(double v) { return 0.5 * std::erfc(-v / std::numbers::sqrt2); }
double normalPdf(double v) { return std::exp(-0.5 * v * v) / std::sqrt(kTwoPi); }

// The integral of (p + q u) against a Gaussian of `sigma` centred on x, for u from a to b: one
// straight piece of the tent, blurred.
double blurredLine(double p, double q, double a, double b, double x, double sigma) {
    // Substituting u = x + sigma v splits the integral in two: the line's value at x times the
    // Gaussian weight between the ends, plus slope times sigma times the difference of the
    // densities.
    const double alpha = (a - x) / sigma;
    const double beta = (b - x) / sigma;
    return (p + q * x) * (normalCdf(beta) - normalCdf(alpha)) +
           q * sigma * (normalPdf(alpha) - normalPdf(beta));
}

} // namespace

// --- shared arithmetic ------------------------------------------------------------------------

double targetLevel(bool live, const LevelSource& levelSource) {
    // An empty source is caught here because calling an empty std::function throws.
    if (!live || !levelSource)
        return 0;
    const double level = levelSource();
    // A source that yields NaN counts as silence rather than poisoning the smoothing.
    return std::isnan(level) ? 0 : std::clamp(level, 0.0, 1.0);
}

double smoothLevel(double smoothed, double target, double rise, double fall) {
    // With rise 0.55 and fall 0.16, a level of 0 facing a target of 1 goes to 0.55 and then
    // 0.7975, while 1 facing 0 drops only to 0.84.
    return smoothed + (target - smoothed) * (target > smoothed ? rise : fall);
}

VisualizerColors VisualizerColors::current() {
    const AppScheme scheme = AppScheme::now();
    return {scheme.accent(), scheme.accentSoft(), AppColors::textMut()};
}

// --- Waveform ---------------------------------------------------------------------------------

WaveformModel::WaveformModel(int barCount)
    : history(static_cast<std::size_t>(std::max(barCount, 0)), 0.0) {}

bool WaveformModel::tick(bool live, const LevelSource& levelSource) {
    // The counter is raised first, so the first call is skipped and the second processed; a 60 Hz
    // display thus gives 30 samples a second.
    if (++frames % 2 != 0)
        return false;
    smoothed = smoothLevel(smoothed, targetLevel(live, levelSource), kRise, kFall);
    if (!history.empty()) {
        // Rotating brings the oldest sample to the back, where the new one overwrites it, so the
        // length stays the bar count.
        std::rotate(history.begin(), history.begin() + 1, history.end());
        history.back() = smoothed;
    }
    return true;
}

double waveBarWidth(double width, int count) {
    if (count <= 0)
        return kWaveMinBarWidth;
    // 56 bars over 430 pixels get (430 - 110) / 56, about 5.71 each. Below 194 pixels the minimum
    // takes over and the row runs past the right edge.
    return std::max((width - (count - 1) * kWaveGap) / count, kWaveMinBarWidth);
}

double waveTaper(int index, int count) { return static_cast<double>(index) / count * 0.75 + 0.25; }

WaveBar waveBar(int index, int count, double sample, QSizeF size, bool live,
                const VisualizerColors& colors) {
    const double width = waveBarWidth(size.width(), count);
    const double taper = waveTaper(index, count);
    // The floor of 2 pixels comes before the taper: in silence the oldest bar is 0.5 high and the
    // newest almost 2. At height 52 a full sample gives 48.88 before the taper.
    const double raw = std::max(sample * size.height() * 0.94, 2.0);
    const double drawn = raw * taper;
    const double left = index * (width + kWaveGap);
    const double top = size.height() / 2 - drawn / 2;
    WaveBar bar;
    bar.rect = QRectF(left, top, width, drawn);
    // A corner radius of half the width does not fit a bar lower than it is wide; the radii then
    // shrink together to half the height, giving a flat pill rather than an ellipse.
    bar.radius = std::min(width, drawn) / 2;
    bar.color =
        live ? Color::mix(colors.accent, colors.accentSoft, sample).withAlpha(taper * 0.65 + 0.35)
             : colors.idle.withAlpha(0.25);
    return bar;
}

void paintWaveform(QPainter& painter, QSizeF size, const std::vector<double>& history, bool live,
                   const VisualizerColors& colors) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const int count = static_cast<int>(history.size());
    for (int i = 0; i < count; ++i) {
        const WaveBar bar =
            waveBar(i, count, history[static_cast<std::size_t>(i)], size, live, colors);
        painter.setBrush(bar.color.toQColor());
        painter.drawRoundedRect(bar.rect, bar.radius, bar.radius);
    }
    painter.restore();
}

// --- ParticleField ----------------------------------------------------------------------------

double SeededRandom::nextDouble() {
    // Two statements fix which draw becomes the high part; within one expression the order of the
    // calls would be unspecified. The largest result is (2^53 - 1) / 2^53, still below 1.
    const std::uint64_t high = _engine() >> 5;                         // 27 bits
    const std::uint64_t low = _engine() >> 6;                          // 26 bits
    return static_cast<double>(high << 26 | low) / 9007199254740992.0; // 2^53
}

bool SeededRandom::nextBool() { return (_engine() >> 31) != 0; }

std::vector<Mote> seedMotes(int count, std::uint32_t seed) {
    SeededRandom random(seed);
    std::vector<Mote> motes;
    motes.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        // One statement per draw: the order of the draws is what makes the field.
        Mote mote;
        mote.x = random.nextDouble();
        mote.angle = random.nextDouble() * kTwoPi;
        // The power crowds the motes towards the centre line: a draw of 0.5 becomes about 0.33 and
        // so an orbit of about 0.38, in a range from 0.08 to 1.
        mote.orbit = std::pow(random.nextDouble(), 1.6) * 0.92 + 0.08;
        const double spin = random.nextDouble() * 1.3 + 0.5;
        mote.spin = random.nextBool() ? spin : -spin;
        mote.drift = (random.nextDouble() - 0.5) * 0.05;
        motes.push_back(mote);
    }
    return motes;
}

// The jump of 1.06 is the width plus 0.03 on both sides, so a mote leaves and returns beyond the
// edges: 1.04 becomes -0.02.
double wrapMoteX(double x) {
    if (x > 1.03)
        x -= 1.06;
    if (x < -0.03)
        x += 1.06;
    return x;
}

ParticleModel::ParticleModel(int moteCount)
    : motes(seedMotes(moteCount, kSeed)) {}

bool ParticleModel::tick(bool live, const LevelSource& levelSource) {
    if (++frames % 2 != 0)
        return false;
    smoothed = smoothLevel(smoothed, targetLevel(live, levelSource), kRise, kFall);
    advance();
    return true;
}

void ParticleModel::advance() {
    clock += kStep;
    // In silence a mote turns by its spin for 1/30 of a second, at full level by 2.8 times that.
    // The angles may grow without wrapping, since they are only read through sine and cosine.
    const double turn = kStep * (1 + 1.8 * smoothed);
    for (Mote& mote : motes) {
        mote.angle += mote.spin * turn;
        mote.x = wrapMoteX(mote.x + mote.drift * kStep);
    }
}

double moteBreathing(double clock, double level) {
    // The swell goes from 0 to 1 and back. In silence the amplitude moves between 0.26 and 0.56;
    // at full level it would reach 1.11 and is cut to 1.
    const double swell = std::sin(clock * kTwoPi / 3.6) * 0.5 + 0.5;
    return std::clamp(swell * 0.3 + 0.26 + 0.55 * level, 0.0, 1.0);
}

// The layers are equal slices of depth, not of angle: cos = -1 gives layer 0, and cos = 0 gives
// 1.9995 and so layer 1.
int moteLayer(double angle) {
    // 3.999 rather than 4 keeps the front-most mote (cos = 1) in layer 3.
    return static_cast<int>(std::floor((std::cos(angle) + 1) / 2 * 3.999));
}

double moteWobble(double x, double clock) { return std::sin(x * 9 - clock * 1.6) * 0.28 + 0.72; }

// Orbit, amplitude and wobble are all at most 1, so a mote stays between the top and the bottom of
// the view at whatever angle.
QPointF motePoint(const Mote& mote, QSizeF size, double amplitude, double clock) {
    const double mid = size.height() / 2;
    return {mote.x * size.width(),
            mid + std::sin(mote.angle) * mote.orbit * mid * amplitude * moteWobble(mote.x, clock)};
}

double glowBandHeight(double amplitude) { return 10 * amplitude + 6; }

MoteLayerStyle moteLayerStyle(int layer) {
    const double h = (layer + 0.5) / 4;
    return {h * 1.9 + 1, h * 0.8 + 0.12, layer == 3};
}

MoteColors moteColors(bool live, double level, const VisualizerColors& colors) {
    MoteColors result;
    result.base = live ? Color::mix(colors.accent, colors.accentSoft, level) : colors.idle;
    result.highlight = Color::mix(result.base, white, 0.45 * level);
    result.intensity = live ? 1 : 0.5;
    return result;
}

double GlowBand::horizontalProfile(double x, double width) {
    if (width <= 0)
        return 0;
    // The tent rises from 0 at the left edge to 1 in the middle and falls back to 0 at the right
    // edge; nothing lies outside the band.
    const double half = width / 2;
    return blurredLine(0, 1 / half, 0, half, x, kSigma) +
           blurredLine(2, -1 / half, half, width, x, kSigma);
}

double GlowBand::verticalProfile(double y, double mid, double height) {
    const double top = mid - height / 2;
    const double bottom = mid + height / 2;
    // A blurred box is the difference of two distribution functions. In the middle a height of 6
    // gives about 0.33 and 16 about 0.75, so a taller band also glows brighter.
    return normalCdf((y - top) / kSigma) - normalCdf((y - bottom) / kSigma);
}

void GlowBand::paint(QPainter& painter, QSizeF size, double bandHeight, const Color& color,
                     double peakOpacity) {
    const int columns = static_cast<int>(std::ceil(size.width()));
    const int rows = static_cast<int>(std::ceil(size.height()));
    if (columns <= 0 || rows <= 0 || peakOpacity <= 0)
        return;
    // The initial -1 differs from any positive width, so the first paint samples the columns, each
    // at its pixel centre. Later paints at the same width skip this.
    if (_profileWidth != size.width()) {
        _columns.resize(static_cast<std::size_t>(columns));
        for (int x = 0; x < columns; ++x)
            _columns[static_cast<std::size_t>(x)] =
                static_cast<float>(horizontalProfile(x + 0.5, size.width()));
        _profileWidth = size.width();
    }
    if (_image.width() != columns || _image.height() != rows)
        _image = QImage(columns, rows, QImage::Format_ARGB32_Premultiplied);

    const QColor shown = color.toQColor();
    const float red = static_cast<float>(shown.redF());
    const float green = static_cast<float>(shown.greenF());
    const float blue = static_cast<float>(shown.blueF());
    const double mid = size.height() / 2;
    for (int y = 0; y < rows; ++y) {
        const auto rowAlpha =
            static_cast<float>(peakOpacity * verticalProfile(y + 0.5, mid, bandHeight) * 255);
        auto* line = reinterpret_cast<QRgb*>(_image.scanLine(y));
        for (int x = 0; x < columns; ++x) {
            const float alpha = rowAlpha * _columns[static_cast<std::size_t>(x)];
            // The format is premultiplied, so the channels are scaled by alpha as well: red 0.5 at
            // alpha 100 is stored as 50. The colour's own alpha is not read; `peakOpacity` takes
            // its place.
            line[x] =
                qRgba(static_cast<int>(red * alpha + 0.5f), static_cast<int>(green * alpha + 0.5f),
                      static_cast<int>(blue * alpha + 0.5f), static_cast<int>(alpha + 0.5f));
        }
    }
    painter.drawImage(QPointF(0, 0), _image);
}

void paintParticleField(QPainter& painter, QSizeF size, const ParticleModel& model, bool live,
                        const VisualizerColors& colors, GlowBand& glow) {
    const double width = size.width();
    const double mid = size.height() / 2;
    const double level = model.smoothed;
    const double clock = model.clock;
    const double amplitude = moteBreathing(clock, level);
    const MoteColors ink = moteColors(live, level, colors);
    const double f = ink.intensity;

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    glow.paint(painter, size, glowBandHeight(amplitude), ink.base, (0.32 * level + 0.18) * f);

    // Sorting the motes into layers lets them be painted from back to front with one pen and one
    // call per layer.
    std::array<QList<QPointF>, 4> layers;
    for (auto& layer : layers)
        layer.reserve(static_cast<qsizetype>(model.motes.size()));
    for (const Mote& mote : model.motes) {
        const int layer = std::clamp(moteLayer(mote.angle), 0, 3);
        layers[static_cast<std::size_t>(layer)].push_back(motePoint(mote, size, amplitude, clock));
    }
    for (int j = 0; j < 4; ++j) {
        const QList<QPointF>& points = layers[static_cast<std::size_t>(j)];
        if (points.isEmpty())
            continue;
        const MoteLayerStyle style = moteLayerStyle(j);
        const Color color =
            (style.highlight ? ink.highlight : ink.base).withAlpha(style.opacity * f);
        QPen pen(color.toQColor(), style.strokeWidth, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        painter.drawPoints(points.constData(), static_cast<int>(points.size()));
    }

    // The centre line goes over the motes, sharp.
    QLinearGradient line(0, 0, width, 0);
    const double lineOpacity = (0.35 * level + 0.25) * f;
    line.setColorAt(0, ink.base.withAlpha(0).toQColor());
    line.setColorAt(0.5, ink.base.withAlpha(lineOpacity).toQColor());
    line.setColorAt(1, ink.base.withAlpha(0).toQColor());
    painter.fillRect(QRectF(0, mid - 0.5, width, 1), line);
    painter.restore();
}

// --- the frame clock --------------------------------------------------------------------------

FrameClock::FrameClock(QObject* parent)
    : QObject(parent) {
    _timer.setSingleShot(true);
    _timer.setTimerType(Qt::PreciseTimer);
    connect(&_timer, &QTimer::timeout, this, &FrameClock::_onTimeout);
}

void FrameClock::start(double framesPerSecond) {
    _periodNs = 1e9 / framesPerSecond;
    _count = 0;
    _since.start();
    _armNext();
}

void FrameClock::stop() {
    _timer.stop();
    _since.invalidate();
}

void FrameClock::_onTimeout() {
    ++_count;
    // During this signal the single-shot timer already reads as inactive, so the elapsed timer,
    // which `stop` invalidates, tells whether to go on.
    emit frame();
    // The listener may have stopped the clock.
    if (_since.isValid())
        _armNext();
}

void FrameClock::_armNext() {
    // Each wait leads to a deadline counted from the start, so at 60 Hz the waits come out as 17,
    // 16 and 17 ms. With 110 ms gone and 2 frames counted, the count jumps to 6 and the next
    // deadline is 116.7 ms.
    const auto elapsed = static_cast<double>(_since.nsecsElapsed());
    // After a stall the frames that were missed are skipped, as a display skips them.
    if (elapsed > static_cast<double>(_count + 1) * _periodNs)
        _count = static_cast<qint64>(elapsed / _periodNs);
    const double waitNs = static_cast<double>(_count + 1) * _periodNs - elapsed;
    _timer.start(static_cast<int>(std::lround(waitNs / 1e6)));
}

// --- the views --------------------------------------------------------------------------------

LevelVisualizer::LevelVisualizer(LevelSource levelSource, bool live, double height, QWidget* parent)
    : QWidget(parent)
    , _levelSource(std::move(levelSource))
    , _live(live) {
    setFixedHeight(static_cast<int>(std::ceil(height)));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&_clock, &FrameClock::frame, this, &LevelVisualizer::_onFrame);
}

QSize LevelVisualizer::sizeHint() const { return {430, height()}; }

void LevelVisualizer::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A view that is already ticking keeps its deadlines. The rate is read only here, so a move to
    // another screen counts from the next start.
    if (!_clock.running())
        _clock.start(displayRate(*this));
}

void LevelVisualizer::hideEvent(QHideEvent* event) {
    _clock.stop();
    QWidget::hideEvent(event);
}

void LevelVisualizer::_onFrame() {
    // A queued update joins whatever else the window repaints in this frame and reaches the
    // window as one update request, which is what the interface log counts as a frame drawn.
    if (_tick())
        update();
}

Waveform::Waveform(LevelSource levelSource, bool live, QWidget* parent, double height, int barCount)
    : LevelVisualizer(std::move(levelSource), live, height, parent)
    , _state(barCount) {}

bool Waveform::_tick() { return _state.tick(live(), _source()); }

void Waveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWaveform(painter, size(), _state.history, live(), VisualizerColors::current());
}

ParticleField::ParticleField(LevelSource levelSource, bool live, QWidget* parent, double height,
                             int moteCount)
    : LevelVisualizer(std::move(levelSource), live, height, parent)
    , _state(moteCount) {}

bool ParticleField::_tick() { return _state.tick(live(), _source()); }

void ParticleField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintParticleField(painter, size(), _state, live(), VisualizerColors::current(), _glow);
}

} // namespace voxate
