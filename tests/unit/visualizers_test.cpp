/*
 * Checks the waveform and the mote field from the numbers up to the widgets. Each model's tick()
 * works on every second callback: it reads the level source if live, smooths the level and moves
 * the history or the motes on. Free functions then turn that state into bars, points, colours and
 * glow, and they are compared with values worked out by hand or numerically. The last tests show
 * real widgets, whose ticking needs a running event loop, and save pictures when a folder is
 * given.
 */
#include "ui/visualizers.h"

#include "support/test_support.h"
#include "theme/schemes.h"
#include "ui_log.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace voxate {
namespace {

// Slack for rounding in double arithmetic. The blurred glow profiles are compared with a looser
// 1e-6.
constexpr double kEps = 1e-9;
constexpr double kPi = std::numbers::pi;

// Captures the level by value, so the source stays valid after this call returns and can be handed
// to a widget that lives on.
LevelSource constant(double level) {
    return [level] { return level; };
}

// Ticks until `processed` frames have been processed, feeding `levels` one per processed frame.
template <typename Model>
std::vector<double> smoothedSequence(Model& model, const std::vector<double>& levels) {
    std::vector<double> seen;
    std::size_t next = 0;
    // Reads `next` by reference. It moves on only after a processed frame, so a skipped tick uses
    // up no level and `seen` ends up as long as `levels`.
    const LevelSource source = [&] { return levels[next]; };
    while (next < levels.size()) {
        if (model.tick(true, source)) {
            seen.push_back(model.smoothed);
            ++next;
        }
    }
    return seen;
}

// --- smoothing, the frame gate and the history -------------------------------------------------

TEST(VisualizerSmoothing, RisesFastAndFallsSlowlyWithClampedLevels) {
    // The step is a fixed share of the remaining distance, with one share for rising and a smaller
    // one for falling. Wave: 0 + 0.55 × 1 = 0.55, then 0.55 + 0.55 × 0.45 = 0.7975, and in silence
    // 0.7975 × 0.84 = 0.6699. Levels are clamped to 0..1 first, so 2.5 acts as 1 and -3 as 0.
    struct Case {
        const char* name;
        bool particles;
        std::vector<double> levels;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"wave, steady full voice", false, {1, 1, 1}, {0.55, 0.7975, 0.908875}},
        {"wave, then silence", false, {1, 1, 0, 0}, {0.55, 0.7975, 0.6699, 0.562716}},
        {"wave, out of range", false, {2.5, -3}, {0.55, 0.462}},
        {"particles, steady full voice", true, {1, 1}, {0.45, 0.6975}},
        {"particles, then silence", true, {1, 0}, {0.45, 0.4185}},
        {"particles, out of range", true, {7, -1}, {0.45, 0.4185}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh models for each case, since both the smoothed level and the position in the frame
        // gate carry over between ticks.
        WaveformModel wave(56);
        ParticleModel field(4);
        const std::vector<double> seen =
            c.particles ? smoothedSequence(field, c.levels) : smoothedSequence(wave, c.levels);
        ASSERT_EQ(seen.size(), c.expected.size());
        for (std::size_t i = 0; i < seen.size(); ++i)
            EXPECT_NEAR(seen[i], c.expected[i], kEps) << "processed frame " << i + 1;
    }
    // From a full level to silence in one step.
    EXPECT_NEAR(smoothLevel(1, 0, WaveformModel::kRise, WaveformModel::kFall), 0.84, kEps);
    EXPECT_NEAR(smoothLevel(1, 0, ParticleModel::kRise, ParticleModel::kFall), 0.93, kEps);
}

TEST(VisualizerSmoothing, OnlyEverySecondFrameChangesAnythingAndIdleNeverAsks) {
    // Shared by both models, so it counts the reads of the two together.
    int asked = 0;
    const LevelSource source = [&] {
        ++asked;
        return 1.0;
    };
    WaveformModel wave(4);
    ParticleModel field(3);
    const std::vector<Mote> startField = field.motes;
    // frame callback number → processed?
    for (int frame = 1; frame <= 6; ++frame) {
        // Copies taken before the tick, to show that a skipped callback leaves the state
        // untouched.
        const std::vector<double> before = wave.history;
        const double clockBefore = field.clock;
        EXPECT_EQ(wave.tick(true, source), frame % 2 == 0) << frame;
        EXPECT_EQ(field.tick(true, source), frame % 2 == 0) << frame;
        if (frame % 2 != 0) {
            EXPECT_EQ(wave.history, before) << frame;
            EXPECT_EQ(field.clock, clockBefore) << frame;
        }
    }
    // Six callbacks make three processed frames, times two models.
    EXPECT_EQ(asked, 6) << "one read per view and processed frame";
    // The newest sample enters on the right and the oldest falls out on the left.
    EXPECT_EQ(wave.history.size(), 4u);
    // The history starts as four zeros and took in three samples, so one zero is left at the old
    // end.
    EXPECT_NEAR(wave.history[0], 0, kEps);
    EXPECT_NEAR(wave.history[1], 0.55, kEps);
    EXPECT_NEAR(wave.history[2], 0.7975, kEps);
    EXPECT_NEAR(wave.history[3], 0.908875, kEps);
    // A processed frame moves the clock by 1/30 of a second, since it stands for two callbacks at
    // sixty a second.
    EXPECT_NEAR(field.clock, 3.0 / 30, kEps);

    // Not live: the level sinks to 0 and the source is never asked, but the field keeps turning.
    asked = 0;
    for (int frame = 0; frame < 4; ++frame) {
        wave.tick(false, source);
        field.tick(false, source);
    }
    EXPECT_EQ(asked, 0);
    // Four more callbacks are two processed frames, hence two falls of 16 %. The gate is in step
    // here because six callbacks, an even number, came before.
    EXPECT_NEAR(wave.smoothed, 0.908875 * 0.84 * 0.84, kEps);
    EXPECT_NE(field.motes[0].angle, startField[0].angle);
}

TEST(VisualizerSmoothing, SixtyFrameCallbacksAdvanceTheFieldOneSecond) {
    ParticleModel field(1);
    for (int frame = 0; frame < 60; ++frame)
        field.tick(false, {});
    // `frames` counts callbacks, including the skipped ones, while the clock moves only on the
    // thirty processed ones: 30 × 1/30 = 1. The empty source is fine because a model that is not
    // live never calls it.
    EXPECT_EQ(field.frames, 60);
    EXPECT_NEAR(field.clock, 1.0, 1e-12);
}

// --- waveform geometry ------------------------------------------------------------------------

TEST(WaveformGeometry, BarsTaperFromTheOldestAndKeepAMinimumHeight) {
    const VisualizerColors colors{Color::fromArgb(0xFF204060), Color::fromArgb(0xFF4080C0),
                                  Color::fromArgb(0xFF8B8B8D)};
    const QSizeF panel(430, 52);
    // 56 bars with 55 gaps of 2 between them: 320 / 56, about 5.71 per bar.
    const double width = (430.0 - 55 * 2) / 56;
    // The minimum of 2 is applied to the raw height before the taper, so the oldest silent bar is
    // drawn only 0.5 high. Example for index 0 and sample 0.5: 52 × 0.94 × 0.5 = 24.44, times the
    // taper 0.25 gives 6.11. The colour lies halfway between the two accents, 0x306090. For live
    // bars the opacity grows with the taper as well, from 0x83 at index 0 to 0xFD at index 55.
    struct Case {
        int index;
        double sample;
        bool live;
        double taper;
        double drawnHeight;
        std::uint32_t argb;
    };
    // clang-format off
    const Case cases[] = {
        // silent live recording: every bar at the minimum raw height 2, times its taper
        {0,  0,   true,  0.25,                2 * 0.25,                0x83204060},
        {28, 0,   true,  0.625,               2 * 0.625,               0xC1204060},
        {55, 0,   true,  55.0 / 56 * 0.75 + 0.25, 2 * (55.0 / 56 * 0.75 + 0.25), 0xFD204060},
        // a full sample reaches 94 % of the height, tapered; the colour runs to the soft accent
        {55, 1,   true,  55.0 / 56 * 0.75 + 0.25, 52 * 0.94 * (55.0 / 56 * 0.75 + 0.25), 0xFD4080C0},
        {0,  0.5, true,  0.25,                52 * 0.94 * 0.5 * 0.25,  0x83306090},
        // not live: the muted grey at a quarter opacity, whatever the sample
        {10, 0.5, false, 10.0 / 56 * 0.75 + 0.25, 52 * 0.94 * 0.5 * (10.0 / 56 * 0.75 + 0.25), 0x408B8B8D},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // The taper is index / 56 × 0.75 + 0.25. It divides by the number of bars, not by the last
        // index, so the newest bar stays just below 1, at about 0.987.
        EXPECT_NEAR(waveTaper(c.index, 56), c.taper, kEps);
        const WaveBar bar = waveBar(c.index, 56, c.sample, panel, c.live, colors);
        EXPECT_NEAR(bar.rect.left(), c.index * (width + 2), kEps);
        EXPECT_NEAR(bar.rect.width(), width, kEps);
        EXPECT_NEAR(bar.rect.height(), c.drawnHeight, kEps);
        EXPECT_NEAR(bar.rect.center().y(), 26, kEps) << "vertically centred";
        // Half the shorter side, so a bar lower than it is wide still gets fully rounded ends: the
        // 0.5 high one has a radius of 0.25.
        EXPECT_NEAR(bar.radius, std::min(width, c.drawnHeight) / 2, kEps);
        EXPECT_EQ(bar.color.argb(), c.argb) << std::hex << bar.color.argb();
    }
}

TEST(WaveformGeometry, NarrowCanvasesKeepBarsOneAndAHalfWide) {
    struct Case {
        double canvas;
        double barWidth;
    };
    // At 194 the formula gives exactly 84 / 56 = 1.5. Below that the minimum takes over, and it
    // also covers a canvas of 0, where the formula would be negative.
    for (const Case c : {Case{430, 320.0 / 56}, Case{194, 1.5}, Case{190, 1.5}, Case{0, 1.5}})
        EXPECT_NEAR(waveBarWidth(c.canvas, 56), c.barWidth, kEps) << c.canvas;
    const VisualizerColors colors{};
    const WaveBar last = waveBar(55, 56, 0, QSizeF(190, 52), true, colors);
    // The gaps keep their width too, so the bars are 3.5 apart and the last one ends at 194 on a
    // canvas of 190.
    EXPECT_NEAR(last.rect.right(), 55 * 3.5 + 1.5, kEps) << "past the right edge";
}

// --- the mote field ---------------------------------------------------------------------------

TEST(ParticleField, SeedSevenGivesTheSameFieldEverywhere) {
    // Drawn x, angle, orbit, spin (magnitude, then sign), drift, mote after mote, from the
    // Mersenne Twister seeded with 7; computed independently of this code.
    struct Expected {
        double x, angle, orbit, spin, drift;
    };
    // clang-format off
    const Expected first[] = {
        {0.07630828937395717, 4.900374296196336, 0.32592083906347236, 1.4405047311802237, -0.009599361740613033},
        {0.26387083903789865, 0.5450250438650007, 0.3090589498094648, 0.52068346924966, 0.008961499806047024},
        {0.8037390361043755, 2.393523730699239, 0.0918682760360176, 0.8745892791003916, 0.00970157877109399},
    };
    // clang-format on
    const ParticleModel field(620);
    ASSERT_EQ(field.motes.size(), 620u);
    for (std::size_t i = 0; i < std::size(first); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(field.motes[i].x, first[i].x, 1e-12);
        EXPECT_NEAR(field.motes[i].angle, first[i].angle, 1e-12);
        EXPECT_NEAR(field.motes[i].orbit, first[i].orbit, 1e-12);
        EXPECT_NEAR(field.motes[i].spin, first[i].spin, 1e-12);
        EXPECT_NEAR(field.motes[i].drift, first[i].drift, 1e-12);
    }
    // Pins the draws for the sign over the whole field, beyond the three motes compared in full.
    int forward = 0;
    for (const Mote& mote : field.motes) {
        EXPECT_GE(mote.x, 0);
        EXPECT_LT(mote.x, 1);
        EXPECT_GE(mote.orbit, 0.08);
        EXPECT_LT(mote.orbit, 1.0);
        EXPECT_GE(std::abs(mote.spin), 0.5);
        EXPECT_LT(std::abs(mote.spin), 1.8);
        EXPECT_GE(mote.drift, -0.025);
        EXPECT_LT(mote.drift, 0.025);
        forward += mote.spin > 0;
    }
    EXPECT_EQ(forward, 309);
}

TEST(ParticleField, MotesWrapAroundAndTurnFasterWithTheVoice) {
    struct Wrap {
        double x, expected;
    };
    // The field reaches 0.03 past either side, and a mote beyond that jumps by the whole span of
    // 1.06: 1.04 becomes -0.02, -0.031 becomes 1.029. The limits themselves do not wrap.
    for (const Wrap c : {Wrap{1.04, -0.02}, Wrap{1.03, 1.03}, Wrap{-0.031, 1.029},
                         Wrap{-0.03, -0.03}, Wrap{0.5, 0.5}})
        EXPECT_NEAR(wrapMoteX(c.x), c.expected, kEps) << c.x;

    // Starts with no motes and sets two by hand, just inside either limit, so that a single step
    // carries both across.
    ParticleModel field(0);
    field.motes = {Mote{1.029, 0, 0.5, 1, 0.05}, Mote{-0.029, 1, 0.5, -1, -0.05}};
    field.smoothed = 0.5;
    // Called directly, so the frame gate is bypassed and the smoothed level stays at 0.5.
    field.advance();
    EXPECT_NEAR(field.clock, 1.0 / 30, kEps);
    // 1.029 + 0.00167 = 1.03067 is past the limit, so the mote lands at -0.02933.
    EXPECT_NEAR(field.motes[0].x, 1.029 + 0.05 / 30 - 1.06, kEps) << "back on the left";
    EXPECT_NEAR(field.motes[1].x, -0.029 - 0.05 / 30 + 1.06, kEps) << "back on the right";
    // The level speeds up the turning, here by a factor of 1.9 at 0.5, and the sign of the spin
    // gives the direction. The drift above is not scaled.
    EXPECT_NEAR(field.motes[0].angle, 1.0 / 30 * 1.9, kEps);
    EXPECT_NEAR(field.motes[1].angle, 1 - 1.0 / 30 * 1.9, kEps);
}

TEST(ParticleField, LayersBreathingAndPositions) {
    struct Layer {
        double cosine;
        int layer;
    };
    // moteLayer() takes an angle, hence the acos. The cosine decides: 1 is the top layer 3, -1 the
    // bottom layer 0. The boundary at zero belongs to the lower side, so 0.001 gives layer 2 and 0
    // gives layer 1.
    for (const Layer c :
         {Layer{1, 3}, Layer{0.5, 2}, Layer{0.001, 2}, Layer{0, 1}, Layer{-0.5, 0}, Layer{-1, 0}})
        EXPECT_EQ(moteLayer(std::acos(c.cosine)), c.layer) << c.cosine;

    struct Style {
        int layer;
        double width, opacity;
        bool highlight;
    };
    // Each layer up adds 0.475 to the stroke width and 0.2 to the opacity. Only the top layer uses
    // the highlight colour.
    for (const Style c : {Style{0, 1.2375, 0.22, false}, Style{1, 1.7125, 0.42, false},
                          Style{2, 2.1875, 0.62, false}, Style{3, 2.6625, 0.82, true}}) {
        const MoteLayerStyle style = moteLayerStyle(c.layer);
        EXPECT_NEAR(style.strokeWidth, c.width, kEps) << c.layer;
        EXPECT_NEAR(style.opacity, c.opacity, kEps) << c.layer;
        EXPECT_EQ(style.highlight, c.highlight) << c.layer;
    }

    struct Breath {
        double clock, level, amplitude;
    };
    // In silence the amplitude swings by 0.15 around 0.41, highest at 0.9 s and lowest at 2.7 s.
    // The level adds to that: 0.26 + 0.55 × 0.5 = 0.535. The sum is capped at 1, as 0.56 + 0.55
    // would be 1.11.
    for (const Breath c : {Breath{0, 0, 0.41}, Breath{0.9, 0, 0.56}, Breath{2.7, 0, 0.26},
                           Breath{2.7, 0.5, 0.535}, Breath{0.9, 1, 1}})
        EXPECT_NEAR(moteBreathing(c.clock, c.level), c.amplitude, kEps)
            << c.clock << " " << c.level;
    EXPECT_NEAR(glowBandHeight(0.41), 10.1, kEps);

    // A mote's x is a fraction of the width, so 0.5 gives 215. At a quarter turn it sits about
    // 5.80 below the centre line at 26.
    const QPointF point = motePoint(Mote{0.5, kPi / 2, 1, 0, 0}, QSizeF(430, 52), 0.5, 0);
    EXPECT_NEAR(point.x(), 215, kEps);
    EXPECT_NEAR(point.y(), 31.801790371699045, 1e-9);
    EXPECT_NEAR(moteWobble(0, 0), 0.72, kEps);

    const VisualizerColors colors{Color::fromArgb(0xFF204060), Color::fromArgb(0xFF4080C0),
                                  Color::fromArgb(0xFF8B8B8D)};
    const MoteColors live = moteColors(true, 0.5, colors);
    // Live motes take the mix of the two accents at the given level: halfway between 0x204060 and
    // 0x4080C0 is 0x306090.
    EXPECT_EQ(live.base.argb(), 0xFF306090u);
    EXPECT_EQ(live.highlight.argb(), Color::mix(live.base, white, 0.225).argb());
    EXPECT_EQ(live.intensity, 1);
    const MoteColors idle = moteColors(false, 0.5, colors);
    // When not live the base is the muted grey, whatever the level, and the intensity drops to a
    // half.
    EXPECT_EQ(idle.base.argb(), 0xFF8B8B8Du);
    EXPECT_EQ(idle.intensity, 0.5);
}

TEST(ParticleField, GlowIsTheBandBlurredWithSigmaSeven) {
    // Reference values: the tent across 430 pixels and the band of a given height, each
    // convolved numerically with a Gaussian of sigma 7.
    struct Across {
        double x, expected;
    };
    // The tent is 0 at both edges and 1 at 215. The blur flattens the peak to 0.974 and leaves a
    // little light at the edges. Equal values at 0.5 and 429.5 show the symmetry.
    for (const Across c : {Across{0.5, 0.014184730891207913}, Across{10, 0.04763231567319826},
                           Across{215, 0.9740223609276627}, Across{429.5, 0.014184730891208036}})
        EXPECT_NEAR(GlowBand::horizontalProfile(c.x, 430), c.expected, 1e-6) << c.x;
    struct Down {
        double y, height, expected;
    };
    // Seen from its centre, a band 16 high reaches 8 / 7 = 1.143 sigmas either way, and 0.7469 of
    // a Gaussian lies within that. A band of 26 reaches 1.857 sigmas, which gives 0.9367.
    for (const Down c : {Down{26, 16, 0.7469020914564398}, Down{26, 26, 0.9367091679912668},
                         Down{0.5, 16, 0.00620881338707137}, Down{51.5, 26, 0.03707274644314841}})
        EXPECT_NEAR(GlowBand::verticalProfile(c.y, 26, c.height), c.expected, 1e-6)
            << c.y << " " << c.height;
}

// --- the views --------------------------------------------------------------------------------

// A panel-like window holding one view.
struct Holder {
    explicit Holder(LevelVisualizer* view) {
        window.resize(430, 100);
        auto* layout = new QVBoxLayout(&window);
        // Adding the view to the layout makes the window its parent. The window then deletes it,
        // so tests create views with `new` and never delete them.
        layout->addWidget(view);
    }
    QWidget window;
};

TEST(Visualizers, TickOnlyWhileShown) {
    for (bool particles : {false, true}) {
        SCOPED_TRACE(particles ? "ParticleField" : "Waveform");
        // One branch is cast to the base class because the two pointer types have no common type
        // that ?: could pick by itself.
        LevelVisualizer* view =
            particles ? static_cast<LevelVisualizer*>(new ParticleField(constant(0.5)))
                      : new Waveform(constant(0.5));
        Holder holder(view);
        EXPECT_FALSE(view->ticking()) << "never shown";
        holder.window.show();
        EXPECT_TRUE(view->ticking());
        holder.window.hide();
        EXPECT_FALSE(view->ticking()) << "a hidden panel costs no wake-ups";
        holder.window.show();
        EXPECT_TRUE(view->ticking());
        // The window is still on screen here, so ticking has to follow the visibility of the view
        // itself, not only that of its window.
        view->hide();
        EXPECT_FALSE(view->ticking()) << "removed from the screen";
    }
}

TEST(Visualizers, RepaintsAreFramesOfTheInterfaceLog) {
    QTemporaryDir dir;
    UiLog::Writer log{[] { return QTime(1, 2, 3, 4); }};
    log.start(dir.path());
    auto* view = new ParticleField(constant(0.5));
    Holder holder(view);
    holder.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder.window));
    QCoreApplication::processEvents();
    // Writing this line sets the frame count back to zero, so the next line counts only repaints
    // made by the animation and not those of the first showing.
    log.line(QStringLiteral("shown"));
    const int start = view->model().frames;
    // The macro keeps the event loop running while it waits, which the view needs in order to
    // tick. Eight callbacks hold four processed frames.
    QTRY_VERIFY_WITH_TIMEOUT(view->model().frames >= start + 8, 10000);
    QCoreApplication::processEvents();
    log.line(QStringLiteral("animated"));
    QFile file(dir.filePath(QStringLiteral("ui.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_GE(lines.size(), 3);
    // Entry 0 is the opening line, 1 is "shown" and 2 is "animated".
    EXPECT_TRUE(lines[2].contains("animated"));
    EXPECT_FALSE(lines[2].startsWith("01:02:03.004  кадров:   0")) << lines[2].toStdString();
}

// --- pictures for people ----------------------------------------------------------------------

// With VOXATE_PICTURES_DIR set to a folder, draws both views at a few levels in both modes
// on the panel's background, twice the size, for a person to look at.
TEST(VisualizersPictures, BothViewsAtSeveralLevelsInBothModes) {
    const QString folder = test::picturesFolder();
    if (folder.isEmpty())
        GTEST_SKIP() << test::kNoPicturesFolder;
    const QSizeF size(430, 52);
    struct Shot {
        const char* name;
        bool live;
        double level;
    };
    const Shot shots[] = {{"idle", false, 0},
                          {"silent", true, 0},
                          {"level30", true, 0.3},
                          {"level70", true, 0.7},
                          {"level100", true, 1}};
    for (bool light : {false, true}) {
        // The mode is global and has to be set before the background and the colours are read
        // further down.
        AppMode::isLight().set(light);
        for (const Shot& shot : shots) {
            for (bool particles : {false, true}) {
                // A new QImage holds uninitialised pixels, so the background fill must cover all
                // of it. After the scaling the painter works in 460 × 72 units, which leaves a
                // margin of 15 and 10 around the 430 × 52 view.
                QImage image(QSize(460, 72) * 2, QImage::Format_ARGB32_Premultiplied);
                QPainter painter(&image);
                painter.scale(2, 2);
                painter.fillRect(QRectF(0, 0, 460, 72), AppScheme::now().bg()[1].toQColor());
                painter.translate(15, 10);
                const VisualizerColors colors = VisualizerColors::current();
                // Long enough for the smoothing to settle on the level.
                if (particles) {
                    ParticleModel model(620);
                    // 240 callbacks are 120 processed frames, so the field has also turned for
                    // four seconds.
                    for (int i = 0; i < 240; ++i)
                        model.tick(shot.live, constant(shot.level));
                    GlowBand glow;
                    paintParticleField(painter, size, model, shot.live, colors, glow);
                } else {
                    WaveformModel model(56);
                    // The level swings between 0.2 and 1 times the shot's level, to give bars of
                    // different heights. 60 callbacks add 30 samples, so the 26 oldest of the 56
                    // bars keep their starting value of 0.
                    for (int i = 0; i < 60; ++i)
                        model.tick(shot.live, constant(shot.level * (0.6 + 0.4 * std::sin(i))));
                    paintWaveform(painter, size, model.history, shot.live, colors);
                }
                // Finishes the drawing before the image is saved; the painter itself lives until
                // the end of the loop body.
                painter.end();
                const QString name = QStringLiteral("%1_%2_%3.png")
                                         .arg(particles ? "particles" : "waveform",
                                              light ? "light" : "dark", shot.name);
                EXPECT_TRUE(image.save(QDir(folder).filePath(name)));
            }
        }
    }
    // Later tests in the same process share the mode, so it must not stay light.
    AppMode::isLight().set(false);

    // And both views as widgets, animated for a while by their own frame clocks.
    for (bool particles : {false, true}) {
        LevelVisualizer* view =
            particles ? static_cast<LevelVisualizer*>(new ParticleField(constant(0.6)))
                      : new Waveform(constant(0.6));
        Holder holder(view);
        holder.window.show();
        // Casts back to the class chosen by the same flag above, so the two conditions have to
        // stay in step.
        const auto frames = [&] {
            return particles ? static_cast<ParticleField*>(view)->model().frames
                             : static_cast<Waveform*>(view)->model().frames;
        };
        // 120 callbacks are about two seconds of animation at sixty a second. The limit of 20
        // seconds leaves room for slow machines.
        QTRY_VERIFY_WITH_TIMEOUT(frames() >= 120, 20000);
        EXPECT_TRUE(holder.window.grab().save(
            QDir(folder).filePath(particles ? QStringLiteral("particles_widget.png")
                                            : QStringLiteral("waveform_widget.png"))));
    }
}

} // namespace
} // namespace voxate
