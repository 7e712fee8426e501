// pocketsphinx (sphinxbase's C API), decoding each block while the user speaks.
#pragma once

#include "recognisers/recogniser.h"

#include <mutex>

struct ps_decoder_s;

namespace voxate::engine {

class PocketsphinxRecogniser : public Recogniser {
public:
    // `cache` keeps files made from a model once, to load it leaner; empty for none.
    explicit PocketsphinxRecogniser(std::filesystem::path cache = {});

    void load(const std::filesystem::path& folder) override;
    std::unique_ptr<Utterance> begin(const UtteranceSettings& settings) override;
    void unload() override;

private:
    // A decoder hears one utterance at a time; an utterance keeps its decoder alive even when a
    // new model replaces it meanwhile.
    struct Decoder;
    std::filesystem::path _cache;
    std::mutex _lock;
    std::shared_ptr<Decoder> _decoder;
};

} // namespace voxate::engine
