// The engine's parts where a fault would not show from outside: a level a little off, a
// detector that lets noise through on other recordings, a checksum wrong only for some lengths,
// a case rule that fails for one alphabet, a catalogue entry that writes outside its folder, a
// failure no one expected that leaves the app waiting, a cut dictionary that hears other words
// than the whole one.

#include "capture/audio.h"
#include "capture/capture_session.h"
#include "models/model_files.h"
#include "models/sha256.h"
#include "network/http_client.h"
#include "protocol/engine.h"
#include "recognisers/pocketsphinx_dictionary.h"
#include "recognisers/pocketsphinx_recogniser.h"
#include "recognisers/recogniser.h"
#include "recognisers/speech_detector.h"
#include "recognisers/text_processing.h"
#include "storage/config_store.h"
#include "storage/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace voxate::engine {
namespace {

// Recordings that come with PocketSphinx's own test data; the tests that read them need that data
// installed.
const std::string kSpeech = "/usr/share/pocketsphinx/test/data";

// The root mean square of a sine is its peak divided by the square root of two, hence the factor.
// At -20 dB the level is about 3277 and the peak about 4634. Above roughly -3 dB the peak would no
// longer fit into 16 bits.
Block tone(double rmsDb, std::size_t samples) {
    const double peak = 32768 * std::pow(10.0, rmsDb / 20) * std::numbers::sqrt2;
    Block block(samples);
    for (std::size_t i = 0; i < samples; ++i)
        block[i] = static_cast<std::int16_t>(peak * std::sin(static_cast<double>(i) / 5));
    return block;
}

// The bytes are copied as they lie, so the file must hold 16-bit samples in the machine's own byte
// order. An odd last byte is dropped. A file that cannot be opened gives an empty block, which is
// why callers check for one.
Block readSamples(const std::string& path, std::size_t skipBytes) {
    std::ifstream file(path, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    data.erase(0, std::min(skipBytes, data.size()));
    Block samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), samples.size() * 2);
    return samples;
}

