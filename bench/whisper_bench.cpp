// How long the user waits for the words after pressing stop, with the Whisper backend: Russian
// prompts read by one speaker (asterisk-core-sounds-ru, brought to 16 kHz by sox) fed block by
// block at the microphone's pace, as a recording reaches the recogniser, then finish() timed.
// Beside it, whisper.cpp decoding the same audio whole at the stop (the recogniser with its cuts
// at pauses turned off), the figure decoding while the user speaks is held against.
//
//     whisper_bench MODEL [RUNS]    MODEL: a folder with ggml-model.bin, or a Hugging Face
//                                   openai/whisper-* checkpoint folder (converted to q8_0 first)
//
// One line per dictation: its length, the median, lowest and highest wait in milliseconds over
// RUNS runs (5 by default) for both ways, and the word error rate of each. Then the word error
// rate of both ways over every prompt of six words or more without digits, three to a
// dictation with 0.9 s pauses between them, and over pocketsphinx-testdata's read English
// sentences. Run it under `taskset -c 0,1` for the figures of a 2-core machine.

#include "capture/audio.h"
#include "models/whisper_model_converter.h"
#include "recognisers/whisper_recogniser.h"

#include "../tests/support/recordings.h"
#include "../tests/support/russian_prompts.h"
#include "../tests/support/word_errors.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace voxate::engine;
namespace fs = std::filesystem;

