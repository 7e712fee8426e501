/*
 * Runs the speech engine as a child process and talks to it in lines: commands go out as one JSON
 * object per line, standard output comes back as events or log entries, and standard error goes to
 * the log alone. `start` wires up the pipes before launching and sets `_process` only when the
 * spawn has settled, so `send` drops commands until then. At the end `_onFinished` drains the
 * pipes, `_reportExit` handles the remaining output, then adds the exit event and emits `exited`,
 * which `stop` waits for. The coroutines hold a QPointer to the client, because it can be
 * destroyed while they are suspended.
 */
#include "engine/engine_client.h"

#include "async.h"
#include "engine/engine_pipes.h"
#include "engine/engine_platform.h"
#include "russian_plural.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace voxate {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

QString toQString(const fs::path& path) { return QString::fromStdU16String(path.u16string()); }
fs::path toPath(const QString& path) { return fs::path(path.toStdU16String()); }

// Borrows the bytes without copying, so the array must outlive the view; the read methods keep
// theirs in a local until the splitter has been fed.
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// A line as text for the log: as received when it is UTF-8, described otherwise.
QString logText(std::string_view line) {
    if (wire::isValidUtf8(line))
        return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    const std::string described = wire::describeInvalidUtf8(line);
    return QString::fromUtf8(described.data(), static_cast<qsizetype>(described.size()));
}

QString oversizedText(std::size_t bytes) {
    static const RussianNoun byteNoun{QStringLiteral("байт"), QStringLiteral("байта"),
                                      QStringLiteral("байт")};
    return QStringLiteral("[строка длиннее %1 МиБ отброшена: %2 %3]")
        .arg(wire::kMaxLineBytes / (1024 * 1024))
        .arg(static_cast<qulonglong>(bytes))
        // The form follows the last two digits, taken before a count too big for the helper.
        .arg(russianPlural(static_cast<std::int64_t>(bytes % 100), byteNoun));
}

// Invalid UTF-8 counts as not blank, so such a line still gets its description into the log.
bool blank(std::string_view line) { return wire::isValidUtf8(line) && wire::isBlank(line); }

} // namespace

QString engineKindName(EngineKind kind) {
    return kind == EngineKind::Native ? QStringLiteral("встроенный") : QStringLiteral("Python");
}

EngineClient::Places EngineClient::Places::ofThisProcess() {
    return {QCoreApplication::applicationDirPath(), QDir::currentPath()};
}

// `events` is held by reference and must outlive the client.
EngineClient::EngineClient(EngineEvents& events, Places places, QObject* parent)
    : QObject(parent)
    , _events(events)
    , _places(std::move(places)) {}

EngineClient::~EngineClient() {
    if (!_process)
        return;
    // Normally `stop` has run. If not, end the engine here without reporting anything: the
    // process must not outlive its owner, and its signals must not reach a dying object.
    _process->disconnect(this);
    // Blocks for up to three seconds. The process object itself is deleted later, as a child of
    // this client, after the member `_pipes` that was built on it.
    _process->kill();
    _process->waitForFinished(static_cast<int>(kStopTimeout.count()));
}

std::optional<EngineLocation> EngineClient::_findRoot() const {
    return findEngineRoot(toPath(_places.executableDir), toPath(_places.workingDir));
}

QCoro::Task<bool> EngineClient::start() {
    if (_process)
        co_return true;
    std::optional<EngineLocation> location = _findRoot();
    if (!location) {
        _fail(QStringLiteral("Не найдена папка движка: рядом должны лежать voxate-engine или "
                             "engine.py и python (папка runtime или .venv)"));
        co_return false;
    }
    _root = toQString(location->root);

    auto* process = new QProcess(this);
    process->setProgram(toQString(location->program));
    QStringList arguments;
    for (const std::u16string& argument : location->arguments)
        arguments.append(QString::fromStdU16String(argument));
    process->setArguments(arguments);
    _location = std::move(location);
    // The engine runs in its own folder, so its relative paths don't depend on where the
    // application was started.
    process->setWorkingDirectory(*_root);
    auto pipes = std::make_unique<EnginePipes>(*process);
    if (const std::optional<QString>& error = pipes->setupError()) {
        delete process;
        _fail(QStringLiteral("Не удалось запустить движок: ") + *error);
        co_return false;
    }
    // Fresh splitters, so that half a line left from an earlier run can't become the beginning of
    // this one's output.
    _stdout = {};
    _stderr = {};
    _stdout.connection =
        connect(pipes.get(), &EnginePipes::outputArrived, this, [this] { _readOutput(); });
    _stderr.connection =
        connect(pipes.get(), &EnginePipes::errorsArrived, this, [this] { _readErrors(); });
    connect(pipes.get(), &EnginePipes::failed, this, &EngineClient::_onReadFailed);
    // The handler carries `process` itself because a short run can finish before `_process` has
    // been set.
    connect(process, &QProcess::finished, this,
            [this, process](int code, QProcess::ExitStatus status) {
                _onFinished(process, code, status);
            });
    // The read handlers go through `_pipes`, so it must be in place before the process can print
    // anything.
    _pipes = std::move(pipes);
    process->start(QIODevice::ReadWrite);

    // A spawn settles with a change of state: running, or back to not running when it failed.
    const QPointer<EngineClient> self(this);
    while (process->state() == QProcess::Starting)
        co_await qCoro(process, &QProcess::stateChanged);
    if (!self)
        co_return false;
    // QProcess doesn't emit `finished` for a program that never started, so `_onFinished` won't
    // run and the cleanup has to happen here. The error text is taken first, while the process
    // object is still ours to ask.
    if (process->error() == QProcess::FailedToStart) {
        const QString error = process->errorString();
        process->disconnect(this);
        _cancelStreams();
        _pipes.reset();
        process->deleteLater();
        _fail(QStringLiteral("Не удалось запустить движок: ") + error);
        co_return false;
    }
    // A very short run may be over by now. `_process` then stays null and `running` says false,
    // yet the result is still true, because the spawn itself worked.
    if (process->state() != QProcess::NotRunning)
        _process = process;
    co_return true;
}

