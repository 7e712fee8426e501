#include "recognisers/pocketsphinx_recogniser.h"

#include "recognisers/pocketsphinx_dictionary.h"
#include "recognisers/streaming_utterance.h"
#include "storage/files.h"
#include "system/platform.h"

#include <pocketsphinx.h>
#include <ps_lattice.h>
#include <ps_search.h>

#include <utility>

// Exported by the library beside ps_lattice_bestpath, declared only in its private headers:
// the words along a lattice path, as the decoder's own best-path result spells them.
extern "C" char const* ps_lattice_hyp(ps_lattice_t* dag, ps_latlink_t* link);

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

struct ModelFiles {
    fs::path hmm, lm, dict;
};

// The system's layout keeps the acoustic model in en-us/; a downloaded model, whose files are
// plain names in one folder, keeps it beside the language model and the dictionary.
std::optional<ModelFiles> modelFiles(const fs::path& folder) {
    ModelFiles files{folder / "en-us", folder / "en-us.lm.bin", folder / "cmudict-en-us.dict"};
    std::error_code error;
    if (!fs::is_directory(files.hmm, error) && fs::is_regular_file(folder / "mdef", error))
        files.hmm = folder;
    if (fs::is_directory(files.hmm, error) && fs::is_regular_file(files.lm, error) &&
        fs::is_regular_file(files.dict, error))
        return files;
    return std::nullopt;
}

// The best path through the finished utterance's word lattice, as ps_get_hyp finds it with
// -bestpath, but without the posterior probabilities it also works out for confidence scores
// (a tenth of the wait after the stop, for words that are the same).
std::string bestPath(ps_decoder_t* decoder) {
    cmd_ln_t* config = ps_get_config(decoder);
    // The very arithmetic of the decoder's search, in the same float precision.
    const float languageWeight =
        cmd_ln_float32_r(config, "-bestpathlw") / cmd_ln_float32_r(config, "-lw");
    const float acousticScale = static_cast<float>(1.0 / cmd_ln_float32_r(config, "-ascale"));
    ps_lattice_t* lattice = ps_get_lattice(decoder);
    // WORKAROUND: ps_get_search() leaves its hash table iterator allocated when it finds the
    // search (24 bytes an utterance, for as long as the engine runs). The decoder made from
    // -lm names its search "_default" (PS_DEFAULT_SEARCH, a name its public headers lack).
    ngram_model_t* languageModel = ps_get_lm(decoder, "_default");
    if (lattice == nullptr || languageModel == nullptr)
        return "";
    ps_latlink_t* last = ps_lattice_bestpath(lattice, languageModel, languageWeight, acousticScale);
    const char* words = last ? ps_lattice_hyp(lattice, last) : nullptr;
    return words ? words : "";
}

} // namespace

struct PocketsphinxRecogniser::Decoder {
    explicit Decoder(ps_decoder_t* decoder)
        : handle(decoder) {}
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { ps_free(handle); }

    ps_decoder_t* handle;
    // Which utterance holds the decoder: a late clean-up of an earlier one must not end the
    // utterance of the recording that followed it.
    std::mutex lock;
    std::uint64_t owner = 0;
    std::uint64_t lastTicket = 0;
};

fs::path pocketsphinxModelFolder() {
    // The program's own copy first (the Windows folder carries one), then the system's, which
    // only Linux has.
    const fs::path candidates[] = {executableFolder() / "model" / "en-us",
#ifndef _WIN32
                                   "/usr/share/pocketsphinx/model/en-us"
#endif
    };
    for (const fs::path& folder : candidates)
        if (modelFiles(folder))
            return folder;
    return {};
}

PocketsphinxRecogniser::PocketsphinxRecogniser(fs::path cache)
    : _cache(std::move(cache)) {}

void PocketsphinxRecogniser::load(const fs::path& folder) {
    const auto files = modelFiles(folder);
    if (!files)
        throw RecogniserError("в папке " + utf8Text(folder) + " нет файлов модели");
    const std::string hmm = pathForCLibrary(files->hmm);
    const std::string lm = pathForCLibrary(files->lm);
#ifdef _WIN32
    const char* nowhere = "NUL";
#else
    const char* nowhere = "/dev/null";
#endif
    const auto start = [&](const fs::path& dictionary) -> ps_decoder_t* {
        const std::string dict = pathForCLibrary(dictionary);
        // The second, flat search pass runs at the end of the utterance and costs ~40 ms per
        // second of speech; without it the result follows the stop at once, as accurate here.
        cmd_ln_t* config =
            cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                        dict.c_str(), "-logfn", nowhere, "-fwdflat", "no", nullptr);
        if (config == nullptr)
            throw RecogniserError("pocketsphinx не запустился: неверные параметры");
        ps_decoder_t* decoder = ps_init(config);
        cmd_ln_free_r(config);
        return decoder;
    };
    const fs::path trimmed = trimmedDictionary(files->dict, files->lm, _cache);
    ps_decoder_t* decoder = start(trimmed);
    // A cut copy that does not load (damaged, or in a folder the library cannot name) costs
    // only its memory saving: the whole dictionary hears the same words.
    if (decoder == nullptr && trimmed != files->dict)
        decoder = start(files->dict);
    if (decoder == nullptr)
        throw RecogniserError("pocketsphinx не запустился: модель не читается");
    auto loaded = std::make_shared<Decoder>(decoder);
    const std::lock_guard guard(_lock);
    _decoder = std::move(loaded);
}

void PocketsphinxRecogniser::unload() {
    std::shared_ptr<Decoder> decoder; // freed once the lock is let go
    const std::lock_guard guard(_lock);
    decoder = std::exchange(_decoder, nullptr);
}

std::unique_ptr<Utterance> PocketsphinxRecogniser::begin(const UtteranceSettings&) {
    std::shared_ptr<Decoder> decoder;
    {
        const std::lock_guard guard(_lock);
        decoder = _decoder;
    }
    if (!decoder)
        throw RecogniserError("модель не загружена");
    std::uint64_t ticket = 0;
    {
        const std::lock_guard guard(decoder->lock);
        if (decoder->owner != 0)
            ps_end_utt(decoder->handle); // an utterance nobody concluded
        ticket = ++decoder->lastTicket;
        decoder->owner = ticket;
        if (ps_start_utt(decoder->handle) < 0) {
            decoder->owner = 0;
            throw RecogniserError("pocketsphinx не начал распознавание");
        }
    }
    auto decode = [decoder, ticket](const Block& block) {
        const std::lock_guard guard(decoder->lock);
        if (decoder->owner == ticket)
            ps_process_raw(decoder->handle, block.data(), block.size(), FALSE, FALSE);
    };
    auto conclude = [decoder, ticket]() -> std::string {
        const std::lock_guard guard(decoder->lock);
        if (decoder->owner != ticket)
            return "";
        decoder->owner = 0;
        ps_end_utt(decoder->handle);
        return bestPath(decoder->handle);
    };
    return std::make_unique<StreamingUtterance>(decode, conclude);
}

} // namespace voxate::engine