TEST(Loudness, RmsInDecibelsMapsMinusSixtyToZeroAndFullScaleToOne) {
    // A square wave, because its level equals its peak. A sine with the same peak lies 3 dB lower
    // and would come to about 0.95, not 1.
    Block fullScale;
    for (int i = 0; i < 266; ++i)
        fullScale.insert(fullScale.end(), {32767, -32767});
    const struct {
        const char* name;
        Block block;
        double level;
    } cases[] = {
        {"digital silence", Block(kBlockSamples), 0.0},
        {"below the floor", tone(-70, 533), 0.0},
        {"-30 dB", tone(-30, 533), 0.5},
        {"-6 dB", tone(-6, 533), 0.9},
        {"full scale", fullScale, 1.0},
        {"no samples", Block(), 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(blockLevel(c.block), c.level, 0.01) << c.name;
}

TEST(SpeechDetector, OnlyAVoiceRisingFromItsQuietCountsAsSpeech) {
    // The fixed seed makes the noise the same from run to run.
    std::mt19937 random(3);
    // A deviation of 3000 is about -21 dB, as loud as a voice. Only its steadiness tells the hiss
    // from speech, so a plain threshold on loudness would fail here.
    std::normal_distribution<double> gauss(0, 3000);
    Block hiss(48'000);
    // Clamped before the cast, since converting a value outside the range of the 16-bit type is
    // undefined.
    for (auto& sample : hiss)
        sample = static_cast<std::int16_t>(std::clamp(gauss(random), -32768.0, 32767.0));
    // One and a half seconds of silence, a tone of 533 samples or about 33 ms, and silence again:
    // loud and sudden, but too short for a voice.
    Block click(24'000);
    const Block loud = tone(-10, 533);
    click.insert(click.end(), loud.begin(), loud.end());
    click.resize(click.size() + 24'000);
    // A WAVE file's 44-byte header is noise to the detector only for one block; skipped anyway.
    const Block reading =
        readSamples(kSpeech + "/librivox/sense_and_sensibility_01_austen_64kb-0930.wav", 44);
    // Skipping 16000 bytes drops 8000 samples, the first half second, so that the recording begins
    // without a quiet lead to measure the voice against.
    const Block goForward = readSamples(kSpeech + "/goforward.raw", 16'000);
    ASSERT_FALSE(reading.empty());
    ASSERT_FALSE(goForward.empty());
    const struct {
        const char* name;
        Block audio;
        bool speech;
    } cases[] = {
        {"nothing", Block(), false},    {"silence", Block(48'000), false},
        {"steady hiss", hiss, false},   {"a click in silence", click, false},
        {"read speech", reading, true}, {"speech from the first moment", goForward, true},
    };
    for (const auto& c : cases) {
        // The detector gathers what it has heard over all its blocks, so each case needs its own.
        SpeechDetector detector;
        for (std::size_t at = 0; at < c.audio.size(); at += kBlockSamples)
            detector.add(
                std::span(c.audio).subspan(at, std::min(kBlockSamples, c.audio.size() - at)));
        EXPECT_EQ(detector.heardSpeech(), c.speech) << c.name;
    }
}

// Feeds `audio` block by block and returns every cut, in samples from the start.
std::vector<std::size_t> cutsOf(const Block& audio, PauseCutter& cutter) {
    // Cuts are counted from the first sample the cutter was given, so the cutter passed in must be
    // new for them to be positions in this audio. The last block may be shorter than the others.
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < audio.size(); at += kBlockSamples)
        if (const auto cut = cutter.add(
                std::span(audio).subspan(at, std::min(kBlockSamples, audio.size() - at))))
            cuts.push_back(*cut);
    return cuts;
}

Block joined(std::initializer_list<Block> parts) {
    Block out;
    for (const Block& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

TEST(PauseCutter, CutsInsideEachPauseAfterAVoiceAndNowhereElse) {
    // A voice of one second and words of a quarter second; with the gap and the pause below they
    // are the pieces every case is built from.
    const Block voice = tone(-20, 16'000);
    const Block word = tone(-20, 4'000);
    const Block gap = Block(3'200);    // 0.2 s between words
    const Block pause = Block(16'000); // a second between phrases
    std::mt19937 random(5);
    std::normal_distribution<double> gauss(0, 300);
    Block hiss(16'000);
    for (auto& sample : hiss)
        sample = static_cast<std::int16_t>(gauss(random));
    const Block quietHiss = hiss; // about -40 dB: a noisy room's floor, below a voice by 20 dB
    const Block reading =
        readSamples(kSpeech + "/librivox/sense_and_sensibility_01_austen_64kb-0930.wav", 44);
    // Where each pause lies, in samples: a cut must fall inside one, and each must get one.
    struct Span {
        std::size_t from, to;
    };
    const struct {
        const char* name;
        Block audio;
        std::vector<Span> pauses;
    } cases[] = {
        {"silence", Block(48'000), {}},
        {"steady hiss", joined({hiss, hiss, hiss}), {}},
        {"one phrase and the stop", voice, {}},
        {"words with short gaps", joined({word, gap, word, gap, word, gap, word}), {}},
        {"a click in silence", joined({pause, Block(tone(-10, 533)), pause}), {}},
        {"two phrases and a pause", joined({voice, pause, voice}), {{16'000, 32'000}}},
        {"three phrases, the last pause at the end",
         joined({voice, pause, voice, pause, voice, pause}),
         {{16'000, 32'000}, {48'000, 64'000}, {80'000, 96'000}}},
        {"phrases in a noisy room",
         joined({quietHiss, voice, quietHiss, voice}),
         {{32'000, 48'000}}},
        {"a pause before the first word", joined({pause, voice, pause}), {{32'000, 48'000}}},
    };
    for (const auto& c : cases) {
        PauseCutter cutter;
        const auto cuts = cutsOf(c.audio, cutter);
        // Stops the test on a wrong count, because the loop below uses one index for both lists.
        ASSERT_EQ(cuts.size(), c.pauses.size()) << c.name;
        for (std::size_t i = 0; i < cuts.size(); ++i) {
            // The cut must keep 2000 samples, an eighth of a second, away from either edge. For
            // the pause from 16000 to 32000 that allows 18000 to 30000, so no word is clipped.
            EXPECT_GE(cuts[i], c.pauses[i].from + 2'000) << c.name << ": cut " << i;
            EXPECT_LE(cuts[i], c.pauses[i].to - 2'000) << c.name << ": cut " << i;
        }
    }
    // Read speech is cut only at its pauses: never inside a voiced block.
    PauseCutter cutter;
    ASSERT_FALSE(reading.empty());
    for (const std::size_t cut : cutsOf(reading, cutter)) {
        // Looks at 0.2 s around the cut, 0.1 s on each side. Near the start the window begins at
        // 0, since the unsigned subtraction would wrap round.
        const std::size_t from = cut > 1'600 ? cut - 1'600 : 0;
        EXPECT_LT(blockDb(std::span(reading).subspan(from, 3'200)), -30)
            << "a cut at " << cut << " lies in speech";
    }
}

// A guess at the words said so far starts at each quiet after a voice that outlasts the
// silence inside a word, once per voice, and before any cut there.
TEST(PauseCutter, HesitatesOnceAtEachQuietAfterAVoice) {
    const Block voice = tone(-20, 16'000);
    const Block word = tone(-20, 4'000);
    // The closure must pass without a hesitation and the gap below must cause one, so the waiting
    // time has to lie between 50 ms and 0.2 s.
    const Block closure = Block(800); // 50 ms, as inside a word
    const Block gap = Block(3'200);   // 0.2 s between words
    const Block pause = Block(16'000);
    const struct {
        const char* name;
        Block audio;
        std::vector<std::size_t> quietFrom; // where each voice falls quiet for long enough
    } cases[] = {
        {"silence", Block(48'000), {}},
        {"one phrase and the stop", voice, {}},
        {"a word with stop consonants", joined({word, closure, word, closure, word}), {}},
        {"words with short gaps", joined({word, gap, word, gap, word}), {4'000, 11'200}},
        {"two phrases and a pause", joined({voice, pause, voice, pause}), {16'000, 48'000}},
    };
    for (const auto& c : cases) {
        PauseCutter cutter;
        std::vector<std::size_t> hesitations, cuts;
        for (std::size_t at = 0; at < c.audio.size(); at += kBlockSamples) {
            const auto cut = cutter.add(
                std::span(c.audio).subspan(at, std::min(kBlockSamples, c.audio.size() - at)));
            // Asked after every block, so hesitating() has to be true for one block per quiet; if
            // it stayed true the count would be too high. The end of the block is noted, as that
            // is how much audio the cutter had heard by then.
            if (cutter.hesitating())
                hesitations.push_back(std::min(at + kBlockSamples, c.audio.size()));
            // Notes the block in which the cut was reported, not where the cut lies, because the
            // check below is about which of the two came first.
            if (cut)
                cuts.push_back(at);
        }
        ASSERT_EQ(hesitations.size(), c.quietFrom.size()) << c.name;
        for (std::size_t i = 0; i < hesitations.size(); ++i) {
            // The subtraction is unsigned, so a hesitation that came too early turns into a huge
            // number and fails the upper bound.
            const auto quiet = static_cast<double>(hesitations[i] - c.quietFrom[i]) / kSampleRate;
            EXPECT_GE(quiet, PauseCutter::kHesitationSeconds - 0.01) << c.name << ": " << i;
            // The wider margin on this side is for the blocks: the quiet is noticed at the end of
            // a block and not at the exact sample.
            EXPECT_LE(quiet, PauseCutter::kHesitationSeconds + 0.07) << c.name << ": " << i;
        }
        // The checked at() throws if there are more cuts than hesitations, so a cut without a
        // hesitation before it fails the test.
        for (std::size_t i = 0; i < cuts.size(); ++i)
            EXPECT_LT(hesitations.at(i), cuts[i]) << c.name << ": cut " << i;
    }
}

// Recognisers are known to produce these lines from silence. Case, extra spaces and closing
// punctuation do not matter, but the phrase must be the whole text. A looser match would throw
// away real dictation, such as the sentence about watching the kids.
TEST(TextRules, PhrasesWhisperInventsForSilenceAreKnownOnlyWhenAlone) {
    const struct {
        const char* text;
        bool invented;
    } cases[] = {
        {"Продолжение следует...", true},
        {"Продолжение следует…", true},
        {"  продолжение  СЛЕДУЕТ ", true},
        {"ПРОДОЛЖЕНИЕ СЛЕДУЕТ!", true},
        {"Субтитры сделал DimaTorzok", true},
        {"Субтитры сделала Марина Ёлкина.", true},
        {"Субтитры создавал DimaTorzok", true},
        {"субтитры подготовил коллектив", true},
        {"Thank you for watching!", true},
        {"thank you for watching", true},
        {"Thanks for watching.", true},
        {"THANK YOU SO MUCH FOR WATCHING…", true},
        {"Продолжение следует, сказал он, и ушёл.", false},
        {"Продолжение истории следует завтра.", false},
        {"Кто сделал субтитры?", false},
        {"Субтитры", false},
        {"Thank you", false},
        {"Thank you for watching the kids last night.", false},
        {"Привет, как дела?", false},
        {"", false},
        {"...", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isInventedPhrase(c.text), c.invented) << c.text;
}

TEST(TextRules, PiecesJoinWithOneSpaceAndNoneBeforeContinuingPunctuation) {
    // Spaces at the ends of both pieces are dropped before joining, so two of them never become a
    // double space. An empty side adds none, and two blank pieces give an empty text.
    const struct {
        const char* before;
        const char* after;
        const char* joined;
    } cases[] = {
        {"Привет.", "Как дела?", "Привет. Как дела?"},
        {"Привет ", " как дела", "Привет как дела"},
        {"", "Как дела?", "Как дела?"},
        {"Привет.", "", "Привет."},
        {"  ", " ", ""},
        {"Раз, два", ", три.", "Раз, два, три."},
        {"Итак", "… продолжим", "Итак… продолжим"},
        {"go forward", "ten meters", "go forward ten meters"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(joinPieces(c.before, c.after), c.joined) << c.before << " + " << c.after;
}

TEST(StableIndex, IsTheCrc32OfTheNameSoThatAStoredIndexKeepsItsDevice) {
    // An index stored in a user's configuration must keep naming the same microphone.
    EXPECT_EQ(stableIndex("USB Audio"), 1321429848);
    EXPECT_EQ(stableIndex("Микрофон (Realtek)"), 297099060);
    EXPECT_EQ(stableIndex("vx_mic.monitor"), 785880283);
}

TEST(Sha256, KnownDigestsAcrossBlockBoundaries) {
    // The third message has 56 bytes: with the end mark and the length it no longer fits one
    // 64-byte block, so the padding runs into a second. A million bytes is exactly 15625 blocks,
    // so there the padding gets a block to itself.
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        Sha256 whole;
        whole.update(c.data.data(), c.data.size());
        EXPECT_EQ(whole.hexDigest(), c.digest) << c.data.size() << " bytes at once";
        // Pieces of 61 bytes do not line up with blocks of 64, so the split moves along the block:
        // the second piece gives 3 bytes to the first block and 58 to the next.
        Sha256 pieces; // in uneven pieces, as chunks arrive from the network
        for (std::size_t at = 0; at < c.data.size(); at += 61)
            pieces.update(c.data.data() + at, std::min<std::size_t>(61, c.data.size() - at));
        EXPECT_EQ(pieces.hexDigest(), c.digest) << c.data.size() << " bytes in pieces";
    }
}

TEST(TextRules, ReplacementsMatchWholeWordsInAnyCaseOfAnyAlphabet) {
    // Digits and underscores belong to a word, so neither тест2 nor snake_case is touched. The
    // rules run in turn on the result so far: a.b becomes x.b and then y. An accented key does not
    // match an unaccented word. Blank keys, values that are not strings and a list in place of an
    // object change nothing.
    const struct {
        const char* text;
        Json replacements;
        const char* expected;
    } cases[] = {
        {"Кот и котов", Json{{"кот", "пёс"}}, "пёс и котов"},
        {"ЁЛКА ёлка", Json{{"ёлка", "ель"}}, "ель ель"},
        {"Élan élan", Json{{"élan", "x"}}, "x x"},
        {"ΑΛΦΑ alpha", Json{{"άλφα", "x"}, {"αλφα", "a"}}, "a alpha"},
        {"snake_case case", Json{{"case", "C"}}, "snake_case C"},
        {"тест2 тест", Json{{"тест", "T"}}, "тест2 T"},
        {"a.b", Json{{"a", "x"}, {"x.b", "y"}}, "y"},
        {"keep", Json{{"  ", "x"}, {"keep", 5}}, "keep"},
        {"keep", Json::array({1}), "keep"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applyReplacements(c.text, c.replacements), c.expected) << c.text;
}

TEST(TextRules, TheFirstLetterIsCapitalisedPastQuotesAndPunctuation) {
    // Quotes and dots are passed over, but a digit ends the search: "5 котов" stays as it is
    // because the sentence already has its beginning.
    const std::pair<const char*, const char*> cases[] = {
        {"«привет»", "«Привет»"}, {"ёж", "Ёж"},   {"...and", "...And"}, {"élan", "Élan"},
        {"5 котов", "5 котов"},   {"   ", "   "}, {"ωμέγα", "Ωμέγα"},   {"ќ", "Ќ"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(capitalizeFirst(text), expected) << text;
}

TEST(TextRules, BrokenUtf8BecomesReplacementCharacters) {
    // The literal is split because b is a hexadecimal digit: written together, the compiler would
    // read it as part of the escape.
    EXPECT_EQ(validUtf8("a\xff"
                        "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The first byte of a two-byte letter with nothing after it, as when a text is cut in the
    // middle of a letter.
    EXPECT_EQ(validUtf8("\xd0"), "\xEF\xBF\xBD");
    // Each of the three bytes is replaced by itself, so the result is as many marks as there were
    // bytes.
    EXPECT_EQ(validUtf8("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    EXPECT_EQ(validUtf8("привет"), "привет");
}

TEST(PocketsphinxRecogniser, AModelFolderWithoutItsFilesIsRefusedWithAReason) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("voxate-model-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The folder exists and holds a single, empty file, so this is the case of an incomplete model
    // and not of a missing folder.
    std::ofstream(folder / "en-us.lm.bin").close();
    PocketsphinxRecogniser recogniser;
    try {
        recogniser.load(folder);
        ADD_FAILURE() << "loaded a folder without a model";
    } catch (const RecogniserError& error) {
        // The message has to say that model files are missing, so a refusal for some other reason
        // does not pass.
        EXPECT_NE(std::string(error.what()).find("нет файлов модели"), std::string::npos)
            << error.what();
    }
    // After a failed load the recogniser must count as empty and refuse to begin, not work with
    // half a model.
    EXPECT_THROW(recogniser.begin({}), RecogniserError) << "nothing loaded to hear with";
    std::filesystem::remove_all(folder);
}

TEST(ModelFiles, CatalogueEntriesThatCouldWriteOrFetchElsewhereAreRefused) {
    const RemoteFile good{"model.bin", "http://127.0.0.1:8000/model.bin", 1024,
                          std::string(64, 'a')};
    // Takes the good entry and changes one thing, so that a refusal can have no other cause. The
    // good entry itself is accepted first, or the refusals would prove nothing.
    const auto with = [&](auto change) {
        RemoteFile file = good;
        change(file);
        return std::vector<RemoteFile>{file};
    };
    EXPECT_NO_THROW(checkFiles({good}));
    EXPECT_NO_THROW(checkFiles(with([](RemoteFile& f) { f.url = "https://mirror.example/m"; })));
    std::vector<std::pair<std::string, std::vector<RemoteFile>>> cases = {
        {"no files", {}},
        {"two names for one file", {good, with([](RemoteFile& f) { f.name = "MODEL.bin"; })[0]}},
        {"negative size", with([](RemoteFile& f) { f.size = -1; })},
        {"short checksum", with([](RemoteFile& f) { f.sha256.pop_back(); })},
        {"checksum not hex", with([](RemoteFile& f) { f.sha256 = std::string(64, 'z'); })},
    };
    // Names that lead to another place on one system or the other. Windows also drops dots and
    // spaces at the end of a name. The length 10 is given because a plain literal would stop at
    // the zero byte and leave the harmless name "mod".
    for (const std::string& name : std::vector<std::string>{
             "", ".", "..", "../evil.bin", "sub/model.bin", "..\\evil.bin", "c:evil.bin", ".. ",
             "model.bin.", std::string("mod\0el.bin", 10)})
        cases.emplace_back("name '" + name + "'", with([&](RemoteFile& f) { f.name = name; }));
    // Other schemes, a missing scheme, a missing host and a port that is no number.
    for (const char* url : {"ftp://127.0.0.1/model.bin", "file:///etc/passwd", "http://",
                            "127.0.0.1/model.bin", "http://127.0.0.1:port/model.bin"})
        cases.emplace_back(std::string("address ") + url,
                           with([&](RemoteFile& f) { f.url = url; }));
    // A regular expression overflowed the stack on it.
    cases.emplace_back("address of 100000 characters", with([](RemoteFile& f) {
        f.url = "http://127.0.0.1/" + std::string(100'000, 'a');
    }));
    // Windows reserves names such as con and com1 for devices, in any case and even with an
    // extension.
    for (const char* name : {"con", "NUL.txt", "com1.bin", "lpt9", ".revision"})
        cases.emplace_back(std::string("name ") + name, with([&](RemoteFile& f) { f.name = name; }));
    // Two to the power of 41 bytes, or 2 TiB.
    cases.emplace_back("a size no model has", with([](RemoteFile& f) { f.size = 1LL << 41; }));
    // The overflow of a signed sum is undefined, so the total cannot first be added up and then
    // checked.
    cases.emplace_back("sizes whose sum overflows",
                       std::vector<RemoteFile>{with([](RemoteFile& f) { f.size = INT64_MAX; })[0],
                                               with([](RemoteFile& f) {
                                                   f.name = "b.bin";
                                                   f.size = INT64_MAX;
                                               })[0]});
    for (const auto& [name, files] : cases)
        EXPECT_THROW(checkFiles(files), DownloadError) << name;
    // Less usual addresses that must still pass: a scheme in capitals, an IPv6 host with a port, a
    // query with a fragment, and a user part.
    for (const char* url : {"HTTPS://Mirror.Example/m", "http://[::1]:8080/m?x#y", "http://u@h/"})
        EXPECT_NO_THROW(checkFiles(with([&](RemoteFile& f) { f.url = url; }))) << url;
}

TEST(ModelFiles, OnlyPlainIdsNameAModelFolder) {
    // Lower-case letters, digits, dots, hyphens and underscores, beginning with a letter or a
    // digit.
    for (const char* id : {"en-us", "multi-base", "whisper.v3_small", "0"})
        EXPECT_TRUE(isPlainId(id)) << id;
    // An id becomes the name of a folder, so paths, device names and a dot at the end are out. So
    // are capitals, which would make two ids one folder where case is ignored. An id of 65
    // characters is too long, and the last one is built with its length to keep the zero byte.
    for (const std::string& id : std::vector<std::string>{"", ".", "..", "../x", "/etc", "C:x", "Mirror", "-x", "x.", "con", "aux.bin", "com7",
          "x.part", "x.rev", "x.old", "зеркало", std::string(65, 'a'), std::string("a\0b", 3)})
        EXPECT_FALSE(isPlainId(id)) << id;
}

TEST(HttpRedirects, AreFollowedToHttpsAndFromHttpOnly) {
    // From, to, and whether it may be followed. Schemes are compared without regard to case, so
    // HTTPS to http is a downgrade too.
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"https://a/m", "https://b/m", true},
        {"http://a/m", "https://b/m", true},
        {"http://a/m", "HTTP://b/m", true},
        {"https://a/m", "http://b/m", false}, // a downgrade hands the files to the path
        {"HTTPS://a/m", "http://a/m", false},
        {"https://a/m", "ftp://a/m", false},
        {"http://a/m", "file:///etc/passwd", false},
        {"http://a/m", "/relative", false}, // resolved against the base before it is asked
    };
    for (const auto& [from, to, allowed] : cases)
        EXPECT_EQ(isAllowedRedirect(from, to), allowed) << from << " -> " << to;
}

// Standard output into a file for the life of this object: the events the engine writes.
class CapturedEvents {
public:
    CapturedEvents()
        : _path(std::filesystem::temp_directory_path() /
                ("voxate-events-" + std::to_string(::getpid()))) {
        // Text still in the buffer belongs to the real output; without the flush it would end up
        // among the events.
        std::fflush(stdout);
        // Kept open so that the destructor can put the old output back.
        _saved = ::dup(STDOUT_FILENO);
        const int file = ::open(_path.string().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~CapturedEvents() {
        // Flushed before the switch, so that late events go to the file and not to the terminal.
        std::fflush(stdout);
        ::dup2(_saved, STDOUT_FILENO);
        ::close(_saved);
        std::filesystem::remove(_path);
    }
    // Opens the file anew at each call and reads from the start, so it can be called again and
    // again while the engine is writing.
    std::vector<Json> all() const {
        std::ifstream file(_path);
        std::vector<Json> events;
        for (std::string line; std::getline(file, line);)
            events.push_back(Json::parse(line));
        return events;
    }
    // Waits for the `count`th event that passes `match`; returns whether it came.
    bool waitFor(const std::function<bool(const Json&)>& match, std::size_t count = 1) const {
        // A thousand tries 10 ms apart, so it gives up after about ten seconds. Events are counted
        // from the start of the capture and not from the last wait, so later waits ask for higher
        // counts.
        for (int tries = 0; tries < 1000; ++tries) {
            const std::vector<Json> events = all();
            if (static_cast<std::size_t>(std::count_if(events.begin(), events.end(), match)) >=
                count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    std::filesystem::path _path;
    int _saved = -1;
};

// What a capture session hands its sink, for a test to wait on.
class SinkRecord : public AudioSink {
public:
    void audio(Block) override {}
    void failed(const std::string& message) override {
        const std::lock_guard guard(_lock);
        _failures.push_back(message);
        _changed.notify_all();
    }
    std::vector<std::string> failures(std::chrono::seconds within) {
        std::unique_lock guard(_lock);
        // The predicate covers a failure that came before the wait as well as a false wake-up. If
        // none comes in time the list is empty, and the test fails instead of hanging.
        _changed.wait_for(guard, within, [&] { return !_failures.empty(); });
        return _failures;
    }

private:
    std::mutex _lock;
    std::condition_variable _changed;
    std::vector<std::string> _failures;
};

// A device whose reads fail with `what` once it has sent a fragment.
template <typename Failure> class FailingStream : public CaptureStream {
public:
    std::size_t read(std::span<std::int16_t> out) override {
        // The first read gives silence and the second throws, so the failure strikes a recording
        // that is already under way.
        if (_reads++ > 0)
            throw Failure("unexpected");
        std::fill(out.begin(), out.end(), std::int16_t{0});
        return out.size();
    }
    std::chrono::microseconds pending() override { return {}; }

private:
    int _reads = 0;
};

TEST(CaptureSession, AFailureOfAnyKindEndsTheRecordingWithOneReportAndNothingElse) {
    // The text of the exception after the engine's prefix for internal errors: both cases must be
    // reported in the same form.
    const std::string internal = "Внутренняя ошибка движка: unexpected";
    const std::vector<std::pair<const char*, std::function<std::unique_ptr<CaptureStream>()>>>
        cases = {
            {"the device does not open", [&]() -> std::unique_ptr<CaptureStream> {
                 throw std::runtime_error("unexpected");
             }},
            {"a read fails unexpectedly",
             [] { return std::make_unique<FailingStream<std::logic_error>>(); }},
        };
    for (const auto& [name, open] : cases) {
        SCOPED_TRACE(name);
        // Declared before the session, which reports to it, and so destroyed after it.
        SinkRecord sink;
        CaptureSession session(open, nullptr, sink);
        EXPECT_EQ(sink.failures(std::chrono::seconds(10)), std::vector<std::string>{internal});
        // Cancelling a recording that has already failed must simply return.
        session.cancel();
    }
}

// The demo microphone, but the first recording fails in a way no one planned for.
class FailingOnceRecorder : public Recorder {
public:
    Json devices() override { return _inner->devices(); }
    void start(std::optional<std::int64_t> device, AudioSink& sink) override {
        if (_failures++ == 0)
            throw std::logic_error("unexpected");
        _inner->start(device, sink);
    }
    void stop() override { _inner->stop(); }
    void cancel() override { _inner->cancel(); }

private:
    std::unique_ptr<Recorder> _inner = createDemoRecorder();
    int _failures = 0;
};

TEST(EngineCommands, AFailureNoOneExpectedStillAnswersAndTheNextRecordingWorks) {
    const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                       ("voxate-engine-home-" + std::to_string(::getpid()));
    // Clears what an earlier run with the same process number may have left, since an old
    // configuration could change the events.
    std::filesystem::remove_all(home);
    // Makes a matcher for waitFor(). The captured pointer is to a literal, so it stays valid after
    // this call.
    const auto isState = [](const char* state) {
        return [state](const Json& e) { return e["event"] == "state" && e["state"] == state; };
    };
    // Gathered inside the block but compared after it: a failed check prints to standard output,
    // which goes to the file while the capture lives.
    std::vector<std::string> kinds;
    {
        // Declared first and so destroyed last: standard output comes back once the engine and its
        // writer are gone.
        CapturedEvents events;
        EventWriter writer;
        ConfigStore config(home / "config.json");
        EngineParts parts;
        parts.home = home;
        parts.demo = true;
        parts.speed = 0;
        parts.http = createHttpClient();
        parts.recorder = std::make_unique<FailingOnceRecorder>();
        Engine engine(writer, config, std::move(parts));
        engine.begin();
        ASSERT_TRUE(events.waitFor(isState("idle")));

        engine.handle(Json{{"cmd", "record_start"}});
        ASSERT_TRUE(events.waitFor([](const Json& e) { return e["event"] == "error"; }));
        engine.handle(Json{{"cmd", "record_start"}});
        // The second recording state: the failed attempt had already announced one before it broke
        // off.
        ASSERT_TRUE(events.waitFor(isState("recording"), 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        engine.handle(Json{{"cmd", "record_stop"}});
        // The third idle: one after loading, one after the failure and one after the dictation.
        ASSERT_TRUE(events.waitFor(isState("idle"), 3));
        // Ends the engine before the events are read, so that nothing more is written to the file
        // meanwhile.
        engine.shutdown();
        for (const Json& event : events.all()) {
            // How many levels arrive depends on timing, so they would make the exact list below
            // unstable.
            if (event["event"] == "level")
                continue;
            std::string kind = event["event"];
            // Adds the detail that tells events of one kind apart, giving "state idle" or "error
            // record".
            for (const char* member : {"state", "where"})
                if (event.contains(member))
                    kind += " " + event[member].get<std::string>();
            kinds.push_back(kind);
        }
    }
    std::filesystem::remove_all(home);
    // The failed attempt must return to idle and report one error, without a result; a client that
    // waits after record_start is then not left hanging.
    EXPECT_EQ(kinds, (std::vector<std::string>{"state loading", "state idle", "state recording",
                                               "state idle", "error record", "state recording",
                                               "state transcribing", "result", "state idle"}));
}

TEST(TrimmedDictionary, KeepsEveryPronunciationOfTheKnownWordsAndNothingElse) {
    // The word in brackets is there because a pronunciation is marked by a number in brackets:
    // taking off too much would lose the word itself.
    const std::unordered_set<std::string> vocabulary{"read", "(paren)", "a"};
    const struct {
        const char* name;
        const char* dictionary;
        const char* kept;
    } cases[] = {
        {"words and their alternatives", "read R IY D\nread(2) R EH D\nred R EH D\n",
         "read R IY D\nread(2) R EH D\n"},
        {"an unknown word's alternative", "red(2) R EH D\na AH\n", "a AH\n"},
        {"a word that only looks like an alternative", "(paren) P\n(paren)(2) P P\n",
         "(paren) P\n(paren)(2) P P\n"},
        {"comments, blank lines, no final newline", "## read\n;; a\n\n  \na AH", "a AH\n"},
        {"Windows line ends, as the file has them", "a AH\r\nred R\r\n", "a AH\r\n"},
        {"tabs between word and phones", "a\tAH\n", "a\tAH\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dictionaryOf(c.dictionary, vocabulary), c.kept) << c.name;
}

class TrimmedDictionaryCache : public ::testing::Test {
protected:
    void SetUp() override {
        _folder = std::filesystem::temp_directory_path() /
                  ("voxate-dictionary-" + std::to_string(std::random_device()()));
        std::filesystem::remove_all(_folder);
        std::filesystem::create_directories(_folder);
        _dictionary = _folder / "turtle.dic";
        // Works on a copy, because the tests add to the dictionary and change its time.
        std::filesystem::copy_file(kSpeech + "/turtle.dic", _dictionary);
        // A word that the language model does not know, so trimming has to drop it; the test looks
        // for it by name.
        std::ofstream(_dictionary, std::ios::app) << "unheard AH N HH ER D\n";
    }
    void TearDown() override { std::filesystem::remove_all(_folder); }

    std::filesystem::path _folder, _dictionary;
    const std::filesystem::path _languageModel = kSpeech + "/turtle.lm.bin";
};

TEST_F(TrimmedDictionaryCache, IsMadeOnceAndAgainWhenTheDictionaryChanges) {
    const auto cache = _folder / "cache";
    const auto made = trimmedDictionary(_dictionary, _languageModel, cache);
    // Getting the original path back would mean that the trimming had fallen through to the whole
    // dictionary.
    ASSERT_NE(made, _dictionary);
    ASSERT_EQ(made.parent_path(), cache);
    const std::string first = *readFile(made);
    // The newline and the space pin a whole entry at the start of a line: the second pronunciation
    // must survive along with the word.
    EXPECT_NE(first.find("\nhello(2) "), std::string::npos);
    EXPECT_EQ(first.find("unheard"), std::string::npos);

    // The copy is what loads next time, not a new one.
    std::ofstream(made, std::ios::app) << "marker M\n";
    EXPECT_EQ(trimmedDictionary(_dictionary, _languageModel, cache), made);
    EXPECT_NE(readFile(made)->find("marker"), std::string::npos);

    // An edited dictionary is cut again, and the stale copy goes.
    std::ofstream(_dictionary, std::ios::app) << "hello(3) HH AH L OW OW\n";
    // Moves the time ahead by two seconds, because file times can be too coarse to show a change
    // made right after the first write.
    std::filesystem::last_write_time(_dictionary, std::filesystem::last_write_time(_dictionary) +
                                                      std::chrono::seconds(2));
    const auto remade = trimmedDictionary(_dictionary, _languageModel, cache);
    // The changed dictionary gives a copy under another name, so the old one can be told apart and
    // removed.
    EXPECT_NE(remade, made);
    EXPECT_NE(readFile(remade)->find("hello(3)"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(made));
}

TEST_F(TrimmedDictionaryCache, FallsBackToTheWholeDictionary) {
    // Apart from the fixture's folder: sphinxbase leaves a language model it could not read
    // open, and Windows removes no open file.
    const auto apart = _folder.string() + "-unreadable";
    std::filesystem::create_directories(apart);
    const auto notAModel = std::filesystem::path(apart) / "broken.lm.bin";
    std::ofstream(notAModel) << "not a language model";
    // An ordinary file where a folder is needed. This blocks the cache even for a user whom
    // permissions would not stop.
    const auto blocked = _folder / "a-file-not-a-folder";
    std::ofstream(blocked) << "x";
    const struct {
        const char* name;
        std::filesystem::path languageModel, cache;
    } cases[] = {
        {"no cache folder", _languageModel, {}},
        {"an unreadable language model", notAModel, _folder / "cache"},
        {"a cache that cannot be written", _languageModel, blocked / "cache"},
    };
    // Each failure gives the original path back, so the caller has a dictionary to load in any
    // case; trimming is a gain in speed and not a condition.
    for (const auto& c : cases)
        EXPECT_EQ(trimmedDictionary(_dictionary, c.languageModel, c.cache), _dictionary) << c.name;
    // The folder may still hold an open file, so a failed removal is ignored here and does not
    // fail the test.
    std::error_code leftOpen;
    std::filesystem::remove_all(apart, leftOpen);
}

// What each recording is heard as, decoded in turn by one recogniser on the English model.
std::vector<std::string> heard(const std::filesystem::path& cache) {
    // One recogniser for all recordings, so that anything carried over from one utterance to the
    // next is part of the comparison. An empty cache path means the whole dictionary.
    const auto recogniser = createRecogniser("pocketsphinx", DemoSettings{}, cache);
    recogniser->load(pocketsphinxModelFolder());
    std::vector<std::string> words;
    for (const char* name :
         {"librivox/sense_and_sensibility_01_austen_64kb-0870.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0880.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0890.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0920.wav",
          "librivox/sense_and_sensibility_01_austen_64kb-0930.wav", "goforward.raw",
          "cards/001.wav", "cards/005.wav", "numbers.raw"}) {
        const std::string path = kSpeech + "/" + name;
        // A .wav file has a header of 44 bytes to skip, while a .raw file starts with its samples.
        const Block audio = readSamples(path, path.ends_with(".wav") ? 44 : 0);
        auto utterance = recogniser->begin({});
        // Fed in blocks as from a microphone and not in one piece; the last block ends with the
        // audio.
        for (std::size_t at = 0; at < audio.size(); at += kBlockSamples)
            utterance->feed(Block(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                  audio.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(at + kBlockSamples, audio.size()))));
        words.push_back(utterance->finish());
    }
    return words;
}

TEST(PocketsphinxRecogniser, HearsTheSameWordsWithTheTrimmedDictionary) {
    ASSERT_FALSE(pocketsphinxModelFolder().empty());
    const auto cache = std::filesystem::temp_directory_path() / "voxate-recogniser-cache-test";
    // Removes the cache of an earlier run, so that the trimmed dictionary is made in this one.
    std::filesystem::remove_all(cache);
    const auto whole = heard({});
    const auto trimmed = heard(cache);
    // Without this the test could pass for nothing: if trimming fell back to the whole dictionary,
    // both lists would agree anyway.
    EXPECT_FALSE(std::filesystem::is_empty(cache / "pocketsphinx"));
    std::filesystem::remove_all(cache);
    // Index 5 is goforward.raw, the sixth in the list. A known sentence guards against both runs
    // being equal and equally wrong, for example both empty.
    EXPECT_EQ(whole[5], "go forward ten meters");
    EXPECT_EQ(trimmed, whole);
}

} // namespace
} // namespace voxate::engine
