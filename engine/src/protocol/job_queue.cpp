/*
 * Runs submitted functions one at a time, in the order they came, on a single thread that sleeps
 * while the queue is empty.
 */
#include "protocol/job_queue.h"

#include "system/log.h"

namespace voxate::engine {

JobQueue::JobQueue()
    : _thread([this] { work(); }) {}

JobQueue::~JobQueue() {
    {
        const std::lock_guard guard(_lock);
        _closing = true;
    }
    _changed.notify_all();
    _thread.join();
}

void JobQueue::submit(std::function<void()> job) {
    {
        const std::lock_guard guard(_lock);
        _jobs.push_back(std::move(job));
    }
    _changed.notify_one();
}

void JobQueue::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock guard(_lock);
            _changed.wait(guard, [&] { return _closing || !_jobs.empty(); });
            // Tested before the queue, so closing wins even when jobs are waiting.
            if (_closing)
                return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        // Runs with the lock released, so submit() does not wait for a long job. An exception
        // leaving the thread function would end the process.
        try {
            job();
        } catch (const std::exception& error) {
            logError(std::string("background job failed: ") + error.what());
        }
    }
}

} // namespace voxate::engine
