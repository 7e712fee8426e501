#pragma once

#include "app_state_enums.h"
#include "dictation_flow.h"
#include "engine/engine_client.h"
#include "engine/engine_records.h"
#include "engine/json.h"
#include "panel_placement.h"
#include "platform/display_service.h"
#include "platform/text_insert.h"
#include "platform/window_service.h"

#include <QCoroTask>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <optional>
#include <utility>
#include <vector>

namespace voxate {

class AppScheme;

// The single owner of everything the screens show and the single listener of the engine's
// events. Screens read it when `changed` fires and change data only through its operations.
// The dictation flow and the window's placement are its parts: it hands them what they need
// and forwards the screens' dictation operations to the flow.
class AppState final : public QObject, private DictationFlow::Owner {
    Q_OBJECT

public:
    // The system services the state drives.
    struct Services {
        WindowService& window;
        DisplayService& displays;
        TextInsert& text;
    };

    static constexpr QSizeF kDictationSize = PanelPlacement::kDictationSize;
    static constexpr QSizeF kReviewSize = PanelPlacement::kReviewSize;
    static constexpr QSizeF kSettingsSize = PanelPlacement::kSettingsSize;
    static constexpr int kCopiedMarkMs = 1400;
    static constexpr int kHistoryLimit = DictationFlow::kHistoryLimit;

    AppState(EngineClient& engine, Services services, QObject* parent = nullptr);
    ~AppState() override;

    // Subscribes to the engine's events, starts the engine and opens the interface log in its
    // folder. Completes once the engine has been spawned or has failed to start.
    QCoro::Task<> init();

