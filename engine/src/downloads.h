// Model downloads: many models at once, each model once at a time; cancelled at quit.
#pragma once

#include "event_writer.h"
#include "model_catalogue.h"
#include "worker_threads.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace voxate::engine {

class Downloads {
public:
    Downloads(ModelStore& store, EventWriter& writer, HttpClient& http);
    // Cancels what is under way and waits for it to stop.
    ~Downloads();

    bool isRunning(const std::string& id);
    // In the background; a second request for a model already on its way is ignored.
    void start(const ModelInfo& model);
    // Blocks until the model is on disk, joining a download under way. Throws DownloadError.
    void ensureInstalled(const ModelInfo& model);
    void cancel();

private:
    void download(const ModelInfo& model);
    void announce(const ModelInfo& model);
    bool claim(const std::string& id);
    void release(const std::string& id);

    ModelStore& _store;
    EventWriter& _writer;
    HttpClient& _http;
    std::atomic<bool> _cancelled{false};
    std::mutex _lock;
    std::condition_variable _changed;
    std::set<std::string> _running;
    WorkerThreads _threads; // last: they end before the rest goes
};

} // namespace voxate::engine
