/*
 * Records on a thread of its own and hands the audio to a sink in blocks of kBlockSamples.
 * BackendRecorder turns its two backends into openers; CaptureSession::run() calls the first, then
 * the second if that fails, and reads until told to end. The caller and the thread talk through
 * atomics: stop() lets the held audio drain, cancel() drops it, and both join the thread. The sink
 * is called on the capture thread, so it must outlive the session and must not stop or cancel it
 * from inside a call.
 */
#include "capture_session.h"

#include "log.h"

#include <algorithm>

namespace voxate::engine {

namespace {
// Read in ~10 ms pieces: the stop is noticed at once, and blocks go out as they fill.
constexpr std::size_t kFragmentSamples = kSampleRate / 100;
// What a stop waits for at most: audio the device holds beyond this is not speech any more.
constexpr auto kLongestDrain = std::chrono::milliseconds(200);
// Beyond what the device says it holds, before a drain gives up waiting.
constexpr auto kDrainMargin = std::chrono::milliseconds(30);
} // namespace

// The thread starts in the last initialiser, when the openers, flags and start time it reads are
// already set. Keep _thread the last member.
CaptureSession::CaptureSession(StreamOpener open, StreamOpener fallback, AudioSink& sink)
    : _open(std::move(open))
    , _fallback(std::move(fallback))
    , _sink(sink)
    , _startedAt(std::chrono::steady_clock::now())
    , _thread([this] { run(); }) {}

// Destroying a running session discards its unsent audio; call stop() first to keep it.
CaptureSession::~CaptureSession() { cancel(); }

// Returns once the drain is over and the last block is delivered. A repeated call finds no
// joinable thread and does nothing.
void CaptureSession::stop() {
    _stopping = true;
    if (_thread.joinable())
        _thread.join();
}

void CaptureSession::cancel() {
    // Set before _stopping, so a thread that sees the stop also sees the cancellation and delivers
    // no more.
    _cancelled = true;
    _stopping = true;
    if (_thread.joinable())
        _thread.join();
}

std::optional<std::chrono::microseconds> CaptureSession::firstAudioDelay() const {
    const std::int64_t value = _firstAudioMicroseconds.load();
    // -1 stands for no audio so far.
    if (value < 0)
        return std::nullopt;
    return std::chrono::microseconds(value);
}

void CaptureSession::deliver(Block block) {
    // Empty blocks are dropped, so a recording that ends exactly on a block boundary sends no
    // empty tail.
    if (!_cancelled.load() && !block.empty())
        _sink.audio(std::move(block));
}

void CaptureSession::run() {
    std::unique_ptr<CaptureStream> stream;
    try {
        stream = _open();
    } catch (const CaptureError& error) {
        logWarning(std::string("capture did not open: ") + error.what());
        // An empty function means there is no fallback; the stream then stays null.
        if (_fallback) {
            try {
                logInfo("recording through the fallback backend");
                stream = _fallback();
            } catch (const CaptureError& fallbackError) {
                logWarning(std::string("fallback capture did not open: ") + fallbackError.what());
            }
        }
    }
    if (!stream) {
        // A failure to open is not reported once a stop or cancel has been asked for.
        if (!_stopping.load())
            _sink.failed(kNoMicrophone);
        return;
    }
    Block pending;
    pending.reserve(kBlockSamples);
    std::int16_t fragment[kFragmentSamples];
    // At the stop, what the device and the server already hold is read on, and no more: the
    // samples captured up to that moment, the last word among them.
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    std::int64_t drainSamples = 0;
    bool gotAudio = false;
    for (;;) {
        if (_cancelled.load())
            return;
        // Runs once: the set drainUntil marks the drain as begun.
        if (_stopping.load() && !drainUntil) {
            const auto held = std::min<std::chrono::microseconds>(stream->pending(), kLongestDrain);
            // At a rate of 16000, 50 ms held gives 50000 * 16000 / 1000000 = 800 samples and a
            // deadline 80 ms away. A device holding 500 ms is cut to 200 ms, or 3200 samples.
            drainSamples = held.count() * kSampleRate / 1'000'000;
            // A bound in case the device stops delivering meanwhile.
            drainUntil = std::chrono::steady_clock::now() + held + kDrainMargin;
        }
        // Reads are whole fragments, so the drain may take up to one fragment more than was
        // counted.
        if (drainUntil && (drainSamples <= 0 || std::chrono::steady_clock::now() >= *drainUntil))
            break;
        std::size_t count = 0;
        try {
            count = stream->read(fragment);
        } catch (const CaptureError& error) {
            logError(std::string("capture ended by itself: ") + error.what());
            // During a drain the error only ends the reading; the samples gathered so far still go
            // out below.
            if (_stopping.load())
                break;
            // The partial block goes first, so the sink has all the audio before it hears of the
            // failure.
            deliver(std::move(pending));
            _sink.failed(gotAudio ? kMicrophoneGone : kNoMicrophone);
            return;
        }
        if (drainUntil)
            drainSamples -= static_cast<std::int64_t>(count);
        if (count > 0 && !gotAudio) {
            gotAudio = true;
            // Counted from the session's construction, so the time spent opening the device is
            // included.
            _firstAudioMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - _startedAt)
                                          .count();
        }
        for (std::size_t i = 0; i < count; ++i) {
            pending.push_back(fragment[i]);
            if (pending.size() == kBlockSamples) {
                deliver(std::move(pending));
                // A moved-from block has no promised content, so a fresh one takes its place.
                pending = Block();
                pending.reserve(kBlockSamples);
            }
        }
    }
    // The tail, usually shorter than a full block.
    deliver(std::move(pending));
}

namespace {

class BackendRecorder : public Recorder {
public:
    BackendRecorder(CaptureBackend primary, CaptureBackend fallback)
        : _primary(std::move(primary))
        , _fallback(std::move(fallback)) {}

    Json devices() override {
        auto choices = _primary.devices();
        // Only nullopt turns to the fallback; an empty list from the primary stands. If neither
        // backend answers, the result is an empty array.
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
            // Holds a reference to _primary or _fallback, not a copy. _session is declared after
            // both and so is destroyed, and its thread joined, before they go.
            return [device, &backend] {
                // The default name remains when no device was asked for, the list cannot be had or
                // the pick finds nothing.
                std::string name = backend.defaultName;
                if (device)
                    if (const auto choices = backend.devices())
                        if (const auto chosen = pick(*choices, device))
                            name = chosen->name;
                return backend.open(name);
            };
        };
        // End the previous recording first: a session still held here is cancelled only after the
        // new one has started.
        _session = std::make_unique<CaptureSession>(opener(_primary), opener(_fallback), sink);
    }

    void stop() override {
        // Moving the session out leaves _session null, so firstAudioDelay() gives nullopt from
        // here on; read it before stopping.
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
