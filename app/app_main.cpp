// Where the application's own logic begins: the host has created the process, the window and the
// platform services; here the window becomes a hidden floating panel, the engine and the state
// come up, and the root view takes the window.

#include "app_state.h"
#include "delivery/text_insert_backend.h"
#include "engine/engine_client.h"
#include "engine/engine_events.h"
#include "platform/host_entry.h"
#include "platform/hotkey_service.h"
#include "platform/window_service.h"
#include "shell.h"
#include "single_instance.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"
#include "ui/cross_fade.h"
#include "ui/fonts.h"
#include "ui/translation.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <utility>

namespace voxate {

namespace {

// The root view: applies the theme of the current scheme and mode, now and at every change, and
// holds the Shell.
class VoxateApp final : public QObject {
public:
    VoxateApp(AppState& state, const HostContext& host)
        : QObject(host.window) {
        applyTheme(buildTheme());
        _fade = new ThemeCrossFade(*host.window, this);
        const auto restyle = [window = QPointer<QWidget>(host.window), fade = _fade] {
            // The old look is pictured before anything takes the new one.
            fade->begin();
            applyTheme(buildTheme());
            if (window)
                window->update();
        };
        connect(&AppScheme::current(), &NotifierBase::changed, this, restyle);
        connect(&AppMode::isLight(), &NotifierBase::changed, this, restyle);

        _layout = new QVBoxLayout(host.window);
        _layout->setContentsMargins(0, 0, 0, 0);
        _shell = new Shell(state, {*host.hotkeys, *host.tray, *host.windowService}, host.window);
        _layout->addWidget(_shell);
    }
    // The Shell lives in the host's window but goes with the root view.
    ~VoxateApp() override {
        delete _shell.data();
        delete _layout.data();
    }

private:
    QPointer<Shell> _shell;
    QPointer<QVBoxLayout> _layout;
    ThemeCrossFade* _fade = nullptr;
};

// Lives as long as the application object: the engine link, the state and what they need.
class Application final : public QObject {
public:
    Application(const HostContext& host, std::unique_ptr<SingleInstance> instance)
        : QObject(QCoreApplication::instance())
        , _host(host)
        , _instance(std::move(instance))
        , _engine(_events)
        , _text(createTextInsert())
        , _state(_engine, {*host.windowService, *host.displays, *_text}) {}

    QCoro::Task<> start() {
        WindowService& window = *_host.windowService;
        _host.hotkeys->unregisterAll();
        // A frameless, translucent, always-on-top panel out of the taskbar, hidden until first
        // needed; it is never shown before this, so it never flashes at start.
        window.preparePanel(QStringLiteral("Воксата"));
        window.setSize(AppState::kDictationSize);
        window.hide();
        const QPointer<Application> self(this);
        co_await _state.init();
        if (!self)
            co_return;
        _root = new VoxateApp(_state, _host);
        // A second start of the program asks this one for its settings window.
        connect(_instance.get(), &SingleInstance::messageReceived, this,
                [this](const QByteArray& request) {
                    if (request == "settings")
                        _state.openSettings();
                });
    }

    ~Application() override { delete _root.data(); }

private:
    HostContext _host;
    // The root view: a child of the host's window, but gone with the application, before the
    // state it shows and the services it holds.
    QPointer<QObject> _root;
    std::unique_ptr<SingleInstance> _instance;
    EngineEvents _events;
    EngineClient _engine;
    std::unique_ptr<TextInsert> _text;
    AppState _state;
};

// A running instance that does not take a second start's request (it is stopped or hangs) must
// not swallow that start without a word: the user learns why nothing opened and what to do.
void tellInstanceUnanswered() {
    const QString text = QStringLiteral(
        "Воксата уже запущена, но не отвечает. Завершите процесс voxate и запустите её снова.");
    std::fprintf(stderr, "voxate: %s\n", qUtf8Printable(text));
    // Qt's own button texts in Russian, like the message.
    installQtTranslation();
    auto* box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Воксата"), text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, QCoreApplication::instance(),
                     [] { QCoreApplication::exit(1); });
    box->show();
}

} // namespace

} // namespace voxate

extern "C" Q_DECL_EXPORT bool voxate_app_start(const voxate::HostContext& host) {
    if (!host.window || !host.hotkeys || !host.displays || !host.tray || !host.windowService)
        return false;
    // Voxate runs once per user: a second start hands its request to the first and leaves.
    auto start = voxate::SingleInstance::start(voxate::SingleInstance::defaultName(), "settings");
    if (start.outcome == voxate::SingleInstance::Outcome::handedOver) {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        return true;
    }
    if (start.outcome == voxate::SingleInstance::Outcome::unanswered) {
        voxate::tellInstanceUnanswered();
        return true;
    }
    // Manrope and the icon font, before the first screen measures any text; Qt's own menus
    // and texts in Russian, like the rest of the interface.
    voxate::registerFonts();
    voxate::installQtTranslation();
    auto* application = new voxate::Application(host, std::move(start.instance));
    // Everything of the application goes when the event loop ends, before the host releases
    // the window and the services.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, application,
                     [application] { delete application; });
    application->start();
    return true;
}
