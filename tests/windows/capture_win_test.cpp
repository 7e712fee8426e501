// The Windows microphone backends recording real speech through Wine's audio, from the private
// sound server that with_microphone.py starts for each run: a 16 kHz mono microphone (the
// default) and a 48 kHz stereo float one with a Cyrillic name. A recording is played into one of
// them and must come back as it was: at the right rate, at the right level, whole to its last
// word. The resampler is checked on its own against pure tones.

#include "capture/capture_session.h"
#include "capture/capture_win.h"
#include "microphones_win.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace voxate::engine {
namespace {

using namespace std::chrono_literals;

// "go forward ten meters", 16 kHz mono s16le.
constexpr const char* kSpeechPath = VOXATE_TEST_SPEECH;
// The speech of it ends at about 2.4 s, silence follows: cut here, its last word ends the file.
constexpr double kSpeechEnd = 2.45;
constexpr const char* kMainSink = "vx_mic";
constexpr const char* kWideSink = "vx_wide";
constexpr const char* kWideTitle = "Широкий-микрофон";
constexpr auto kArrival = 10s;

Block readSpeech(double seconds = 0) {
    std::string path = std::string("Z:") + kSpeechPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    Block samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    if (seconds > 0)
        samples.resize(std::min(samples.size(), static_cast<std::size_t>(seconds * kSampleRate)));
    return samples;
}

class Collector : public AudioSink {
public:
    void audio(Block block) override {
        const std::lock_guard guard(_lock);
        _samples.insert(_samples.end(), block.begin(), block.end());
        _changed.notify_all();
    }
    void failed(const std::string& message) override {
        const std::lock_guard guard(_lock);
        _failure = message;
        _changed.notify_all();
    }

    // The device is live: the recording has begun delivering.
    bool waitForAudio() {
        std::unique_lock guard(_lock);
        return _changed.wait_for(guard, kArrival, [this] { return !_samples.empty(); });
    }
    std::optional<std::string> waitForFailure() {
        std::unique_lock guard(_lock);
        _changed.wait_for(guard, kArrival, [this] { return _failure.has_value(); });
        return _failure;
    }
    Block samples() const {
        const std::lock_guard guard(_lock);
        return _samples;
    }
    std::optional<std::string> failure() const {
        const std::lock_guard guard(_lock);
        return _failure;
    }

private:
    mutable std::mutex _lock;
    std::condition_variable _changed;
    Block _samples;
    std::optional<std::string> _failure;
};

// Normalised cross-correlation of `reference` with `recording` from `offset` on; what the
// recording lacks past its end counts as silence.
template <typename Sample>
double correlation(const std::vector<Sample>& reference, const std::vector<Sample>& recording,
                   std::size_t offset, std::size_t from = 0, std::size_t count = SIZE_MAX) {
    count = std::min(count, reference.size() - from);
    double product = 0, referenceEnergy = 0, recordingEnergy = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        const double a = reference[i];
        const double b = offset + i < recording.size() ? recording[offset + i] : 0.0;
        product += a * b;
        referenceEnergy += a * a;
        recordingEnergy += b * b;
    }
    if (referenceEnergy == 0 || recordingEnergy == 0)
        return 0;
    return product / std::sqrt(referenceEnergy * recordingEnergy);
}

std::vector<double> decimated(const Block& samples, std::size_t factor) {
    std::vector<double> out(samples.size() / factor);
    for (std::size_t i = 0; i < out.size(); ++i) {
        double sum = 0;
        for (std::size_t j = 0; j < factor; ++j)
            sum += samples[i * factor + j];
        out[i] = sum / static_cast<double>(factor);
    }
    return out;
}

struct Alignment {
    std::size_t offset = 0;
    double correlation = 0;
};

// Where in the recording the reference begins: a coarse search at 2 kHz, then sample by sample.
Alignment align(const Block& reference, const Block& recording) {
    constexpr std::size_t kFactor = 8;
    const auto coarseReference = decimated(reference, kFactor);
    const auto coarseRecording = decimated(recording, kFactor);
    std::size_t coarse = 0;
    double best = -1;
    for (std::size_t offset = 0; offset < coarseRecording.size(); ++offset) {
        const double value = correlation(coarseReference, coarseRecording, offset);
        if (value > best) {
            best = value;
            coarse = offset;
        }
    }
    Alignment alignment;
    alignment.correlation = -1;
    const std::size_t centre = coarse * kFactor;
    for (std::size_t offset = centre > 2 * kFactor ? centre - 2 * kFactor : 0;
         offset <= centre + 2 * kFactor; ++offset) {
        const double value = correlation(reference, recording, offset);
        if (value > alignment.correlation)
            alignment = {offset, value};
    }
    return alignment;
}

