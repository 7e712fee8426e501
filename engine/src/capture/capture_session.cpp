#include "capture/capture_session.h"

#include "system/log.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace voxate::engine {

namespace {
// Read in ~10 ms pieces: the stop is noticed at once, and blocks go out as they fill.
constexpr std::size_t kFragmentSamples = kSampleRate / 100;
// What a stop waits for at most: audio the device holds beyond this is not speech any more.
constexpr auto kLongestDrain = std::chrono::milliseconds(200);
// Beyond what the device says it holds, before a drain gives up waiting.
constexpr auto kDrainMargin = std::chrono::milliseconds(30);
} // namespace

// What the reading thread and the session share. The reading thread holds it to the end: a
// thread stuck inside a sound server's client library outlives the session that gave up on it,
// and finds here that its recording is over.
struct CaptureSession::Shared {
    Shared(StreamOpener openStream, StreamOpener openFallback, AudioSink& audioSink)
        : open(std::move(openStream))
        , fallback(std::move(openFallback))
        , sink(audioSink) {}

    // Hands the sink a block, unless it was let go; false once it was.
    bool deliver(Block block) {
        const std::lock_guard guard(lock);
        if (released)
            return false;
        if (!block.empty())
            sink.audio(std::move(block));
        return true;
    }

    // The one report of a device that failed, unless the recording was let go before.
    void fail(const std::string& message) {
        const std::lock_guard guard(lock);
        if (released)
            return;
        released = true;
        sink.failed(message);
    }

    const StreamOpener open;
    const StreamOpener fallback;
    AudioSink& sink; // touched only under `lock`, and only while not `released`
    const std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    std::atomic<bool> stopping{false};
    std::atomic<std::int64_t> firstAudioMicroseconds{-1};

    std::mutex lock;
    std::condition_variable changed;
    bool released = false; // the sink is not touched any more
    bool closed = false;   // the reading thread has closed its device and ended
    bool watching = true;  // the watcher looks out for a device that stopped answering
    std::chrono::steady_clock::time_point lastSign = startedAt; // the device last answered
};

CaptureSession::CaptureSession(StreamOpener open, StreamOpener fallback, AudioSink& sink)
    : _shared(std::make_shared<Shared>(std::move(open), std::move(fallback), sink)) {
    std::thread([shared = _shared] { read(shared); }).detach();
    _watcher = std::thread([this] { watch(); });
}

CaptureSession::~CaptureSession() { cancel(); }

void CaptureSession::stop() { end(false); }

void CaptureSession::cancel() { end(true); }

void CaptureSession::end(bool cancelled) {
    if (_ended)
        return;
    _ended = true;
    Shared& shared = *_shared;
    shared.stopping = true;
    bool failed = false;
    {
        const std::lock_guard guard(shared.lock);
        shared.watching = false;
        failed = shared.released; // the device already failed: nothing to wait for
        if (cancelled)
            shared.released = true;
    }
    shared.changed.notify_all();
    if (_watcher.joinable())
        _watcher.join();
    if (failed)
        return;
    std::unique_lock guard(shared.lock);
    if (!shared.changed.wait_for(guard, kLongestStopWait, [&] { return shared.closed; })) {
        shared.released = true;
        logWarning("the microphone did not close in time; left to close by itself");
    }
}

std::optional<std::chrono::microseconds> CaptureSession::firstAudioDelay() const {
    const std::int64_t value = _shared->firstAudioMicroseconds.load();
    if (value < 0)
        return std::nullopt;
    return std::chrono::microseconds(value);
}

void CaptureSession::watch() {
    // A read blocks until the device answers, and some sound servers never answer a client that
    // they stopped serving: the bound is kept here, outside the reading thread.
    Shared& shared = *_shared;
    std::unique_lock guard(shared.lock);
    for (;;) {
        if (!shared.watching || shared.released)
            return;
        const auto due = shared.lastSign + kLongestStall;
        if (std::chrono::steady_clock::now() >= due)
            break;
        shared.changed.wait_until(guard, due);
    }
    shared.released = true;
    logError(kDeviceStalled);
    shared.sink.failed(shared.firstAudioMicroseconds.load() >= 0 ? kMicrophoneGone
                                                                 : kNoMicrophone);
}

