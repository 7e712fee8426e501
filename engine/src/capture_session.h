// One recording read from a capture stream on a thread of its own, in blocks.
#pragma once

#include "recorder.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace voxate::engine {

class CaptureSession {
public:
    // Opens the device with `open` on the session's thread; `fallback`, when given, is tried
    // when `open` fails.
    CaptureSession(StreamOpener open, StreamOpener fallback, AudioSink& sink);
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;
    ~CaptureSession();

    void stop();
    void cancel();
    std::optional<std::chrono::microseconds> firstAudioDelay() const;

private:
    void run();
    void deliver(Block block);

    StreamOpener _open;
    StreamOpener _fallback;
    AudioSink& _sink;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _cancelled{false};
    std::chrono::steady_clock::time_point _startedAt;
    std::atomic<std::int64_t> _firstAudioMicroseconds{-1};
    std::thread _thread;
};

} // namespace voxate::engine
