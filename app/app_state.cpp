#include "app_state.h"

#include "async.h"
#include "theme/schemes.h"
#include "ui_log.h"

#include <QPointer>

#include <cmath>
#include <filesystem>
#include <utility>

namespace voxate {

using namespace std::chrono_literals;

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

std::optional<EngineState> engineStateNamed(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    const std::string& name = value.get_ref<const std::string&>();
    if (name == "loading")
        return EngineState::loading;
    if (name == "idle")
        return EngineState::idle;
    if (name == "recording")
        return EngineState::recording;
    if (name == "transcribing")
        return EngineState::transcribing;
    if (name == "error")
        return EngineState::error;
    return std::nullopt;
}

QSizeF sizeFor(PanelMode mode) {
    switch (mode) {
    case PanelMode::dictation:
        return AppState::kDictationSize;
    case PanelMode::review:
        return AppState::kReviewSize;
    case PanelMode::settings:
        return AppState::kSettingsSize;
    }
    return AppState::kDictationSize;
}

// A list member: absent means empty; a member that is no list is ignored, leaving `list` as it
// was, like every member of the wrong type.
void takeObjects(const Json& event, std::string_view key, std::vector<Json>& list) {
    const Json& value = member(event, key);
    if (value.is_null())
        list.clear();
    else if (value.is_array())
        list = objectList(event, key);
}

// A number member: absent means 0; a member of another type is ignored.
void takeNumber(const Json& event, std::string_view key, double& field) {
    const Json& value = member(event, key);
    if (value.is_null())
        field = 0;
    else if (value.is_number())
        field = numberOr(event, key, field);
}

QString sizeText(QSizeF size) {
    return QStringLiteral("%1×%2")
        .arg(static_cast<qint64>(std::trunc(size.width())))
        .arg(static_cast<qint64>(std::trunc(size.height())));
}

} // namespace

QString toString(PanelMode mode) {
    switch (mode) {
    case PanelMode::dictation:
        return QStringLiteral("dictation");
    case PanelMode::review:
        return QStringLiteral("review");
    case PanelMode::settings:
        return QStringLiteral("settings");
    }
    return {};
}

AppState::AppState(EngineClient& engine, Services services, QObject* parent)
    : QObject(parent)
    , _engine(engine)
    , _services(services) {
    _copiedTimer.setSingleShot(true);
    _copiedTimer.setTimerType(Qt::PreciseTimer);
    connect(&_copiedTimer, &QTimer::timeout, this, [this] {
        _copiedKey.reset();
        _notify();
    });
}

AppState::~AppState() = default;

QCoro::Task<> AppState::init() {
    // Subscribed before the start, so that a failed start reaches the state too.
    _subscription = _engine.events().listen([this](const Json& event) { _onEvent(event); });
    const QPointer<AppState> self(this);
    const bool started = co_await _engine.start();
    if (!self || !_engine.root())
        co_return;
    UiLog::start(*_engine.root());
    if (const std::optional<EngineLocation>& location = _engine.location()) {
        // Which engine this run talks to: with the native engine and a user's engine.py side by
        // side in one folder, the log is where to see which of them was taken.
        const std::filesystem::path& file =
            location->kind == EngineKind::Native ? location->program : location->root / "engine.py";
        UiLog::line(QStringLiteral("движок %1: %2, %3")
                        .arg(started ? QStringLiteral("запущен") : QStringLiteral("не запустился"),
                             engineKindName(location->kind),
                             QString::fromStdU16String(file.u16string())));
    }
}

// --- engine events ------------------------------------------------------------------------

