#pragma once

#include "engine/engine_discovery.h"
#include "engine/engine_events.h"
#include "engine/engine_wire.h"
#include "engine/json.h"

#include <QCoroTask>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace voxate {

class EnginePipes;

// How the interface names an engine kind: "встроенный" for our own program, "Python" for
// `engine.py` run by an interpreter.
QString engineKindName(EngineKind kind);

// Owns the speech engine: finds its folder, starts it as a child process, turns its output into
// event maps and log lines, writes commands, reports its exit and stops it on quit. There is no
// restart: once the engine has exited the client stays without a process.
class EngineClient final : public QObject {
    Q_OBJECT

public:
    // Where the engine is looked for: the executable's folder and the working directory.
    struct Places {
        QString executableDir;
        QString workingDir;
        static Places ofThisProcess();
    };

    // Entries the standard-error path keeps; older ones are dropped as new ones arrive.
    static constexpr int kStderrLogLimit = 400;
    // A ceiling for all paths together, so that an engine printing garbage to standard output
    // cannot grow the log without bound. Far above anything a healthy engine writes.
    static constexpr int kLogCeiling = 4000;
    // Longer log entries are cut: the log is for reading, and one runaway line must not make
    // every view of it slow.
    static constexpr int kLogEntryMaxChars = 8192;
    // How many of the newest log entries travel with the exit event.
    static constexpr int kExitLogEntries = 25;
    static constexpr std::chrono::milliseconds kStopTimeout{3000};

    EngineClient(EngineEvents& events, Places places = Places::ofThisProcess(),
                 QObject* parent = nullptr);
    ~EngineClient() override;

    EngineEvents& events() const { return _events; }
    // A snapshot: later entries don't show in it.
    QStringList log() const { return _log; }
    // The engine folder, once found; kept when the spawn fails.
    const std::optional<QString>& root() const { return _root; }
    // The engine found at `start`: which kind, and what was started; kept when the spawn fails.
    const std::optional<EngineLocation>& location() const { return _location; }
    bool running() const { return _process != nullptr; }

    // True when the engine process runs (already, or spawned now).
    QCoro::Task<bool> start();
    // Asks the engine to quit, kills it after three seconds, and stops reading its output.
    QCoro::Task<> stop();

    // Writes one command line: `cmd` first, then `fields` in order. Dropped without a process;
    // write errors are swallowed.
    void send(std::string_view cmd, const Json& fields = Json::object());

    void recordStart();
    void recordStop();
    void recordCancel();
    void patchConfig(const Json& patch);
    void requestModels();
    void requestDevices();
    void requestHistory(int limit = 200);
    void download(const QString& model);
    void deleteModel(const QString& model);
    void checkUpdates();

signals:
    // The engine process has ended, by itself or by `stop`, with this exit code.
    void exited(int code);

private:
    struct Stream {
        wire::LineSplitter splitter;
        QMetaObject::Connection connection;
    };

    std::optional<EngineLocation> _findRoot() const;
    void _fail(const QString& message);
    void _onLine(std::string_view line);
    void _onErrorLine(std::string_view line);
    void _onOutputLine(const wire::SplitLine& line);
    void _onStderrLine(const wire::SplitLine& line);
    void _readOutput();
    void _readErrors();
    void _onReadFailed(const QString& reason);
    void _onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status);
    void _reportExit(int exitCode, bool crashed);
    void _cancelStreams();
    void _append(QString entry);

    EngineEvents& _events;
    Places _places;
    std::optional<QString> _root;
    std::optional<EngineLocation> _location;
    QStringList _log;
    QProcess* _process = nullptr; // a child of this client
    // How the running engine's output is read; outlives the process until its output is read.
    std::unique_ptr<EnginePipes> _pipes;
    Stream _stdout;
    Stream _stderr;
    int _lastExitCode = 0;
};

} // namespace voxate
