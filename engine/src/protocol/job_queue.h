// One worker thread, so that model loads and recognitions never overlap and never hold up the
// reader of the app's commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace voxate::engine {

class JobQueue {
public:
    JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;
    // Waits for the job under way; the jobs still queued are dropped.
    ~JobQueue();

    void submit(std::function<void()> job);

private:
    void work();

    std::mutex _lock;
    std::condition_variable _changed;
    std::deque<std::function<void()>> _jobs;
    bool _closing = false;
    std::thread _thread;
};

} // namespace voxate::engine
