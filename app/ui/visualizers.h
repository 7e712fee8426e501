#pragma once

// The two voice-level views of the listening screen: `Waveform`, a row of rounded bars that
// scrolls the recent level from right to left, and `ParticleField`, a field of glowing motes
// turning around the horizontal centre line and spreading out with the voice.
//
// The arithmetic lives in plain structs and functions without widgets (`WaveformModel`,
// `ParticleModel`, the geometry helpers and the two paint functions), so that it can be checked
// as tables and drawn into an image; the widgets only add the frame clock and read the colours.

#include "theme/schemes.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

class QPainter;

namespace voxate {

// Reads the current voice level, nominally 0 to 1 (the panel passes one that returns
// `AppState::level`).
using LevelSource = std::function<double()>;

// --- shared arithmetic ------------------------------------------------------------------------

// The level a processed frame moves towards: the source's value clamped to 0..1 while live; 0
// otherwise, and then the source is not asked at all.
double targetLevel(bool live, const LevelSource& levelSource);

// One smoothing step: `smoothed` moves towards `target` by `rise` of the distance when the
// target is above it, by `fall` otherwise.
double smoothLevel(double smoothed, double target, double rise, double fall);

// The colours both views draw with, read from the current scheme and mode at each paint and
// dropped afterwards.
struct VisualizerColors {
    Color accent;
    Color accentSoft;
    Color idle; // the muted grey of a view that is not live

    static VisualizerColors current();
};

// --- Waveform ---------------------------------------------------------------------------------

struct WaveformModel {
    static constexpr double kRise = 0.55;
    static constexpr double kFall = 0.16;

    explicit WaveformModel(int barCount);

    // One frame callback. Only every second one is processed: it smooths the level and pushes
    // it as the newest sample. Yields whether this one was processed (and needs a repaint).
    bool tick(bool live, const LevelSource& levelSource);

    std::vector<double> history; // index 0 is the oldest sample
    double smoothed = 0;
    int frames = 0;
};

struct WaveBar {
    QRectF rect;
    double radius = 0; // of every corner, already fitted to the bar's height
    Color color;
};

constexpr double kWaveGap = 2;
constexpr double kWaveMinBarWidth = 1.5;

// The width of each of `count` bars across `width`, two pixels apart, at least 1.5.
double waveBarWidth(double width, int count);
// 0.25 for the oldest bar, close to 1 for the newest, so old samples fade towards the left.
double waveTaper(int index, int count);
// Bar `index` of `count` for `sample`, on a canvas of `size`.
WaveBar waveBar(int index, int count, double sample, QSizeF size, bool live,
                const VisualizerColors& colors);
void paintWaveform(QPainter& painter, QSizeF size, const std::vector<double>& history, bool live,
                   const VisualizerColors& colors);

// --- ParticleField ----------------------------------------------------------------------------

struct Mote {
    double x = 0;     // fraction of the width
    double angle = 0; // about the horizontal centre line, radians
    double orbit = 0; // fraction of the half height
    double spin = 0;  // radians per second
    double drift = 0; // widths per second
};

// The mote field's random numbers. The 32-bit Mersenne Twister's output is fixed by the C++
// standard; the standard distributions are not (they differ between standard libraries), so
// reals and booleans are made from its raw output here and the same seed gives the same field
// everywhere.
class SeededRandom {
public:
    explicit SeededRandom(std::uint32_t seed)
        : _engine(seed) {}
    // Uniform in [0, 1): 53 bits from two draws.
    double nextDouble();
    // The top bit of one draw.
    bool nextBool();

private:
    std::mt19937 _engine;
};

// `count` motes drawn from one generator seeded with `seed`, field by field, mote after mote.
std::vector<Mote> seedMotes(int count, std::uint32_t seed);

// A mote that drifts past either edge comes back on the other side.
double wrapMoteX(double x);

struct ParticleModel {
    static constexpr double kRise = 0.45;
    static constexpr double kFall = 0.07;
    // A processed frame advances the simulation by this, whatever time has really passed.
    static constexpr double kStep = 1.0 / 30;
    static constexpr std::uint32_t kSeed = 7;

    explicit ParticleModel(int moteCount);

    // One frame callback; every second one smooths the level and advances the field. Yields
    // whether this one was processed.
    bool tick(bool live, const LevelSource& levelSource);
    // One simulation step with the current smoothed level.
    void advance();

