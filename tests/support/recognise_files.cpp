// Hears recordings through the native engine's own recogniser, as a recording would reach it:
// 16 kHz mono samples in blocks, the words before post-processing. Built for Linux and for
// Windows, so that the two builds can be compared on the same files.
//
//   recognise_files MODEL_FOLDER [--language L] FILE...
//                                           one line per file: its name, a tab, the words
//
// A folder with a Whisper model (ggml-model.bin) is heard in language L ("ru" by default),
// any other with pocketsphinx. FILE is raw 16 kHz mono s16le, or a WAV file of that format.

#include "capture/audio.h"
#include "recognisers/recogniser.h"
#include "recordings.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

using namespace voxate::engine;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: recognise_files MODEL_FOLDER [--language L] FILE...\n");
        return 2;
    }
    try {
        const std::filesystem::path folder(
            std::u8string(reinterpret_cast<const char8_t*>(argv[1])));
        const std::string backend =
            std::filesystem::exists(folder / "ggml-model.bin") ? "whisper" : "pocketsphinx";
        int first = 2;
        UtteranceSettings settings;
        if (argc > 3 && std::strcmp(argv[2], "--language") == 0) {
            settings.language = argv[3];
            first = 4;
        }
        // With the dictionary the engine itself loads: cut to the language model's words.
        const auto recogniser = createRecogniser(
            backend, {}, std::filesystem::temp_directory_path() / "voxate-recognise-files");
        if (!recogniser)
            throw std::runtime_error("no " + backend + " in this build");
        recogniser->load(folder);
        for (int i = first; i < argc; ++i) {
            const Block samples = voxate::testing::readSamples(argv[i]);
            const auto utterance = recogniser->begin(settings);
            for (std::size_t at = 0; at < samples.size(); at += kBlockSamples) {
                const std::size_t end = std::min(samples.size(), at + kBlockSamples);
                utterance->feed(Block(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                      samples.begin() + static_cast<std::ptrdiff_t>(end)));
            }
            const std::string words = utterance->finish();
            const std::string name = std::filesystem::path(argv[i]).filename().string();
            std::printf("%s\t%s\n", name.c_str(), words.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recognise_files: %s\n", error.what());
        return 1;
    }
    return 0;
}
