// Stands in for a microphone in demo mode: a simulated voice, ~30 blocks a second.

#include "capture/recorder.h"

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>

namespace voxate::engine {

namespace {

// A plausible voice level: a breath of silence, then syllables in phrases with pauses.
double envelope(double seconds, std::mt19937& random) {
    const double noise = 0.03 * std::uniform_real_distribution<double>(0, 1)(random);
    if (seconds < 0.3 || std::fmod(seconds, 3.0) > 2.6)
        return 0.02 + noise;
    const double syllables = std::abs(std::sin(std::numbers::pi * 5.0 * seconds));
    const double phrase = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * seconds / 3.0);
    return std::min(1.0, 0.08 + 0.8 * syllables * phrase + noise);
}

// A block whose loudness reads back as `level`: a 200 Hz tone at that RMS.
Block toneBlock(double level) {
    const double rms = 32768.0 * std::pow(10.0, (level - 1.0) * 3.0);
    const double peak = std::min(32767.0, rms * std::numbers::sqrt2);
    Block block(kBlockSamples);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<std::int16_t>(
            peak * std::sin(2 * std::numbers::pi * 200 * static_cast<double>(i) / kSampleRate));
    return block;
}

class DemoRecorder : public Recorder {
public:
    ~DemoRecorder() override { halt(); }

    Json devices() override {
        return Json::array({Json{{"name", "Демо-микрофон"}, {"index", 0}, {"default", true}},
                            Json{{"name", "Демо-гарнитура"}, {"index", 1}, {"default", false}}});
    }

    void start(std::optional<std::int64_t>, AudioSink& sink) override {
        halt();
        _stop = false;
        _thread = std::thread([this, &sink] { speak(sink); });
    }

    void stop() override { halt(); }
    void cancel() override { halt(); }

private:
    void halt() {
        {
            const std::lock_guard guard(_lock);
            _stop = true;
        }
        _wake.notify_all();
        if (_thread.joinable())
            _thread.join();
    }

    void speak(AudioSink& sink) {
        std::mt19937 random(std::random_device{}());
        const auto startedAt = std::chrono::steady_clock::now();
        for (std::size_t blocks = 1;; ++blocks) {
            // Blocks are paced by the clock from the start, as a sound card delivers them.
            const double seconds = static_cast<double>(blocks * kBlockSamples) / kSampleRate;
            const auto due = startedAt + std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::duration<double>(seconds));
            {
                std::unique_lock guard(_lock);
                if (_wake.wait_until(guard, due, [this] { return _stop; }))
                    return;
            }
            sink.audio(toneBlock(envelope(seconds, random)));
        }
    }

    std::mutex _lock;
    std::condition_variable _wake;
    bool _stop = false;
    std::thread _thread;
};

} // namespace

std::unique_ptr<Recorder> createDemoRecorder() { return std::make_unique<DemoRecorder>(); }

} // namespace voxate::engine
