// The Whisper backend's own parts on a real model: the hub's openai/whisper-tiny checkpoint
// (fetched once per machine by tools/fetch-whisper-model) converted by our converter must load
// in whisper.cpp and hear English speech; damaged checkpoints and model files must fail with a
// message and leave nothing half-written; a decode must stop when asked.

#include "capture/audio.h"
#include "models/whisper_model_converter.h"
#include "recognisers/whisper_backend.h"
#include "recognisers/whisper_recogniser.h"

#include "../support/recordings.h"
#include "../support/russian_prompts.h"
#include "../support/word_errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace voxate::engine {
namespace {

namespace fs = std::filesystem;

const std::string kSpeech = "/usr/share/pocketsphinx/test/data";
const std::string kSentences = kSpeech + "/librivox/sense_and_sensibility_01_austen_64kb-0870.wav";

fs::path checkpoint() {
    const char* folder = std::getenv("VOXATE_WHISPER_CHECKPOINT");
    return folder != nullptr ? fs::path(folder) : fs::path();
}

using testing::readSamples;

void feed(Utterance& utterance, const Block& audio) {
    for (std::size_t at = 0; at < audio.size(); at += kBlockSamples)
        utterance.feed(Block(audio.begin() + static_cast<std::ptrdiff_t>(at),
                             audio.begin() + static_cast<std::ptrdiff_t>(
                                                 std::min(at + kBlockSamples, audio.size()))));
}

// Lowercase words without punctuation, with the numbers Whisper writes as digits spelled out.
std::vector<std::string> words(const std::string& text) {
    std::string plain;
    for (const char c : text)
        plain +=
            std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : ' ';
    std::istringstream in(plain);
    std::vector<std::string> out;
    for (std::string word; in >> word;)
        out.push_back(word == "10" ? "ten" : word);
    return out;
}

double wordErrorRate(const std::string& expected, const std::string& heard) {
    return testing::wordErrorRate(words(expected), words(heard));
}

class WhisperTiny : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        _folder = fs::temp_directory_path() / ("voxate-whisper-test-" + std::to_string(getpid()));
        fs::create_directories(_folder / "q8_0");
        fs::create_directories(_folder / "f16");
        if (checkpoint().empty())
            return;
        const std::atomic<bool> never{false};
        convertWhisperCheckpoint(checkpoint(), _folder / "q8_0" / kWhisperModelFile,
                                 WhisperWeights::q8_0, never);
        convertWhisperCheckpoint(checkpoint(), _folder / "f16" / kWhisperModelFile,
                                 WhisperWeights::f16, never);
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(_folder, ignored);
    }
    void SetUp() override {
        ASSERT_FALSE(checkpoint().empty())
            << "VOXATE_WHISPER_CHECKPOINT names no folder: run tools/fetch-whisper-model and "
               "configure again";
        ASSERT_TRUE(whisperBuiltIn());
    }

    static std::string hear(Recogniser& recogniser, const Block& audio,
                            const std::string& language = "en") {
        auto utterance = recogniser.begin({language});
        feed(*utterance, audio);
        return utterance->finish();
    }

    static inline fs::path _folder;
};

TEST_F(WhisperTiny, ConvertedCheckpointHearsEnglishInEitherWeightFormat) {
    const Block audio = readSamples(kSpeech + "/goforward.raw");
    for (const char* format : {"q8_0", "f16"}) {
        WhisperRecogniser recogniser;
        recogniser.load(_folder / format);
        for (const char* language : {"en", "auto"}) {
            const std::string text = hear(recogniser, audio, language);
            const double wer = wordErrorRate("go forward ten meters", text);
            std::printf("%s, %s: '%s' (WER %.2f)\n", format, language, text.c_str(), wer);
            EXPECT_LE(wer, 0.25) << format << ", " << language << ": " << text;
        }
    }
    // The 8-bit weights are what the install keeps: they must be the smaller file.
    EXPECT_LT(fs::file_size(_folder / "q8_0" / kWhisperModelFile),
              fs::file_size(_folder / "f16" / kWhisperModelFile) * 7 / 10);
}

