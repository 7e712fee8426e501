// Engine link figures: how many event lines per second travel from the engine's standard output
// to delivered event maps, and how long a spawn takes until the engine's "hello".

#include "support/test_support.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace voxate {
namespace {

using namespace std::chrono_literals;

// Runs a real event loop (it blocks in the system until something arrives, as the application's
// does) until `done` holds.
void runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Events per second, timed from the first delivered event to the last, so that the
// interpreter's start does not count.
void eventThroughput() {
    constexpr int kEvents = 300000;
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        test::EngineFolder folder("scripted_engine.py");
        const Json line = {{"event", "level"}, {"level", 0.4321}, {"seconds", 12.5}};
        folder.write(QStringLiteral("script.json"),
                     QByteArray::fromStdString(
                         Json::array({{{"repeat", kEvents}, {"out", line.dump() + "\n"}}}).dump()));
        EngineEvents events;
        EngineClient client(events, folder.places());
        int received = 0;
        QElapsedTimer timer;
        auto subscription = events.listen([&](const Json&) {
            if (received++ == 0)
                timer.start();
        });
        QCoro::waitFor(client.start());
        runUntil([&] { return received >= kEvents; });
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        rates.push_back((received - 1) / seconds);
    }
    std::printf("engine stdout -> event maps: %.0f events/s (median of 5 runs of %d events; budget "
                ">= 50000)\n",
                median(rates), kEvents);
}

// The same work without the pipe and the other process: splitting, parsing and delivering.
void inProcessThroughput() {
    constexpr int kEvents = 300000;
    const Json line = {{"event", "level"}, {"level", 0.4321}, {"seconds", 12.5}};
    std::string stream;
    for (int i = 0; i < kEvents; ++i)
        stream += line.dump() + "\n";
    std::vector<double> rates;
    for (int run = 0; run < 5; ++run) {
        EngineEvents events;
        int received = 0;
        auto subscription = events.listen([&](const Json&) { ++received; });
        QElapsedTimer timer;
        timer.start();
        wire::LineSplitter splitter;
        for (std::size_t pos = 0; pos < stream.size(); pos += 65536) {
            splitter.feed(std::string_view(stream).substr(pos, 65536),
                          [&](const wire::SplitLine& split) {
                              wire::ParsedLine parsed = wire::parseLine(split.text);
                              events.add(std::move(parsed.event));
                          });
            QCoreApplication::processEvents();
        }
        runUntil([&] { return received >= kEvents; });
        rates.push_back(kEvents / (static_cast<double>(timer.nsecsElapsed()) / 1e9));
    }
    std::printf("in-process split + parse + deliver: %.0f events/s (median of 5 runs)\n",
                median(rates));
}

void spawnToHello() {
    std::vector<double> times;
    test::EngineFolder folder;
    for (int run = 0; run < 10; ++run) {
        EngineEvents events;
        EngineClient client(events, folder.places());
        test::EventLog log(events);
        QElapsedTimer timer;
        timer.start();
        QCoro::waitFor(client.start());
        runUntil([&] { return !log.ofKind("hello").empty(); }, 10s);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        QCoro::waitFor(client.stop());
    }
    std::printf("spawn -> hello (voxate-engine): median %.1f ms, worst %.1f ms (10 runs)\n",
                median(times), *std::max_element(times.begin(), times.end()));
}

} // namespace
} // namespace voxate

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    voxate::eventThroughput();
    voxate::inProcessThroughput();
    voxate::spawnToHello();
    return 0;
}
