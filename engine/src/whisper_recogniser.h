// Whisper models through whisper.cpp (its C API, on the CPU): the recording is gathered while the
// user speaks and decoded whole when it stops, in Russian, English, or whichever of the two the
// model finds likelier. Never translated.
#pragma once

#include "recogniser.h"

#include <mutex>

namespace voxate::engine {

class WhisperRecogniser : public Recogniser {
public:
    WhisperRecogniser();

    // Loads `folder`/ggml-model.bin, which the model store made from files whose checksums it
    // verified.
    void load(const std::filesystem::path& folder) override;
    std::unique_ptr<Utterance> begin(const UtteranceSettings& settings) override;

private:
    // One decode at a time per loaded model; an utterance keeps its model alive even when a new
    // one replaces it meanwhile.
    struct Model;
    std::mutex _lock;
    std::shared_ptr<Model> _model;
};

} // namespace voxate::engine
