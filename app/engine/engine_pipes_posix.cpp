#include "engine/engine_pipes.h"

#include <QProcess>

namespace voxate {

// QProcess reads a Unix pipe through the event loop, which stays with the pipe for the
// process's whole life; by the time it reports the exit it has read what the process left.
struct EnginePipes::Impl {
    QProcess& process;
    std::optional<QString> setupError;
};

EnginePipes::EnginePipes(QProcess& process)
    : _impl(std::make_unique<Impl>(Impl{process, std::nullopt})) {
    connect(&process, &QProcess::readyReadStandardOutput, this, &EnginePipes::outputArrived);
    connect(&process, &QProcess::readyReadStandardError, this, &EnginePipes::errorsArrived);
}

EnginePipes::~EnginePipes() = default;

const std::optional<QString>& EnginePipes::setupError() const { return _impl->setupError; }

QByteArray EnginePipes::takeOutput() { return _impl->process.readAllStandardOutput(); }

QByteArray EnginePipes::takeErrors() { return _impl->process.readAllStandardError(); }

void EnginePipes::drain(std::function<void()> done) {
    _impl->process.disconnect(this);
    done();
}

} // namespace voxate
