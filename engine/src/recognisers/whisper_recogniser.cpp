#include "recognisers/whisper_recogniser.h"

#include "models/whisper_model_converter.h"
#include "recognisers/speech_detector.h"
#include "recognisers/text_processing.h"
#include "recognisers/whisper_backend.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <ggml.h>
#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

// More threads than this gain little on a dictation's few seconds and take the machine from
// the user's other programs.
constexpr int kMostThreads = 4;
// Input shorter than a second is padded with silence: whisper.cpp before 1.9.3 reads out of
// bounds below 201 samples, and the model hears a clipped word better with some quiet after it.
constexpr std::size_t kShortestInput = kSampleRate;
// Measured on Russian prompts with one-second pauses (whisper-tiny): cut into 3 s pieces the
// word error rate rose from 0.20 (the whole recording at once) to 0.28, into 6 s pieces to
// 0.22; pieces of 10 s heard as well as the whole.
constexpr std::size_t kShortestPiece = 10 * kSampleRate;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The library's and ggml's messages: only what went wrong reaches the engine's log, which the
// app keeps a few hundred lines of; the per-load statistics would crowd it out.
void libraryLog(ggml_log_level level, const char* text, void*) {
    if (level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_WARN)
        return;
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    if (!line.empty())
        logWarning("whisper.cpp: " + line);
}

// Reads the model through the C++ library's files (wide-character names on Windows), and tells
// a file that ended early from one that was whole: whisper.cpp itself does not check its reads.
class FileLoader {
public:
    explicit FileLoader(const fs::path& path)
        : _file(path, std::ios::binary) {}

    bool isOpen() const { return _file.is_open(); }
    // Ended early, or ended right after the vocabulary: whisper.cpp takes a file without any
    // weights for a test model, and a real model's largest weight is megabytes long.
    bool incomplete() const { return _short || _largestRead < kSmallestWeights; }

    whisper_model_loader loader() {
        whisper_model_loader loader{};
        loader.context = this;
        loader.read = [](void* context, void* output, std::size_t size) -> std::size_t {
            return static_cast<FileLoader*>(context)->read(output, size);
        };
        loader.eof = [](void* context) { return static_cast<FileLoader*>(context)->_file.eof(); };
        loader.close = [](void*) {};
        return loader;
    }

private:
    static constexpr std::size_t kSmallestWeights = 1u << 20;

    std::size_t read(void* output, std::size_t size) {
        _file.read(static_cast<char*>(output), static_cast<std::streamsize>(size));
        const auto got = static_cast<std::size_t>(std::max<std::streamsize>(0, _file.gcount()));
        _largestRead = std::max(_largestRead, got);
        if (got < size) {
            std::memset(static_cast<char*>(output) + got, 0, size - got);
            // Nothing at all where the next tensor's header would start is the file's end.
            if (got > 0 || size > sizeof(std::int32_t))
                _short = true;
        }
        return got;
    }

    std::ifstream _file;
    bool _short = false;
    std::size_t _largestRead = 0;
};

// Whether the model file is whole: its header, mel filters and vocabulary, then tensors whose
// sizes add up to exactly the file's end. Only such a file reaches whisper.cpp, which checks
// little of it (1.9.1): it takes a file that ends after the vocabulary for a test model and then
// frees memory it never allocated, and a file cut inside a tensor leaks what it had allocated.
bool isWholeModelFile(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    std::ifstream file(path, std::ios::binary);
    if (error || !file)
        return false;
    const auto number = [&file]() -> std::int64_t {
        std::int32_t value = 0;
        file.read(reinterpret_cast<char*>(&value), sizeof value);
        return file ? value : -1;
    };
    const auto skip = [&file](std::int64_t bytes) {
        file.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    };
    if (number() != kWhisperModelMagic)
        return false;
    skip(11 * 4);
    const std::int64_t mels = number(), bins = number();
    if (mels < 0 || bins < 0 || mels > 1024 || bins > 4096)
        return false;
    skip(mels * bins * 4);
    const std::int64_t tokens = number();
    if (tokens < 0 || tokens > 1'000'000)
        return false;
    for (std::int64_t token = 0; token < tokens && file; ++token) {
        const std::int64_t length = number();
        if (length < 0 || length > 1024)
            return false;
        skip(length);
    }
    int tensors = 0;
    while (file) {
        const auto at = static_cast<std::uintmax_t>(file.tellg());
        if (at == size)
            return tensors > 0;
        const std::int64_t dims = number(), nameLength = number(), type = number();
        if (dims < 1 || dims > 4 || nameLength < 1 || nameLength > 256 || type < 0 ||
            type >= GGML_TYPE_COUNT || ggml_blck_size(static_cast<ggml_type>(type)) <= 0)
            return false;
        std::int64_t rows = 1, width = 0;
        for (std::int64_t dim = 0; dim < dims; ++dim) {
            const std::int64_t extent = number();
            if (extent < 1 || extent > (1 << 24))
                return false;
            if (dim == 0)
                width = extent;
            else
                rows *= extent;
        }
        if (width % ggml_blck_size(static_cast<ggml_type>(type)) != 0)
            return false;
        const auto rowBytes = ggml_row_size(static_cast<ggml_type>(type), width);
        const auto bytes =
            static_cast<std::uintmax_t>(rowBytes) * static_cast<std::uintmax_t>(rows);
        const auto dataAt = at + 12 + 4 * static_cast<std::uintmax_t>(dims) +
                            static_cast<std::uintmax_t>(nameLength);
        if (dataAt > size || bytes > size - dataAt)
            return false;
        skip(nameLength + static_cast<std::int64_t>(bytes));
        ++tensors;
    }
    return false;
}

} // namespace

