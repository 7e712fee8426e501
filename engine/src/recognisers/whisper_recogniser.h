// Whisper models through whisper.cpp (its C API, on the CPU): the recording is cut at the
// speaker's pauses and each piece decoded while the user goes on speaking, so that at the stop
// only the words after the last pause are left; in Russian, English, or whichever of the two the
// model finds likelier. Never translated.
#pragma once

#include "recognisers/recogniser.h"

#include <atomic>
#include <mutex>

namespace voxate::engine {

class WhisperRecogniser : public Recogniser {
public:
    WhisperRecogniser();

    // Loads `folder`/ggml-model.bin, which the model store made from files whose checksums it
    // verified.
    void load(const std::filesystem::path& folder) override;
    std::unique_ptr<Utterance> begin(const UtteranceSettings& settings) override;
    void unload() override;
    // Whether utterances begun from now on are cut at pauses (the default) or decoded whole
    // at the stop: the whole decode is what the pieces are measured against.
    void setCutAtPauses(bool cut) { _cutAtPauses = cut; }

private:
    // One decode at a time per loaded model; an utterance keeps its model alive even when a new
    // one replaces it meanwhile.
    struct Model;
    std::mutex _lock;
    std::shared_ptr<Model> _model;
    std::atomic<bool> _cutAtPauses{true};
};

} // namespace voxate::engine
