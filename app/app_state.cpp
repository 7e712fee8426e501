/*
 * Turns the engine's JSON events into the fields the screens read, and the screens' operations
 * into requests to the engine. `init` subscribes and starts the engine; from then on `_onEvent`
 * sorts events by kind, updates the fields and emits `changed`. What concerns a dictation goes on
 * to `_flow`, which reads this state and shows or hides the panel through the owner interface.
 * Settings go the other way: `_config` changes first, then a patch is sent, and a later config
 * event replaces the local copy. Handlers ignore members of the wrong type, so an odd event leaves
 * the earlier values standing.
 */
#include "app_state.h"

#include "theme/schemes.h"
#include "ui_log.h"

#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <utility>

namespace voxate {

namespace {

bool blank(const QString& text) { return text.trimmed().isEmpty(); }

QString qstring(const std::string& text) { return QString::fromStdString(text); }

// Gives nothing for a non-string or an unknown name, and `_applyState` then keeps the state it
// had. `starting` has no name here: it is the initial value and the answer to a "started" event.
std::optional<EngineState> engineStateNamed(const Json& value) {
    if (!value.is_string())
        return std::nullopt;
    // A reference into `value`, not a copy; the type check above must come first, because
    // `get_ref` throws on any other type.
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

// A list member: absent means empty; a member that is no list is ignored, leaving `list` as it
// was, like every member of the wrong type.
void takeObjects(const Json& event, std::string_view key, std::vector<Json>& list) {
    // An explicit null counts as an absent member, so it empties the list too.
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

} // namespace

// `_flow` receives `*this` while the fields declared after it, such as `_config` and `_history`,
// are not built yet: its constructor may keep the owner but must not read through it.
AppState::AppState(EngineClient& engine, Services services, QObject* parent)
    : QObject(parent)
    , _engine(engine)
    , _services(services)
    , _placement(services.window, services.displays)
    , _flow(*this, engine, services.text) {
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
    // The state may be destroyed while the engine starts. After the await `self` has to be tested
    // before `_engine`, which is itself reached through `this`.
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
    // An event without a kind gives an empty string, matches no branch and changes no field.
    const std::string kind = stringOr(event, "event", "");
    if (kind == "started") {
        _engineState = EngineState::starting;
    } else if (kind == "hello" || kind == "config") {
        _applyConfig(event);
    } else if (kind == "state") {
        _applyState(event);
    } else if (kind == "level") {
        // Both readings are taken from each event: one with a level of 0.4 and no seconds sets
        // `_seconds` to 0 instead of keeping the last time.
        takeNumber(event, "level", _level);
        takeNumber(event, "seconds", _seconds);
    } else if (kind == "result") {
        _flow.onResult(event);
    } else if (kind == "models") {
        takeObjects(event, "models", _models);
        if (const auto active = stringMember(event, "active"))
            _activeModel = qstring(*active);
    } else if (kind == "updates") {
        takeObjects(event, "models", _models);
        const Json& updates = member(event, "updates");
        // A list of the wrong type leaves the known updates as they were; an absent one empties
        // them.
        if (updates.is_null() || updates.is_array()) {
            _updates.clear();
            for (const std::string& id : stringList(event, "updates"))
                _updates.push_back(qstring(id));
        }
        // Set even when the list could not be read: the check is over either way, and the screens
        // must stop waiting.
        _updatesChecked = true;
        _checkingUpdates = false;
    } else if (kind == "progress") {
        _downloadProgress = DownloadProgress::from(event);
        // Progress on the model that failed means it is being fetched again, so the old failure no
        // longer holds. Progress on another model leaves it standing.
        if (_failedDownload && _failedDownload->model == _downloadProgress->model)
            _failedDownload.reset();
        _learnModel(_downloadProgress->model);
    } else if (kind == "downloaded" || kind == "deleted") {
        _downloadProgress.reset();
        _failedDownload.reset();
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
            // Without a total, the number of entries received stands in: 20 entries and no total
            // give 20.
            _historyTotal = integerOr(event, "total", static_cast<std::int64_t>(_history.size()));
            _flow.onHistoryForShowLast();
        } else {
            // An answer that can't be read ends the wait for it.
            _flow.stopWaitingForHistory();
        }
    } else if (kind == "error") {
        _applyError(event);
    } else if (kind == "engine_exit") {
        // Nothing the engine was doing will finish now.
        _checkingUpdates = false;
        // `_failedDownload` is left alone here, so the reason for a missing default outlives the
        // engine.
        _downloadProgress.reset();
        _pendingModel.reset();
        // Called before the state becomes `error`, so during this call `engineState()` still
        // returns what the engine was doing when it ended.
        _flow.onEngineExit();
        _engineState = EngineState::error;
        _errorMessage =
            QStringLiteral("Движок завершился (код %1). Подробности — в журнале настроек.")
                .arg(integerOr(event, "code", 0));
    }
    // Reached after every kind of event, unknown ones included, so the branches above need not
    // notify themselves.
    _notify();
}

void AppState::_applyConfig(const Json& event) {
    const Json& config = member(event, "config");
    if (!config.is_object())
        return;
    // Replaces the local copy whole: a key missing from the event falls back to its default,
    // whatever it held before.
    _config = config;
    const std::string scheme = config::schemeName(_config);
    // The scheme and the mode have notifiers of their own, which the root view listens to for
    // restyling the window; `changed` alone would not repaint it in new colours.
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
    // Tests the stored state, not the event's: an event that only names a model while the engine
    // is idle also runs the steps below.
    if (_engineState != EngineState::idle)
        return;
    // Relies on `_activeModel` having been taken from this same event above. With "b" pending, an
    // idle state naming "a" leaves the switch pending; one naming "b" completes it.
    if (_pendingModel && *_pendingModel == _activeModel) {
        // The switch is complete: the catalogue shows the new model as active.
        _pendingModel.reset();
        _downloadProgress.reset();
        _engine.requestModels();
    }
    _errorMessage.reset();
    _level = 0;
    _flow.onEngineIdle();
}

void AppState::_applyError(const Json& event) {
    // A blank message says nothing: the screens then name the error as unknown.
    const auto message = stringMember(event, "message");
    _errorMessage = message && !blank(qstring(*message)) ? std::optional<QString>(qstring(*message))
                                                         : std::nullopt;
    const std::string where = stringOr(event, "where", "");
    // Only these two put the engine itself in the error state; after other errors `_engineState`
    // stays as it was.
    if (where == "load" || where == "startup") {
        _engineState = EngineState::error;
        _pendingModel.reset();
    } else if (const std::string model = stringOr(event, "model", "");
               where == "download" && !model.empty()) {
        // Keeps its own copy of the message, because `_errorMessage` is cleared by the next idle
        // state. A download error that names no model does not come here and leaves just the
        // message.
        _failedDownload =
            FailedDownload{model, _errorMessage.value_or(QStringLiteral("Модель не скачалась"))};
        _learnModel(model);
    } else if (where == "record") {
        // The recording ended without a result (no microphone, or it was pulled out): the
        // panel says why in place of a result, and the next press tries again.
        _flow.onRecordingFailed(_errorMessage.value_or(QStringLiteral("Запись прервалась")));
        // The flow has been given the text by now; left here, it would also show as a general
        // error.
        _errorMessage.reset();
    }
    // Runs for every error, whatever its `where`. If a download is still going, its next progress
    // event fills `_downloadProgress` again.
    _checkingUpdates = false;
    _downloadProgress.reset();
}

// Worked out from the catalogue at each call, so it ends by itself. With "big" as the default, not
// installed, and "small" active, it returns "big"; once "big" is installed or active, or the
// config names a model, it returns nothing.
std::optional<ModelEntry> AppState::awaitedDefault() const {
    if (member(_config, "model").is_string())
        return std::nullopt; // the user's choice stands
    for (const Json& entry : _models) {
        ModelEntry model = ModelEntry::from(entry);
        if (model.isDefault && !model.installed && qstring(model.id) != _activeModel)
            return model;
    }
    return std::nullopt;
}

QString AppState::activeTitle() const {
    for (const Json& entry : _models) {
        const ModelEntry model = ModelEntry::from(entry);
        if (qstring(model.id) == _activeModel)
            return qstring(model.title);
    }
    return _activeModel;
}

// A failure counts only for the model still awaited: if "b" failed while "a" is the awaited
// default, nothing is returned.
std::optional<QString> AppState::defaultFailure() const {
    if (!_failedDownload)
        return std::nullopt;
    const auto awaited = awaitedDefault();
    if (!awaited || _failedDownload->model != awaited->id)
        return std::nullopt;
    return _failedDownload->message;
}

void AppState::_learnModel(const std::string& id) {
    // A switch the user asked for brings a fresh catalogue when it completes.
    if (id.empty() || id == _catalogueAskedFor || _pendingModel == qstring(id))
        return;
    const bool listed = std::any_of(_models.begin(), _models.end(), [&](const Json& entry) {
        return stringOr(entry, "id", "") == id;
    });
    if (listed)
        return;
    // Noted before the answer comes: a download sends many progress events, and the ones after the
    // first stop at the check above instead of asking again.
    _catalogueAskedFor = id;
    _engine.requestModels();
}

void AppState::retryDefault() {
    const auto awaited = awaitedDefault();
    if (!awaited)
        return;
    // Dropped before `_notify`, so the screens stop showing the failure at once, without waiting
    // for the first progress event.
    _failedDownload.reset();
    _engine.download(qstring(awaited->id));
    _notify();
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
    // Copies the value, since the next line moves it into the patch; the two lines cannot change
    // places.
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
    // Set before the request, so the `changed` from `setConfig` already shows the switch. It stays
    // until an idle state names this model, loading fails or the engine exits.
    _pendingModel = id;
    setConfig(std::string(keys::model), id.toStdString());
}

void AppState::checkUpdates() {
    // Cleared by the "updates" event, by any error or by the engine's exit.
    _checkingUpdates = true;
    _notify();
    _engine.checkUpdates();
}

// `_history` is not touched here: the screens keep the old list until a "history" event replaces
// it.
void AppState::clearHistory() { _engine.send("history_clear"); }

void AppState::copyText(const QString& text, const QString& key) {
    if (blank(text))
        return;
    _services.text.clipboardSet(text);
    _copiedKey = key;
    // Starting a running timer begins the wait anew: copies at 0 and 1000 ms keep the mark until
    // 2400 ms. One key is marked at a time, so a second copy moves the mark.
    _copiedTimer.start(kCopiedMarkMs);
    _notify();
}

void AppState::copyLast() { copyText(_flow.lastText(), QStringLiteral("last")); }

// --- the hotkey ---------------------------------------------------------------------------

void AppState::setCapturingHotkey(bool capturing) {
    // Stores the new value and compares the old one in a single step; a repeated call emits
    // nothing.
    if (std::exchange(_capturingHotkey, capturing) == capturing)
        return;
    if (capturing)
        _hotkeyProblem.reset();
    _notify();
}

void AppState::requestHotkey(const QString& combination) {
    // Ended before the signal goes out: a directly connected slot may answer through
    // `setHotkeyStatus` during the emit, and the screens should then no longer be waiting for
    // keys.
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
    if (_flow.closing())
        return;
    _panelMode = mode;
    // Keys are captured for the settings alone; a panel of another mode must not leave that wait
    // behind.
    if (mode != PanelMode::settings)
        _capturingHotkey = false;
    _placement.show(mode, activate, _config);
    _panelVisible = true;
    _notify();
    UiLog::line(PanelPlacement::shownLine(mode, activate));
}

void AppState::_hidePanel() {
    // Comes before the visibility check, so the wait for keys ends even when the panel is already
    // hidden.
    _capturingHotkey = false;
    if (!_panelVisible)
        return;
    _placement.hide();
    _panelVisible = false;
    _notify();
    UiLog::line(QStringLiteral("панель скрыта"));
}

QCoro::Task<> AppState::rememberPanelPosition() {
    // Only the dictation panel has a remembered place; dragging the settings or the review does
    // not change it.
    if (!_panelVisible || _panelMode != PanelMode::dictation)
        co_return;
    const std::optional<QPointF> position = _placement.draggedTo(_config);
    if (!position)
        co_return;
    const std::string x(keys::panelX);
    const std::string y(keys::panelY);
    _config[x] = position->x();
    _config[y] = position->y();
    // Both coordinates go in one patch, so the engine does not store a new x beside an old y.
    _engine.patchConfig(Json{{x, position->x()}, {y, position->y()}});
}

void AppState::resetPanelPosition() {
    const std::string x(keys::panelX);
    const std::string y(keys::panelY);
    _config.erase(x);
    _config.erase(y);
    // The patch names both keys with null, since leaving them out would tell the engine nothing.
    // The window itself is not moved here; the next `_placement.show` gets the config without
    // them.
    _engine.patchConfig(Json{{x, nullptr}, {y, nullptr}});
    _notify();
}

QCoro::Task<> AppState::openSettings(int section) {
    // The settings take the focus, which would pull it from the window a text is being delivered
    // to, so the request is dropped.
    if (_flow.delivering())
        co_return;
    if (_engineState == EngineState::recording)
        _engine.recordCancel();
    // The history's "insert" goes to the window the user was in when opening the settings.
    if (!panelShows(PanelMode::settings))
        _flow.rememberTarget();
    // Has to precede `_showPanel`, which emits `changed`: the screens would otherwise open on the
    // section shown last.
    _settingsSection = section;
    _capturingHotkey = false;
    _showPanel(PanelMode::settings, true);
    // The panel opens at once with the lists at hand; the answers arrive later as events and
    // refresh them.
    _engine.requestModels();
    _engine.requestDevices();
    _engine.requestHistory(kHistoryLimit);
}

QCoro::Task<> AppState::closeSettings() {
    _hidePanel();
    co_return;
}

} // namespace voxate
