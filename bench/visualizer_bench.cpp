// Voice visualizer figures: each view live in a window of the dictation panel's size for five
// seconds of a varying voice level, on the current platform (a real or virtual X display when
// DISPLAY is set, the offscreen platform otherwise). Prints the process's CPU time per second of
// wall time, the time spent inside the view's paint event per frame, and the same window's CPU
// while hidden.

#include "ui/visualizers.h"

#include "app_state.h"
#include "theme/schemes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace voxate {
namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

void runFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// The dictation panel's window: its card with the scheme's gradient inside the shadow margins,
// and the view where the listening screen puts it (right of the 62-pixel orb, under the title).
class PanelWindow final : public QWidget {
public:
    static constexpr QRect kViewGeometry{24 + 16 + 62 + 16, 18 + 16 + 26 + 10, 430, 52};

    PanelWindow() {
        setAttribute(Qt::WA_TranslucentBackground);
        setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool);
        setFixedSize(AppState::kDictationSize.toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(24, 18, -24, -30);
        QLinearGradient gradient = AppScheme::now().gradient();
        gradient.setStart(card.topLeft());
        gradient.setFinalStop(card.bottomRight());
        QPainterPath path;
        path.addRoundedRect(card, 20, 20);
        painter.fillPath(path, gradient);
    }
};

// Times the view's paint event from outside: delivers it itself and stops the ordinary
// delivery.
class PaintTimer final : public QObject {
public:
    std::vector<double> milliseconds;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint)
            return false;
        QElapsedTimer timer;
        timer.start();
        watched->event(event);
        milliseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        return true;
    }
};

// A voice that swells and falls a few times a second, with some roughness.
double voice(double seconds) {
    const double swell =
        std::abs(std::sin(seconds * 2.3)) * (0.55 + 0.45 * std::sin(seconds * 0.7));
    const double rough = 0.08 * std::sin(seconds * 37.0) * std::sin(seconds * 11.0);
    return std::clamp(swell * 0.9 + rough, 0.0, 1.0);
}

template <typename View> void measure(const char* name, bool light) {
    AppMode::isLight().set(light);
    QElapsedTimer clock;
    clock.start();
    PanelWindow window;
    auto* view = new View([&] { return voice(static_cast<double>(clock.nsecsElapsed()) / 1e9); },
                          true, &window);
    view->setGeometry(PanelWindow::kViewGeometry);
    PaintTimer paints;
    view->installEventFilter(&paints);
    window.show();
    runFor(500ms); // the first frames and the window's appearance are not the figure

    paints.milliseconds.clear();
    const int framesBefore = view->model().frames;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    runFor(5s);
    const double wallSeconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    const int frames = view->model().frames - framesBefore;

    std::printf(
        "%-13s %-5s live: CPU %5.2f %% of one core; %5.1f frame callbacks/s, %5.1f paints/s; "
        "paint median %.3f ms, p95 %.3f ms\n",
        name, light ? "light" : "dark", cpu / wallSeconds * 100, frames / wallSeconds,
        static_cast<double>(paints.milliseconds.size()) / wallSeconds,
        percentile(paints.milliseconds, 0.5), percentile(paints.milliseconds, 0.95));

    window.hide();
    runFor(300ms);
    const int hiddenFrames = view->model().frames;
    const double hiddenCpuBefore = cpuSeconds();
    wall.restart();
    runFor(3s);
    const double hiddenCpu = cpuSeconds() - hiddenCpuBefore;
    std::printf("%-13s %-5s hidden: CPU %5.3f %% of one core; frame clock %s; %d frame callbacks\n",
                name, light ? "light" : "dark",
                hiddenCpu / (static_cast<double>(wall.nsecsElapsed()) / 1e9) * 100,
                view->ticking() ? "RUNNING" : "stopped", view->model().frames - hiddenFrames);
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::printf("platform %s; budgets: particles < 10 %% of one core, paint < 4 ms per frame\n",
                qPrintable(QGuiApplication::platformName()));
    for (bool light : {false, true}) {
        voxate::measure<voxate::Waveform>("Waveform", light);
        voxate::measure<voxate::ParticleField>("ParticleField", light);
    }
    return 0;
}