struct WhisperRecogniser::Model {
    explicit Model(whisper_context* context)
        : context(context) {}
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;
    ~Model() { whisper_free(context); }

    whisper_context* context;
    std::mutex decoding; // the context's own state serves one decode at a time
};

namespace {

// The recording is cut at the pauses the speaker makes (PauseCutter), and each piece is decoded
// on a thread of the utterance's own as soon as its pause is heard, with the words before it as
// the model's context: by the stop, only what was said after the last pause is left to hear.
//
// Whisper hears a short phrase worse than the same phrase among others, and each piece costs a
// whole encoder pass however short it is; so a piece is kept only once it is long enough. Each
// time the voice falls quiet before that, what was said since the last piece is heard as a
// guess, without waiting to see whether the quiet is a pause: when the user stops in it, as
// people do, the guess is the rest of the text and nothing is left to decode; when they speak
// on, the guess is dropped at once and the piece grows.
class WhisperUtterance : public Utterance {
public:
    WhisperUtterance(std::shared_ptr<void> keepAlive, whisper_context* context,
                     std::mutex& decoding, std::string language, int threads, bool cutAtPauses)
        : _keepAlive(std::move(keepAlive))
        , _context(context)
        , _decoding(decoding)
        , _language(std::move(language))
        , _threads(threads)
        , _cutAtPauses(cutAtPauses)
        , _worker([this] { work(); }) {}

    ~WhisperUtterance() override { stopWorker(true); }

    void feed(Block block) override {
        {
            const std::lock_guard guard(_lock);
            if (_aborted.load() || _finishing)
                return;
            _detector.add(block);
            _samples.reserve(_samples.size() + block.size());
            for (const std::int16_t sample : block)
                _samples.push_back(static_cast<float>(sample) / 32768.0f);
            const std::optional<std::size_t> pause = _cutter.add(block);
            if (!_cutAtPauses)
                return;
            const bool hesitating = _cutter.hesitating();
            if (hesitating) {
                _guessEnd = _samples.size();
                _guessWanted = true;
            }
            const bool cutting = pause && *pause - _cutUpTo >= kShortestPiece;
            if (cutting) {
                _cutUpTo = std::min(*pause, _samples.size());
                _cuts.push_back({_cutUpTo, _cutter.voiceEnd()});
            }
            // The user speaks on: a guess being made at their last hesitation is of no use now,
            // unless a piece was cut where it ends.
            _guessStale = !guessOfUse();
            if (!hesitating && !cutting)
                return;
        }
        _changed.notify_one();
    }

