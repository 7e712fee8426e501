// One recording read from a capture stream on a thread of its own, in blocks.
#pragma once

#include "recorder.h"

#include <atomic>
#include <functional>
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

// One way of a system to reach its microphones.
struct CaptureBackend {
    // Its devices; nullopt when the backend cannot be had at all.
    std::function<std::optional<std::vector<DeviceChoice>>()> devices;
    // Opens a device by its name; `defaultName` opens the system's default.
    std::function<std::unique_ptr<CaptureStream>(const std::string& name)> open;
    std::string defaultName;
};

// The system's microphones through `primary`, and through `fallback` where it cannot be had:
// the list is the primary's, and a recording that the primary cannot open tries the fallback.
std::unique_ptr<Recorder> createRecorder(CaptureBackend primary, CaptureBackend fallback);

} // namespace voxate::engine
