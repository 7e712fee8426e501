#pragma once

#include "engine/engine_client.h"
#include "engine/engine_events.h"
#include "engine/json.h"
#include "support/wait_until.h"

#include <QPoint>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace voxate::test {

using namespace std::chrono_literals;

// The folder the picture cases draw into, VOXATE_PICTURES_DIR, made if missing; empty when the
// variable is not set (or the folder can't be made, which also fails the test).
QString picturesFolder();
inline constexpr const char* kNoPicturesFolder =
    "set VOXATE_PICTURES_DIR to a folder to get the pictures";

// Opens `widget`'s context menu as a right click at `at` would, and returns the captions of its
// items (separators left out) with "*" before the disabled ones; the menu is closed again.
// Empty when no menu opened.
QStringList contextMenuOf(QWidget* widget, QPoint at = {});

// A throwaway engine folder `<temp>/engine`: the engine program of this build as
// `voxate-engine`, or a Python engine, `engine.py` with a link to the system's Python where the
// application looks for an interpreter.
class EngineFolder {
public:
    // `script` is a file name in tests/fixtures, put there as `engine.py`; the engine program
    // when empty. Either keeps its data in `userdata/` of this folder.
    explicit EngineFolder(const std::string& script = {});

    QString root() const { return _dir.filePath(QStringLiteral("engine")); }
    // The temporary folder that holds `engine`.
    QString base() const { return _dir.path(); }
    // Places that make the client find this folder first.
    EngineClient::Places places() const { return {_dir.path(), _dir.path()}; }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QTemporaryDir _dir;
};

// A helper program from tests/support run for the life of this object (a model mirror, a
// virtual microphone): it is ready once it has printed its first line, which `line` holds.
class SupportProcess {
public:
    SupportProcess(const QString& script, const QStringList& arguments);
    ~SupportProcess();
    bool ready() const { return !line.isEmpty(); }

    QString line;

private:
    QProcess _process;
};

// Model files served over HTTP on 127.0.0.1 with the catalogue that names them; engines
// started while it lives use that catalogue (VOXATE_CATALOGUE).
class ModelServer {
public:
    ModelServer();
    ~ModelServer();
    QString catalogue() const { return _server.line; }
    // Changes a model's revision in the catalogue, as a new release would.
    void setRevision(const std::string& model, int revision) const;

private:
    QTemporaryDir _dir;
    SupportProcess _server;
};

// Records every event of a stream, in order.
class EventLog {
public:
    explicit EventLog(EngineEvents& events);

    const std::vector<Json>& all() const { return _events; }
    std::vector<Json> ofKind(std::string_view kind) const;
    // Waits until `count` events of `kind` have arrived in all; returns the last of them, or null.
    Json waitFor(std::string_view kind, int count = 1, std::chrono::milliseconds timeout = 10s);
    // Waits for the next event of `kind` after those already recorded.
    Json next(std::string_view kind, std::chrono::milliseconds timeout = 10s);
    void clear() { _events.clear(); }

private:
    std::vector<Json> _events;
    EngineEvents::Subscription _subscription;
};

} // namespace voxate::test