double rms(const Block& samples, std::size_t from, std::size_t count) {
    double energy = 0;
    for (std::size_t i = from; i < std::min(samples.size(), from + count); ++i)
        energy += static_cast<double>(samples[i]) * samples[i];
    return std::sqrt(energy / static_cast<double>(count));
}

// The recording against the speech played into it; the figures are printed for the record.
void expectSpeech(const Block& speech, const Block& recording, const char* what) {
    ASSERT_GT(recording.size(), speech.size()) << what
                                               << ": the recording is shorter than the "
                                                  "speech played into it";
    const Alignment alignment = align(speech, recording);
    const double gain =
        rms(recording, alignment.offset, speech.size()) / rms(speech, 0, speech.size());
    std::printf("%s: %zu samples, speech at %zu, correlation %.4f, gain %.3f\n", what,
                recording.size(), alignment.offset, alignment.correlation, gain);
    EXPECT_GT(alignment.correlation, 0.9) << what;
    EXPECT_GT(gain, 0.8) << what;
    EXPECT_LT(gain, 1.25) << what;
    // Whole: the recording goes on past the speech's end.
    EXPECT_GE(recording.size(), alignment.offset + speech.size()) << what;
}

std::optional<std::int64_t> indexOf(const Json& devices, const std::string& titlePart) {
    for (const Json& device : devices)
        if (device["name"].get<std::string>().find(titlePart) != std::string::npos)
            return device["index"].get<std::int64_t>();
    return std::nullopt;
}

class WindowsMicrophoneTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_microphones.connected())
            << "run through tests/windows/with_microphone.py, which provides the microphones";
        ASSERT_EQ(_microphones.wait(), "ok");
    }

    // Records while the speech is played into `sink`, and a moment after it.
    Block recordSpeech(const std::function<void(AudioSink&)>& start,
                       const std::function<void()>& stop, const char* sink) {
        Collector collector;
        start(collector);
        EXPECT_TRUE(collector.waitForAudio()) << "no audio came from the microphone";
        EXPECT_EQ(_microphones.play(sink, kSpeechPath), "ok");
        std::this_thread::sleep_for(300ms);
        stop();
        EXPECT_EQ(collector.failure(), std::nullopt);
        return collector.samples();
    }

    win::test::Microphones _microphones;
};

TEST_F(WindowsMicrophoneTest, ListsTheServersSourcesWithOneDefault) {
    const auto endpoints = wasapiDevices();
    ASSERT_TRUE(endpoints.has_value()) << "WASAPI cannot be had";
    const Json devices = createSystemRecorder()->devices();
    std::printf("devices: %s\n", devices.dump().c_str());
    ASSERT_EQ(devices.size(), endpoints->size());
    // The server's default, the monitors of both sinks.
    EXPECT_GE(devices.size(), 3u);
    std::vector<std::int64_t> indexes;
    int defaults = 0;
    for (const Json& device : devices) {
        EXPECT_FALSE(device["name"].get<std::string>().empty()) << device.dump();
        indexes.push_back(device["index"].get<std::int64_t>());
        defaults += device["default"].get<bool>() ? 1 : 0;
    }
    EXPECT_EQ(defaults, 1);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(std::adjacent_find(indexes.begin(), indexes.end()), indexes.end())
        << "two devices share an index";
    // The Cyrillic name comes through intact, not as question marks.
    EXPECT_TRUE(indexOf(devices, kWideTitle).has_value()) << devices.dump();

    const auto waveIn = winmmDevices();
    std::printf("waveIn:");
    for (const DeviceChoice& choice : waveIn)
        std::printf(" [%s]", choice.title.c_str());
    std::printf("\n");
    ASSERT_GE(waveIn.size(), 2u);
    EXPECT_TRUE(waveIn.front().isDefault);
    EXPECT_EQ(waveIn.front().name, "");
    for (const DeviceChoice& choice : waveIn) {
        EXPECT_FALSE(choice.title.empty());
        EXPECT_EQ(choice.isDefault, &choice == &waveIn.front());
    }
}

// One backend opening one microphone, and the sink its speech is played into.
struct BackendCase {
    const char* name;
    std::function<std::unique_ptr<CaptureStream>()> open;
    const char* sink;
};

std::string wideEndpoint() {
    for (const DeviceChoice& choice : wasapiDevices().value_or(std::vector<DeviceChoice>{}))
        if (choice.title.find(kWideTitle) != std::string::npos)
            return choice.name;
    throw CaptureError("no wide microphone among the endpoints");
}

std::string wideWaveIn() {
    for (const DeviceChoice& choice : winmmDevices())
        if (choice.title.find(kWideTitle) != std::string::npos)
            return choice.name;
    throw CaptureError("no wide microphone among the waveIn devices");
}

