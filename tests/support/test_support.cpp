#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace voxate::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
}

EngineFolder::EngineFolder(const std::string& script) {
    const QString source =
        script.empty() ? QStringLiteral(VOXATE_ENGINE_SOURCE)
                       : QStringLiteral(VOXATE_FIXTURES_DIR "/") + QString::fromStdString(script);
    QDir dir(_dir.path());
    EXPECT_TRUE(dir.mkpath(QStringLiteral("engine/runtime/bin")));
    EXPECT_TRUE(QFile::copy(source, root() + QStringLiteral("/engine.py"))) << script;
    EXPECT_TRUE(QFile::link(QStringLiteral(VOXATE_TEST_PYTHON),
                            root() + QStringLiteral("/runtime/bin/python3")));
}

void EngineFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile file(root() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray EngineFolder::read(const QString& name) const {
    QFile file(root() + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

EventLog::EventLog(EngineEvents& events)
    : _subscription(events.listen([this](const Json& event) { _events.push_back(event); })) {}

std::vector<Json> EventLog::ofKind(std::string_view kind) const {
    std::vector<Json> out;
    for (const Json& event : _events)
        if (event.value("event", "") == kind)
            out.push_back(event);
    return out;
}

Json EventLog::waitFor(std::string_view kind, int count, std::chrono::milliseconds timeout) {
    waitUntil([&] { return static_cast<int>(ofKind(kind).size()) >= count; }, timeout);
    const std::vector<Json> found = ofKind(kind);
    return static_cast<int>(found.size()) >= count ? found[count - 1] : Json();
}

Json EventLog::next(std::string_view kind, std::chrono::milliseconds timeout) {
    return waitFor(kind, static_cast<int>(ofKind(kind).size()) + 1, timeout);
}

} // namespace voxate::test