    std::vector<Mote> motes;
    double smoothed = 0;
    double clock = 0; // simulated seconds
    int frames = 0;
};

// The breathing amplitude, 0..1: a 3.6-second swell that the voice widens.
double moteBreathing(double clock, double level);
// 0 (behind) to 3 (in front) by the mote's depth on its orbit.
int moteLayer(double angle);
double moteWobble(double x, double clock);
QPointF motePoint(const Mote& mote, QSizeF size, double amplitude, double clock);
// Height of the glow band before its blur.
double glowBandHeight(double amplitude);

struct MoteLayerStyle {
    double strokeWidth = 0;
    double opacity = 0; // before the idle halving
    bool highlight = false;
};
MoteLayerStyle moteLayerStyle(int layer);

struct MoteColors {
    Color base;
    Color highlight;
    double intensity = 1; // 1 while live, 0.5 otherwise
};
MoteColors moteColors(bool live, double level, const VisualizerColors& colors);

// The glow band under the motes: a horizontal three-stop gradient across the full width, blurred
// with a Gaussian of sigma 7. The band is a product of a horizontal and a vertical profile, and
// so is its blur, which makes the blur exact and cheap: a sampled blurred tent across the width
// (kept while the width stays) times an error-function row profile, filled into an image the
// size of the view. Nothing but these buffers is kept between paints.
class GlowBand {
public:
    static constexpr double kSigma = 7;

    void paint(QPainter& painter, QSizeF size, double bandHeight, const Color& color,
               double peakOpacity);

    // The blurred tent at column centre `x` of a band `width` wide, 1 at most.
    static double horizontalProfile(double x, double width);
    // The blurred band of `height` centred on `mid`, at `y`, 1 at most.
    static double verticalProfile(double y, double mid, double height);

private:
    double _profileWidth = -1; // the width `_columns` was sampled for
    std::vector<float> _columns;
    QImage _image;
};

void paintParticleField(QPainter& painter, QSizeF size, const ParticleModel& model, bool live,
                        const VisualizerColors& colors, GlowBand& glow);

// --- the frame clock --------------------------------------------------------------------------

// Calls `frame` once per display frame while running and never otherwise. Frames are timed
// against deadlines on a steady clock, so a 60 Hz display gets 60 calls a second rather than
// the 62.5 of a plain 16-millisecond timer; a frame missed in a stall is skipped, not caught
// up in a burst.
class FrameClock final : public QObject {
    Q_OBJECT

public:
    explicit FrameClock(QObject* parent = nullptr);

    void start(double framesPerSecond);
    void stop();
    bool running() const { return _timer.isActive(); }

signals:
    void frame();

private:
    void _onTimeout();
    void _armNext();

    QTimer _timer;
    QElapsedTimer _since;
    double _periodNs = 1e9 / 60;
    qint64 _count = 0;
};

// --- the views --------------------------------------------------------------------------------

// What both views share: the level source, `live`, a fixed height over the full width, and a
// frame clock that runs only while the view is shown, so a hidden panel costs no wake-ups.
// A panel keeps the same view across its rebuilds and only updates `live`; a new view starts
// from the initial state (a history of zeros, the seeded field at time 0).
class LevelVisualizer : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHeight = 52;

    bool live() const { return _live; }
    void setLive(bool live) { _live = live; }
    void setLevelSource(LevelSource levelSource) { _levelSource = std::move(levelSource); }
    // The frame clock is running.
    bool ticking() const { return _clock.running(); }

    QSize sizeHint() const override;

protected:
    LevelVisualizer(LevelSource levelSource, bool live, double height, QWidget* parent);

    // One display frame; yields whether anything changed.
    virtual bool _tick() = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    const LevelSource& _source() const { return _levelSource; }

private:
    void _onFrame();

    LevelSource _levelSource;
    bool _live;
    FrameClock _clock;
};

class Waveform final : public LevelVisualizer {
    Q_OBJECT

public:
    static constexpr int kBarCount = 56;

    explicit Waveform(LevelSource levelSource, bool live = true, QWidget* parent = nullptr,
                      double height = kHeight, int barCount = kBarCount);

    const WaveformModel& model() const { return _state; }

protected:
    bool _tick() override;
    void paintEvent(QPaintEvent* event) override;

private:
    WaveformModel _state;
};

class ParticleField final : public LevelVisualizer {
    Q_OBJECT

public:
    static constexpr int kMoteCount = 620;

    explicit ParticleField(LevelSource levelSource, bool live = true, QWidget* parent = nullptr,
                           double height = kHeight, int moteCount = kMoteCount);

    const ParticleModel& model() const { return _state; }

protected:
    bool _tick() override;
    void paintEvent(QPaintEvent* event) override;

private:
    ParticleModel _state;
    GlowBand _glow;
};

} // namespace voxate
