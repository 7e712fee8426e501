// Model downloads: many models at once, each model once at a time; cancelled at quit.
#pragma once

#include "models/model_catalogue.h"
#include "protocol/event_writer.h"
#include "protocol/worker_threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace voxate::engine {

class Downloads {
public:
    Downloads(ModelStore& store, EventWriter& writer, HttpClient& http);
    // Cancels what is under way and waits for it to stop.
    ~Downloads();

    bool isRunning(const std::string& id);
    // What a background download does besides reporting: `installed` runs once the model is on
    // disk (on the download's thread), and `meanwhile` ends the message of a failure (what
    // serves instead).
    struct Then {
        std::function<void()> installed;
        std::string meanwhile;
    };
    // In the background; a second request for a model already on its way is ignored.
    void start(const ModelInfo& model, Then then = {});
    // Blocks until the model is on disk, joining a download under way, for as long as `wanted`
    // says so. Throws DownloadError (DownloadCancelled once it is not wanted any more).
    void ensureInstalled(const ModelInfo& model, const std::function<bool()>& wanted);
    // Every download, at quit.
    void cancel();
    // The download of one model, whoever asked for it; what arrived stays staged.
    void cancel(const std::string& id);
    // Whether the download of `id` has ended within `bound`.
    bool waitUntilStopped(const std::string& id, std::chrono::milliseconds bound);

private:
    using Flag = std::shared_ptr<std::atomic<bool>>;

    void download(const ModelInfo& model, const std::atomic<bool>& cancelled);
    void announce(const ModelInfo& model);
    Flag claim(const std::string& id); // nullptr when the model is on its way already
    void release(const std::string& id);

    ModelStore& _store;
    EventWriter& _writer;
    HttpClient& _http;
    std::atomic<bool> _cancelled{false};
    std::mutex _lock;
    std::condition_variable _changed;
    std::map<std::string, Flag> _running; // each download under way, and what cancels it
    WorkerThreads _threads; // last: they end before the rest goes
};

} // namespace voxate::engine