void CaptureSession::read(const std::shared_ptr<Shared>& shared) {
    try {
        std::unique_ptr<CaptureStream> stream;
        try {
            stream = shared->open();
        } catch (const CaptureError& error) {
            logWarning(std::string("capture did not open: ") + error.what());
            if (shared->fallback) {
                try {
                    logInfo("recording through the fallback backend");
                    stream = shared->fallback();
                } catch (const CaptureError& fallbackError) {
                    logWarning(std::string("fallback capture did not open: ") +
                               fallbackError.what());
                }
            }
        }
        if (!stream) {
            if (!shared->stopping.load())
                shared->fail(kNoMicrophone);
        } else {
            {
                const std::lock_guard guard(shared->lock);
                shared->lastSign = std::chrono::steady_clock::now();
            }
            readStream(*shared, *stream);
        }
    } catch (const std::exception& error) {
        // Whatever went wrong, the recording ends with an error and the engine goes on.
        logError(std::string("capture failed: ") + error.what());
        shared->fail(std::string("Внутренняя ошибка движка: ") + error.what());
    }
    {
        const std::lock_guard guard(shared->lock);
        shared->released = true;
        shared->closed = true;
    }
    shared->changed.notify_all();
}

void CaptureSession::readStream(Shared& shared, CaptureStream& stream) {
    Block pending;
    pending.reserve(kBlockSamples);
    std::int16_t fragment[kFragmentSamples];
    // At the stop, what the device and the server already hold is read on, and no more: the
    // samples captured up to that moment, the last word among them.
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    std::int64_t drainSamples = 0;
    bool gotAudio = false;
    for (;;) {
        if (shared.stopping.load() && !drainUntil) {
            const auto held = std::min<std::chrono::microseconds>(stream.pending(), kLongestDrain);
            drainSamples = held.count() * kSampleRate / 1'000'000;
            // A bound in case the device stops delivering meanwhile.
            drainUntil = std::chrono::steady_clock::now() + held + kDrainMargin;
        }
        if (drainUntil && (drainSamples <= 0 || std::chrono::steady_clock::now() >= *drainUntil))
            break;
        std::size_t count = 0;
        try {
            count = stream.read(fragment);
        } catch (const CaptureError& error) {
            logError(std::string("capture ended by itself: ") + error.what());
            if (shared.stopping.load())
                break;
            shared.deliver(std::move(pending));
            shared.fail(gotAudio ? kMicrophoneGone : kNoMicrophone);
            return;
        }
        {
            const std::lock_guard guard(shared.lock);
            if (shared.released)
                return;
            if (count > 0)
                shared.lastSign = std::chrono::steady_clock::now();
        }
        if (drainUntil)
            drainSamples -= static_cast<std::int64_t>(count);
        if (count > 0 && !gotAudio) {
            gotAudio = true;
            shared.firstAudioMicroseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - shared.startedAt)
                    .count();
        }
        for (std::size_t i = 0; i < count; ++i) {
            pending.push_back(fragment[i]);
            if (pending.size() == kBlockSamples) {
                if (!shared.deliver(std::move(pending)))
                    return;
                pending = Block();
                pending.reserve(kBlockSamples);
            }
        }
    }
    shared.deliver(std::move(pending));
}

namespace {

class BackendRecorder : public Recorder {
public:
    BackendRecorder(CaptureBackend primary, CaptureBackend fallback)
        : _primary(std::move(primary))
        , _fallback(std::move(fallback)) {}

    Json devices() override {
        auto choices = _primary.devices();
        if (!choices)
            choices = _fallback.devices();
        Json entries = Json::array();
        for (const DeviceChoice& choice : choices.value_or(std::vector<DeviceChoice>{}))
            entries.push_back(choice.entry());
        return entries;
    }

    void start(std::optional<std::int64_t> device, AudioSink& sink) override {
        // Everything that may wait on the sound system happens on the capture thread.
        const auto opener = [device](const CaptureBackend& backend) {
            // A copy of the backend: the reading thread may outlive this recorder.
            return [device, backend] {
                std::string name = backend.defaultName;
                if (device)
                    if (const auto choices = backend.devices())
                        if (const auto chosen = pick(*choices, device))
                            name = chosen->name;
                return backend.open(name);
            };
        };
        _session = std::make_unique<CaptureSession>(opener(_primary), opener(_fallback), sink);
    }

    void stop() override {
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
    const CaptureBackend _primary;
    const CaptureBackend _fallback;
    std::unique_ptr<CaptureSession> _session;
};

} // namespace

std::unique_ptr<Recorder> createRecorder(CaptureBackend primary, CaptureBackend fallback) {
    return std::make_unique<BackendRecorder>(std::move(primary), std::move(fallback));
}

} // namespace voxate::engine
