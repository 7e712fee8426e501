/*
 * Maps a catalogue entry's backend name to the recogniser that serves it. The names are spelled
 * out in both functions, so a new backend has to be added to each.
 */
#include "recognisers/recogniser.h"

#include "recognisers/demo_recogniser.h"
#include "recognisers/pocketsphinx_recogniser.h"
#include "recognisers/whisper_backend.h"

namespace voxate::engine {

bool backendAvailable(const std::string& backend) {
    return backend == "demo" || backend == "pocketsphinx" ||
           (backend == "whisper" && whisperBuiltIn());
}

std::unique_ptr<Recogniser> createRecogniser(const std::string& backend, const DemoSettings& demo,
                                             const std::filesystem::path& cache) {
    // An empty path means no cache; joined, it would become the relative path "pocketsphinx".
    if (backend == "pocketsphinx")
        return std::make_unique<PocketsphinxRecogniser>(cache.empty() ? cache
                                                                      : cache / "pocketsphinx");
    if (backend == "whisper")
        return createWhisperRecogniser();
    if (backend == "demo")
        return std::make_unique<DemoRecogniser>(demo);
    return nullptr;
}

} // namespace voxate::engine
