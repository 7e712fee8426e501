#include "engine/engine_client.h"
#include "engine/engine_events.h"
#include "platform/host_entry.h"

#include <QCoreApplication>
#include <QtGlobal>

namespace voxate {

namespace {

// Lives as long as the application object: the engine link and, later, everything it feeds.
class Application final : public QObject {
public:
    explicit Application(QObject* parent)
        : QObject(parent)
        , _engine(_events) {}

    EngineClient& engine() { return _engine; }

private:
    EngineEvents _events;
    EngineClient _engine;
};

QCoro::Task<> startEngine(EngineClient& engine) { co_await engine.start(); }

} // namespace

} // namespace voxate

extern "C" Q_DECL_EXPORT bool voxate_app_start(const voxate::HostContext& /*host*/) {
    auto* application = new voxate::Application(QCoreApplication::instance());
    voxate::startEngine(application->engine());
    return true;
}