void AppState::_onEvent(const Json& event) {
    const std::string kind = stringOr(event, "event", "");
    if (kind == "started") {
        _engineState = EngineState::starting;
    } else if (kind == "hello" || kind == "config") {
        _applyConfig(event);
    } else if (kind == "state") {
        _applyState(event);
    } else if (kind == "level") {
        takeNumber(event, "level", _level);
        takeNumber(event, "seconds", _seconds);
    } else if (kind == "result") {
        _onResult(event);
    } else if (kind == "models") {
        takeObjects(event, "models", _models);
        if (const auto active = stringMember(event, "active"))
            _activeModel = qstring(*active);
    } else if (kind == "updates") {
        takeObjects(event, "models", _models);
        const Json& updates = member(event, "updates");
        if (updates.is_null() || updates.is_array()) {
            _updates.clear();
            for (const std::string& id : stringList(event, "updates"))
                _updates.push_back(qstring(id));
        }
        _updatesChecked = true;
        _checkingUpdates = false;
    } else if (kind == "progress") {
        _downloadProgress = DownloadProgress::from(event);
    } else if (kind == "downloaded" || kind == "deleted") {
        _downloadProgress.reset();
        _removeUpdate(event);
        // The catalogue still says what was installed before; without a fresh one the card of a
        // model just downloaded would offer the download again, and that of a deleted model
        // would offer to switch to weights that are gone.
        _engine.requestModels();
    } else if (kind == "devices") {
        takeObjects(event, "devices", _devices);
    } else if (kind == "history") {
        const Json& entries = member(event, "entries");
        if (entries.is_null() || entries.is_array()) {
            _history = objectList(event, "entries");
            _historyTotal = integerOr(event, "total", static_cast<std::int64_t>(_history.size()));
            _onHistoryForShowLast();
        } else {
            // An answer that can't be read ends the wait for it; it must not linger and open
            // the review panel over whatever the user does later.
            _showLastPending = false;
        }
    } else if (kind == "error") {
        _applyError(event);
    } else if (kind == "engine_exit") {
        // Nothing the engine was doing will finish now.
        _checkingUpdates = false;
        _downloadProgress.reset();
        _pendingModel.reset();
        _showLastPending = false;
        _startWhenReady = false;
        _engineState = EngineState::error;
        _errorMessage =
            QStringLiteral("Движок завершился (код %1). Подробности — в журнале настроек.")
                .arg(integerOr(event, "code", 0));
    }
    _notify();
}

void AppState::_applyConfig(const Json& event) {
    const Json& config = member(event, "config");
    if (!config.is_object())
        return;
    _config = config;
    const std::string scheme = config::schemeName(_config);
    AppScheme::current().set(AppScheme::byName(std::string_view(scheme)));
    AppMode::isLight().set(config::lightTheme(_config));
}

void AppState::_applyState(const Json& event) {
    if (const auto state = engineStateNamed(member(event, "state")))
        _engineState = *state;
    if (const auto model = stringMember(event, "model"))
        _activeModel = qstring(*model);
    if (const auto device = stringMember(event, "device"))
        _computeDevice = qstring(*device);
    if (_engineState != EngineState::idle)
        return;
    if (_pendingModel && *_pendingModel == _activeModel) {
        // The switch is complete: the catalogue shows the new model as active.
        _pendingModel.reset();
        _downloadProgress.reset();
        _engine.requestModels();
    }
    _errorMessage.reset();
    _level = 0;
    if (_startWhenReady) {
        _startWhenReady = false;
        if (_panelVisible && _panelMode == PanelMode::dictation)
            _engine.recordStart();
    }
}

void AppState::_applyError(const Json& event) {
    // A blank message says nothing: the screens then name the error as unknown.
    const auto message = stringMember(event, "message");
    _errorMessage = message && !blank(qstring(*message)) ? std::optional<QString>(qstring(*message))
                                                         : std::nullopt;
    const std::string where = stringOr(event, "where", "");
    if (where == "load" || where == "startup") {
        _engineState = EngineState::error;
        _pendingModel.reset();
    } else if (where == "record") {
        // The recording ended without a result (no microphone, or it was pulled out): the
        // panel says why in place of a result, and the next press tries again.
        _lastText.clear();
        _notice = _errorMessage.value_or(QStringLiteral("Запись прервалась"));
        _errorMessage.reset();
    }
    _checkingUpdates = false;
    _downloadProgress.reset();
}

void AppState::_removeUpdate(const Json& event) {
    const auto model = stringMember(event, "model");
    if (!model)
        return;
    const auto it = std::find(_updates.begin(), _updates.end(), qstring(*model));
    if (it != _updates.end())
        _updates.erase(it);
}

// --- settings -----------------------------------------------------------------------------

void AppState::setConfig(const std::string& key, Json value) {
    _config[key] = value;
    _engine.patchConfig(Json{{key, std::move(value)}});
    _notify();
}