QCoro::Task<> EngineClient::stop() {
    send("quit");
    if (!_process)
        co_return;
    const QPointer<EngineClient> self(this);
    // `exited` comes at the very end of `_reportExit`, so waking on it means that the last output
    // and the exit event have been dealt with too.
    co_await signalWithin(this, &EngineClient::exited, kStopTimeout);
    if (!self)
        co_return;
    int code = _lastExitCode;
    if (_process) {
        // -1 stands for our own kill here, and the check at the end keeps it out of the log.
        code = -1;
        _process->kill();
        co_await signalWithin(this, &EngineClient::exited, kStopTimeout);
        if (!self)
            co_return;
    }
    if (_process) {
        // Not even a kill ended it: let go of it rather than wait on.
        _process->disconnect(this);
        _process = nullptr;
        _pipes.reset();
    }
    _cancelStreams();
    if (code != 0 && code != -1)
        _append(QStringLiteral("движок завершился с кодом %1").arg(code));
}

void EngineClient::send(std::string_view cmd, const Json& fields) {
    if (!_process)
        return;
    Json message = Json::object();
    // The fields are written after the command, so one named `cmd` would replace it. Anything but
    // an object in `fields` is ignored.
    message["cmd"] = cmd;
    if (fields.is_object())
        for (const auto& [key, value] : fields.items())
            message[key] = value;
    // Without indentation the JSON takes one line, since line feeds inside strings are escaped;
    // the one added below is therefore the only one and ends the command. Text that isn't valid
    // UTF-8 gets replacement characters instead of making `dump` throw.
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line += '\n';
    // QProcess buffers the write; a failure surfaces as an error signal nobody needs to handle.
    _process->write(line.data(), static_cast<qint64>(line.size()));
}

void EngineClient::recordStart() { send("record_start"); }
void EngineClient::recordStop() { send("record_stop"); }
void EngineClient::recordCancel() { send("record_cancel"); }
// The patch stays nested under its own key, so its settings can't collide with `cmd`.
void EngineClient::patchConfig(const Json& patch) { send("config", Json{{"patch", patch}}); }
void EngineClient::requestModels() { send("models", Json{{"check", false}}); }
void EngineClient::requestDevices() { send("devices"); }
// A limit of 200 goes out as {"cmd":"history","limit":200}.
void EngineClient::requestHistory(int limit) { send("history", Json{{"limit", limit}}); }
void EngineClient::download(const QString& model) {
    send("download", Json{{"model", model.toStdString()}});
}
void EngineClient::deleteModel(const QString& model) {
    send("delete", Json{{"model", model.toStdString()}});
}
void EngineClient::checkUpdates() { send("check_updates"); }

// Covers failures before the engine can speak for itself: the same message goes to the log and, as
// an error event, to the application.
void EngineClient::_fail(const QString& message) {
    _append(message);
    _events.add(Json{{"event", "error"}, {"where", "startup"}, {"message", message.toStdString()}});
}

void EngineClient::_onLine(std::string_view line) {
    wire::ParsedLine parsed = wire::parseLine(line);
    switch (parsed.kind) {
    case wire::LineKind::event:
        _events.add(std::move(parsed.event));
        break;
    case wire::LineKind::notJson:
    case wire::LineKind::notUtf8:
        _append(QStringLiteral("stdout: ") + logText(line));
        break;
    // These two kinds are dropped without a trace in the log.
    case wire::LineKind::blank:
    case wire::LineKind::notObject:
        break;
    }
}

