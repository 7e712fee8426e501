/*
 * Gives a test its surroundings: a folder where the client finds an engine, helper programs, model
 * files with their catalogue, and a record of the engine's events. Waiting for a helper's first
 * line or for an event goes through waitUntil, because both arrive while the event loop runs.
 * Setup steps checked by EXPECT or ASSERT mark the test as failed without throwing, so the caller
 * runs on after them.
 */
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

namespace voxate::test {

QStringList contextMenuOf(QWidget* widget, QPoint at) {
    // The menu runs its own event loop; it is read and closed from inside that loop.
    auto items = std::make_shared<QStringList>();
    // Queued before the event is sent, since sendEvent does not return while a menu runs its own
    // loop. The lambda shares ownership of the list, and the call is dropped if the widget dies
    // first.
    QTimer::singleShot(0, widget, [items] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (const QAction* action : menu->actions())
            if (!action->isSeparator())
                items->append((action->isEnabled() ? QString() : QStringLiteral("*")) +
                              action->text());
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    // A widget without a menu leaves the reading to run here, on nothing.
    QApplication::processEvents();
    return *items;
}

QString picturesFolder() {
    const QString folder = qEnvironmentVariable("VOXATE_PICTURES_DIR");
    if (folder.isEmpty())
        return {};
    if (!QDir().mkpath(folder)) {
        ADD_FAILURE() << "cannot make the pictures folder " << folder.toStdString();
        return {};
    }
    return folder;
}

EngineFolder::EngineFolder(const std::string& script) {
    QDir dir(_dir.path());
    if (script.empty()) {
        // The program itself, not a symbolic link: it keeps its data beside its real self.
        EXPECT_TRUE(dir.mkpath(QStringLiteral("engine")));
        const std::filesystem::path program(VOXATE_TEST_ENGINE);
        const std::filesystem::path copy = root().toStdString() + "/voxate-engine";
        std::error_code linked;
        // A hard link avoids copying the program but cannot cross file systems; the error code
        // keeps that from throwing and leads to the copy below.
        std::filesystem::create_hard_link(program, copy, linked);
        if (linked) {
            EXPECT_TRUE(std::filesystem::copy_file(program, copy)) << program;
        }
        return;
    }
    EXPECT_TRUE(dir.mkpath(QStringLiteral("engine/runtime/bin")));
    const QString source = QStringLiteral(VOXATE_FIXTURES_DIR "/") + QString::fromStdString(script);
    EXPECT_TRUE(QFile::copy(source, root() + QStringLiteral("/engine.py"))) << script;
    // The first argument is the target and the second the link to be made.
    EXPECT_TRUE(QFile::link(QStringLiteral(VOXATE_TEST_PYTHON),
                            root() + QStringLiteral("/runtime/bin/python3")));
}

SupportProcess::SupportProcess(const QString& script, const QStringList& arguments) {
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Python's -u leaves its output unbuffered, so the ready line comes through the pipe as soon
    // as it is printed.
    _process.start(
        QStringLiteral(VOXATE_TEST_PYTHON),
        QStringList{QStringLiteral("-u"), QStringLiteral(VOXATE_SUPPORT_DIR "/") + script} +
            arguments);
    // A script that exits without printing a line uses up the whole 20 s. A blank first line is
    // trimmed to nothing and counts as not ready.
    if (_process.waitForStarted() && waitUntil([&] { return _process.canReadLine(); }, 20s))
        line = QString::fromUtf8(_process.readLine()).trimmed();
    EXPECT_TRUE(ready()) << script.toStdString() << " did not start";
}

SupportProcess::~SupportProcess() {
    _process.terminate();
    if (!_process.waitForFinished(5000))
        _process.kill();
    _process.waitForFinished(5000);
}

// The folder is declared before the server, so it exists when its path is passed and outlives the
// process. The variable belongs to the whole test process, so two of these at once would overwrite
// each other's catalogue.
ModelServer::ModelServer()
    : _server(QStringLiteral("model_server.py"), {_dir.path()}) {
    qputenv("VOXATE_CATALOGUE", _server.line.toUtf8());
}

ModelServer::~ModelServer() { qunsetenv("VOXATE_CATALOGUE"); }

void ModelServer::setRevision(const std::string& model, int revision) const {
    QFile file(catalogue());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    Json listed = Json::parse(file.readAll().toStdString());
    // Closed here because a QFile that is already open cannot be opened again for writing.
    file.close();
    for (Json& entry : listed["models"])
        if (entry["id"] == model)
            entry["revision"] = revision;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray::fromStdString(listed.dump()));
}

void EngineFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile file(root() + QLatin1Char('/') + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A missing file reads the same as an empty one.
QByteArray EngineFolder::read(const QString& name) const {
    QFile file(root() + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The listener captures this object, so the log has to stay where it was built. The list is
// declared before the subscription and so is ready before the first event.
EventLog::EventLog(EngineEvents& events)
    : _subscription(events.listen([this](const Json& event) { _events.push_back(event); })) {}

std::vector<Json> EventLog::ofKind(std::string_view kind) const {
    std::vector<Json> out;
    for (const Json& event : _events)
        if (event.value("event", "") == kind)
            out.push_back(event);
    return out;
}

// Counts from the start of the log or the last clear(): with one event recorded, a count of 2
// waits for one more. A timeout gives null without failing the test; count starts at 1.
Json EventLog::waitFor(std::string_view kind, int count, std::chrono::milliseconds timeout) {
    waitUntil([&] { return static_cast<int>(ofKind(kind).size()) >= count; }, timeout);
    const std::vector<Json> found = ofKind(kind);
    return static_cast<int>(found.size()) >= count ? found[count - 1] : Json();
}

// With three events of the kind recorded, this waits for the fourth. One that arrived before the
// call is not returned.
Json EventLog::next(std::string_view kind, std::chrono::milliseconds timeout) {
    return waitFor(kind, static_cast<int>(ofKind(kind).size()) + 1, timeout);
}

} // namespace voxate::test