TEST_F(WhisperTiny, SilenceAndShortInputGiveNoWords) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    const Block goForward = readSamples(kSpeech + "/goforward.raw");
    const struct {
        const char* name;
        Block audio;
        bool silent;
    } cases[] = {
        {"three seconds of silence", Block(3 * kSampleRate, 0), true},
        {"nothing at all", Block(), true},
        // Padded to a second: whatever it hears, it reads nothing outside the samples.
        {"a tenth of a second of speech", Block(goForward.begin() + 8000, goForward.begin() + 9600),
         false},
        {"a hundred samples of speech", Block(goForward.begin() + 8000, goForward.begin() + 8100),
         false},
        {"six tenths of a second of speech",
         Block(goForward.begin() + 8000, goForward.begin() + 8000 + 9600), false},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_NO_THROW(text = hear(recogniser, c.audio)) << c.name;
        if (c.silent) {
            EXPECT_EQ(text, "") << c.name;
        }
    }
}

TEST_F(WhisperTiny, AnUnloadedModelServesTheUtteranceBegunOnItAndNoNewOne) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    auto utterance = recogniser.begin({"en"});
    recogniser.unload();
    EXPECT_THROW(recogniser.begin({"en"}), RecogniserError);
    feed(*utterance, readSamples(kSpeech + "/goforward.raw"));
    EXPECT_LE(wordErrorRate("go forward ten meters", utterance->finish()), 0.25);
    utterance.reset();
    recogniser.load(_folder / "q8_0");
    EXPECT_LE(wordErrorRate("go forward ten meters",
                            hear(recogniser, readSamples(kSpeech + "/goforward.raw"))),
              0.25);
}

TEST_F(WhisperTiny, AbortStopsADecodeUnderWay) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    // Half a minute of speech: many decoder steps, so the abort lands in the middle.
    Block audio;
    const Block sentence = readSamples(kSentences);
    while (audio.size() < 28 * static_cast<std::size_t>(kSampleRate))
        audio.insert(audio.end(), sentence.begin(), sentence.end());
    auto utterance = recogniser.begin({"en"});
    feed(*utterance, audio);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        utterance->abort();
    });
    const std::string text = utterance->finish();
    stopper.join();
    EXPECT_EQ(text, "") << "the decode ran to its end";
    // The model serves the next utterance as before.
    EXPECT_LE(wordErrorRate("go forward ten meters",
                            hear(recogniser, readSamples(kSpeech + "/goforward.raw"))),
              0.25);
}

// Russian prompts read by one speaker, each with its transcript.
struct Prompt {
    std::string text;
    Block audio;
};

std::vector<Prompt> russianPrompts(const fs::path& scratch, const std::vector<std::string>& names) {
    const std::map<std::string, std::string> texts = testing::russianTranscripts(scratch);
    std::vector<Prompt> prompts;
    for (const std::string& name : names) {
        std::optional<Block> audio = testing::russianPrompt(name, scratch);
        if (!audio || !texts.contains(name))
            return {};
        prompts.push_back({texts.at(name), std::move(*audio)});
    }
    return prompts;
}

std::vector<std::string> russianWords(const std::string& text) {
    return testing::lowercaseWords(text);
}

double russianErrorRate(const std::string& expected, const std::string& heard) {
    return testing::wordErrorRate(russianWords(expected), russianWords(heard));
}