    std::string finish() override {
        // The pieces cut so far are heard first, in order; then the rest, here.
        stopWorker(false);
        std::vector<float> rest;
        bool voiced = false;
        {
            const std::lock_guard guard(_lock);
            if (_aborted.load())
                return "";
            // Whisper turns silence and steady noise into stock phrases; without a voice there
            // is nothing to hear.
            if (!_detector.heardSpeech())
                return "";
            rest.assign(_samples.begin() + static_cast<std::ptrdiff_t>(_heardUpTo), _samples.end());
            // A voice after the last piece (or no piece at all, as a room too noisy to be cut
            // is heard whole).
            voiced = _cutter.voiceEnd() > _heardUpTo || _heardUpTo == 0;
            _samples.clear();
            _samples.shrink_to_fit();
            // Nothing said since the quiet the guess ends in: it is the rest of the text.
            if (_guess && _guess->covers(_heardUpTo, _cutter.voiceEnd())) {
                _text = joinPieces(_text, _guess->text);
                return _text;
            }
        }
        if (voiced && !rest.empty()) {
            std::string language;
            std::string text = hear(std::move(rest), false, language);
            const std::lock_guard guard(_lock);
            _text = joinPieces(_text, text);
        }
        const std::lock_guard guard(_lock);
        return _aborted.load() ? "" : _text;
    }

    void discard() override {
        _aborted = true;
        stopWorker(true);
        const std::lock_guard guard(_lock);
        _samples.clear();
        _samples.shrink_to_fit();
    }

    void abort() override {
        _aborted = true;
        _changed.notify_all();
    }

    double busySeconds() const override {
        const std::lock_guard guard(_lock);
        return _busy;
    }

private:
    // Ends the piece thread once it has heard the pieces cut so far, or at once when `drop`.
    void stopWorker(bool drop) {
        {
            const std::lock_guard guard(_lock);
            _finishing = true;
            if (drop)
                _aborted = true;
        }
        _changed.notify_all();
        const std::lock_guard guard(_joining);
        if (_worker.joinable())
            _worker.join();
    }

    void work() {
        for (;;) {
            std::vector<float> piece;
            Guess guess;
            {
                std::unique_lock guard(_lock);
                _changed.wait(guard, [&] {
                    return _aborted.load() || _finishing || !_cuts.empty() || _guessWanted;
                });
                if (_aborted.load())
                    return;
                if (!_cuts.empty()) {
                    const Cut cut = _cuts.front();
                    _cuts.pop_front();
                    // The guess made in the quiet this piece ends in is its text already.
                    if (_guess && _guess->covers(_heardUpTo, cut.voiceEnd)) {
                        _text = joinPieces(_text, _guess->text);
                        if (_heardLanguage.empty())
                            _heardLanguage = _guess->language;
                        _guess.reset();
                        _heardUpTo = cut.at;
                        continue;
                    }
                    piece.assign(_samples.begin() + static_cast<std::ptrdiff_t>(_heardUpTo),
                                 _samples.begin() + static_cast<std::ptrdiff_t>(cut.at));
                    _heardUpTo = cut.at;
                } else if (_guessWanted && !_finishing && _guessEnd > _heardUpTo) {
                    // Only the latest hesitation's guess: an older one is stale before it is
                    // done.
                    _guessWanted = false;
                    guess.from = _heardUpTo;
                    guess.to = _guessEnd;
                    _guessUnderWay = guess;
                    _guessStale = !guessOfUse();
                    if (_guessStale.load()) {
                        _guessUnderWay.reset();
                        continue;
                    }
                    piece.assign(_samples.begin() + static_cast<std::ptrdiff_t>(guess.from),
                                 _samples.begin() + static_cast<std::ptrdiff_t>(guess.to));
                } else if (_finishing) {
                    return;
                } else {
                    _guessWanted = false; // its quiet is in a piece already
                    continue;
                }
            }
            try {
                _decodingGuess = guess.to > 0;
                std::string language;
                std::string text = hear(std::move(piece), guess.to == 0, language);
                _decodingGuess = false;
                const std::lock_guard guard(_lock);
                _guessUnderWay.reset();
                if (guess.to > 0) {
                    // A guess the user spoke on after is dropped, even when it ended first.
                    if (!_guessStale.load()) {
                        guess.text = std::move(text);
                        guess.language = std::move(language);
                        _guess = std::move(guess);
                    }
                } else if (!_aborted.load()) {
                    _text = joinPieces(_text, text);
                }
            } catch (const std::exception& error) {
                _decodingGuess = false;
                const std::lock_guard guard(_lock);
                _guessUnderWay.reset();
                // The piece is lost, not the dictation: the rest is still heard.
                logError(std::string("whisper: a piece was not heard: ") + error.what());
            }
        }
    }

