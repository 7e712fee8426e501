/*
 * Fetches models in the background or on the caller's thread, one download per model at a time.
 * start() and ensureInstalled() both claim the id in _running, download, release it and announce
 * the model; a failed download is released too but not announced. ensureInstalled() waits on
 * _changed while another thread holds the id. No method here clears _cancelled, so cancel() is
 * meant for the end of the object's life.
 */
#include "downloads.h"

#include "log.h"
#include "model_preparation.h"

namespace voxate::engine {

Downloads::Downloads(ModelStore& store, EventWriter& writer, HttpClient& http)
    : _store(store)
    , _writer(writer)
    , _http(http) {}

// Only sets the flag; the waiting happens when _threads is destroyed.
Downloads::~Downloads() { cancel(); }

void Downloads::cancel() { _cancelled = true; }

bool Downloads::isRunning(const std::string& id) {
    const std::lock_guard guard(_lock);
    return _running.contains(id);
}

void Downloads::start(const ModelInfo& model) {
    // An installed revision 2 is downloaded again when the catalogue has 3; with 3 or later on
    // disk the model is only announced.
    if (_store.isInstalled(model) && _store.revision(model) >= model.revision) {
        logInfo(model.id + " is installed at its current revision; nothing to download");
        announce(model);
        return;
    }
    if (!claim(model.id)) {
        logInfo(model.id + " is already downloading; request ignored");
        return;
    }
    // The model is captured by copy, since the caller's reference may be gone before the thread is
    // done.
    _threads.start([this, model] {
        try {
            download(model);
            release(model.id);
            announce(model);
            return;
        } catch (const DownloadCancelled&) {
            // A cancellation is logged but sends the app no error event.
            logInfo("download of " + model.id + " cancelled");
        } catch (const std::exception& error) {
            _writer.error("download",
                          "Не удалось скачать модель «" + model.id + "»: " + error.what());
        }
        release(model.id);
    });
}

void Downloads::ensureInstalled(const ModelInfo& model) {
    // Checked again after each wait: if the other download failed, this thread claims the id and
    // tries itself. Any installed revision will do here, unlike in start().
    while (!_store.isInstalled(model)) {
        if (claim(model.id)) {
            try {
                download(model);
            } catch (...) {
                // Without this release, threads waiting for the id would sleep on and later
                // requests would be ignored.
                release(model.id);
                throw;
            }
            release(model.id);
            announce(model);
        } else {
            std::unique_lock guard(_lock);
            _changed.wait(guard, [&] { return !_running.contains(model.id); });
        }
    }
}

void Downloads::download(const ModelInfo& model) {
    if (model.files.empty())
        throw DownloadError("эту модель устанавливает система, а не Воксата");
    auto report = [&](std::int64_t done, std::int64_t total) {
        _writer.emit("progress", Json{{"model", model.id}, {"done", done}, {"total", total}});
    };
    fetchModel(_http, model.files, _store.downloadTarget(model), std::to_string(model.revision),
               report, _cancelled, std::chrono::seconds(30),
               [&](const std::filesystem::path& staged) { prepareModel(model, staged, _cancelled); });
    // Reached only when fetching and preparing did not throw, so a failed download is not marked
    // as installed.
    _store.markInstalled(model);
    logInfo("downloaded " + model.id + ", revision " + std::to_string(model.revision));
}

void Downloads::announce(const ModelInfo& model) {
    // Only once the model is no longer claimed: the app may delete it as soon as it hears this.
    _writer.emit("downloaded", Json{{"model", model.id}});
}

bool Downloads::claim(const std::string& id) {
    const std::lock_guard guard(_lock);
    // Check and claim are one step under the lock: insert() reports false when the id is already
    // there.
    return _running.insert(id).second;
}

void Downloads::release(const std::string& id) {
    {
        const std::lock_guard guard(_lock);
        _running.erase(id);
    }
    // All waiters share one condition but may wait for different ids, so each has to look.
    _changed.notify_all();
}

} // namespace voxate::engine
