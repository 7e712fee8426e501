// The system's microphones on Linux: the sound server, with ALSA where none answers.

#include "capture_session.h"
#include "recorder.h"

namespace voxate::engine {

namespace {

// Holds one CaptureSession per recording and hands it two ways to open a device, one through the
// sound server and one through ALSA. The session exists from start() until stop() or cancel().
class SystemRecorder : public Recorder {
public:
    Json devices() override {
        auto sources = pulseSources();
        // Only a missing sound server leads to ALSA; a server that answers with no sources gives
        // an empty list.
        if (!sources)
            sources = alsaDevices();
        Json entries = Json::array();
        for (const DeviceChoice& choice : *sources)
            entries.push_back(choice.entry());
        return entries;
    }

    void start(std::optional<std::int64_t> device, AudioSink& sink) override {
        // Everything that may wait on the sound server happens on the capture thread.
        auto pulse = [device] {
            // Stays empty, meaning the default source, when no device was chosen or the chosen one
            // is gone. `device` is captured by value because the lambda outlives this call.
            std::string source;
            if (device) {
                if (const auto sources = pulseSources())
                    if (const auto chosen = pick(*sources, device))
                        source = chosen->name;
            }
            return openPulseStream(source);
        };
        auto alsa = [device] {
            std::string name = "default";
            if (device)
                if (const auto chosen = pick(alsaDevices(), device))
                    name = chosen->name;
            return openAlsaStream(name);
        };
        _session = std::make_unique<CaptureSession>(pulse, alsa, sink);
    }

    void stop() override {
        // Moving the session out leaves the member null, so a second stop() or cancel() does
        // nothing, and the session is destroyed on return.
        if (auto session = std::move(_session))
            session->stop();
    }

    void cancel() override {
        if (auto session = std::move(_session))
            session->cancel();
    }

    std::optional<std::chrono::microseconds> firstAudioDelay() const override {
        return _session ? _session->firstAudioDelay() : std::nullopt;
    }

private:
    std::unique_ptr<CaptureSession> _session;
};

} // namespace

std::unique_ptr<Recorder> createSystemRecorder() { return std::make_unique<SystemRecorder>(); }

} // namespace voxate::engine
