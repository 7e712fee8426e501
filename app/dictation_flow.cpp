#include "dictation_flow.h"

#include "engine/engine_records.h"

#include <QPointer>

#include <utility>

namespace voxate {

namespace {

const QString kNoticeSilence = QStringLiteral("Тишина — микрофон не слышал голоса");
const QString kNoticeTooShort = QStringLiteral("Слишком короткая запись");
const QString kNoticeNothing = QStringLiteral("Ничего не разобрал — попробуй ещё раз");
const QString kNoticeFocusLost =
    QStringLiteral("Не удалось вернуть фокус прежнему окну — текст скопирован в буфер обмена.");
const QString kNoticeHistoryEmpty = QStringLiteral("Журнал пуст — пока ничего не надиктовано");
const QString kNoticeNoTarget =
    QStringLiteral("Не было окна, куда вставить текст, — он скопирован в буфер обмена.");
const QString kNoticeNotInserted =
    QStringLiteral("Не удалось вставить текст — он скопирован в буфер обмена.");
const QString kNoticeElevated =
    QStringLiteral("Окно запущено от имени администратора и не принимает ввод от Воксаты — "
                   "текст скопирован в буфер обмена.");
// When the clipboard could not be had either, the text is still in the history.
const QString kNoticeKeptInHistory =
    QStringLiteral("Буфер обмена тоже занят — текст сохранён в журнале: «Последний текст» в меню "
                   "значка.");

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

QString qstring(const std::string& text) { return QString::fromStdString(text); }

} // namespace

DictationFlow::DictationFlow(Owner& owner, EngineClient& engine, TextInsert& text)
    : _owner(owner)
    , _engine(engine)
    , _text(text) {}

void DictationFlow::rememberTarget() {
    // With no window in the foreground there is nowhere to deliver: an earlier dictation's
    // window is not where the user is now. One of our own windows keeps the target it had
    // (a new dictation from the review panel goes where the last one went).
    const WindowHandle foreground = _text.foregroundWindow();
    if (foreground == 0)
        _targetWindow = 0;
    else if (!_text.isOwnWindow(foreground))
        _targetWindow = foreground;
}

QCoro::Task<> DictationFlow::onHotkey() {
    if (_delivering) {
        _pressWaiting = true;
        co_return;
    }
    if (_owner.engineState() == EngineState::recording) {
        finishRecording();
        co_return;
    }
    if (_owner.panelShows(PanelMode::settings)) {
        _owner.hidePanel();
        co_return;
    }
    if (_owner.engineState() == EngineState::transcribing)
        co_return;
    rememberTarget();
    _lastText.clear();
    _notice.reset();
    _owner.clearLevel();
    // A new dictation: a cancel the engine honoured left no result to drop, and any result of
    // the one before came ahead of the idle that allowed this one.
    _stopSent = false;
    _dropNextResult = false;
    _owner.showPanel(PanelMode::dictation, true);
    if (_owner.engineState() == EngineState::idle)
        _engine.recordStart();
    else
        _startWhenReady = true;
}

void DictationFlow::finishRecording() {
    if (_owner.engineState() == EngineState::recording) {
        _engine.recordStop();
        _stopSent = true;
    }
}

QCoro::Task<> DictationFlow::cancel() {
    if (_delivering)
        co_return;
    // Once the stop is sent the engine recognises what it heard whatever follows, even before it
    // says so: its result is not delivered (it is kept in the history only).
    const EngineState state = _owner.engineState();
    if (state == EngineState::transcribing || (state == EngineState::recording && _stopSent))
        _dropNextResult = true;
    if (state != EngineState::transcribing)
        _engine.recordCancel();
    _startWhenReady = false;
    _owner.hidePanel();
}

void DictationFlow::shutDown() {
    _closing = true;
    _startWhenReady = false;
    _showLastPending = false;
    _pressWaiting = false;
}

void DictationFlow::onEngineIdle() {
    if (!_startWhenReady)
        return;
    _startWhenReady = false;
    if (_owner.panelShows(PanelMode::dictation))
        _engine.recordStart();
}

void DictationFlow::onRecordingFailed(const QString& why) {
    _lastText.clear();
    _notice = why;
}

void DictationFlow::onEngineExit() {
    _showLastPending = false;
    _startWhenReady = false;
}

QCoro::Task<> DictationFlow::onResult(Json event) {
    if (std::exchange(_dropNextResult, false) || _closing) {
        _owner.notify();
        co_return;
    }
    _lastText = qstring(stringOr(event, "text", ""));
    _realtime = numberOr(event, "realtime", 0);
    const std::string reason = stringOr(event, "reason", "");
    if (reason == "silence")
        _notice = kNoticeSilence;
    else if (reason == "too_short")
        _notice = kNoticeTooShort;
    else if (blank(_lastText))
        _notice = kNoticeNothing;
    else
        _notice.reset();

    const QPointer<DictationFlow> self(this);
    if (!blank(_lastText)) {
        const Json& config = _owner.config();
        if (!config::autoInsert(config)) {
            _owner.showPanel(PanelMode::review, true);
            co_return;
        }
        const Delivery delivered = co_await _deliver(_lastText, config::restoreClipboard(config));
        if (!self)
            co_return;
        if (const std::optional<QString> notice = _noticeFor(delivered))
            _notice = notice;
        // After a delivery the text stays readable, without taking the focus from the window
        // that just received it; a failed delivery always shows it, with the focus.
        const bool failed = delivered != Delivery::done;
        if (config::keepWindowOpen(_owner.config()) || failed)
            _owner.showPanel(PanelMode::review, failed);
        co_await _afterDelivery();
        if (!self)
            co_return;
    }
    _owner.notify();
}

std::optional<QString> DictationFlow::_noticeFor(Delivery delivery) {
    switch (delivery) {
    case Delivery::done:
        return std::nullopt;
    case Delivery::noTarget:
        return kNoticeNoTarget;
    case Delivery::noFocus:
        return kNoticeFocusLost;
    case Delivery::elevated:
        return kNoticeElevated;
    case Delivery::failed:
        return kNoticeNotInserted;
    case Delivery::kept:
        return kNoticeKeptInHistory;
    }
    return kNoticeNotInserted;
}

QCoro::Task<> DictationFlow::insertText(QString text) {
    if (blank(text) || _delivering)
        co_return;
    // By hand the earlier clipboard always comes back, whatever the setting says; without the
    // focus the text is left on the clipboard, silently.
    const QPointer<DictationFlow> self(this);
    co_await _deliver(std::move(text), true);
    if (self)
        co_await _afterDelivery();
}

QCoro::Task<DictationFlow::Delivery> DictationFlow::_deliver(QString text, bool restoreClipboard) {
    const QPointer<DictationFlow> self(this);
    _delivering = true;
    _owner.hidePanel();
    Delivery result = Delivery::done;
    if (_targetWindow == 0) {
        result = Delivery::noTarget;
    } else if (_text.runsElevated(_targetWindow)) {
        // The system would drop every key without a word.
        result = Delivery::elevated;
    } else if (!co_await _text.restoreFocus(_targetWindow)) {
        result = Delivery::noFocus;
    } else {
        const bool inserted = config::typeMode(_owner.config())
                                  ? co_await _text.type(text)
                                  : co_await _text.paste(text, restoreClipboard);
        if (!inserted)
            result = Delivery::failed;
    }
    if (!self)
        co_return Delivery::failed;
    // Whatever went wrong, the text is not lost: it waits on the clipboard, or failing that in
    // the history. (GCC 12 evaluates a co_await inside && even when the left side is false.)
    if (result != Delivery::done) {
        const bool onClipboard = co_await _text.clipboardSet(text);
        if (!self)
            co_return Delivery::failed;
        if (!onClipboard)
            result = Delivery::kept;
    }
    _delivering = false;
    co_return result;
}

QCoro::Task<> DictationFlow::_afterDelivery() {
    if (std::exchange(_pressWaiting, false))
        co_await onHotkey();
}

QCoro::Task<> DictationFlow::showLast() {
    if (_delivering || _owner.engineState() == EngineState::recording ||
        _owner.engineState() == EngineState::transcribing)
        co_return;
    rememberTarget();
    if (blank(_lastText)) {
        const std::vector<Json>& history = _owner.history();
        const Json& first = history.empty() ? Json() : history.front();
        const auto text = stringMember(first, "text");
        if (!text || blank(qstring(*text))) {
            _showLastPending = true;
            _engine.requestHistory(kHistoryLimit);
            co_return;
        }
        _takeFromHistory(qstring(*text));
    }
    _owner.showPanel(PanelMode::review, true);
}

void DictationFlow::_takeFromHistory(const QString& text) {
    _lastText = text;
    _notice.reset();
    _realtime = 0;
}

void DictationFlow::onHistoryForShowLast() {
    if (!_showLastPending)
        return;
    _showLastPending = false;
    // The user has moved on meanwhile: a review panel now would replace what they opened.
    if (_delivering || _owner.panelShows(PanelMode::settings))
        return;
    const std::vector<Json>& history = _owner.history();
    const auto text = history.empty() ? std::nullopt : stringMember(history.front(), "text");
    if (text && !blank(qstring(*text))) {
        _takeFromHistory(qstring(*text));
    } else {
        _lastText.clear();
        _realtime = 0;
        _notice = kNoticeHistoryEmpty;
    }
    _owner.showPanel(PanelMode::review, true);
}

} // namespace voxate
