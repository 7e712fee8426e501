#include "capture_session.h"

#include "log.h"

#include <algorithm>

namespace voxate::engine {

namespace {
// Read in ~10 ms pieces: the stop is noticed at once, and blocks go out as they fill.
constexpr std::size_t kFragmentSamples = kSampleRate / 100;
// What a stop waits for at most: audio the device holds beyond this is not speech any more.
constexpr auto kLongestDrain = std::chrono::milliseconds(200);
// Beyond what the device says it holds: the piece on its way.
constexpr auto kDrainMargin = std::chrono::milliseconds(15);
} // namespace

CaptureSession::CaptureSession(StreamOpener open, StreamOpener fallback, AudioSink& sink)
    : _open(std::move(open))
    , _fallback(std::move(fallback))
    , _sink(sink)
    , _startedAt(std::chrono::steady_clock::now())
    , _thread([this] { run(); }) {}

CaptureSession::~CaptureSession() { cancel(); }

void CaptureSession::stop() {
    _stopping = true;
    if (_thread.joinable())
        _thread.join();
}

void CaptureSession::cancel() {
    _cancelled = true;
    _stopping = true;
    if (_thread.joinable())
        _thread.join();
}

std::optional<std::chrono::microseconds> CaptureSession::firstAudioDelay() const {
    const std::int64_t value = _firstAudioMicroseconds.load();
    if (value < 0)
        return std::nullopt;
    return std::chrono::microseconds(value);
}

void CaptureSession::deliver(Block block) {
    if (!_cancelled.load() && !block.empty())
        _sink.audio(std::move(block));
}

void CaptureSession::run() {
    std::unique_ptr<CaptureStream> stream;
    try {
        stream = _open();
    } catch (const CaptureError& error) {
        logWarning(std::string("capture did not open: ") + error.what());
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
        if (!_stopping.load())
            _sink.failed(kNoMicrophone);
        return;
    }
    Block pending;
    pending.reserve(kBlockSamples);
    std::int16_t fragment[kFragmentSamples];
    std::optional<std::chrono::steady_clock::time_point> drainUntil;
    bool gotAudio = false;
    for (;;) {
        if (_cancelled.load())
            return;
        if (_stopping.load() && !drainUntil) {
            // What was spoken up to now is still in the device: the last word too.
            drainUntil = std::chrono::steady_clock::now() +
                         std::min<std::chrono::microseconds>(stream->pending(), kLongestDrain) +
                         kDrainMargin;
        }
        if (drainUntil && std::chrono::steady_clock::now() >= *drainUntil)
            break;
        std::size_t count = 0;
        try {
            count = stream->read(fragment);
        } catch (const CaptureError& error) {
            logError(std::string("capture ended by itself: ") + error.what());
            if (_stopping.load())
                break;
            deliver(std::move(pending));
            _sink.failed(gotAudio ? kMicrophoneGone : kNoMicrophone);
            return;
        }
        if (count > 0 && !gotAudio) {
            gotAudio = true;
            _firstAudioMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now() - _startedAt)
                                          .count();
        }
        for (std::size_t i = 0; i < count; ++i) {
            pending.push_back(fragment[i]);
            if (pending.size() == kBlockSamples) {
                deliver(std::move(pending));
                pending = Block();
                pending.reserve(kBlockSamples);
            }
        }
    }
    deliver(std::move(pending));
}

} // namespace voxate::engine