void AppState::setScheme(const AppScheme& scheme) {
    AppScheme::current().set(scheme);
    setConfig(std::string(keys::scheme), std::string(scheme.name()));
}

void AppState::setLightTheme(bool light) {
    AppMode::isLight().set(light);
    setConfig(std::string(keys::theme), light ? "light" : "dark");
}

void AppState::switchModel(const QString& id) {
    _pendingModel = id;
    setConfig(std::string(keys::model), id.toStdString());
}

void AppState::checkUpdates() {
    _checkingUpdates = true;
    _notify();
    _engine.checkUpdates();
}

void AppState::clearHistory() { _engine.send("history_clear"); }

void AppState::copyText(const QString& text, const QString& key) {
    if (blank(text))
        return;
    _services.text.clipboardSet(text);
    _copiedKey = key;
    _copiedTimer.start(kCopiedMarkMs);
    _notify();
}

void AppState::copyLast() { copyText(_lastText, QStringLiteral("last")); }

// --- dictation ----------------------------------------------------------------------------

void AppState::_rememberTarget() {
    // With no window in the foreground there is nowhere to deliver: an earlier dictation's
    // window is not where the user is now. One of our own windows keeps the target it had
    // (a new dictation from the review panel goes where the last one went).
    const WindowHandle foreground = _services.text.foregroundWindow();
    if (foreground == 0)
        _targetWindow = 0;
    else if (!_services.text.isOwnWindow(foreground))
        _targetWindow = foreground;
}

QCoro::Task<> AppState::onHotkey() {
    if (_delivering) {
        _pressWaiting = true;
        co_return;
    }
    if (_engineState == EngineState::recording) {
        finishRecording();
        co_return;
    }
    if (_panelVisible && _panelMode == PanelMode::settings) {
        _hidePanel();
        co_return;
    }
    if (_engineState == EngineState::transcribing)
        co_return;
    _rememberTarget();
    _lastText.clear();
    _notice.reset();
    _level = 0;
    _seconds = 0;
    // A new dictation: a cancel the engine honoured left no result to drop, and any result of
    // the one before came ahead of the idle that allowed this one.
    _stopSent = false;
    _dropNextResult = false;
    _showPanel(PanelMode::dictation, true);
    if (_engineState == EngineState::idle)
        _engine.recordStart();
    else
        _startWhenReady = true;
}

void AppState::finishRecording() {
    if (_engineState == EngineState::recording) {
        _engine.recordStop();
        _stopSent = true;
    }
}

QCoro::Task<> AppState::cancel() {
    if (_delivering)
        co_return;
    // Once the stop is sent the engine recognises what it heard whatever follows, even before it
    // says so: its result is not delivered (it is kept in the history only).
    if (_engineState == EngineState::transcribing ||
        (_engineState == EngineState::recording && _stopSent))
        _dropNextResult = true;
    if (_engineState != EngineState::transcribing)
        _engine.recordCancel();
    _startWhenReady = false;
    _hidePanel();
}

void AppState::shutDown() {
    _closing = true;
    _startWhenReady = false;
    _showLastPending = false;
    _pressWaiting = false;
}

QCoro::Task<> AppState::_onResult(Json event) {
    if (std::exchange(_dropNextResult, false) || _closing) {
        _notify();
        co_return;
    }
    _lastText = qstring(stringOr(event, "text", ""));
    double realtime = 0;
    takeNumber(event, "realtime", realtime);
    _realtime = realtime;
    const std::string reason = stringOr(event, "reason", "");
    if (reason == "silence")
        _notice = kNoticeSilence;
    else if (reason == "too_short")
        _notice = kNoticeTooShort;
    else if (blank(_lastText))
        _notice = kNoticeNothing;
    else
        _notice.reset();

    const QPointer<AppState> self(this);
    if (!blank(_lastText)) {
        if (!autoInsert()) {
            _showPanel(PanelMode::review, true);
            co_return;
        }
        const Delivery delivered = co_await _deliver(_lastText, config::restoreClipboard(_config));
        if (!self)
            co_return;
        if (delivered == Delivery::kept)
            _notice = kNoticeKeptInHistory;
        else if (delivered != Delivery::done)
            _notice = delivered == Delivery::noTarget   ? kNoticeNoTarget
                      : delivered == Delivery::noFocus  ? kNoticeFocusLost
                      : delivered == Delivery::elevated ? kNoticeElevated
                                                        : kNoticeNotInserted;
        // After a delivery the text stays readable, without taking the focus from the window
        // that just received it; a failed delivery always shows it, with the focus.
        const bool failed = delivered != Delivery::done;
        if (keepWindowOpen() || failed)
            _showPanel(PanelMode::review, failed);
        co_await _afterDelivery();
        if (!self)
            co_return;
    }
    _notify();
}

