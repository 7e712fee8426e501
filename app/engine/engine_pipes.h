#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace voxate {

// Reads the engine's standard output and standard error for as long as the engine lives, and
// hands what arrives to the thread this object lives on. One file per system: on Unix Qt's own
// reading through the event loop; on Windows threads of our own, because Qt's pipe reader there
// can go deaf while the engine is alive.
class EnginePipes final : public QObject {
    Q_OBJECT

public:
    // Made before `process` starts, which it prepares; it reads once the process has started.
    explicit EnginePipes(QProcess& process);
    ~EnginePipes() override;
    EnginePipes(const EnginePipes&) = delete;
    EnginePipes& operator=(const EnginePipes&) = delete;

    // Why the pipes could not be made; the process must then not be started.
    const std::optional<QString>& setupError() const;

    // What has arrived since the last call.
    QByteArray takeOutput();
    QByteArray takeErrors();

    // Once the process has ended: calls `done` when what it left in the pipes has arrived, or
    // after a short bound when something else keeps a pipe open. Nothing arrives afterwards.
    void drain(std::function<void()> done);

signals:
    void outputArrived();
    void errorsArrived();
    // Reading failed while the engine may still be running: the link can no longer hear it.
    void failed(const QString& reason);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace voxate