TEST_F(WhisperTiny, ALongDictationWithPausesIsHeardPieceByPieceAsWellAsWhole) {
    const std::vector<Prompt> prompts =
        russianPrompts(_folder, {"agent-alreadyon", "conf-kicked", "check-number-dial-again",
                                 "conf-onlyperson", "vm-nobodyavail", "pbx-invalid"});
    ASSERT_EQ(prompts.size(), 6u) << "sox or asterisk-core-sounds-ru is missing";
    // The prompts one after another, a second of silence between them and half a second after
    // the last, as a user pauses before pressing stop.
    Block audio;
    std::string expected;
    for (const Prompt& prompt : prompts) {
        audio.insert(audio.end(), prompt.audio.begin(), prompt.audio.end());
        audio.insert(audio.end(), kSampleRate, 0);
        expected += prompt.text + " ";
    }
    audio.resize(audio.size() - kSampleRate / 2);
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    recogniser.setCutAtPauses(false);
    const std::string whole = hear(recogniser, audio, "ru");
    recogniser.setCutAtPauses(true);
    const std::string pieces = hear(recogniser, audio, "ru");
    const double wholeRate = russianErrorRate(expected, whole);
    const double piecesRate = russianErrorRate(expected, pieces);
    std::printf("whole: WER %.3f '%s'\npieces: WER %.3f '%s'\n", wholeRate, whole.c_str(),
                piecesRate, pieces.c_str());
    // The smallest model is weak in Russian: these bounds catch words lost or doubled at the
    // seams (a prompt is a sixth of the words), not a model that hears well.
    EXPECT_LE(piecesRate, wholeRate + 0.05);
    EXPECT_LE(piecesRate, 0.5);
    // Each prompt's words come once, in order: its longest word is found once, after the
    // previous prompt's.
    std::size_t after = 0;
    const std::vector<std::string> heard = russianWords(pieces);
    const std::vector<std::string> said = russianWords(expected);
    for (const Prompt& prompt : prompts) {
        std::vector<std::string> own = russianWords(prompt.text);
        const std::string longest =
            *std::max_element(own.begin(), own.end(),
                              [](const auto& a, const auto& b) { return a.size() < b.size(); });
        const auto count = std::count(heard.begin(), heard.end(), longest);
        const auto found =
            std::find(heard.begin() + static_cast<std::ptrdiff_t>(after), heard.end(), longest);
        if (count == 0)
            continue; // the model misheard it: the error rate counts that
        EXPECT_LE(count, std::count(said.begin(), said.end(), longest))
            << longest << " doubled: " << pieces;
        EXPECT_NE(found, heard.end()) << longest << " out of order: " << pieces;
        if (found != heard.end())
            after = static_cast<std::size_t>(found - heard.begin()) + 1;
    }
}

TEST_F(WhisperTiny, WhatWasSaidBeforeThePauseAtTheStopIsHeardBeforeTheStop) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    const Block goForward = readSamples(kSpeech + "/goforward.raw");
    Block paused = goForward;
    paused.insert(paused.end(), kSampleRate, 0);
    // Spoken on after the pause's guess was made, up to the stop: that guess is not the text.
    // The recording's own quiet after its last word is left out, as a guess would start in it.
    const Block spokenOn(goForward.begin(), goForward.begin() + 40'000);
    const struct {
        const char* name;
        Block after; // fed once the pause has been heard
        const char* expected;
        bool leftAtTheStop;
    } cases[] = {
        {"a pause before the stop", {}, "go forward ten meters", false},
        {"speech after the pause", spokenOn, "go forward ten meters go forward ten meters", true},
    };
    for (const auto& c : cases) {
        auto utterance = recogniser.begin({"en"});
        feed(*utterance, paused);
        // Time for the piece thread to hear the pause; no bound on it is asserted.
        for (int i = 0; i < 100 && utterance->busySeconds() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const double before = utterance->busySeconds();
        feed(*utterance, c.after);
        const std::string text = utterance->finish();
        std::printf("%s: '%s'\n", c.name, text.c_str());
        EXPECT_GT(before, 0) << c.name << ": nothing was heard before the stop";
        EXPECT_EQ(utterance->busySeconds() > before, c.leftAtTheStop) << c.name;
        EXPECT_LE(wordErrorRate(c.expected, text), 0.25) << c.name << ": " << text;
    }
}

// The user speaks on while the guess made in their pause is being heard, at any moment of
// it: the guess is dropped, stopped or not yet begun, and every word comes once.
TEST_F(WhisperTiny, SpeechDuringTheGuessOfAPauseLosesAndDoublesNoWord) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    const Block goForward = readSamples(kSpeech + "/goforward.raw");
    Block paused = goForward;
    paused.insert(paused.end(), kSampleRate / 2, 0);
    const Block spokenOn(goForward.begin(), goForward.begin() + 40'000);
    for (const int wait : {0, 30, 100, 200, 400}) {
        auto utterance = recogniser.begin({"en"});
        feed(*utterance, paused);
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
        feed(*utterance, spokenOn);
        const std::string text = utterance->finish();
        std::printf("spoken on after %d ms: '%s'\n", wait, text.c_str());
        EXPECT_LE(wordErrorRate("go forward ten meters go forward ten meters", text), 0.25)
            << wait << " ms: " << text;
    }
}

TEST_F(WhisperTiny, WordsAfterTheLastPieceAreHeardWhenTheStopComesBeforeTheirGuess) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    // A piece long enough to keep, a pause, a short phrase and its pause, all fed at once and
    // stopped: the piece thread is still decoding the first piece when the stop comes, so no
    // guess was made for the phrase, and it must be decoded at the stop.
    const Block sentence = readSamples(kSentences);
    const Block goForward = readSamples(kSpeech + "/goforward.raw");
    Block audio;
    while (audio.size() < 11 * static_cast<std::size_t>(kSampleRate))
        audio.insert(audio.end(), sentence.begin(), sentence.end());
    audio.insert(audio.end(), kSampleRate, 0);
    audio.insert(audio.end(), goForward.begin(), goForward.end());
    audio.insert(audio.end(), kSampleRate / 2, 0);
    const std::string text = hear(recogniser, audio);
    std::printf("'%s'\n", text.c_str());
    const std::vector<std::string> heard = words(text);
    ASSERT_GE(heard.size(), 4u) << text;
    EXPECT_EQ(std::vector<std::string>(heard.end() - 4, heard.end()),
              (std::vector<std::string>{"go", "forward", "ten", "meters"}))
        << text;
}

