/*
 * Runs model downloads, either on background threads (start) or on the caller's own
 * (ensureInstalled). Both first claim the model's id in _running, which keeps a model from being
 * fetched twice at once, then go through download() and release the id whether it worked or not.
 * The flag stored with the id is how cancel() reaches a running transfer. _lock guards the map,
 * and _changed wakes those who wait for an id to leave it.
 */
#include "models/downloads.h"

#include "models/model_preparation.h"
#include "system/log.h"

namespace voxate::engine {

Downloads::Downloads(ModelStore& store, EventWriter& writer, HttpClient& http)
    : _store(store)
    , _writer(writer)
    , _http(http) {}

// Raises the flags first so that the workers stop early; then the members are destroyed, _threads
// before the state its threads use.
Downloads::~Downloads() { cancel(); }

void Downloads::cancel() {
    // _cancelled and the flags change under the lock that claim() takes. A claim made earlier is
    // in the map and gets its flag set; a later one copies _cancelled and starts out cancelled.
    const std::lock_guard guard(_lock);
    _cancelled = true;
    for (auto& [id, flag] : _running)
        *flag = true;
}

void Downloads::cancel(const std::string& id) {
    const std::lock_guard guard(_lock);
    if (const auto found = _running.find(id); found != _running.end())
        *found->second = true;
}

bool Downloads::waitUntilStopped(const std::string& id, std::chrono::milliseconds bound) {
    std::unique_lock guard(_lock);
    // True at once if the id isn't running; false if it still is when the bound runs out.
    return _changed.wait_for(guard, bound, [&] { return !_running.contains(id); });
}

bool Downloads::isRunning(const std::string& id) {
    const std::lock_guard guard(_lock);
    return _running.contains(id);
}

void Downloads::start(const ModelInfo& model, Then then) {
    // Nothing to fetch, so the callback runs right here on the caller's thread. An installed model
    // with a lower revision goes on to be fetched again.
    if (_store.isInstalled(model) && _store.revision(model) >= model.revision) {
        logInfo(model.id + " is installed at its current revision; nothing to download");
        announce(model);
        if (then.installed)
            then.installed();
        return;
    }
    // A refused claim drops `then` as well: neither its callback nor its message is used.
    const Flag cancelled = claim(model.id);
    if (!cancelled) {
        logInfo(model.id + " is already downloading; request ignored");
        return;
    }
    // The model is captured by value and the flag by shared pointer, so the worker depends on
    // neither the caller's object nor the map entry.
    _threads.start([this, model, cancelled, then = std::move(then)] {
        try {
            download(model, *cancelled);
            release(model.id);
            announce(model);
            if (then.installed)
                then.installed();
            return;
        } catch (const DownloadCancelled&) {
            logInfo("download of " + model.id + " cancelled");
        } catch (const std::exception& error) {
            std::string message = "Не удалось скачать модель «" + model.id + "»: " + error.what();
            if (!then.meanwhile.empty())
                message += ". " + then.meanwhile;
            _writer.error("download", message, model.id);
        }
        release(model.id);
    });
}

// Any installed revision will do here, unlike in start(). The loop looks at the disk again after
// each wait: if the other download failed, this caller claims the id and tries itself.
void Downloads::ensureInstalled(const ModelInfo& model, const std::function<bool()>& wanted) {
    while (!_store.isInstalled(model)) {
        if (!wanted())
            throw DownloadCancelled();
        if (const Flag cancelled = claim(model.id)) {
            try {
                download(model, *cancelled);
            } catch (...) {
                // Without this an error would leave the id claimed, and later requests for the
                // model would be ignored.
                release(model.id);
                throw;
            }
            release(model.id);
            announce(model);
        } else {
            // Someone else's download: looked in on now and then, as the wish may change.
            std::unique_lock guard(_lock);
            _changed.wait_for(guard, std::chrono::milliseconds(100),
                              [&] { return !_running.contains(model.id); });
        }
    }
}

void Downloads::download(const ModelInfo& model, const std::atomic<bool>& cancelled) {
    // Models that come with the system list no files, so there is nothing to fetch.
    if (model.files.empty())
        throw DownloadError("эту модель устанавливает система, а не Воксата");
    auto report = [&](std::int64_t done, std::int64_t total) {
        _writer.emit("progress", Json{{"model", model.id}, {"done", done}, {"total", total}});
    };
    fetchModel(_http, model.files, _store.downloadTarget(model), std::to_string(model.revision),
               report, cancelled, std::chrono::seconds(30),
               [&](const std::filesystem::path& staged) { prepareModel(model, staged, cancelled); });
    _store.markInstalled(model);
    logInfo("downloaded " + model.id + ", revision " + std::to_string(model.revision));
}

void Downloads::announce(const ModelInfo& model) {
    // Only once the model is no longer claimed: the app may delete it as soon as it hears this.
    _writer.emit("downloaded", Json{{"model", model.id}});
}

Downloads::Flag Downloads::claim(const std::string& id) {
    const std::lock_guard guard(_lock);
    auto flag = std::make_shared<std::atomic<bool>>(_cancelled.load());
    // emplace leaves an existing entry alone, so a second claimant gets nullptr and the running
    // download keeps its flag.
    return _running.emplace(id, flag).second ? flag : nullptr;
}

void Downloads::release(const std::string& id) {
    {
        const std::lock_guard guard(_lock);
        _running.erase(id);
    }
    // Notified after the lock is dropped, so that a woken waiter can take it at once.
    _changed.notify_all();
}

} // namespace voxate::engine
