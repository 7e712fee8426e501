// Microphone capture: 16 kHz mono signed 16-bit audio in ~33 ms blocks. The device is open
// only while a recording runs. One file per backend: capture_pulse.cpp (the sound server,
// PulseAudio or PipeWire's pulse layer), capture_alsa.cpp (where no sound server answers).
#pragma once

#include "capture/audio.h"
#include "protocol/event_writer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxate::engine {

inline constexpr const char* kNoMicrophone =
    "Микрофон не найден: подключите его и попробуйте ещё раз";
inline constexpr const char* kMicrophoneGone = "Микрофон отключился во время записи";
// A device hands out audio at its own pace, silence included: one that has sent nothing for this
// long has stopped without saying so, or its sound server no longer answers (Wine never reports
// a lost device; a paused sound server holds its client's read for ever). The same bound on
// every system.
inline constexpr auto kLongestStall = std::chrono::seconds(3);
inline constexpr const char* kDeviceStalled = "the device has sent nothing for 3 s";

// The device could not be opened or stopped delivering; what() is for the user.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a recorder delivers what it captures, from its own thread.
class AudioSink {
public:
    virtual ~AudioSink() = default;
    // The next block; the last one may be shorter than kBlockSamples.
    virtual void audio(Block block) = 0;
    // The device stopped before the recording did; no audio follows.
    virtual void failed(const std::string& message) = 0;
};

class Recorder {
public:
    virtual ~Recorder() = default;
    // Input devices as the app lists them: name, index, default.
    virtual Json devices() = 0;
    // Opens the device (nullopt: the system's default) and returns at once; failures reach the
    // sink. Throws CaptureError when recording cannot even begin.
    virtual void start(std::optional<std::int64_t> device, AudioSink& sink) = 0;
    // Delivers what was already spoken, then closes the device; no audio after return.
    virtual void stop() = 0;
    // Closes the device; what has not been delivered is dropped.
    virtual void cancel() = 0;
    // From start() to the device's first audio in the recording under way, when known.
    virtual std::optional<std::chrono::microseconds> firstAudioDelay() const {
        return std::nullopt;
    }
};

// A device a backend can open, and what the user sees of it.
struct DeviceChoice {
    std::string name;  // what the backend opens
    std::string title; // what the user sees
    bool isDefault = false;

    Json entry() const;
};

// The device with the config's index; nullopt for the system default, or when it is gone.
std::optional<DeviceChoice> pick(const std::vector<DeviceChoice>& choices,
                                 std::optional<std::int64_t> index);

// One open capture device of a backend.
class CaptureStream {
public:
    virtual ~CaptureStream() = default;
    // Fills `out` with the next samples, blocking about a fragment (~10 ms) at most; returns
    // how many. Throws CaptureError when the device went away.
    virtual std::size_t read(std::span<std::int16_t> out) = 0;
    // Audio already captured but not yet read.
    virtual std::chrono::microseconds pending() = 0;
};

// Opens a device; throws CaptureError when it cannot.
using StreamOpener = std::function<std::unique_ptr<CaptureStream>()>;

// The sound server's sources, or nullopt when no sound server answers.
std::optional<std::vector<DeviceChoice>> pulseSources();
// Opens a sound server source by name (empty: the default).
std::unique_ptr<CaptureStream> openPulseStream(const std::string& source);
// ALSA's default device, then each capture device of each card.
std::vector<DeviceChoice> alsaDevices();
std::unique_ptr<CaptureStream> openAlsaStream(const std::string& device);

// The system's microphones: the sound server, or ALSA where none answers.
std::unique_ptr<Recorder> createSystemRecorder();
// A simulated voice, ~30 blocks a second, for demo mode.
std::unique_ptr<Recorder> createDemoRecorder();

} // namespace voxate::engine