TEST_F(WhisperTiny, AnAbortStopsTheDecodeOfAPieceWhileTheUserSpeaks) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    const Block sentence = readSamples(kSentences);
    Block audio;
    while (audio.size() < 25 * static_cast<std::size_t>(kSampleRate))
        audio.insert(audio.end(), sentence.begin(), sentence.end());
    audio.insert(audio.end(), kSampleRate, 0);
    for (const bool discard : {false, true}) {
        auto utterance = recogniser.begin({"en"});
        // The pause cuts the long piece, and its decode starts on the piece thread.
        feed(*utterance, audio);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (discard) {
            utterance->discard();
        } else {
            utterance->abort();
            EXPECT_EQ(utterance->finish(), "");
        }
        // Busy time says how long the piece ran: far less than decoding 25 s of speech takes.
        std::printf("%s: the piece decoded for %.2f s\n", discard ? "discard" : "abort",
                    utterance->busySeconds());
    }
    EXPECT_LE(wordErrorRate("go forward ten meters",
                            hear(recogniser, readSamples(kSpeech + "/goforward.raw"))),
              0.25);
}

// Where the weights begin in a model file: after the magic, the eleven numbers, the mel
// filters and the vocabulary.
std::uintmax_t weightsOffset(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const auto number = [&] {
        std::int32_t value = 0;
        in.read(reinterpret_cast<char*>(&value), sizeof value);
        return value;
    };
    in.seekg(4 + 11 * 4);
    const std::int32_t mels = number(), bins = number();
    in.seekg(static_cast<std::streamoff>(mels) * bins * 4, std::ios::cur);
    for (std::int32_t tokens = number(); tokens > 0; --tokens)
        in.seekg(number(), std::ios::cur);
    return static_cast<std::uintmax_t>(in.tellg());
}

TEST_F(WhisperTiny, DamagedModelFileFailsToLoadAndTheLoadedModelStays) {
    WhisperRecogniser recogniser;
    recogniser.load(_folder / "q8_0");
    const fs::path whole = _folder / "q8_0" / kWhisperModelFile;
    const auto size = fs::file_size(whole);
    ASSERT_GT(weightsOffset(whole), 100'000u);
    ASSERT_LT(weightsOffset(whole), size / 10);
    const struct {
        const char* name;
        std::uintmax_t keep;
        bool scramble;
    } cases[] = {
        {"cut in the middle of a tensor", size / 2, false},
        {"cut inside the header", 20, false},
        // whisper.cpp itself takes this for a test model without weights.
        {"cut where the weights begin", weightsOffset(whole), false},
        {"empty", 0, false},
        {"wrong magic", size, true},
    };
    for (const auto& c : cases) {
        const fs::path folder = _folder / "damaged";
        fs::create_directories(folder);
        fs::copy_file(whole, folder / kWhisperModelFile, fs::copy_options::overwrite_existing);
        fs::resize_file(folder / kWhisperModelFile, c.keep);
        if (c.scramble) {
            std::fstream file(folder / kWhisperModelFile,
                              std::ios::binary | std::ios::in | std::ios::out);
            file.write("XXXX", 4);
        }
        EXPECT_THROW(recogniser.load(folder), RecogniserError) << c.name;
    }
    EXPECT_THROW(recogniser.load(_folder / "no-such-folder"), RecogniserError);
    EXPECT_LE(wordErrorRate("go forward ten meters",
                            hear(recogniser, readSamples(kSpeech + "/goforward.raw"))),
              0.25)
        << "the model loaded before still hears";
}

// A checkpoint folder with the files of the real one, one of them changed.
class DamagedCheckpoint {
public:
    explicit DamagedCheckpoint(const fs::path& folder)
        : _folder(folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const char* name : {"config.json", "vocab.json", "model.safetensors"})
            fs::create_symlink(checkpoint() / name, folder / name);
    }
    void replace(const char* name, const std::string& data) {
        fs::remove(_folder / name);
        std::ofstream(_folder / name, std::ios::binary) << data;
    }
    void remove(const char* name) { fs::remove(_folder / name); }
    void truncateWeights(std::uintmax_t keep) {
        fs::remove(_folder / "model.safetensors");
        fs::copy_file(checkpoint() / "model.safetensors", _folder / "model.safetensors");
        fs::resize_file(_folder / "model.safetensors", keep);
    }

private:
    fs::path _folder;
};