    EngineClient& engine() const { return _engine; }
    EngineState engineState() const override { return _engineState; }
    const QString& activeModel() const { return _activeModel; }
    const QString& computeDevice() const { return _computeDevice; }
    double level() const { return _level; }
    double seconds() const { return _seconds; }
    const QString& lastText() const { return _flow.lastText(); }
    const std::optional<QString>& notice() const { return _flow.notice(); }
    double realtime() const { return _flow.realtime(); }
    const std::vector<Json>& models() const { return _models; }
    const std::vector<QString>& updates() const { return _updates; }
    bool updatesChecked() const { return _updatesChecked; }
    bool checkingUpdates() const { return _checkingUpdates; }
    const std::optional<DownloadProgress>& downloadProgress() const { return _downloadProgress; }
    const std::vector<Json>& devices() const { return _devices; }
    const Json& config() const override { return _config; }
    const std::vector<Json>& history() const override { return _history; }
    std::int64_t historyTotal() const { return _historyTotal; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    PanelMode panelMode() const { return _panelMode; }
    bool panelVisible() const { return _panelVisible; }
    bool startWhenReady() const { return _flow.startWhenReady(); }
    WindowHandle targetWindow() const { return _flow.targetWindow(); }
    int settingsSection() const { return _settingsSection; }
    const std::optional<QString>& copiedKey() const { return _copiedKey; }
    bool showLastPending() const { return _flow.showLastPending(); }
    bool delivering() const { return _flow.delivering(); }
    const std::optional<QString>& pendingModel() const { return _pendingModel; }
    // The catalogue's default model while another stands in for it: the user has chosen none,
    // and it is not on disk yet (the engine fetches it at a first start).
    std::optional<ModelEntry> awaitedDefault() const;
    // Why its download failed, until it is asked for again.
    std::optional<QString> defaultFailure() const;
    // The title of the model in use, its id when the catalogue does not know it.
    QString activeTitle() const;

    // Configuration, with the defaults of absent keys.
    bool autoInsert() const { return config::autoInsert(_config); }
    bool keepWindowOpen() const { return config::keepWindowOpen(_config); }
    bool typeMode() const { return config::typeMode(_config); }
    bool particles() const { return config::particles(_config); }

    // Settings: the local copy changes first, then the patch goes to the engine.
    void setConfig(const std::string& key, Json value);
    void setScheme(const AppScheme& scheme);
    void setLightTheme(bool light);
    void switchModel(const QString& id);
    // Fetches the awaited default again; it takes over once here.
    void retryDefault();
    void checkUpdates();
    void clearHistory();
    // Copies `text` and marks `key` as copied for a moment; blank text changes nothing.
    void copyText(const QString& text, const QString& key);
    void copyLast();
    bool copied(const QString& key) const { return _copiedKey == key; }

    // The global hotkey: the combination in force ("Alt+Space"; empty while none could be had),
    // and why the last one wanted could not be had.
    const QString& hotkey() const { return _hotkey; }
    const std::optional<QString>& hotkeyProblem() const { return _hotkeyProblem; }
    // Whether the settings wait for the next key combination to make it the hotkey.
    bool capturingHotkey() const { return _capturingHotkey; }
    void setCapturingHotkey(bool capturing);
    // Asks for `combination` ("Ctrl+Alt+Space") to become the hotkey; the Shell, which holds the
    // registration, answers through setHotkeyStatus.
    void requestHotkey(const QString& combination);
    void setHotkeyStatus(QString hotkey, std::optional<QString> problem);

    // Dictation, done by the flow.
    QCoro::Task<> onHotkey() { return _flow.onHotkey(); }
    void finishRecording() { _flow.finishRecording(); }
    QCoro::Task<> cancel() { return _flow.cancel(); }
    QCoro::Task<> insertLast() { return _flow.insertText(_flow.lastText()); }
    QCoro::Task<> insertText(QString text) { return _flow.insertText(std::move(text)); }
    QCoro::Task<> showLast() { return _flow.showLast(); }
    // The program is leaving: no result is delivered and no panel shown from now on.
    void shutDown() { _flow.shutDown(); }

    // The window.
    QCoro::Task<> rememberPanelPosition();
    void resetPanelPosition();
    QCoro::Task<> openSettings(int section = 0);
    QCoro::Task<> closeSettings();

signals:
    // Something the screens show has changed.
    void changed();
    void hotkeyRequested(const QString& combination);

private:
    void _onEvent(const Json& event);
    void _applyConfig(const Json& event);
    void _applyState(const Json& event);
    void _applyError(const Json& event);
    void _removeUpdate(const Json& event);
    // A download of a model the catalogue at hand does not list (a first start fetching the
    // default before anything asked for the catalogue): asks for it, once per model.
    void _learnModel(const std::string& id);

    void _showPanel(PanelMode mode, bool activate = true);
    void _hidePanel();
    void _notify() { emit changed(); }

    // What the flow reads and drives.
    bool panelShows(PanelMode mode) const override { return _panelVisible && _panelMode == mode; }
    void showPanel(PanelMode mode, bool activate) override { _showPanel(mode, activate); }
    void hidePanel() override { _hidePanel(); }
    void clearLevel() override {
        _level = 0;
        _seconds = 0;
    }
    void notify() override { _notify(); }

    EngineClient& _engine;
    Services _services;
    EngineEvents::Subscription _subscription;
    PanelPlacement _placement;
    DictationFlow _flow;

    EngineState _engineState = EngineState::starting;
    QString _activeModel;
    QString _computeDevice;
    double _level = 0;
    double _seconds = 0;
    QString _hotkey = QStringLiteral("Alt+Space");
    std::optional<QString> _hotkeyProblem;
    bool _capturingHotkey = false;
    std::vector<Json> _models;
    std::vector<QString> _updates;
    bool _updatesChecked = false;
    bool _checkingUpdates = false;
    std::optional<DownloadProgress> _downloadProgress;
    std::vector<Json> _devices;
    Json _config = Json::object();
    std::vector<Json> _history;
    std::int64_t _historyTotal = 0;
    std::optional<QString> _errorMessage;
    PanelMode _panelMode = PanelMode::dictation;
    bool _panelVisible = false;
    int _settingsSection = 0;
    std::optional<QString> _copiedKey;
    QTimer _copiedTimer;
    std::optional<QString> _pendingModel;
    // The last failed download, kept apart from the message of the moment, which the next idle
    // state clears: the panel goes on saying that the default is missing.
    struct FailedDownload {
        std::string model;
        QString message;
    };
    std::optional<FailedDownload> _failedDownload;
    std::string _catalogueAskedFor; // the model unknown to the catalogue at hand, asked about
};

} // namespace voxate
