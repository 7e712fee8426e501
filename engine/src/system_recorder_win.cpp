// The system's microphones on Windows: WASAPI, with winmm's waveIn where WASAPI cannot be had.

#include "capture_session.h"
#include "capture_win.h"

namespace voxate::engine {

namespace {

// Lists microphones and records through one CaptureSession at a time, which start() creates and
// stop() or cancel() takes away. The session gets two ways to open a stream, WASAPI's and winmm's,
// each resolving the device number against its own list.
class SystemRecorder : public Recorder {
public:
    Json devices() override {
        auto endpoints = wasapiDevices();
        // Only a missing list leads to winmm; an empty WASAPI list is returned as it is.
        if (!endpoints)
            endpoints = winmmDevices();
        Json entries = Json::array();
        for (const DeviceChoice& choice : *endpoints)
            entries.push_back(choice.entry());
        return entries;
    }

    void start(std::optional<std::int64_t> device, AudioSink& sink) override {
        // Everything that may wait on the audio service happens on the capture thread.
        auto wasapi = [device] {
            // Stays empty when no device was asked for, the list is missing or pick() finds no
            // match; the stream is opened all the same.
            std::string id;
            if (device)
                if (const auto endpoints = wasapiDevices())
                    if (const auto chosen = pick(*endpoints, device))
                        id = chosen->name;
            return openWasapiStream(id);
        };
        auto winmm = [device] {
            std::string name;
            if (device)
                if (const auto chosen = pick(winmmDevices(), device))
                    name = chosen->name;
            return openWinmmStream(name);
        };
        _session = std::make_unique<CaptureSession>(wasapi, winmm, sink);
    }

    void stop() override {
        // Moving the session out empties _session first, so a repeated stop() or a later cancel()
        // does nothing and firstAudioDelay() gives nullopt.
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
