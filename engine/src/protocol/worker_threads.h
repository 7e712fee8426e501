// Background threads that end by themselves (downloads, update checks): each is joined once it
// has finished, when the next one starts, so finished ones do not pile up.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace voxate::engine {

class WorkerThreads {
public:
    WorkerThreads() = default;
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;
    // Waits for every thread still running.
    ~WorkerThreads();

    void start(std::function<void()> work);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex _lock;
    std::list<Worker> _workers;
};

} // namespace voxate::engine
