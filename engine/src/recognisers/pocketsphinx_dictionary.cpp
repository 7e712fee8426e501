#include "recognisers/pocketsphinx_dictionary.h"

#include "models/sha256.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <memory>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

// Changes whenever the rule of what is kept changes, so that older copies are made again.
constexpr std::string_view kRuleVersion = "1";

std::string_view firstWord(std::string_view line) {
    const auto start = line.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    line.remove_prefix(start);
    return line.substr(0, line.find_first_of(" \t\r"));
}

// As the decoder reads it: "word(2)" is a second pronunciation of "word".
std::string_view baseWord(std::string_view word) {
    if (word.size() > 2 && word.back() == ')') {
        const auto open = word.rfind('(', word.size() - 2);
        if (open != std::string_view::npos && open > 0)
            return word.substr(0, open);
    }
    return word;
}

std::unordered_set<std::string> vocabularyOf(const fs::path& languageModel) {
    // The decoder's own reader, so that every format it loads is understood the same way.
    err_set_logfp(nullptr);
    const std::unique_ptr<logmath_t, int (*)(logmath_t*)> logmath(logmath_init(1.0001, 0, 0),
                                                                  logmath_free);
    const std::string path = pathForCLibrary(languageModel);
    const std::unique_ptr<ngram_model_t, int (*)(ngram_model_t*)> model(
        ngram_model_read(nullptr, path.c_str(), NGRAM_AUTO, logmath.get()), ngram_model_free);
    if (!model)
        throw std::runtime_error("the language model does not read");
    std::unordered_set<std::string> words;
    const std::uint32_t count = ngram_model_get_counts(model.get())[0];
    words.reserve(count);
    for (std::uint32_t id = 0; id < count; ++id)
        if (const char* word = ngram_word(model.get(), static_cast<std::int32_t>(id)))
            words.emplace(word);
    return words;
}

std::string digestOf(const std::string& text, std::size_t digits) {
    Sha256 digest;
    digest.update(text.data(), text.size());
    return digest.hexDigest().substr(0, digits);
}

// What the copy depends on: both files as they are now, and the rule.
std::string keyOf(const fs::path& dictionary, const fs::path& languageModel) {
    std::string identity(kRuleVersion);
    for (const fs::path& file : {dictionary, languageModel}) {
        identity += '\n' + utf8Text(fs::absolute(file)) + '\n' +
                    std::to_string(fs::file_size(file)) + '\n' +
                    std::to_string(fs::last_write_time(file).time_since_epoch().count());
    }
    return digestOf(identity, 16);
}

// Copies of the same dictionary, made before it or its language model changed.
void removeOtherCopies(const fs::path& cache, const std::string& prefix, const fs::path& kept) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache, error)) {
        const std::string name = utf8Text(entry.path().filename());
        if (entry.path() != kept && name.starts_with(prefix) && name.ends_with(".dict"))
            fs::remove(entry.path(), error);
    }
}

} // namespace

std::string dictionaryOf(std::string_view dictionary,
                         const std::unordered_set<std::string>& vocabulary) {
    std::string kept;
    kept.reserve(dictionary.size() / 2);
    std::string word;
    while (!dictionary.empty()) {
        const auto end = dictionary.find('\n');
        const std::string_view line = dictionary.substr(0, end);
        dictionary.remove_prefix(end == std::string_view::npos ? dictionary.size() : end + 1);
        if (line.starts_with("##") || line.starts_with(";;"))
            continue;
        word = baseWord(firstWord(line));
        if (!word.empty() && vocabulary.contains(word)) {
            kept += line;
            kept += '\n';
        }
    }
    return kept;
}

fs::path trimmedDictionary(const fs::path& dictionary, const fs::path& languageModel,
                           const fs::path& cache) {
    if (cache.empty())
        return dictionary;
    try {
        // Named by the dictionary's place too: models whose dictionaries share a name (every
        // pocketsphinx model's is cmudict-en-us.dict) keep a copy each.
        const std::string prefix = utf8Text(dictionary.stem()) + "-" +
                                   digestOf(utf8Text(fs::absolute(dictionary)), 8) + "-";
        const fs::path copy =
            cache / utf8Path(prefix + keyOf(dictionary, languageModel) + ".dict");
        std::error_code error;
        if (fs::is_regular_file(copy, error))
            return copy;
        const auto text = readFile(dictionary);
        if (!text)
            throw std::runtime_error("the dictionary is gone");
        const std::string kept = dictionaryOf(*text, vocabularyOf(languageModel));
        if (kept.empty())
            throw std::runtime_error("no word of the dictionary is in the language model");
        writeAtomically(copy, kept);
        removeOtherCopies(cache, prefix, copy);
        logInfo("dictionary cut to the language model's words: " + utf8Text(copy));
        return copy;
    } catch (const std::exception& error) {
        // Slower to load and larger, but hearing the same words.
        logWarning(std::string("using the whole dictionary: ") + error.what());
        return dictionary;
    }
}

} // namespace voxate::engine