class BackendTest : public WindowsMicrophoneTest,
                    public testing::WithParamInterface<BackendCase> {};

TEST_P(BackendTest, RecordsSpeechAsPlayed) {
    const BackendCase& backend = GetParam();
    std::unique_ptr<CaptureSession> session;
    const Block recording = recordSpeech(
        [&](AudioSink& sink) {
            session = std::make_unique<CaptureSession>(backend.open, nullptr, sink);
        },
        [&] {
            if (const auto delay = session->firstAudioDelay())
                std::printf("%s: first audio after %.1f ms\n", backend.name,
                            static_cast<double>(delay->count()) / 1000.0);
            session->stop();
        },
        backend.sink);
    expectSpeech(readSpeech(), recording, backend.name);
}

TEST_P(BackendTest, StopKeepsTheLastWord) {
    const BackendCase& backend = GetParam();
    const Block speech = readSpeech(kSpeechEnd);
    Collector collector;
    CaptureSession session(backend.open, nullptr, collector);
    ASSERT_TRUE(collector.waitForAudio());
    ASSERT_EQ(_microphones.play(backend.sink, kSpeechPath, kSpeechEnd), "ok");
    // At once, as a user's second press right after the last word.
    session.stop();
    EXPECT_EQ(collector.failure(), std::nullopt);
    const Block recording = collector.samples();
    const Alignment alignment = align(speech, recording);
    // The last 300 ms, "...ters": present, and the same sound.
    constexpr std::size_t kTail = kSampleRate * 3 / 10;
    const double tail =
        correlation(speech, recording, alignment.offset, speech.size() - kTail, kTail);
    const std::ptrdiff_t missing = static_cast<std::ptrdiff_t>(alignment.offset + speech.size()) -
                                   static_cast<std::ptrdiff_t>(recording.size());
    std::printf("%s: whole %.4f, last 300 ms %.4f, %td samples past the recording's end\n",
                backend.name, alignment.correlation, tail, missing);
    EXPECT_GT(alignment.correlation, 0.9);
    EXPECT_GT(tail, 0.9);
    // A millisecond at most: what the resampler still held for its filter.
    EXPECT_LE(missing, kSampleRate / 1000);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, BackendTest,
    testing::Values(
        // The server's default source: Wine mixes it as 16 kHz mono float.
        BackendCase{"WasapiDefault", [] { return openWasapiStream(""); }, kMainSink},
        // 48 kHz stereo float: the downmix and the resampler on the real path.
        BackendCase{"WasapiWide", [] { return openWasapiStream(wideEndpoint()); }, kWideSink},
        BackendCase{"WinmmDefault", [] { return openWinmmStream(""); }, kMainSink},
        BackendCase{"WinmmWide", [] { return openWinmmStream(wideWaveIn()); }, kWideSink}),
    [](const testing::TestParamInfo<BackendCase>& info) { return std::string(info.param.name); });

// The config's device index: the one it names, or the default when it is not connected.
struct ChoiceCase {
    const char* name;
    const char* titlePart; // the device chosen by its title; nullptr: the one below
    std::optional<std::int64_t> index;
    const char* sink; // where the chosen device hears the speech
};

class DeviceChoiceTest : public WindowsMicrophoneTest,
                         public testing::WithParamInterface<ChoiceCase> {};

TEST_P(DeviceChoiceTest, RecordsFromTheChosenDevice) {
    const ChoiceCase& choice = GetParam();
    auto recorder = createSystemRecorder();
    auto index = choice.index;
    if (choice.titlePart != nullptr) {
        index = indexOf(recorder->devices(), choice.titlePart);
        ASSERT_TRUE(index.has_value());
    }
    const Block recording = recordSpeech([&](AudioSink& sink) { recorder->start(index, sink); },
                                         [&] { recorder->stop(); }, choice.sink);
    expectSpeech(readSpeech(), recording, choice.name);
}

