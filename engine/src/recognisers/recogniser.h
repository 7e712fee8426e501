// Speech recognisers behind one small interface: load a model folder, then hear utterances.
// Audio is fed while the user speaks, so a streaming backend has little left to do when the
// recording stops. A new backend implements Recogniser and Utterance and is chosen by the
// catalogue entry's "backend" (see createRecogniser).
#pragma once

#include "capture/audio.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace voxate::engine {

// A model that cannot be loaded or an utterance that cannot start; what() is Russian, for
// the user.
class RecogniserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Utterance {
public:
    virtual ~Utterance() = default;
    // The next captured block; returns at once.
    virtual void feed(Block block) = 0;
    // The words heard in everything fed, before post-processing; blank for none.
    virtual std::string finish() = 0;
    // Drops the utterance; the recogniser is ready for the next one.
    virtual void discard() = 0;
    // How long recognising took, all of it: while it was fed and after.
    virtual double busySeconds() const = 0;
    // Asks a decode under way in finish() to stop as soon as it can (finish() then returns
    // nothing); safe from any thread, returns at once. For backends whose finish() is quick,
    // nothing to do.
    virtual void abort() {}
};

// What the user chose for one utterance, carried to the backend when it begins.
struct UtteranceSettings {
    // "ru", "en" or "auto" (the model picks the likelier of the two); a backend of one
    // language ignores it.
    std::string language = "ru";
};

class Recogniser {
public:
    virtual ~Recogniser() = default;
    // Makes the model in `folder` the one used from now on. Throws RecogniserError.
    virtual void load(const std::filesystem::path& folder) = 0;
    // A new utterance on the loaded model. Throws RecogniserError.
    virtual std::unique_ptr<Utterance> begin(const UtteranceSettings& settings) = 0;
    // Lets the model go, once another backend's model serves; an utterance begun on it keeps
    // it until the utterance ends. The next begin() needs a load().
    virtual void unload() {}
};

// Whether this build can run the backend a catalogue entry names.
bool backendAvailable(const std::string& backend);

// The pocketsphinx US English model as the system (or the program's own folder) ships it;
// empty when there is none.
std::filesystem::path pocketsphinxModelFolder();

struct DemoSettings {
    std::function<std::string()> textFile; // the file heard, empty for the fixed phrase
    double loadSeconds = 0.3;
    double recogniseSeconds = 0.2;
};

// The recogniser for a backend ("pocketsphinx", "whisper" or "demo"); nullptr for one this
// build lacks.
// `cache` is a folder of the engine's own where a recogniser may keep what it derives from a
// model.
std::unique_ptr<Recogniser> createRecogniser(const std::string& backend, const DemoSettings& demo,
                                             const std::filesystem::path& cache);

} // namespace voxate::engine
