/*
 * Runs each piece of work on its own thread and uses a shared flag to tell which earlier threads
 * have finished their work.
 */
#include "protocol/worker_threads.h"

namespace voxate::engine {

WorkerThreads::~WorkerThreads() {
    const std::lock_guard guard(_lock);
    for (Worker& worker : _workers)
        worker.thread.join();
}

void WorkerThreads::start(std::function<void()> work) {
    const std::lock_guard guard(_lock);
    _workers.remove_if([](Worker& worker) {
        if (!worker.done->load())
            return false;
        // The flag is set after work() returns, so this join hardly waits.
        worker.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    _workers.push_back({std::thread([work = std::move(work), done] {
                            work();
                            done->store(true);
                        }),
                        done});
}

} // namespace voxate::engine
