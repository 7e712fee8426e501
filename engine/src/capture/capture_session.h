// One recording read from a capture stream on a thread of its own, in blocks.
#pragma once

#include "capture/recorder.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace voxate::engine {

// What stop() and cancel() wait for the device at most. A sound server that stopped answering
// holds the reading thread inside its client library; past this the recording is left to it,
// and the caller goes on.
inline constexpr auto kLongestStopWait = std::chrono::seconds(1);

class CaptureSession {
public:
    // Opens the device with `open` on the session's thread; `fallback`, when given, is tried
    // when `open` fails. A device that neither opens nor hands out audio for kLongestStall
    // counts as gone, whatever the backend: the sink hears failed().
    CaptureSession(StreamOpener open, StreamOpener fallback, AudioSink& sink);
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;
    ~CaptureSession();

    // Delivers what the device already holds, then closes it; waits kLongestStopWait at most.
    void stop();
    // Drops what has not been delivered and closes the device; waits kLongestStopWait at most.
    // Either way the sink is not touched once it returns.
    void cancel();
    std::optional<std::chrono::microseconds> firstAudioDelay() const;

private:
    struct Shared;
    static void read(const std::shared_ptr<Shared>& shared);
    static void readStream(Shared& shared, CaptureStream& stream);
    void watch();
    void end(bool cancelled);

    std::shared_ptr<Shared> _shared;
    std::thread _watcher;
    bool _ended = false;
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
