#include "whisper_recogniser.h"

#include "files.h"
#include "log.h"
#include "platform.h"
#include "speech_detector.h"
#include "whisper_backend.h"
#include "whisper_model_converter.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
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

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return "";
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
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

class WhisperUtterance : public Utterance {
public:
    WhisperUtterance(std::shared_ptr<void> keepAlive, whisper_context* context,
                     std::mutex& decoding, std::string language, int threads)
        : _keepAlive(std::move(keepAlive))
        , _context(context)
        , _decoding(decoding)
        , _language(std::move(language))
        , _threads(threads) {}

    void feed(Block block) override {
        const std::lock_guard guard(_lock);
        if (_aborted.load())
            return;
        _detector.add(block);
        _samples.reserve(_samples.size() + block.size());
        for (const std::int16_t sample : block)
            _samples.push_back(static_cast<float>(sample) / 32768.0f);
    }

    std::string finish() override {
        std::vector<float> samples;
        {
            const std::lock_guard guard(_lock);
            samples = std::move(_samples);
            _samples.clear();
            if (_aborted.load())
                return "";
            // Whisper turns silence and steady noise into stock phrases; without a voice there
            // is nothing to hear.
            if (!_detector.heardSpeech())
                return "";
        }
        if (samples.size() < kShortestInput)
            samples.resize(kShortestInput, 0.0f);
        const auto started = std::chrono::steady_clock::now();
        std::string text = decode(samples);
        const double took = secondsSince(started);
        {
            const std::lock_guard guard(_lock);
            _busy += took;
        }
        logInfo("whisper: " + std::to_string(static_cast<double>(samples.size()) / kSampleRate) +
                " s of audio in " + std::to_string(took) + " s, " + _heardLanguage +
                (_aborted.load() ? ", stopped" : ""));
        return _aborted.load() ? "" : text;
    }

    void discard() override {
        _aborted = true;
        const std::lock_guard guard(_lock);
        _samples.clear();
        _samples.shrink_to_fit();
    }

    void abort() override { _aborted = true; }

    double busySeconds() const override {
        const std::lock_guard guard(_lock);
        return _busy;
    }

private:
    std::string decode(const std::vector<float>& samples) {
        const std::lock_guard guard(_decoding);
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
        // No "[музыка]" or "(аплодисменты)": only what was said. The no-speech and
        // log-probability thresholds and the entropy fallback against repetition loops keep
        // their defaults.
        params.suppress_nst = true;
        params.abort_callback = [](void* aborted) {
            return static_cast<std::atomic<bool>*>(aborted)->load();
        };
        params.abort_callback_user_data = &_aborted;
        _heardLanguage = _language == "en" ? "en" : "ru";
        if (_language == "auto")
            _heardLanguage = likelierLanguage(samples);
        params.language = _heardLanguage.c_str();
        params.detect_language = false;
        const int status = whisper_full(_context, params, samples.data(), count);
        if (_aborted.load())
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
    std::string _heardLanguage;
    int _threads;
    mutable std::mutex _lock;
    SpeechDetector _detector;
    std::vector<float> _samples;
    std::atomic<bool> _aborted{false};
    double _busy = 0;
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
    whisper_context_params params = whisper_context_default_params();
    params.use_gpu = false;
    whisper_model_loader loader = reader.loader();
    whisper_context* context = whisper_init_with_params(&loader, params);
    if (context != nullptr && reader.incomplete()) {
        whisper_free(context);
        context = nullptr;
    }
    if (context == nullptr)
        throw RecogniserError("файл модели " + utf8Text(file.filename()) +
                              " повреждён или не той версии");
    auto model = std::make_shared<Model>(context);
    const std::lock_guard guard(_lock);
    _model = std::move(model);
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
                                              std::min(kMostThreads, physicalCores()));
}

} // namespace voxate::engine