QCoro::Task<> AppState::insertLast() { return insertText(_lastText); }

QCoro::Task<> AppState::insertText(QString text) {
    if (blank(text) || _delivering)
        co_return;
    // By hand the earlier clipboard always comes back, whatever the setting says; without the
    // focus the text is left on the clipboard, silently.
    const QPointer<AppState> self(this);
    co_await _deliver(std::move(text), true);
    if (self)
        co_await _afterDelivery();
}

QCoro::Task<AppState::Delivery> AppState::_deliver(QString text, bool restoreClipboard) {
    const QPointer<AppState> self(this);
    _delivering = true;
    _hidePanel();
    Delivery result = Delivery::done;
    if (_targetWindow == 0) {
        result = Delivery::noTarget;
    } else if (_services.text.runsElevated(_targetWindow)) {
        // The system would drop every key without a word.
        result = Delivery::elevated;
    } else if (!co_await _services.text.restoreFocus(_targetWindow)) {
        result = Delivery::noFocus;
    } else {
        const bool inserted = typeMode() ? co_await _services.text.type(text)
                                         : co_await _services.text.paste(text, restoreClipboard);
        if (!inserted)
            result = Delivery::failed;
    }
    if (!self)
        co_return Delivery::failed;
    // Whatever went wrong, the text is not lost: it waits on the clipboard, or failing that in
    // the history. (GCC 12 evaluates a co_await inside && even when the left side is false.)
    if (result != Delivery::done) {
        const bool onClipboard = co_await _services.text.clipboardSet(text);
        if (!self)
            co_return Delivery::failed;
        if (!onClipboard)
            result = Delivery::kept;
    }
    _delivering = false;
    co_return result;
}

QCoro::Task<> AppState::_afterDelivery() {
    if (std::exchange(_pressWaiting, false))
        co_await onHotkey();
}

QCoro::Task<> AppState::showLast() {
    if (_delivering || _engineState == EngineState::recording ||
        _engineState == EngineState::transcribing)
        co_return;
    _rememberTarget();
    if (blank(_lastText)) {
        const Json& first = _history.empty() ? Json() : _history.front();
        const auto text = stringMember(first, "text");
        if (!text || blank(qstring(*text))) {
            _showLastPending = true;
            _engine.requestHistory(kHistoryLimit);
            co_return;
        }
        _takeFromHistory(qstring(*text));
    }
    _showPanel(PanelMode::review, true);
}

void AppState::_takeFromHistory(const QString& text) {
    _lastText = text;
    _notice.reset();
    _realtime = 0;
}

void AppState::_onHistoryForShowLast() {
    if (!_showLastPending)
        return;
    _showLastPending = false;
    // The user has moved on meanwhile: a review panel now would replace what they opened.
    if (_delivering || (_panelVisible && _panelMode == PanelMode::settings))
        return;
    const auto text = _history.empty() ? std::nullopt : stringMember(_history.front(), "text");
    if (text && !blank(qstring(*text))) {
        _takeFromHistory(qstring(*text));
    } else {
        _lastText.clear();
        _realtime = 0;
        _notice = kNoticeHistoryEmpty;
    }
    _showPanel(PanelMode::review, true);
}

// --- the hotkey ---------------------------------------------------------------------------

void AppState::setCapturingHotkey(bool capturing) {
    if (std::exchange(_capturingHotkey, capturing) == capturing)
        return;
    if (capturing)
        _hotkeyProblem.reset();
    _notify();
}

void AppState::requestHotkey(const QString& combination) {
    _capturingHotkey = false;
    emit hotkeyRequested(combination);
    _notify();
}

void AppState::setHotkeyStatus(QString hotkey, std::optional<QString> problem) {
    if (_hotkey == hotkey && _hotkeyProblem == problem)
        return;
    _hotkey = std::move(hotkey);
    _hotkeyProblem = std::move(problem);
    _notify();
}

