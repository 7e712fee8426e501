#pragma once

#include "app_state_enums.h"
#include "engine/engine_client.h"
#include "engine/json.h"
#include "platform/text_insert.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace voxate {

// What the user does the program for: a press summons the panel and starts a recording, a
// second stops it, and the recognised text goes into the window the user was working in, or
// into the review panel. The flow keeps the dictation's own state (the last text, the target,
// the intentions that wait for the engine) and sends the engine its commands; the state around
// it, the engine's state, the configuration and the window, is its owner's.
class DictationFlow final : public QObject {
    Q_OBJECT

public:
    // What the flow reads and drives of the state around it: AppState in the program.
    class Owner {
    public:
        virtual EngineState engineState() const = 0;
        virtual const Json& config() const = 0;
        virtual const std::vector<Json>& history() const = 0;
        // Whether the window is shown in `mode`.
        virtual bool panelShows(PanelMode mode) const = 0;
        virtual void showPanel(PanelMode mode, bool activate) = 0;
        virtual void hidePanel() = 0;
        // A new dictation: the voice level and the elapsed time start again from 0.
        virtual void clearLevel() = 0;
        // Something the screens show has changed.
        virtual void notify() = 0;

    protected:
        ~Owner() = default;
    };

    static constexpr int kHistoryLimit = 200;

    DictationFlow(Owner& owner, EngineClient& engine, TextInsert& text);

    const QString& lastText() const { return _lastText; }
    const std::optional<QString>& notice() const { return _notice; }
    double realtime() const { return _realtime; }
    WindowHandle targetWindow() const { return _targetWindow; }
    bool startWhenReady() const { return _startWhenReady; }
    bool showLastPending() const { return _showLastPending; }
    bool delivering() const { return _delivering; }
    bool closing() const { return _closing; }

    QCoro::Task<> onHotkey();
    void finishRecording();
    QCoro::Task<> cancel();
    QCoro::Task<> insertText(QString text);
    QCoro::Task<> showLast();
    // The program is leaving: no result is delivered and no panel shown from now on.
    void shutDown();
    // The foreground window becomes the target, unless it is one of ours.
    void rememberTarget();

    // What the engine says, as the owner hands it on.
    QCoro::Task<> onResult(Json event);
    // The engine is idle: a start that waited for it begins, if the dictation panel still shows.
    void onEngineIdle();
    // The recording ended without a result; `why` takes the result's place on the panel.
    void onRecordingFailed(const QString& why);
    // A "history" event has brought the history: a `showLast` waiting for it goes on.
    void onHistoryForShowLast();
    // The history can't come now (an answer that can't be read, an engine that is gone): a
    // `showLast` waiting for it must not open the review panel over what the user does later.
    void stopWaitingForHistory() { _showLastPending = false; }
    // The engine is gone: nothing waits for it any more.
    void onEngineExit();

private:
    // How a delivery ended. `kept`: it failed, and the clipboard could not be had either; the
    // text is in the history.
    enum class Delivery { done, noTarget, noFocus, elevated, failed, kept };
    // Hides the panel, gives the target window the focus back and pastes or types `text` there;
    // when it can't, the text is left on the clipboard.
    QCoro::Task<Delivery> _deliver(QString text, bool restoreClipboard);
    static std::optional<QString> _noticeFor(Delivery delivery);
    // The end of a delivery: a press that came meanwhile is served now.
    QCoro::Task<> _afterDelivery();
    void _takeFromHistory(const QString& text);

    Owner& _owner;
    EngineClient& _engine;
    TextInsert& _text;

    QString _lastText;
    std::optional<QString> _notice;
    double _realtime = 0;
    WindowHandle _targetWindow = 0;
    bool _startWhenReady = false;
    bool _showLastPending = false;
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
