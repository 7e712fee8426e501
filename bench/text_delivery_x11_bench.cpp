// Text delivery on X11, measured against a Qt editor in another process: the time from the call
// of `paste` or `type` to the whole text being in the editor, and how often typing changes the
// keymap. Needs a display with a window manager (see the README); prints figures only.

#include "delivery/text_insert_backend.h"
#include "support/test_support.h"
#include "x11/targets_x11.h"

#include <QApplication>
#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Xlib after every Qt header (its macros clash with Qt's names).
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace voxate {
namespace {

using namespace std::chrono_literals;

qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Figures {
    std::vector<double> milliseconds;
    int exact = 0;
    int runs = 0;
};

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void report(const char* what, qsizetype units, const Figures& figures) {
    const auto [low, high] =
        std::minmax_element(figures.milliseconds.begin(), figures.milliseconds.end());
    std::printf("%-6s %6lld units: median %8.1f ms  min %8.1f  max %8.1f  exact %d/%d\n", what,
                static_cast<long long>(units), median(figures.milliseconds),
                figures.milliseconds.empty() ? 0.0 : *low,
                figures.milliseconds.empty() ? 0.0 : *high, figures.exact, figures.runs);
    std::fflush(stdout);
}

// Runs `deliver` `runs` times into a fresh editor text and times each until the editor holds it.
Figures measure(TextInsert& insert, test::EditorTarget& target, const QString& text, int runs,
                const std::function<QCoro::Task<bool>()>& deliver) {
    Figures figures;
    for (int run = 0; run < runs; ++run) {
        target.clear();
        if (!QCoro::waitFor(insert.restoreFocus(target.window())))
            std::printf("  run %d: the focus did not come back\n", run);
        target.expect(text.size());
        // Lets the editor take in the request before the clock starts.
        test::waitUntil([] { return false; }, 50ms);
        const qint64 start = steadyNanoseconds();
        QCoro::waitFor(deliver());
        const std::optional<qint64> reached = target.reached(60s);
        ++figures.runs;
        if (!reached) {
            std::printf("  run %d: the text did not arrive\n", run);
            continue;
        }
        figures.milliseconds.push_back(static_cast<double>(*reached - start) / 1e6);
        if (target.text() == text)
            ++figures.exact;
    }
    return figures;
}

// Counts the keymap changes that every client is told of.
class KeymapChanges {
public:
    KeymapChanges()
        : _display(XOpenDisplay(nullptr)) {
        int opcode = 0;
        int error = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        XkbQueryExtension(_display, &opcode, &_xkbEvent, &error, &major, &minor);
        XkbSelectEvents(_display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        XSync(_display, False);
        count();
    }
    ~KeymapChanges() { XCloseDisplay(_display); }

    // The changes since the last call.
    int count() {
        XSync(_display, False);
        int changes = 0;
        XEvent event;
        while (XPending(_display) > 0) {
            XNextEvent(_display, &event);
            // The server tells of one change several times (for each keyboard device and more),
            // all with the time of the change.
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
            if (event.type == _xkbEvent && xkb->xkb_type == XkbMapNotify &&
                xkb->time != _lastChange) {
                _lastChange = xkb->time;
                ++changes;
            }
        }
        return changes;
    }

private:
    Display* _display;
    int _xkbEvent = 0;
    Time _lastChange = 0;
};

QString russianText(qsizetype units) {
    const QString paragraph = QStringLiteral(
        "Широкая электрификация южных губерний даст мощный толчок подъёму сельского хозяйства. "
        "Съешь же ещё этих мягких французских булок, да выпей чаю! В чащах юга жил бы цитрус? "
        "Да, но фальшивый экземпляр. ЭХ, ЧУЖАК, ОБЩИЙ СЪЁМ ЦЕН ШЛЯП (ЮФТЬ) — ВДРЫЗГ!\n");
    QString text;
    while (text.size() < units)
        text += paragraph;
    text.truncate(units);
    return text;
}

int run() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        std::printf("needs an X display with a window manager\n");
        return 1;
    }
    const std::unique_ptr<TextInsert> insert = createTextInsert();
    test::EditorTarget target;
    if (target.window() == 0) {
        std::printf("the editor did not come up\n");
        return 1;
    }

    std::printf("paste: from the call to the whole text in the editor\n");
    for (const qsizetype units : {100, 1000, 10000}) {
        const QString text = test::mixedText(units);
        report("paste", units,
               measure(*insert, target, text, 15, [&] { return insert->paste(text, false); }));
    }

    std::printf("type: from the call to the whole text in the editor (mixed text)\n");
    for (const auto& [units, runs] : {std::pair<qsizetype, int>{100, 10}, {1000, 10}, {10000, 3}}) {
        const QString text = test::mixedText(units);
        report("type", units,
               measure(*insert, target, text, runs, [&] { return insert->type(text); }));
    }

    std::printf("keymap changes while typing Russian on this layout\n");
    KeymapChanges changes;
    for (const qsizetype units : {1000, 10000}) {
        const QString text = russianText(units);
        changes.count();
        const Figures figures =
            measure(*insert, target, text, 1, [&] { return insert->type(text); });
        const int count = changes.count();
        std::printf(
            "russian %6lld units: %d keymap changes (%.1f per 1000), %.1f ms, exact %d/%d\n",
            static_cast<long long>(units), count, 1000.0 * count / static_cast<double>(units),
            figures.milliseconds.empty() ? 0.0 : figures.milliseconds.front(), figures.exact,
            figures.runs);
    }
    return 0;
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    return voxate::run();
}