void EngineClient::_onErrorLine(std::string_view line) {
    if (blank(line))
        return;
    _append(logText(line));
    // Removes the oldest entry of the shared log, whichever stream it came from. One goes for each
    // one added: 400 entries become 401 and then 400 again, but a log that standard output has
    // already grown to 1000 stays at 1000.
    if (_log.size() > kStderrLogLimit)
        _log.removeFirst();
}

void EngineClient::_onOutputLine(const wire::SplitLine& line) {
    if (line.oversized())
        _append(QStringLiteral("stdout: ") + oversizedText(line.droppedBytes));
    else
        _onLine(line.text);
}

void EngineClient::_onStderrLine(const wire::SplitLine& line) {
    if (!line.oversized()) {
        _onErrorLine(line.text);
        return;
    }
    _append(oversizedText(line.droppedBytes));
    if (_log.size() > kStderrLogLimit)
        _log.removeFirst();
}

void EngineClient::_readOutput() {
    const QByteArray bytes = _pipes->takeOutput();
    _stdout.splitter.feed(view(bytes),
                          [this](const wire::SplitLine& line) { _onOutputLine(line); });
}

void EngineClient::_readErrors() {
    const QByteArray bytes = _pipes->takeErrors();
    _stderr.splitter.feed(view(bytes),
                          [this](const wire::SplitLine& line) { _onStderrLine(line); });
}

void EngineClient::_onReadFailed(const QString& reason) {
    // The engine may still run, but what it says can no longer reach the application: that is
    // an engine failure the user must see, not a panel that waits for good.
    _append(QStringLiteral("чтение вывода движка прервалось: ") + reason);
    const QString message =
        QStringLiteral("Связь с движком прервалась: %1. Подробности — в журнале настроек.")
            .arg(reason);
    _events.add(Json{{"event", "error"}, {"where", "startup"}, {"message", message.toStdString()}});
}

void EngineClient::_onFinished(QProcess* process, int exitCode, QProcess::ExitStatus status) {
    // From here on `send` drops commands and `running` is false, although `exited` has yet to
    // come; `_pipes` stays until the remaining output is read.
    if (_process == process)
        _process = nullptr;
    process->disconnect(this);
    process->deleteLater();
    // Whatever the engine printed last belongs before the exit report, and so does a last line
    // that never got its line feed.
    const bool crashed = status == QProcess::CrashExit;
    _pipes->drain([this, exitCode, crashed] { _reportExit(exitCode, crashed); });
}

void EngineClient::_reportExit(int exitCode, bool crashed) {
    // An empty connection means `stop` has given up on the output. It is then left unread, but the
    // exit is still reported.
    if (_stdout.connection) {
        _readOutput();
        _stdout.splitter.finish([this](const wire::SplitLine& line) { _onOutputLine(line); });
    }
    if (_stderr.connection) {
        _readErrors();
        _stderr.splitter.finish([this](const wire::SplitLine& line) { _onStderrLine(line); });
    }
    _cancelStreams();
    // Called from within the pipes: they go once the call has returned.
    _pipes.release()->deleteLater();

    // Stored before the signal, because `stop` reads it when `exited` wakes it.
    _lastExitCode = reportedExitCode(exitCode, crashed);
    Json tail = Json::array();
    // With 30 entries this starts at 5 and copies the last 25; with 10 the difference is -15, and
    // the maximum brings it back to 0.
    for (qsizetype i = std::max<qsizetype>(0, _log.size() - kExitLogEntries); i < _log.size(); ++i)
        tail.push_back(_log[i].toStdString());
    _events.add(Json{{"event", "engine_exit"}, {"code", _lastExitCode}, {"log", std::move(tail)}});
    // Comes last, so a listener already finds the exit event added, and nothing here touches the
    // client after the listeners have run.
    emit exited(_lastExitCode);
}

// Can be called repeatedly: disconnecting an empty connection does nothing.
void EngineClient::_cancelStreams() {
    disconnect(_stdout.connection);
    disconnect(_stderr.connection);
    _stdout.connection = {};
    _stderr.connection = {};
}

void EngineClient::_append(QString entry) {
    if (entry.size() > kLogEntryMaxChars) {
        // The cut counts UTF-16 units and must not split a surrogate pair. An entry of 10000 units
        // keeps 8192 and reports 1808 more; if unit 8192 is the second half of a pair, it keeps
        // 8191 and reports 1809.
        qsizetype cut = kLogEntryMaxChars;
        if (entry.at(cut).isLowSurrogate())
            --cut;
        const qsizetype rest = entry.size() - cut;
        entry.truncate(cut);
        entry += QStringLiteral(" … (ещё %1 симв.)").arg(rest);
    }
    _log.append(std::move(entry));
    if (_log.size() > kLogCeiling)
        _log.removeFirst();
}

} // namespace voxate
