#pragma once

#include "engine/engine_client.h"
#include "engine/engine_records.h"
#include "engine/json.h"
#include "platform/display_service.h"
#include "platform/text_insert.h"
#include "platform/window_service.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTimer>

#include <optional>
#include <vector>

namespace voxate {

class AppScheme;

// The engine's state as the interface sees it.
enum class EngineState { starting, loading, idle, recording, transcribing, error };

// What the one window shows, in this order: the order picks the size and the screen.
enum class PanelMode { dictation, review, settings };

QString toString(PanelMode mode);

// The single owner of everything the screens show and the single listener of the engine's
// events. Screens read it when `changed` fires and change data only through its operations.
class AppState final : public QObject {
    Q_OBJECT

public:
    // The system services the state drives.
    struct Services {
        WindowService& window;
        DisplayService& displays;
        TextInsert& text;
    };

    static constexpr QSizeF kDictationSize{608, 244};
    static constexpr QSizeF kReviewSize{700, 440};
    static constexpr QSizeF kSettingsSize{920, 660};
    // A dragged dictation panel whose size differs more than this is not remembered.
    static constexpr double kSizeTolerance = 4;
    static constexpr int kCopiedMarkMs = 1400;
    static constexpr int kHistoryLimit = 200;

    AppState(EngineClient& engine, Services services, QObject* parent = nullptr);
    ~AppState() override;

    // Subscribes to the engine's events, starts the engine and opens the interface log in its
    // folder. Completes once the engine has been spawned or has failed to start.
    QCoro::Task<> init();

    EngineClient& engine() const { return _engine; }
    EngineState engineState() const { return _engineState; }
    const QString& activeModel() const { return _activeModel; }
    const QString& computeDevice() const { return _computeDevice; }
    double level() const { return _level; }
    double seconds() const { return _seconds; }
    const QString& lastText() const { return _lastText; }
    const std::optional<QString>& notice() const { return _notice; }
    double realtime() const { return _realtime; }
    const std::vector<Json>& models() const { return _models; }
    const std::vector<QString>& updates() const { return _updates; }
    bool updatesChecked() const { return _updatesChecked; }
    bool checkingUpdates() const { return _checkingUpdates; }
    const std::optional<DownloadProgress>& downloadProgress() const { return _downloadProgress; }
    const std::vector<Json>& devices() const { return _devices; }
    const Json& config() const { return _config; }
    const std::vector<Json>& history() const { return _history; }
    std::int64_t historyTotal() const { return _historyTotal; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    PanelMode panelMode() const { return _panelMode; }
    bool panelVisible() const { return _panelVisible; }
    bool startWhenReady() const { return _startWhenReady; }
    WindowHandle targetWindow() const { return _targetWindow; }
    int settingsSection() const { return _settingsSection; }
    const std::optional<QString>& copiedKey() const { return _copiedKey; }
    bool showLastPending() const { return _showLastPending; }
    bool delivering() const { return _delivering; }
    const std::optional<QString>& pendingModel() const { return _pendingModel; }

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

    // Dictation.
    QCoro::Task<> onHotkey();
    void finishRecording();
    QCoro::Task<> cancel();
    QCoro::Task<> insertLast();
    QCoro::Task<> insertText(QString text);
    QCoro::Task<> showLast();
    // The program is leaving: no result is delivered and no panel shown from now on.
    void shutDown();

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
    QCoro::Task<> _onResult(Json event);
    // Hides the panel, gives the target window the focus back and pastes or types `text` there;
    // without the focus the text goes on the clipboard. Yields whether the focus came back.
    // `kept`: it failed, and the clipboard could not be had either; the text is in the history.
    enum class Delivery { done, noTarget, noFocus, elevated, failed, kept };
    // Puts `text` into the target window; when it can't, the text is left on the clipboard.
    QCoro::Task<Delivery> _deliver(QString text, bool restoreClipboard);
    // The end of a delivery: a press that came meanwhile is served now.
    QCoro::Task<> _afterDelivery();
    void _onHistoryForShowLast();
    void _takeFromHistory(const QString& text);
    void _rememberTarget();

    void _showPanel(PanelMode mode, bool activate = true);
    void _hidePanel();
    std::optional<QPointF> _savedPosition() const;
    QPointF _placeByAlignment(double ax, double ay) const;
    void _notify() { emit changed(); }

    EngineClient& _engine;
    Services _services;
    EngineEvents::Subscription _subscription;

    EngineState _engineState = EngineState::starting;
    QString _activeModel;
    QString _computeDevice;
    double _level = 0;
    double _seconds = 0;
    QString _lastText;
    QString _hotkey = QStringLiteral("Alt+Space");
    std::optional<QString> _hotkeyProblem;
    bool _capturingHotkey = false;
    std::optional<QString> _notice;
    double _realtime = 0;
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
    bool _startWhenReady = false;
    WindowHandle _targetWindow = 0;
    int _settingsSection = 0;
    std::optional<QString> _copiedKey;
    QTimer _copiedTimer;
    bool _showLastPending = false;
    std::optional<QString> _pendingModel;
    // A delivery is putting text into another window: a panel shown now would take its
    // keystrokes. A press meanwhile waits for the delivery's end.
    bool _delivering = false;
    bool _pressWaiting = false;
    // The user cancelled while the engine was recognising: its result is not delivered.
    bool _dropNextResult = false;
    // `record_stop` went out for the recording under way.
    bool _stopSent = false;
    // The program is leaving: nothing more is delivered or shown.
    bool _closing = false;
};

} // namespace voxate