INSTANTIATE_TEST_SUITE_P(
    Choices, DeviceChoiceTest,
    testing::Values(ChoiceCase{"SystemDefault", nullptr, std::nullopt, kMainSink},
                    ChoiceCase{"ChosenByIndex", kWideTitle, std::nullopt, kWideSink},
                    // The headset of last week, not plugged in now.
                    ChoiceCase{"NotConnected", nullptr, stableIndex("{0.0.1.00000000}.{gone}"),
                               kMainSink}),
    [](const testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

TEST_F(WindowsMicrophoneTest, UnpluggedMicrophoneEndsTheRecording) {
    auto recorder = createSystemRecorder();
    const auto device = indexOf(recorder->devices(), kWideTitle);
    ASSERT_TRUE(device.has_value());
    Collector collector;
    recorder->start(device, collector);
    ASSERT_TRUE(collector.waitForAudio());
    ASSERT_EQ(_microphones.unplug(kWideSink), "ok");
    EXPECT_EQ(collector.waitForFailure(), std::optional<std::string>(kMicrophoneGone));
    recorder->cancel();
}

// A tone through the resampler, fed in uneven pieces as a device delivers them.
struct ToneCase {
    int rate;
    int channels;
    double frequency;
    double gain; // expected at the output: 1 in the passband, 0 above 8 kHz
};

class ResamplerTest : public testing::TestWithParam<ToneCase> {};

TEST_P(ResamplerTest, KeepsTheToneBelowEightKilohertz) {
    const ToneCase tone = GetParam();
    constexpr double kAmplitude = 0.5;
    constexpr double kSeconds = 1.0;
    const auto frames = static_cast<std::size_t>(tone.rate * kSeconds);
    std::vector<float> input(frames * static_cast<std::size_t>(tone.channels));
    for (std::size_t i = 0; i < frames; ++i)
        for (int channel = 0; channel < tone.channels; ++channel)
            input[i * static_cast<std::size_t>(tone.channels) + static_cast<std::size_t>(channel)] =
                static_cast<float>(kAmplitude * std::sin(2 * std::numbers::pi * tone.frequency *
                                                         static_cast<double>(i) / tone.rate));
    Resampler resampler(tone.rate, tone.channels);
    Block output;
    const std::size_t pieces[] = {441, 1, 480, 97, 1024};
    for (std::size_t at = 0, piece = 0; at < frames; ++piece) {
        const std::size_t count = std::min(pieces[piece % std::size(pieces)], frames - at);
        resampler.push(std::span(input).subspan(at * static_cast<std::size_t>(tone.channels),
                                                count * static_cast<std::size_t>(tone.channels)),
                       output);
        at += count;
    }
    // Every input frame is in the output but the filter's look-ahead, which held() reports.
    const auto accounted = static_cast<double>(output.size() + resampler.held());
    EXPECT_NEAR(accounted, kSampleRate * kSeconds, 1);
    EXPECT_LE(resampler.held(), static_cast<std::size_t>(kSampleRate / 250));

    // The tone's amplitude at its own frequency, past the filter's start-up, and all the rest.
    const std::size_t from = kSampleRate / 10;
    double in = 0, quadrature = 0, energy = 0;
    for (std::size_t i = from; i < output.size(); ++i) {
        const double value = output[i] / 32768.0;
        const double phase =
            2 * std::numbers::pi * tone.frequency * static_cast<double>(i) / kSampleRate;
        in += value * std::sin(phase);
        quadrature += value * std::cos(phase);
        energy += value * value;
    }
    const double count = static_cast<double>(output.size() - from);
    const double amplitude = 2 * std::hypot(in, quadrature) / count;
    const double level = std::sqrt(2 * energy / count);
    std::printf("%d Hz x%d, %.0f Hz: amplitude %.5f, level %.5f\n", tone.rate, tone.channels,
                tone.frequency, amplitude, level);
    if (tone.gain > 0) {
        EXPECT_NEAR(amplitude, kAmplitude * tone.gain, 0.01 * kAmplitude);
        // Nothing but the tone: no alias, no distortion.
        EXPECT_NEAR(level, amplitude, 0.01 * kAmplitude);
    } else {
        // Above the output's Nyquist frequency it would come back folded; it must be gone.
        EXPECT_LT(level, 0.01 * kAmplitude);
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, ResamplerTest,
                         testing::Values(ToneCase{48000, 2, 1000, 1}, ToneCase{48000, 2, 5000, 1},
                                         ToneCase{44100, 1, 3000, 1}, ToneCase{44100, 6, 440, 1},
                                         ToneCase{16000, 1, 1000, 1}, ToneCase{8000, 1, 1000, 1},
                                         ToneCase{48000, 2, 12000, 0}, ToneCase{44100, 2, 9000, 0}),
                         [](const testing::TestParamInfo<ToneCase>& info) {
                             const ToneCase& tone = info.param;
                             return std::to_string(tone.rate) + "Hz" +
                                    std::to_string(tone.channels) + "Channels" +
                                    std::to_string(static_cast<int>(tone.frequency)) + "HzTone";
                         });

TEST(Resampler, AveragesTheChannels) {
    // Left a tone, right its negation: a mono mix of them is silence, not the left channel.
    Resampler resampler(48000, 2);
    std::vector<float> input(2 * 4800);
    for (std::size_t i = 0; i < 4800; ++i) {
        input[2 * i] =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
        input[2 * i + 1] = -input[2 * i];
    }
    Block output;
    resampler.push(input, output);
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(*std::max_element(output.begin(), output.end(),
                                [](auto a, auto b) { return std::abs(a) < std::abs(b); }),
              0);
}

} // namespace
} // namespace voxate::engine