    // Decodes one piece with the text before it as context; its words, or none for a phrase
    // the model writes for no speech, and the language it was heard in. The language of a kept
    // piece is the dictation's.
    std::string hear(std::vector<float> samples, bool kept, std::string& language) {
        if (samples.size() < kShortestInput)
            samples.resize(kShortestInput, 0.0f);
        std::string context;
        {
            const std::lock_guard guard(_lock);
            context = _text;
        }
        const auto started = std::chrono::steady_clock::now();
        std::string text = decode(samples, context, kept, language);
        const double took = secondsSince(started);
        if (isInventedPhrase(text)) {
            logInfo("whisper: dropped '" + text + "', a phrase it writes for no speech");
            text.clear();
        }
        logInfo("whisper: " + std::to_string(static_cast<double>(samples.size()) / kSampleRate) +
                " s of audio in " + std::to_string(took) + " s, " + language +
                (_aborted.load() ? ", stopped" : ""));
        const std::lock_guard guard(_lock);
        _busy += took;
        return text;
    }

    // Whether the guess under way will be the text of something: of the next piece, or of
    // everything after the last one.
    bool guessOfUse() const {
        if (!_guessUnderWay)
            return false;
        return _guessUnderWay->covers(_heardUpTo, _cuts.empty() ? _cutter.voiceEnd()
                                                                : _cuts.front().voiceEnd);
    }

    // Whether the decode under way is to stop: the utterance is dropped, or the guess being
    // made is stale.
    bool stopDecoding() const {
        return _aborted.load() || (_decodingGuess.load() && _guessStale.load());
    }

    // The last words of the text before a piece: the model keeps only half its context window
    // of them anyway, and tokenising the whole dictation for each piece would cost time.
    static std::string recentWords(const std::string& text) {
        constexpr std::size_t kMostBytes = 600;
        if (text.size() <= kMostBytes)
            return text;
        std::size_t from = text.size() - kMostBytes;
        const std::size_t space = text.find(' ', from);
        from = space == std::string::npos ? from : space + 1;
        return text.substr(from);
    }

    std::string decode(const std::vector<float>& samples, const std::string& context, bool kept,
                       std::string& language) {
        const std::lock_guard guard(_decoding);
        if (_aborted.load())
            return "";
        const int count = static_cast<int>(samples.size());
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = _threads;
        params.translate = false;
        params.no_context = true;
        params.no_timestamps = true;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_special = false;
        params.print_timestamps = false;
        // No "[музыка]" or "(аплодисменты)": only what was said.
        params.suppress_nst = true;
        // A window the model finds probably without speech, and whose words it is unsure of,
        // is dropped (both at once: a quiet speaker is still heard); a decode that repeats
        // itself (high compression, low entropy) is tried again at a higher temperature.
        // These are the library's own defaults, set here so that they stay.
        params.no_speech_thold = 0.6f;
        params.logprob_thold = -1.0f;
        params.entropy_thold = 2.4f;
        params.temperature = 0.0f;
        params.temperature_inc = 0.2f;
        const std::string prompt = recentWords(context);
        params.initial_prompt = prompt.empty() ? nullptr : prompt.c_str();
        params.abort_callback = [](void* utterance) {
            return static_cast<WhisperUtterance*>(utterance)->stopDecoding();
        };
        params.abort_callback_user_data = this;
        // The language is chosen once per dictation, on its first kept piece: every piece of it
        // is in the same language, and a short one alone is easily taken for another. Until
        // then each guess, and the rest at the stop, is heard in the language of all that was
        // said, which is what it holds.
        language = _heardLanguage;
        if (language.empty()) {
            language = _language == "en" ? "en" : "ru";
            if (_language == "auto")
                language = likelierLanguage(samples);
            if (kept)
                _heardLanguage = language;
        }
        params.language = language.c_str();
        params.detect_language = false;
        const int status = whisper_full(_context, params, samples.data(), count);
        if (stopDecoding())
            return "";
        if (status != 0)
            throw RecogniserError("whisper.cpp не распознал запись (код " + std::to_string(status) +
                                  ")");
        std::string text;
        const int segments = whisper_full_n_segments(_context);
        for (int i = 0; i < segments; ++i) {
            const char* segment = whisper_full_get_segment_text(_context, i);
            if (segment != nullptr)
                text += segment;
        }
        return trimmed(text);
    }