namespace {

double wordErrorRate(const std::string& expected, const std::string& heard) {
    return voxate::testing::wordErrorRate(voxate::testing::lowercaseWords(expected),
                                          voxate::testing::lowercaseWords(heard));
}

struct Dictation {
    std::string name;
    Block audio;
    std::string text;
};

// The prompts one after another with `pause` seconds of silence between them and `last` after
// the last one, as a user pauses before pressing stop.
Dictation dictation(const std::string& name, const std::vector<std::string>& prompts, double pause,
                    double last, const fs::path& scratch,
                    const std::map<std::string, std::string>& texts) {
    Dictation out{name, {}, {}};
    for (std::size_t i = 0; i < prompts.size(); ++i) {
        const std::optional<Block> audio = voxate::testing::russianPrompt(prompts[i], scratch);
        if (!audio)
            throw std::runtime_error("sox failed on " + prompts[i]);
        out.audio.insert(out.audio.end(), audio->begin(), audio->end());
        const double quiet = i + 1 < prompts.size() ? pause : last;
        out.audio.insert(out.audio.end(), static_cast<std::size_t>(quiet * kSampleRate), 0);
        out.text += texts.at(prompts[i]) + " ";
    }
    return out;
}

struct Run {
    double waitMs;
    std::string text;
};

// Feeds the dictation at the microphone's pace (or at once, when nothing is heard before the
// stop anyway) and times finish().
Run dictate(WhisperRecogniser& recogniser, const Dictation& dictation, bool paced,
           const std::string& language = "ru") {
    auto utterance = recogniser.begin({language});
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < dictation.audio.size(); at += kBlockSamples) {
        const std::size_t end = std::min(dictation.audio.size(), at + kBlockSamples);
        if (paced)
            std::this_thread::sleep_until(
                start +
                std::chrono::microseconds(static_cast<long long>(end) * 1'000'000 / kSampleRate));
        utterance->feed(Block(dictation.audio.begin() + static_cast<std::ptrdiff_t>(at),
                              dictation.audio.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    const auto stopped = std::chrono::steady_clock::now();
    std::string text = utterance->finish();
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopped)
                .count(),
            std::move(text)};
}

struct Figures {
    double median, lowest, highest, wer;
};

Figures figures(std::vector<Run> runs, const std::string& expected) {
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.waitMs < b.waitMs; });
    const Run& middle = runs[runs.size() / 2];
    return {middle.waitMs, runs.front().waitMs, runs.back().waitMs,
            wordErrorRate(expected, middle.text)};
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: whisper_bench MODEL [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path scratch =
        fs::temp_directory_path() / ("voxate-whisper-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    try {
        fs::path model = argv[1];
        if (fs::exists(model / "config.json")) {
            const std::atomic<bool> never{false};
            convertWhisperCheckpoint(model, scratch / kWhisperModelFile, WhisperWeights::q8_0,
                                     never);
            model = scratch;
        }
        WhisperRecogniser recogniser;
        recogniser.load(model);

        const std::map<std::string, std::string> texts =
            voxate::testing::russianTranscripts(scratch);
        if (texts.empty())
            throw std::runtime_error("no transcripts: install asterisk-core-sounds-ru");

        const std::vector<Dictation> dictations = {
            dictation("one phrase, 0.5 s pause before the stop", {"check-number-dial-again"}, 0,
                      0.5, scratch, texts),
            dictation("two sentences, 0.5 s pause before the stop", {"agent-alreadyon"}, 0, 0.5,
                      scratch, texts),
            dictation(
                "four phrases, 0.9 s pauses, 0.5 s before the stop",
                {"conf-kicked", "check-number-dial-again", "vm-nobodyavail", "conf-onlyperson"},
                0.9, 0.5, scratch, texts),
        };
        // A first decode warms the caches and the allocator; not counted.
        dictate(recogniser, dictations[0], false);
        std::printf("%-50s %6s | %-28s %5s | %-28s %5s\n", "dictation", "audio",
                    "at pauses: wait median (min-max)", "WER", "whole at the stop", "WER");
        for (const Dictation& d : dictations) {
            std::vector<Run> paced, whole;
            for (int i = 0; i < runs; ++i) {
                recogniser.setCutAtPauses(true);
                paced.push_back(dictate(recogniser, d, true));
                recogniser.setCutAtPauses(false);
                whole.push_back(dictate(recogniser, d, false));
            }
            const Figures p = figures(paced, d.text), w = figures(whole, d.text);
            std::printf("%-50s %5.1fs | %7.0f ms (%4.0f-%4.0f)          %5.2f | %7.0f ms "
                        "(%4.0f-%4.0f)          %5.2f\n",
                        d.name.c_str(), static_cast<double>(d.audio.size()) / kSampleRate, p.median,
                        p.lowest, p.highest, p.wer, w.median, w.lowest, w.highest, w.wer);
            std::fflush(stdout);
        }

        // Fed at once: the pieces cut are the same as at the microphone's pace, and a guess is
        // the same text as the decode at the stop that it saves.
        std::vector<std::string> prompts;
        for (const auto& [name, text] : texts) {
            const bool digits = std::any_of(text.begin(), text.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (voxate::testing::lowercaseWords(text).size() >= 6 && !digits &&
                text.find('[') == std::string::npos &&
                fs::exists(voxate::testing::kRussianPrompts + name + ".wav"))
                prompts.push_back(name);
        }
        std::size_t words = 0;
        double atPauses = 0, whole = 0, seconds = 0;
        for (std::size_t i = 0; i < prompts.size(); i += 3) {
            const std::vector<std::string> group(
                prompts.begin() + static_cast<std::ptrdiff_t>(i),
                prompts.begin() + static_cast<std::ptrdiff_t>(std::min(prompts.size(), i + 3)));
            const Dictation d = dictation(group.front(), group, 0.9, 0.5, scratch, texts);
            const auto count = static_cast<double>(voxate::testing::lowercaseWords(d.text).size());
            recogniser.setCutAtPauses(true);
            atPauses += wordErrorRate(d.text, dictate(recogniser, d, false).text) * count;
            recogniser.setCutAtPauses(false);
            whole += wordErrorRate(d.text, dictate(recogniser, d, false).text) * count;
            words += static_cast<std::size_t>(count);
            seconds += static_cast<double>(d.audio.size()) / kSampleRate;
        }
        std::printf("\n%zu prompts of six words or more, %zu words, %.0f s in %zu dictations of up "
                    "to three: WER at pauses %.3f, whole %.3f\n",
                    prompts.size(), words, seconds, (prompts.size() + 2) / 3,
                    atPauses / static_cast<double>(words), whole / static_cast<double>(words));

        // English: the read sentences with their transcripts, and "go forward ten meters".
        const std::string english = "/usr/share/pocketsphinx/test/data/";
        std::vector<std::pair<std::string, std::string>> sentences = {
            {english + "goforward.raw", "go forward ten meters"}};
        std::ifstream list(english + "librivox/transcription");
        for (std::string line; std::getline(list, line);) {
            const auto open = line.rfind(" (");
            if (open == std::string::npos || line.size() < open + 3)
                continue;
            std::string text = line.substr(0, open);
            for (const std::string mark : {"<s>", "</s>"})
                if (const auto at = text.find(mark); at != std::string::npos)
                    text.erase(at, mark.size());
            sentences.emplace_back(
                english + "librivox/" + line.substr(open + 2, line.size() - open - 3) + ".wav",
                text);
        }
        std::size_t englishWords = 0;
        double englishErrors = 0;
        for (const auto& [file, text] : sentences) {
            Dictation d{file, voxate::testing::readSamples(file), text};
            if (d.audio.empty())
                throw std::runtime_error(file + " holds no samples: install pocketsphinx-testdata");
            recogniser.setCutAtPauses(true);
            const auto count = static_cast<double>(voxate::testing::lowercaseWords(text).size());
            // Whisper writes numbers as digits.
            std::string heard = dictate(recogniser, d, false, "en").text;
            if (const auto at = heard.find("10"); at != std::string::npos)
                heard.replace(at, 2, "ten");
            englishErrors += wordErrorRate(text, heard) * count;
            englishWords += static_cast<std::size_t>(count);
        }
        std::printf("%zu English recordings of pocketsphinx-testdata, %zu words: WER %.3f\n",
                    sentences.size(), englishWords,
                    englishErrors / static_cast<double>(englishWords));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "whisper_bench: %s\n", error.what());
        fs::remove_all(scratch);
        return 1;
    }
    fs::remove_all(scratch);
    return 0;
}