TEST_F(WhisperTiny, DamagedCheckpointsFailWithAMessageAndLeaveNoFile) {
    const fs::path folder = _folder / "checkpoint";
    const fs::path output = _folder / "out" / kWhisperModelFile;
    fs::create_directories(output.parent_path());
    const std::uintmax_t weights = fs::file_size(checkpoint() / "model.safetensors");
    const struct {
        const char* name;
        std::function<void(DamagedCheckpoint&)> damage;
    } cases[] = {
        {"no config.json", [](DamagedCheckpoint& c) { c.remove("config.json"); }},
        {"config.json not JSON", [](DamagedCheckpoint& c) { c.replace("config.json", "{"); }},
        {"config.json without the sizes",
         [](DamagedCheckpoint& c) { c.replace("config.json", R"({"d_model": 384})"); }},
        {"vocab.json not a vocabulary",
         [](DamagedCheckpoint& c) { c.replace("vocab.json", R"({"a": "b"})"); }},
        {"no weights", [](DamagedCheckpoint& c) { c.remove("model.safetensors"); }},
        {"weights cut short", [&](DamagedCheckpoint& c) { c.truncateWeights(weights - 1000); }},
        {"weights with a header longer than the file",
         [](DamagedCheckpoint& c) {
             c.replace("model.safetensors", std::string("\xff\xff\xff\x00\x00\x00\x00\x00{}", 10));
         }},
        {"weights whose sizes multiply past 64 bits",
         [](DamagedCheckpoint& c) {
             const std::string header =
                 R"({"model.encoder.conv1.weight": {"dtype": "F32", "shape": [1073741824, )"
                 R"(1073741824, 1073741824, 64], "data_offsets": [0, 0]}})";
             std::string file(8, '\0');
             file[0] = static_cast<char>(header.size());
             c.replace("model.safetensors", file + header + std::string(64, '\0'));
         }},
        {"weights with a header that is not JSON",
         [](DamagedCheckpoint& c) {
             c.replace("model.safetensors",
                       std::string("\x04\x00\x00\x00\x00\x00\x00\x00{{{{", 12));
         }},
    };
    const std::atomic<bool> never{false};
    for (const auto& c : cases) {
        DamagedCheckpoint damaged(folder);
        c.damage(damaged);
        try {
            convertWhisperCheckpoint(folder, output, WhisperWeights::q8_0, never);
            ADD_FAILURE() << c.name << ": converted";
        } catch (const WhisperConversionError& error) {
            EXPECT_NE(std::string(error.what()).find("Не удалось подготовить модель"),
                      std::string::npos)
                << c.name << ": " << error.what();
        }
        EXPECT_FALSE(fs::exists(output)) << c.name;
        EXPECT_TRUE(fs::is_empty(output.parent_path())) << c.name << ": a temporary file stayed";
    }
}

TEST_F(WhisperTiny, CancelledConversionLeavesNoFile) {
    const fs::path output = _folder / "cancelled" / kWhisperModelFile;
    fs::create_directories(output.parent_path());
    const std::atomic<bool> cancelled{true};
    EXPECT_THROW(convertWhisperCheckpoint(checkpoint(), output, WhisperWeights::q8_0, cancelled),
                 WhisperConversionCancelled);
    EXPECT_TRUE(fs::is_empty(output.parent_path()));
}

} // namespace
} // namespace voxate::engine