    // Russian or English, whichever the model finds likelier: the user speaks one of the two,
    // and a free choice turns short Russian clips into Ukrainian or Bulgarian.
    std::string likelierLanguage(const std::vector<float>& samples) {
        if (whisper_pcm_to_mel(_context, samples.data(), static_cast<int>(samples.size()),
                               _threads) != 0)
            return "ru";
        std::vector<float> probabilities(static_cast<std::size_t>(whisper_lang_max_id()) + 1);
        if (whisper_lang_auto_detect(_context, 0, _threads, probabilities.data()) < 0)
            return "ru";
        const float russian = probabilities[static_cast<std::size_t>(whisper_lang_id("ru"))];
        const float english = probabilities[static_cast<std::size_t>(whisper_lang_id("en"))];
        return english > russian ? "en" : "ru";
    }

    std::shared_ptr<void> _keepAlive;
    whisper_context* _context;
    std::mutex& _decoding;
    std::string _language;
    std::string _heardLanguage; // of the first kept piece: the piece thread's, then finish()'s
    int _threads;
    bool _cutAtPauses;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    SpeechDetector _detector;
    PauseCutter _cutter;
    std::vector<float> _samples;
    struct Guess {
        std::size_t from = 0, to = 0; // the samples heard
        std::string text, language;
        // Whether it is the text of the samples from `start` on, whose last voice ends at
        // `voiceEnd`: it starts there, and nothing was said after its end.
        bool covers(std::size_t start, std::size_t voiceEnd) const {
            return from == start && voiceEnd <= to;
        }
    };
    struct Cut {
        std::size_t at;       // where the piece ends
        std::size_t voiceEnd; // where its last voice ends, a little before
    };
    std::deque<Cut> _cuts;    // pieces not yet heard
    std::size_t _cutUpTo = 0; // the last piece's end
    std::size_t _guessEnd = 0;
    bool _guessWanted = false; // for the samples from _heardUpTo to _guessEnd
    std::optional<Guess> _guess;
    std::optional<Guess> _guessUnderWay; // its samples, while the piece thread hears it
    std::atomic<bool> _decodingGuess{false};
    std::atomic<bool> _guessStale{false};
    std::size_t _heardUpTo = 0; // samples before this are in a piece already taken
    std::string _text;          // the words of the pieces heard so far
    bool _finishing = false;
    std::atomic<bool> _aborted{false};
    double _busy = 0;
    std::mutex _joining;
    std::thread _worker; // last: it starts once everything above is ready
};

} // namespace

bool whisperBuiltIn() { return true; }

std::unique_ptr<Recogniser> createWhisperRecogniser() {
    return std::make_unique<WhisperRecogniser>();
}

WhisperRecogniser::WhisperRecogniser() {
    static std::once_flag logging;
    std::call_once(logging, [] { whisper_log_set(libraryLog, nullptr); });
}

void WhisperRecogniser::load(const fs::path& folder) {
    const fs::path file = folder / kWhisperModelFile;
    FileLoader reader(file);
    if (!reader.isOpen())
        throw RecogniserError("в папке " + utf8Text(folder) + " нет файла модели");
    const RecogniserError damaged("файл модели " + utf8Text(file.filename()) +
                                  " повреждён или не той версии");
    if (!isWholeModelFile(file))
        throw damaged;
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_model_loader loader = reader.loader();
    whisper_context* context = whisper_init_with_params(&loader, params);
    if (context != nullptr && reader.incomplete()) {
        whisper_free(context);
        context = nullptr;
    }
    if (context == nullptr)
        throw damaged;
    auto model = std::make_shared<Model>(context);
    const std::lock_guard guard(_lock);
    _model = std::move(model);
}

void WhisperRecogniser::unload() {
    std::shared_ptr<Model> model; // freed once the lock is let go
    const std::lock_guard guard(_lock);
    model = std::exchange(_model, nullptr);
}

std::unique_ptr<Utterance> WhisperRecogniser::begin(const UtteranceSettings& settings) {
    std::shared_ptr<Model> model;
    {
        const std::lock_guard guard(_lock);
        model = _model;
    }
    if (!model)
        throw RecogniserError("модель не загружена");
    const std::string language =
        settings.language == "en" || settings.language == "auto" ? settings.language : "ru";
    whisper_context* context = model->context;
    std::mutex& decoding = model->decoding;
    return std::make_unique<WhisperUtterance>(model, context, decoding, language,
                                              std::min(kMostThreads, physicalCores()),
                                              _cutAtPauses.load());
}

} // namespace voxate::engine
