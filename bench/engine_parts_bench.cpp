// The engine's recogniser and microphone on their own, without the protocol around them: the
// figures that bench/hearing_bench.py holds the whole path against.
//
//     engine_parts_bench decode RECORDING...   each recording (16 kHz mono 16-bit, WAVE or raw)
//                                              decoded directly, block by block as it would be
//                                              captured; one JSON line each: file, seconds of
//                                              audio, the words, the recogniser's busy seconds
//     engine_parts_bench first-audio [RUNS]    the system's default microphone opened RUNS times
//                                              (20 by default); one JSON line: the delays from
//                                              opening it to its first audio, in milliseconds

#include "capture/recorder.h"
#include "recognisers/pocketsphinx_recogniser.h"

#include "../tests/support/recordings.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

using namespace voxate::engine;

namespace {

int decode(int count, char** recordings) {
    const auto folder = pocketsphinxModelFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "no pocketsphinx model\n");
        return 1;
    }
    // With the dictionary the engine itself loads: cut to the language model's words.
    PocketsphinxRecogniser recogniser(std::filesystem::temp_directory_path() /
                                      "voxate-bench-dictionary");
    recogniser.load(folder);
    for (int i = 0; i < count; ++i) {
        const Block samples = voxate::testing::readSamples(recordings[i]);
        auto utterance = recogniser.begin({});
        for (std::size_t at = 0; at < samples.size(); at += kBlockSamples)
            utterance->feed(Block(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                  samples.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                        samples.size(), at + kBlockSamples))));
        const std::string text = utterance->finish();
        std::cout << Json{{"file", recordings[i]},
                          {"seconds", static_cast<double>(samples.size()) / kSampleRate},
                          {"text", text},
                          {"busy", utterance->busySeconds()}}
                         .dump()
                  << std::endl;
    }
    return 0;
}

// Notes that audio came.
class FirstBlock : public AudioSink {
public:
    void audio(Block) override { note(); }
    void failed(const std::string& message) override {
        std::fprintf(stderr, "capture failed: %s\n", message.c_str());
        note();
    }
    bool wait() {
        std::unique_lock lock(_lock);
        return _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _came; });
    }

private:
    void note() {
        const std::lock_guard lock(_lock);
        _came = true;
        _changed.notify_all();
    }
    std::mutex _lock;
    std::condition_variable _changed;
    bool _came = false;
};

int firstAudio(int runs) {
    const auto recorder = createSystemRecorder();
    Json delays = Json::array();
    for (int run = 0; run < runs; ++run) {
        FirstBlock sink;
        try {
            recorder->start(std::nullopt, sink);
        } catch (const CaptureError& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        sink.wait();
        if (const auto delay = recorder->firstAudioDelay())
            delays.push_back(static_cast<double>(delay->count()) / 1000);
        recorder->cancel();
    }
    std::cout << Json{{"first_audio_ms", delays}}.dump() << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "decode") {
        try {
            return decode(argc - 2, argv + 2);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "engine_parts_bench: %s\n", error.what());
            return 1;
        }
    }
    if (mode == "first-audio")
        return firstAudio(argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    std::fprintf(stderr, "usage: engine_parts_bench decode RECORDING... | first-audio [RUNS]\n");
    return 2;
}
