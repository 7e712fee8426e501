#include "protocol/engine.h"

#include "recognisers/text_processing.h"
#include "system/log.h"
#include "system/platform.h"

#include <cmath>
#include <thread>

namespace voxate::engine {

namespace {

constexpr const char* kComputeDevice = "cpu";
constexpr double kMinAudioSeconds = 0.5;
constexpr int kHistoryDefaultLimit = 200;
constexpr int kHistoryMaxLimit = 10'000;
// What a delete waits for the model's download to notice that it is cancelled.
constexpr auto kLongestDownloadStop = std::chrono::seconds(5);
constexpr const char* kNoModel =
    "Нет ни одной модели распознавания: установите pocketsphinx с английской моделью"
    " (в Debian: libpocketsphinx3 и pocketsphinx-en-us)";
constexpr const char* kNothingInstalled =
    "Ни одна модель распознавания не установлена: скачайте модель в настройках";

double rounded(double value, int digits) {
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::string& commandName(const Json& command) {
    return command["cmd"].get_ref<const std::string&>();
}

template <typename Check>
const Json& requiredMember(const Json& command, const char* name, Check isKind, const char* kind) {
    static const Json null;
    const auto found = command.find(name);
    const Json& value = found == command.end() ? null : *found;
    if (!isKind(value))
        throw BadCommand(commandName(command) + ": '" + name + "' must be " + kind);
    return value;
}

// Anything but a number means the app's usual 200.
int historyLimit(const Json& command) {
    const auto found = command.find("limit");
    if (found == command.end() || !found->is_number())
        return kHistoryDefaultLimit;
    const double value = found->get<double>();
    if (!std::isfinite(value))
        return kHistoryDefaultLimit;
    if (found->is_number_integer() && !found->is_number_unsigned()) {
        const auto whole = found->get<std::int64_t>();
        return static_cast<int>(std::clamp<std::int64_t>(whole, 0, kHistoryMaxLimit));
    }
    return static_cast<int>(std::clamp(std::trunc(value), 0.0, double(kHistoryMaxLimit)));
}

std::string shown(const Json& value) {
    return value.is_string() ? value.get<std::string>()
                             : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Where a failure of a command's handler is reported, so the app ends what it waits for.
std::string failureWhere(const std::string& command) {
    if (command.starts_with("record_") || command == "devices")
        return "record";
    if (command == "download" || command == "models" || command == "check_updates")
        return "download";
    if (command == "delete")
        return "delete";
    return "config";
}

} // namespace

// One recording as it happens: levels for the app, audio for the recogniser.
class Take : public AudioSink, public std::enable_shared_from_this<Take> {
public:
    Take(std::unique_ptr<Utterance> utterance, EventWriter& writer,
         std::function<void(Take*, const std::string&)> onFailure)
        : _utterance(std::move(utterance))
        , _writer(writer)
        , _onFailure(std::move(onFailure)) {}

    double seconds() const { return static_cast<double>(_samples.load()) / kSampleRate; }

    void audio(Block block) override {
        _samples += block.size();
        const double level = blockLevel(block);
        _utterance->feed(std::move(block));
        _writer.emit("level",
                     Json{{"level", rounded(level, 3)}, {"seconds", rounded(seconds(), 2)}});
    }

    void failed(const std::string& message) override { _onFailure(this, message); }

    std::string finish() { return _utterance->finish(); }
    double busySeconds() const { return _utterance->busySeconds(); }
    void discard() { _utterance->discard(); }
    // From the reader of commands while the recogniser works on the take: it stops soon, and
    // its result says why it is empty.
    void abort(const char* reason) {
        _abortReason = reason;
        _utterance->abort();
    }
    const char* abortReason() const { return _abortReason.load(); }

private:
    std::unique_ptr<Utterance> _utterance;
    EventWriter& _writer;
    std::function<void(Take*, const std::string&)> _onFailure;
    std::atomic<std::size_t> _samples{0};
    std::atomic<const char*> _abortReason{nullptr};
};

namespace {

// The language chosen for models that hear more than one; "ru" unless the user chose another.
UtteranceSettings utteranceSettings(const ConfigStore& config) {
    UtteranceSettings settings;
    const Json language = config.get("whisper_language");
    if (language == Json("en") || language == Json("auto"))
        settings.language = language.get<std::string>();
    return settings;
}

} // namespace

Engine::Engine(EventWriter& writer, ConfigStore& config, EngineParts parts)
    : _writer(writer)
    , _config(config)
    , _demo(parts.demo)
    , _speed(parts.speed)
    , _http(std::move(parts.http))
    , _recorder(std::move(parts.recorder))
    , _store(parts.home / "models")
    , _cache(parts.home / "cache")
    , _downloads(_store, writer, *_http)
    , _history(parts.home / "history.sqlite3")
    , _catalogueCache(parts.home / "catalogue.json")
    , _catalogueReady(_catalogueRead.get_future().share()) {
    // No network here: an address is read in the background (begin).
    _catalogue = startingCatalogue(_demo, *_http, _catalogueCache);
    if (_catalogue) {
        _catalogueRead.set_value();
        const ModelInfo* model = configuredModel(*_catalogue);
        _model = model ? model->id : "";
    } else {
        _catalogue = fallbackCatalogue(_demo);
    }
    _handlers = {
        {"record_start", &Engine::recordStart},   {"record_stop", &Engine::recordStop},
        {"record_cancel", &Engine::recordCancel}, {"config", &Engine::patchConfig},
        {"models", &Engine::sendModels},          {"devices", &Engine::sendDevices},
        {"history", &Engine::sendHistory},        {"history_clear", &Engine::clearHistory},
        {"download", &Engine::download},          {"delete", &Engine::remove},
        {"check_updates", &Engine::checkUpdates},
    };
}

Engine::~Engine() = default;

void Engine::begin() {
    if (isHttpAddress(catalogueSource()))
        _checks.start([this] { refreshCatalogue(); });
    _jobs.submit([this] {
        // Without a kept copy of the catalogue at hand, its first reading says what there is
        // to load, unless what is at hand already has the model asked for.
        const Json configured = _config.get("model");
        auto catalogue = this->catalogue();
        const ModelInfo* model = configuredModel(*catalogue);
        if (model == nullptr || (configured.is_string() && Json(model->id) != configured)) {
            _catalogueReady.wait();
            catalogue = this->catalogue();
            model = configuredModel(*catalogue);
        }
        if (model == nullptr) {
            {
                const std::lock_guard guard(_lock);
                _state = "error";
            }
            _writer.error("load", catalogue->empty() ? kNoModel : kNothingInstalled);
            return;
        }
        if (!configured.is_null() && configured != Json(model->id))
            logWarning("configured model " + shown(configured) + " is not available; loading " +
                       model->id);
        switchTo(*model, catalogue, false);
        // A first start: a model at hand serves at once while the default one arrives.
        if (const ModelInfo* awaited = awaitedDefault(*catalogue); awaited && awaited != model)
            fetchDefault(*awaited, model->id);
    });
}

void Engine::handle(const Json& command) {
    const std::string& name = commandName(command);
    const auto handler = _handlers.find(name);
    if (handler == _handlers.end())
        throw BadCommand("unknown command '" + name + "'");
    try {
        (this->*handler->second)(command);
    } catch (const BadCommand&) {
        throw;
    } catch (const std::exception& error) {
        // The app must not be left waiting for an answer that never comes.
        logError("command " + name + " failed: " + error.what());
        if (name.starts_with("record_")) {
            dropRecording();
            const std::lock_guard guard(_lock);
            if (_state == "recording")
                setState("idle");
        }
        _writer.error(failureWhere(name), std::string("Внутренняя ошибка движка: ") + error.what());
    }
}

void Engine::shutdown() {
    // Nothing here waits: the process ends next, and that closes the device too, whatever state
    // its sound server is in. A decode under way is told to stop.
    abortTranscription("cancelled");
    _writer.close();
    _downloads.cancel();
}

// Recording

void Engine::recordStart(const Json&) {
    const std::lock_guard guard(_lock);
    if (_state != "idle" || _recogniser == nullptr) {
        logInfo("record_start ignored while " + _state);
        return;
    }
    std::shared_ptr<Take> take;
    try {
        take = std::make_shared<Take>(
            _recogniser->begin(utteranceSettings(_config)), _writer,
            [this](Take* failed, const std::string& message) {
                // Handled on the job thread: the capture side reports while holding its own
                // lock, which must never wait for the engine's (a recording starts under it).
                _jobs.submit([this, failed = failed->weak_from_this(), message] {
                    if (const auto take = failed.lock())
                        captureFailed(take.get(), message);
                });
            });
    } catch (const RecogniserError& error) {
        _writer.error("record", std::string("Распознавание не запустилось: ") + error.what());
        return;
    }
    _take = take;
    setState("recording");
    const Json device = _config.get("input_device");
    std::optional<std::int64_t> index;
    if (device.is_number_integer())
        index = device.get<std::int64_t>();
    try {
        const std::lock_guard recorder(_recorderLock);
        _recorder->start(index, *take);
        _failedTake.reset();
    } catch (const CaptureError& error) {
        // The error first, then the state, as when the device fails later.
        _take.reset();
        take->discard();
        _writer.error("record", error.what());
        setState("idle");
    }
}

void Engine::recordStop(const Json&) {
    std::shared_ptr<Take> take;
    {
        const std::lock_guard guard(_lock);
        take = std::exchange(_take, nullptr);
        if (!take) {
            logInfo("record_stop ignored while " + _state);
            return;
        }
        _transcribing = take;
    }
    // What was spoken up to now is still on its way from the device: the last word too.
    {
        const std::lock_guard recorder(_recorderLock);
        _recorder->stop();
    }
    {
        const std::lock_guard guard(_lock);
        setState("transcribing");
    }
    _jobs.submit([this, take] { transcribe(take); });
}

void Engine::recordCancel(const Json&) {
    if (dropRecording()) {
        const std::lock_guard guard(_lock);
        setState("idle");
    } else if (!abortTranscription("cancelled")) {
        logInfo("record_cancel ignored while " + _state);
    }
}

bool Engine::abortTranscription(const char* reason) {
    const std::lock_guard guard(_lock);
    if (!_transcribing)
        return false;
    logInfo(std::string("transcription stopped: ") + reason);
    _transcribing->abort(reason);
    return true;
}

bool Engine::dropRecording() {
    std::shared_ptr<Take> take;
    {
        const std::lock_guard guard(_lock);
        take = std::exchange(_take, nullptr);
    }
    if (!take)
        return false;
    {
        const std::lock_guard recorder(_recorderLock);
        _recorder->cancel();
    }
    take->discard();
    return true;
}

void Engine::captureFailed(Take* take, const std::string& message) {
    // The device went away or never answered. The utterance is closed before the app hears
    // "idle", so that it is gone before the next recording can begin.
    const std::lock_guard guard(_lock);
    if (_take.get() != take)
        return;
    // Kept until the next recording has replaced the capture, whose sink it still is.
    _failedTake = std::exchange(_take, nullptr);
    _failedTake->discard();
    _writer.error("record", message);
    setState("idle");
}

void Engine::transcribe(std::shared_ptr<Take> take) {
    // The app waits for exactly one result after record_stop, so a failure still yields one.
    Json result;
    try {
        result = recognise(*take);
    } catch (const std::exception& error) {
        logError(std::string("recognition failed: ") + error.what());
        result = Json{{"text", ""}, {"raw", ""}, {"realtime", 0.0}, {"reason", "error"}};
    }
    // Stopped or not, the result comes: the app counts on one for its record_stop (and drops it
    // when the user cancelled meanwhile).
    _writer.emit("result", result);
    const std::lock_guard guard(_lock);
    _transcribing.reset();
    setState("idle");
}

Json Engine::recognise(Take& take) {
    const auto started = std::chrono::steady_clock::now();
    std::string raw;
    std::string reason;
    if (take.seconds() < kMinAudioSeconds) {
        take.discard();
        reason = "too_short";
    } else {
        raw = take.finish();
        const char* stopped = take.abortReason();
        reason = stopped != nullptr ? stopped : isBlank(raw) ? "silence" : "ok";
    }
    const std::string text = isBlank(raw) ? std::string()
                                          : postprocess(raw, _config.get("replacements"),
                                                        _config.flag("capitalize_first"),
                                                        _config.flag("trailing_space"));
    // Against all the work the recogniser did, while the user spoke too: how much faster than
    // speech it is, not how short the wait after the stop was.
    const double busy = std::max({take.busySeconds(), secondsSince(started), 0.001});
    if (!text.empty())
        remember(text, take.seconds());
    // Never round down to 0: the app reads 0 as "speed unknown".
    const double realtime = std::max(rounded(take.seconds() / busy, 2), 0.01);
    return Json{{"text", text}, {"raw", raw}, {"realtime", realtime}, {"reason", reason}};
}

void Engine::remember(const std::string& text, double audioSeconds) {
    // Stored before the result goes out, so a history request that follows it sees the text.
    try {
        _history.add(text, rounded(now(), 3), rounded(audioSeconds, 2));
    } catch (const std::exception& error) {
        logError(std::string("could not store the dictation in the history: ") + error.what());
    }
}

// Configuration and models

void Engine::patchConfig(const Json& command) {
    Json patch = requiredMember(
        command, "patch", [](const Json& value) { return value.is_object(); }, "dict");
    const auto catalogue = this->catalogue();
    std::optional<Json> unknown;
    const ModelInfo* requested = nullptr;
    if (const auto model = patch.find("model"); model != patch.end() && !model->is_null()) {
        if (!model->is_string() || catalogue->find(model->get<std::string>()) == nullptr)
            unknown = *model;
        else
            requested = catalogue->find(model->get<std::string>());
        // Stored once it has loaded: a model that fails to load must not be the one the next
        // start tries again.
        patch.erase("model");
    }
    try {
        _config.apply(patch);
    } catch (const std::exception& error) {
        _writer.error("config", std::string("Не удалось сохранить настройки: ") + error.what());
    }
    _writer.emit("config", Json{{"config", _config.snapshot()}});
    if (unknown) {
        _writer.error("load", "Модель «" + shown(*unknown) + "» не найдена в каталоге");
    } else if (requested != nullptr) {
        {
            // The user's choice wins over the default still on its way, which stays a download.
            const std::lock_guard guard(_lock);
            _arriving.clear();
            _handOverDue = false;
        }
        switchTo(*requested, catalogue, true);
    } else if (patch.contains("model")) {
        if (const ModelInfo* model = configuredModel(*catalogue))
            switchTo(*model, catalogue, false);
    }
}

void Engine::switchTo(const ModelInfo& model, const std::shared_ptr<const Catalogue>& catalogue,
                      bool remember) {
    {
        const std::lock_guard guard(_lock);
        if (model.id == _wanted && _state != "error") {
            // The model in use, or the one on its way: nothing to load again, no recording to
            // drop. An idle engine says so, which ends the app's switch.
            if (_state == "idle")
                setState("idle");
            return;
        }
        // A switch away from a model still downloading for it ends that download: the job
        // queue is free at once for the model wanted now. (The model loaded may be downloading
        // an update: that goes on.)
        if (!_wanted.empty() && _loaded != _wanted)
            _downloads.cancel(_wanted);
        _wanted = model.id;
    }
    // The switch waits for no decode: the take under way ends without its words.
    abortTranscription("stopped");
    // `catalogue` keeps the entry alive until the load is done.
    _jobs.submit([this, catalogue, entry = &model, remember] { load(*entry, remember); });
}

const ModelInfo* Engine::awaitedDefault(const Catalogue& catalogue) {
    if (!_config.get("model").is_null())
        return nullptr; // the user's choice stands
    // The demonstration stands in for a machine's microphone and recogniser, and reaches the
    // network unasked only for a catalogue it was given.
    if (_demo && catalogueSource().empty())
        return nullptr;
    for (const ModelInfo& model : catalogue.models())
        if (model.isDefault)
            return _store.isInstalled(model) ? nullptr : &model;
    return nullptr;
}

void Engine::fetchDefault(const ModelInfo& model, const std::string& standIn) {
    {
        const std::lock_guard guard(_lock);
        _arriving = model.id;
        _handOverDue = false;
    }
    logInfo("fetching " + model.id + ", the default model; " + standIn + " serves meanwhile");
    _downloads.start(model, {.installed = [this, id = model.id] { defaultArrived(id); },
                             .meanwhile = "Пока работает модель «" + standIn + "»"});
}

void Engine::defaultArrived(const std::string& id) {
    const std::lock_guard guard(_lock);
    if (_arriving != id)
        return; // the user chose another meanwhile
    _handOverDue = true;
    handOverWhenFree();
}

void Engine::handOverWhenFree() {
    if (!_handOverDue || !freeToHandOver())
        return;
    _handOverDue = false;
    _jobs.submit([this] { handOver(); });
}

bool Engine::freeToHandOver() const {
    // Never in the middle of a dictation: a recording or its decode would be lost. An engine
    // whose stand-in did not load has nothing to lose.
    const bool free = _state == "idle" || (_state == "error" && !_loaded);
    return free && !_take && !_transcribing;
}

void Engine::handOver() {
    const auto catalogue = this->catalogue();
    const ModelInfo* model = nullptr;
    {
        const std::lock_guard guard(_lock);
        if (_arriving.empty())
            return;
        if (!freeToHandOver()) {
            // A recording began before this job ran: after it, then.
            _handOverDue = true;
            return;
        }
        model = catalogue->find(_arriving);
        if (model == nullptr || !_config.get("model").is_null()) {
            _arriving.clear();
            return;
        }
        logInfo(model->id + " has arrived and takes over from " + _model);
        _arriving.clear();
        _wanted = model->id;
        // "loading" at once, under the same lock: no recording may start and then be dropped.
        _model = model->id;
        setState("loading");
    }
    load(*model, true);
}

const ModelInfo* Engine::configuredModel(const Catalogue& catalogue) {
    const Json id = _config.get("model");
    if (id.is_string())
        if (const ModelInfo* model = catalogue.find(id.get<std::string>()))
            return model;
    for (const ModelInfo& model : catalogue.models())
        if (model.isDefault && _store.isInstalled(model))
            return &model;
    if (_demo)
        if (const ModelInfo* model = catalogue.find(demoModel().id))
            return model;
    for (const ModelInfo& model : catalogue.models())
        if (_store.isInstalled(model))
            return &model;
    // Nothing installed: only the model the catalogue names as its default is fetched unasked.
    for (const ModelInfo& model : catalogue.models())
        if (model.isDefault)
            return &model;
    return nullptr;
}

void Engine::load(const ModelInfo& model, bool remember) {
    const auto wanted = [this, id = model.id] {
        const std::lock_guard guard(_lock);
        return _wanted == id;
    };
    {
        const std::lock_guard guard(_lock);
        if (_wanted != model.id)
            return; // a later switch took its place
        if (_loaded == model.id && _recogniser != nullptr) {
            // Back to the model in use before the switch to another ended: nothing to load.
            _model = model.id;
            setState("idle");
            return;
        }
    }
    {
        // A switch while recording drops the recording; at once "loading", so that no recording
        // starts in between and goes on unseen.
        const std::lock_guard guard(_lock);
        dropRecording();
        _model = model.id;
        setState("loading");
    }
    Recogniser* recogniser = nullptr;
    try {
        _downloads.ensureInstalled(model, wanted);
        recogniser = &recogniserFor(model.backend);
        recogniser->load(_store.folderOf(model));
    } catch (const std::exception& error) {
        if (!wanted()) {
            logInfo("switch to " + model.id + " given up for another");
            return; // the switch that replaced it reports
        }
        failedLoad(model, error.what());
        return;
    }
    logInfo("model " + model.id + " ready");
    if (remember) {
        try {
            _config.apply(Json{{"model", model.id}});
        } catch (const std::exception& error) {
            logError(std::string("could not store the model in the configuration: ") +
                     error.what());
        }
    }
    {
        const std::lock_guard guard(_lock);
        _loaded = model.id;
        _recogniser = recogniser;
        setState("idle");
    }
    // The model in use before, when another backend's: the first start's stand-in, once the
    // default has arrived, would otherwise stay in memory beside it. Freed outside the lock,
    // which the reader of commands and the capture wait on.
    for (const auto& [backend, other] : _recognisers)
        if (other.get() != recogniser)
            other->unload();
    returnFreedMemory();
}

void Engine::failedLoad(const ModelInfo& model, const std::string& reason) {
    // The error first, then the state: the app leaves its error state only on a state event.
    // The model loaded before, if any, still works; without one there is nothing to record with.
    _writer.error("load", "Не удалось загрузить модель «" + model.id + "»: " + reason);
    const std::lock_guard guard(_lock);
    if (_wanted != model.id)
        return; // another switch is on its way and reports
    _unloadable.insert(model.id);
    if (!_loaded) {
        // Nothing loaded yet (the start, with a model that no longer loads): another model on
        // disk is better than none. Each is tried once.
        const auto catalogue = this->catalogue();
        for (const ModelInfo& other : catalogue->models()) {
            if (_unloadable.contains(other.id) || !_store.isInstalled(other))
                continue;
            logWarning("loading " + other.id + " instead");
            _wanted = other.id;
            _jobs.submit([this, catalogue, entry = &other] { load(*entry, false); });
            return;
        }
        _state = "error";
    } else {
        _model = *_loaded;
        _wanted = *_loaded;
        setState("idle");
    }
}

Recogniser& Engine::recogniserFor(const std::string& backend) {
    auto& recogniser = _recognisers[backend];
    if (!recogniser) {
        DemoSettings demo{[this] {
                              const Json path = _config.get("demo_text_file");
                              if (path.is_string() && !path.get<std::string>().empty())
                                  return path.get<std::string>();
                              return environment("VOXATE_DEMO_TEXT_FILE").value_or("");
                          },
                          0.3 * _speed, 0.2 * _speed};
        recogniser = createRecogniser(backend, demo, _cache);
        if (!recogniser)
            throw RecogniserError("распознаватель «" + backend + "» не встроен в движок");
    }
    return *recogniser;
}

void Engine::sendModels(const Json& command) {
    const auto found = command.find("check");
    const bool check =
        found != command.end() && !found->is_null() &&
        requiredMember(
            command, "check", [](const Json& value) { return value.is_boolean(); }, "bool")
            .get<bool>();
    std::string active;
    {
        const std::lock_guard guard(_lock);
        active = _model;
    }
    _writer.emit("models", Json{{"models", _store.entries(*catalogue())}, {"active", active}});
    if (check)
        checkUpdates(command);
}

void Engine::download(const Json& command) {
    const auto catalogue = this->catalogue();
    const ModelInfo* model = catalogueModel(*catalogue, command, "download");
    if (model == nullptr)
        return;
    // The default that did not arrive at the first start, asked for again: it takes over when
    // it is here, as it would have then.
    std::string serving;
    {
        const std::lock_guard guard(_lock);
        serving = _model;
    }
    if (model == awaitedDefault(*catalogue) && serving != model->id && !serving.empty())
        fetchDefault(*model, serving);
    else
        _downloads.start(*model);
}

void Engine::remove(const Json& command) {
    const auto catalogue = this->catalogue();
    const ModelInfo* model = catalogueModel(*catalogue, command, "delete");
    if (model == nullptr)
        return;
    const ModelInfo* configured = configuredModel(*catalogue);
    bool inUse = false;
    const ModelInfo* fallback = nullptr;
    {
        const std::lock_guard guard(_lock);
        // A model still on its way for a switch is not in use yet: deleting it gives the switch
        // up and keeps the model loaded before.
        if (model->id == _wanted && _loaded && *_loaded != model->id)
            fallback = catalogue->find(*_loaded);
        if (fallback != nullptr) {
            _wanted = fallback->id;
            _jobs.submit([this, catalogue, fallback] { load(*fallback, false); });
        } else {
            inUse = model->id == _model || (configured != nullptr && model->id == configured->id);
        }
    }
    if (!inUse && _downloads.isRunning(model->id)) {
        // What arrived goes with the rest of the model.
        _downloads.cancel(model->id);
        _downloads.waitUntilStopped(model->id, kLongestDownloadStop);
    }
    if (inUse) {
        _writer.error("delete",
                      "Модель «" + model->id + "» сейчас используется: сначала включите другую");
    } else if (!_store.isRemovable(*model)) {
        _writer.error("delete",
                      "Модель «" + model->id + "» установлена системой: Воксата её не удаляет");
    } else if (_downloads.isRunning(model->id)) {
        _writer.error("delete", "Модель «" + model->id + "» ещё скачивается");
    } else {
        try {
            _store.remove(*model);
        } catch (const std::exception& error) {
            _writer.error("delete",
                          "Не удалось удалить модель «" + model->id + "»: " + error.what());
            return;
        }
        logInfo("deleted " + model->id);
        _writer.emit("deleted", Json{{"model", model->id}});
    }
}

const ModelInfo* Engine::catalogueModel(const Catalogue& catalogue, const Json& command,
                                        const std::string& where) {
    const std::string id =
        requiredMember(
            command, "model", [](const Json& value) { return value.is_string(); }, "str")
            .get<std::string>();
    const ModelInfo* model = catalogue.find(id);
    if (model == nullptr)
        _writer.error(where, "Модель «" + id + "» не найдена в каталоге");
    return model;
}

void Engine::checkUpdates(const Json&) {
    // One check at a time, however many are asked for: a request during a check gets one more
    // round after it, whose `updates` answers them all.
    {
        const std::lock_guard guard(_catalogueLock);
        if (_checking) {
            _checkAgain = true;
            return;
        }
        _checking = true;
    }
    _checks.start([this] {
        for (;;) {
            reportUpdates();
            const std::lock_guard guard(_catalogueLock);
            if (!std::exchange(_checkAgain, false)) {
                _checking = false;
                return;
            }
        }
    });
}

void Engine::reportUpdates() {
    // The catalogue is read again from its source: that is what says a model has a new
    // revision. A catalogue that cannot be read is reported, and the one in hand stays.
    std::shared_ptr<const Catalogue> fresh;
    try {
        fresh = readCatalogue(_demo, *_http, _catalogueCache);
    } catch (const std::exception& error) {
        logError(error.what());
        _writer.error("download", "Не удалось проверить обновления: каталог моделей недоступен");
        return;
    }
    try {
        if (!fresh->empty()) {
            const std::lock_guard guard(_catalogueLock);
            _catalogue = fresh;
        }
        const auto current = catalogue();
        _writer.emit("updates", Json{{"models", _store.entries(*current)},
                                     {"updates", _store.outdated(*current)}});
    } catch (const std::exception& error) {
        _writer.error("download", std::string("Не удалось проверить обновления: ") + error.what());
    }
}

void Engine::refreshCatalogue() {
    // At start, for a catalogue at an address: the kept copy (if any) serves until this ends.
    try {
        auto fresh = readCatalogue(_demo, *_http, _catalogueCache);
        {
            const std::lock_guard guard(_catalogueLock);
            _catalogue = fresh;
        }
        std::string active;
        {
            const std::lock_guard guard(_lock);
            active = _model;
        }
        _writer.emit("models", Json{{"models", _store.entries(*fresh)}, {"active", active}});
    } catch (const std::exception& error) {
        logError(std::string(error.what()) + "; going on with the catalogue in hand");
    }
    if (_catalogueReady.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        _catalogueRead.set_value();
}

// Devices and history

void Engine::sendDevices(const Json&) {
    _writer.emit("devices", Json{{"devices", _recorder->devices()}});
}

void Engine::sendHistory(const Json& command) {
    const History::Recent recent = _history.recent(historyLimit(command));
    _writer.emit("history", Json{{"entries", recent.entries}, {"total", recent.total}});
}

void Engine::clearHistory(const Json&) {
    _history.clear();
    _writer.emit("history", Json{{"entries", Json::array()}, {"total", 0}});
}

// State

void Engine::setState(const std::string& state) {
    _state = state;
    _writer.emit("state", Json{{"state", state}, {"model", _model}, {"device", kComputeDevice}});
    if (state == "idle")
        handOverWhenFree();
}

std::shared_ptr<const Catalogue> Engine::catalogue() {
    const std::lock_guard guard(_catalogueLock);
    return _catalogue;
}

} // namespace voxate::engine