// --- the window ---------------------------------------------------------------------------

void AppState::_showPanel(PanelMode mode, bool activate) {
    // Leaving: the window is gone for good, whatever still arrives.
    if (_closing)
        return;
    _panelMode = mode;
    if (mode != PanelMode::settings)
        _capturingHotkey = false;
    const QSizeF size = sizeFor(mode);
    WindowService& window = _services.window;
    window.setSize(size);
    const std::optional<QPointF> saved =
        mode == PanelMode::dictation ? _savedPosition() : std::nullopt;
    window.setPosition(saved ? *saved
                             : _placeByAlignment(0, mode == PanelMode::dictation ? -0.45 : 0));
    window.show(activate);
    if (activate)
        window.focus();
    _panelVisible = true;
    _notify();
    UiLog::line(QStringLiteral("панель показана: %1, %2, фокус=%3")
                    .arg(toString(mode), sizeText(size),
                         activate ? QStringLiteral("да") : QStringLiteral("нет")));
}

void AppState::_hidePanel() {
    _capturingHotkey = false;
    if (!_panelVisible)
        return;
    _services.window.hide();
    _panelVisible = false;
    _notify();
    UiLog::line(QStringLiteral("панель скрыта"));
}

std::optional<QPointF> AppState::_savedPosition() const {
    if (const auto position = config::panelPosition(_config))
        return QPointF(position->x, position->y);
    return std::nullopt;
}

QPointF AppState::_placeByAlignment(double ax, double ay) const {
    const DisplayService& displays = _services.displays;
    const QPointF cursor = displays.cursor();
    const QSizeF window = _services.window.size();
    const std::vector<DisplayInfo> all = displays.displays();
    DisplayInfo display = displays.primary();
    for (const DisplayInfo& candidate : all) {
        const QRectF rect(candidate.visibleOrigin.value_or(QPointF()), candidate.size);
        if (rect.contains(cursor)) {
            display = candidate;
            break;
        }
    }
    const QSizeF area = display.visibleSize.value_or(display.size);
    const QPointF origin = display.visibleOrigin.value_or(QPointF());
    return {origin.x() + (area.width() - window.width()) / 2 * (1 + ax),
            origin.y() + (area.height() - window.height()) / 2 * (1 + ay)};
}

QCoro::Task<> AppState::rememberPanelPosition() {
    if (!_panelVisible || _panelMode != PanelMode::dictation)
        co_return;
    const QSizeF size = _services.window.size();
    if (std::abs(size.width() - kDictationSize.width()) > kSizeTolerance ||
        std::abs(size.height() - kDictationSize.height()) > kSizeTolerance) {
        UiLog::line(QStringLiteral("позицию не сохраняю: размер окна %1, ждали 608×244")
                        .arg(sizeText(size)));
        co_return;
    }
    const QPointF position = _services.window.position();
    const std::optional<QPointF> saved = _savedPosition();
    // Exact comparison: QPointF's own is fuzzy, and a position moved by a hair is a new one.
    if (saved && saved->x() == position.x() && saved->y() == position.y())
        co_return;
    const std::string x(keys::panelX);
    const std::string y(keys::panelY);
    _config[x] = position.x();
    _config[y] = position.y();
    _engine.patchConfig(Json{{x, position.x()}, {y, position.y()}});
}

void AppState::resetPanelPosition() {
    const std::string x(keys::panelX);
    const std::string y(keys::panelY);
    _config.erase(x);
    _config.erase(y);
    _engine.patchConfig(Json{{x, nullptr}, {y, nullptr}});
    _notify();
}

QCoro::Task<> AppState::openSettings(int section) {
    if (_delivering)
        co_return;
    if (_engineState == EngineState::recording)
        _engine.recordCancel();
    // The history's "insert" goes to the window the user was in when opening the settings.
    if (!(_panelVisible && _panelMode == PanelMode::settings))
        _rememberTarget();
    _settingsSection = section;
    _capturingHotkey = false;
    _showPanel(PanelMode::settings, true);
    _engine.requestModels();
    _engine.requestDevices();
    _engine.requestHistory(kHistoryLimit);
}

QCoro::Task<> AppState::closeSettings() {
    _hidePanel();
    co_return;
}

} // namespace voxate
