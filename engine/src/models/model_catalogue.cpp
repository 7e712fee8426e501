/*
 * Builds the list of models on offer and keeps account of which are on disk. A catalogue comes
 * from the path or address in VOXATE_CATALOGUE, or from the built-in list if that is blank; its
 * bytes go through readSource, parseCatalogue and usableCatalogue, which drops what can't run
 * here. A catalogue that parsed is kept as a copy for later starts. ModelStore maps a model to its
 * folder and to the {id}.rev file beside it, and answers from the disk each time instead of
 * remembering.
 */
#include "models/model_catalogue.h"

#include "models/model_preparation.h"
#include "recognisers/recogniser.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <fstream>
#include <limits>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

constexpr auto kCatalogueTimeout = std::chrono::seconds(15);
// The whole catalogue within this, however the server trickles it.
constexpr auto kCatalogueDeadline = std::chrono::seconds(30);
// A catalogue must stay below this: one of exactly 4194304 bytes already counts as too large.
constexpr std::size_t kLargestCatalogue = 4 * 1024 * 1024;

// Collects a catalogue's bytes from an address.
class CatalogueReceiver : public HttpReceiver {
public:
    // Status and reason are kept even when the body is refused, for the message readSource makes
    // of them.
    bool head(const HttpHead& head) override {
        status = head.status;
        reason = head.reason;
        return head.status == 200;
    }
    bool body(const char* data, std::size_t size) override {
        // The subtraction can't wrap, because text never grows past the limit. With 4194300 bytes
        // held and 10 arriving, 4 are appended, tooLarge is set and the transfer ends.
        text.append(data, std::min(size, kLargestCatalogue - text.size()));
        if (text.size() >= kLargestCatalogue)
            tooLarge = true;
        return !tooLarge && !cancelled();
    }
    // No user stops this one: the deadline alone does. It runs from the receiver's construction,
    // so a receiver serves one request and is made just before it.
    bool cancelled() const override { return std::chrono::steady_clock::now() >= deadline; }

    int status = 0;
    std::string reason;
    std::string text;
    bool tooLarge = false;
    std::chrono::steady_clock::time_point deadline =
        std::chrono::steady_clock::now() + kCatalogueDeadline;
};

// A catalogue file's bytes from a path or an http(s) address. Throws std::exception.
std::string readSource(const std::string& source, HttpClient& http) {
    if (isHttpAddress(source)) {
        CatalogueReceiver receiver;
        http.get(source, 0, kCatalogueTimeout, receiver);
        // Tested before the status, since a request cut off early still has status 0. A catalogue
        // that was completed after the deadline is refused too.
        if (receiver.cancelled())
            throw std::runtime_error("not received within " +
                                     std::to_string(kCatalogueDeadline.count()) + " s");
        if (receiver.status != 200)
            throw std::runtime_error("HTTP " + std::to_string(receiver.status) + " " +
                                     receiver.reason);
        if (receiver.tooLarge)
            throw std::runtime_error("larger than " + std::to_string(kLargestCatalogue) +
                                     " bytes");
        return receiver.text;
    }
    const auto data = readFile(utf8Path(source));
    if (!data)
        throw std::runtime_error("no such file");
    return *data;
}

// The fallback stands in for a missing key only. A key that is present with an empty or non-string
// value throws, so an entry without "title" is shown under its id, while "title": "" is refused.
std::string text(const Json& entry, const char* key, const std::optional<Json>& fallback = {}) {
    const auto found = entry.find(key);
    const Json& value = found != entry.end() ? *found : (fallback ? *fallback : Json());
    if (!value.is_string() || value.get<std::string>().empty())
        throw std::invalid_argument(std::string("'") + key + "' must be a non-empty string");
    return value.get<std::string>();
}

// Python-like str() of a JSON value, for the free-text members.
std::string asText(const Json& value) {
    // A string loses its quotes, and anything else becomes its JSON text: the list ["ru","en"] is
    // kept as those very characters.
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// One model of a catalogue file. Throws std::invalid_argument naming what is wrong.
ModelInfo parseEntry(const Json& entry) {
    if (!entry.is_object())
        throw std::invalid_argument("an entry is not an object");
    ModelInfo model;
    // A missing list counts as an empty one, which checkFiles below refuses.
    const Json files = entry.value("files", Json::array());
    if (!files.is_array())
        throw std::invalid_argument("'files' must be a list");
    for (const Json& item : files) {
        if (!item.is_object())
            throw std::invalid_argument("a file is not an object");
        RemoteFile file;
        // Members of the wrong type become values that checkFiles refuses: an empty name, address
        // or checksum, and -1 for a size such as 12.5 or "12". So the rules for files stay in one
        // place.
        file.name = item.value("name", Json()).is_string() ? item["name"].get<std::string>() : "";
        file.url = item.value("url", Json()).is_string() ? item["url"].get<std::string>() : "";
        const Json size = item.value("size", Json());
        file.size = size.is_number_integer() ? size.get<std::int64_t>() : -1;
        if (item.value("sha256", Json()).is_string()) {
            file.sha256 = item["sha256"].get<std::string>();
            // checkFiles accepts lower-case digits only, while a catalogue may write its checksums
            // in capitals.
            for (char& c : file.sha256)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        model.files.push_back(std::move(file));
    }
    // What a download would refuse (no files, a name leaving the model folder, no checksum)
    // is refused here, so that such an entry is never offered.
    try {
        checkFiles(model.files);
    } catch (const DownloadError& error) {
        throw std::invalid_argument(error.what());
    }
    // A missing revision counts as 1. A number written with a fraction, even 1.0, is not an
    // integer to the parser and is refused.
    const Json revision = entry.value("revision", Json(1));
    if (!revision.is_number_integer())
        throw std::invalid_argument("'revision' must be a whole number");
    model.revision = revision.get<std::int64_t>();
    model.id = text(entry, "id");
    // The id names the model's folder: anything else could reach outside models/.
    if (!isPlainId(model.id))
        throw std::invalid_argument("id '" + model.id.substr(0, 80) +
                                    "' is not a plain name ([a-z0-9][a-z0-9._-]{0,63}, no "
                                    "trailing dot, no device name)");
    // Only a real true counts; 1 or "true" leaves the model an ordinary one.
    model.isDefault = entry.value("default", Json()) == Json(true);
    // The id has passed its checks by now, so it can serve as the title.
    model.title = text(entry, "title", entry.value("id", Json()));
    model.family = text(entry, "family", Json("other"));
    model.backend = text(entry, "backend");
    model.punct = entry.value("punct", Json()) == Json(true);
    model.langs = asText(entry.value("langs", Json("")));
    model.note = asText(entry.value("note", Json("")));
    // A value that is not a string is passed over, which leaves the entry without a conversion.
    if (const Json conversion = entry.value("conversion", Json()); conversion.is_string())
        model.conversion = conversion.get<std::string>();
    return model;
}

// The multilingual Whisper models as the model hub publishes them: the Hugging Face checkpoint
// of one commit of openai/whisper-*, converted at install (model_preparation.h).
struct WhisperEntry {
    const char* name;
    const char* title;
    const char* note;
    // Part of each file's address, which ties the sizes and checksums below to fixed contents.
    // These values have to change together, or the download fails its size or checksum test.
    const char* commit;
    std::int64_t weightsSize;
    const char* weightsSha256;
    std::int64_t configSize;
    const char* configSha256;
    std::int64_t vocabSize;
    const char* vocabSha256;
};

constexpr WhisperEntry kWhisperModels[] = {
    {"tiny", "Whisper Tiny",
     "Самая быстрая: фраза за полсекунды на двух ядрах, но по-русски ошибается часто",
     "169d4a4341b33bc18d8881c4b69c2e104e1cc0af", 151061672,
     "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395", 1983,
     "ffdccec4f3211f4c63310f2b7098f309fe70f3952cedc5e4d11e43f5b2379b98", 835550,
     "8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9"},
    {"base", "Whisper Base",
     "Быстрая: фраза примерно за секунду на двух ядрах; русский с ошибками, английский хорошо",
     "e37978b90ca9030d5170a5c07aadb050351a65bb", 290403936,
     "07cadb9f25677c8d50df603e66a98fbd842cce45047139baeb16e6219a1e807b", 1983,
     "a153c53883a6799b6f056b4a8d1a515c9926d03994682ba88a7616618d7da0c1", 835550,
     "8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9"},
    {"small", "Whisper Small", "Хороший русский и английский; фраза за 3–4 секунды на двух ядрах",
     "973afd24965f72e36ca33b3055d56a652f456b4d", 966995080,
     "1d7734884874f1a1513ed9aa760a4f8e97aaa02fd6d93a3a85d27b2ae9ca596b", 1967,
     "e6a2b489da1b5aed65a8eb8d1e7466fa867ad5643a8bc138ba708bd56b2875c4", 835550,
     "8f680bba319e01a653d2e8a5dbc17a9157179e0576e6ce74ce0c06356c6e24f9"},
    {"large-v3-turbo", "Whisper Large v3 Turbo",
     "Самая точная, но медленная: фраза около 20 секунд на двух ядрах, до 1 ГБ памяти",
     "41f01f3fe87f28c78e2fbf8b568835947dd65ed9", 1617824864,
     "542566a422ae4f3fd23f1ba11add198fca01bbf82e66e6a2857b3f608b1eb9d1", 1256,
     "c5b526b3e3cd64cd8940dabb45e8ba726629e22d8ed389c29b552f9140daf04a", 1036558,
     "e2aa043ef015641d363d8288e7c241c85e36a5c761fb303598e0710233344387"},
};

// What a first start fetches. Measured on Russian prompts on two cores: base misses 0.16 of the
// words and has a phrase ready about a second after its pause, small misses 0.11 but needs 3–4 s,
// which the user would wait after every stop; tiny is quick but misses 0.40.
constexpr std::string_view kDefaultWhisper = "base";

// Makes a full entry from a row of the table: "base" gives the id "whisper-base" and three files
// of one commit. These entries don't pass through parseEntry, so checkFiles first sees them when
// fetchModel runs.
ModelInfo whisperModel(const WhisperEntry& entry) {
    const std::string base = std::string("https://huggingface.co/openai/whisper-") + entry.name +
                             "/resolve/" + entry.commit + "/";
    ModelInfo model;
    model.id = std::string("whisper-") + entry.name;
    model.title = entry.title;
    model.family = "whisper";
    model.backend = "whisper";
    model.punct = true;
    model.langs = "русский, английский";
    model.note = entry.note;
    model.files = {
        {"model.safetensors", base + "model.safetensors", entry.weightsSize, entry.weightsSha256},
        {"config.json", base + "config.json", entry.configSize, entry.configSha256},
        {"vocab.json", base + "vocab.json", entry.vocabSize, entry.vocabSha256},
    };
    // With a conversion set, the installed files differ from those listed above, so sizes on disk
    // are taken from installedFiles.
    model.conversion = kWhisperCheckpoint;
    // Compares the characters, not the pointers, because one side is a string_view.
    model.isDefault = entry.name == kDefaultWhisper;
    return model;
}

std::vector<ModelInfo> builtinCatalogue() {
    std::vector<ModelInfo> models;
    const fs::path folder = pocketsphinxModelFolder();
    // Without a PocketSphinx folder on this system the entry is left out. It has a systemFolder
    // and no files, which makes it neither downloadable nor removable.
    if (!folder.empty()) {
        ModelInfo model;
        model.id = "en-us";
        model.title = "Английская (PocketSphinx)";
        model.family = "pocketsphinx";
        model.backend = "pocketsphinx";
        model.langs = "английский";
        model.note = "Работает без сети и распознаёт на лету; слова без знаков препинания";
        model.systemFolder = folder;
        models.push_back(std::move(model));
    }
    for (const WhisperEntry& entry : kWhisperModels)
        models.push_back(whisperModel(entry));
    return models;
}

// Adds without overflowing: a sum past the largest 64-bit value stops there. With a 5 below the
// limit, b = 3 is added as usual, while b = 10 gives the limit itself. a must not be negative, or
// the subtraction would overflow.
std::int64_t sumOf(std::int64_t a, std::uintmax_t b) {
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    return b > static_cast<std::uintmax_t>(largest - a) ? largest
                                                        : a + static_cast<std::int64_t>(b);
}

// A folder's files, links not followed (so nothing outside it is walked).
std::int64_t folderSize(const fs::path& folder) {
    // The best figure to be had, never an exception: a missing folder gives 0, and an error while
    // walking ends the walk with what was added so far.
    std::int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        // Kept apart from the walk's own error, so that one unreadable file is left out and the
        // rest still counted. is_regular_file follows links, hence the second test.
        std::error_code sizeError;
        if (it->is_regular_file(sizeError) && !it->is_symlink(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                total = sumOf(total, size);
        }
    }
    return total;
}

// Expects an object with a "models" list and throws if the document as a whole is not that. A bad
// entry is only logged and skipped, so one mistake doesn't cost the other models, and an empty
// result is possible.
std::vector<ModelInfo> parseCatalogue(const std::string& data) {
    const Json listed = parseJson(withoutBom(data));
    if (listed.is_discarded())
        throw std::invalid_argument("not JSON");
    const Json entries = listed.is_object() ? listed.value("models", Json()) : Json();
    if (!entries.is_array())
        throw std::invalid_argument("no 'models' list");
    std::vector<ModelInfo> models;
    for (const Json& entry : entries) {
        try {
            models.push_back(parseEntry(entry));
        } catch (const std::exception& error) {
            logWarning(std::string("catalogue entry skipped: ") + error.what());
        }
    }
    return models;
}

// Only what can be loaded here, each id once.
std::shared_ptr<const Catalogue> usableCatalogue(std::vector<ModelInfo> models, bool demo) {
    // Added last, and Catalogue::add keeps the first of equal ids, so a listed model with the id
    // "demo" takes precedence over this one.
    if (demo)
        models.push_back(demoModel());
    auto usable = std::make_shared<Catalogue>();
    for (ModelInfo& model : models) {
        if (model.backend == "demo" && !demo)
            continue; // never offered as if it could hear
        if (!backendAvailable(model.backend)) {
            logInfo(model.id + " needs the " + model.backend + " backend, which is not built in");
            continue;
        }
        usable->add(std::move(model));
    }
    return usable;
}

} // namespace

// A negative size counts as 0; cast to unsigned as it stands, it would become a huge number.
std::int64_t ModelInfo::downloadBytes() const {
    std::int64_t total = 0;
    for (const RemoteFile& file : files)
        total = sumOf(total, static_cast<std::uintmax_t>(std::max<std::int64_t>(file.size, 0)));
    return total;
}

const ModelInfo& demoModel() {
    // Filled by position, so the values must follow the order of ModelInfo's fields. The object is
    // made on the first call and lives until the program ends.
    static const ModelInfo model{
        "demo",
        "Демо: без распознавания",
        "demo",
        "demo",
        true,
        "любой",
        "Не слушает микрофон, а выдаёт заданный текст — для проверки Воксаты",
        1,
        {},
        {},
        {},
        false};
    return model;
}

// The first model with an id wins, and later ones are dropped without a message.
void Catalogue::add(ModelInfo model) {
    if (find(model.id) == nullptr)
        _models.push_back(std::move(model));
}

// The pointer leads into this catalogue's own list, so it must not outlive the catalogue.
const ModelInfo* Catalogue::find(const std::string& id) const {
    for (const ModelInfo& model : _models)
        if (model.id == id)
            return &model;
    return nullptr;
}

std::string catalogueSource() {
    std::string source = environment("VOXATE_CATALOGUE").value_or("");
    // Trims the end, then the start. For a blank value find_last_not_of returns npos, and npos + 1
    // is 0, which leaves an empty string; the min() below then keeps erase within bounds. So
    // blanks alone mean the same as no setting.
    source = source.substr(0, source.find_last_not_of(" \t\r\n") + 1);
    source.erase(0, std::min(source.size(), source.find_first_not_of(" \t\r\n")));
    return source;
}

// Throws if the configured source can't be read or parsed, and leaves the choice of a substitute
// to the callers. An empty cache path means that no copy is kept.
std::shared_ptr<const Catalogue> readCatalogue(bool demo, HttpClient& http, const fs::path& cache) {
    const std::string source = catalogueSource();
    if (source.empty())
        return usableCatalogue(builtinCatalogue(), demo);
    std::string data;
    std::vector<ModelInfo> models;
    try {
        data = readSource(source, http);
        models = parseCatalogue(data);
    } catch (const std::exception& error) {
        // Failures of reading and parsing leave as one error that names the source, cut to 200
        // bytes to keep the message short.
        throw std::runtime_error("catalogue " + source.substr(0, 200) + " unusable (" +
                                 error.what() + ")");
    }
    // Reached only after the data parsed, so an unusable catalogue can't replace a good copy. A
    // failure to write is logged and the fresh catalogue is used all the same.
    if (!cache.empty()) {
        try {
            // The whole document is kept, not the filtered models, so a later start applies its
            // own checks and backends to it. The source goes with it for cachedCatalogue to
            // compare. Bytes that are not valid UTF-8 are replaced, as dump() would otherwise
            // throw on them.
            writeAtomically(cache, Json{{"source", source}, {"catalogue", parseJson(withoutBom(data))}}
                                       .dump(-1, ' ', false, Json::error_handler_t::replace));
        } catch (const std::exception& error) {
            logWarning(std::string("could not keep a copy of the catalogue: ") + error.what());
        }
    }
    return usableCatalogue(std::move(models), demo);
}

// Returns nullptr when there is nothing to use: no source set, no copy, one that belongs to
// another source, or one that can't be parsed. It makes no request.
std::shared_ptr<const Catalogue> cachedCatalogue(bool demo, const fs::path& cache) {
    const std::string source = catalogueSource();
    if (source.empty())
        return nullptr;
    try {
        const auto data = readFile(cache);
        if (!data)
            return nullptr;
        const Json kept = parseJson(*data);
        // After the setting has changed, the copy of the former source must not pass for the new
        // one.
        if (!kept.is_object() || kept.value("source", Json()) != Json(source))
            return nullptr;
        // A copy without its "catalogue" member is dumped as "null", which parseCatalogue refuses
        // with an exception caught below.
        return usableCatalogue(parseCatalogue(kept.value("catalogue", Json()).dump()), demo);
    } catch (const std::exception& error) {
        logWarning(std::string("the kept copy of the catalogue is unusable: ") + error.what());
        return nullptr;
    }
}

// Makes no request, so a start doesn't wait for a server. A path, or no setting, is read at once,
// with the kept copy and then the built-in list as substitutes. For an address it is the kept copy
// or nullptr, which tells the caller that there is no catalogue yet.
std::shared_ptr<const Catalogue> startingCatalogue(bool demo, HttpClient& http,
                                                   const fs::path& cache) {
    if (!isHttpAddress(catalogueSource())) {
        try {
            return readCatalogue(demo, http, cache);
        } catch (const std::exception& error) {
            logError(error.what());
        }
    }
    if (auto kept = cachedCatalogue(demo, cache)) {
        logInfo("starting with the kept copy of the catalogue");
        return kept;
    }
    // The built-in list doesn't stand in for an address; the caller has to handle nullptr.
    if (isHttpAddress(catalogueSource()))
        return nullptr;
    logError("using the built-in catalogue");
    return fallbackCatalogue(demo);
}

std::shared_ptr<const Catalogue> fallbackCatalogue(bool demo) {
    return usableCatalogue(builtinCatalogue(), demo);
}

// Unlike startingCatalogue this reads an address at once, neither uses nor writes a kept copy, and
// falls back to the built-in list, so it doesn't return nullptr.
std::shared_ptr<const Catalogue> loadCatalogue(bool demo, HttpClient& http) {
    try {
        return readCatalogue(demo, http, {});
    } catch (const std::exception& error) {
        logError(std::string(error.what()) + "; using the built-in one");
        return usableCatalogue(builtinCatalogue(), demo);
    }
}

ModelStore::ModelStore(fs::path folder)
    : _folder(std::move(folder)) {}

// Turns an id, alone or with an ending such as ".rev" or ".part", into a path directly inside the
// folder. For "whisper-base.rev" the part before the first dot, "whisper-base", must be a plain
// id. Separators and colons are refused anywhere in the name, and the parent of the normalised
// path must be the folder itself. As remove() deletes what this returns, throwing here is what
// keeps it inside.
fs::path ModelStore::place(const std::string& name) const {
    const fs::path path = _folder / utf8Path(name);
    if (!isPlainId(name.substr(0, name.find('.'))) || name.find_first_of("/\\:") != std::string::npos ||
        path.lexically_normal().parent_path() != _folder.lexically_normal())
        throw std::invalid_argument("'" + name.substr(0, 80) + "' is not a name inside models/");
    return path;
}

// A system model is used where it lies; the others have a folder named after their id.
fs::path ModelStore::folderOf(const ModelInfo& model) const {
    return model.systemFolder.empty() ? place(model.id) : model.systemFolder;
}

// Looks at presence and type only: sizes and checksums were tested during the download, and the
// revision is a question of its own. A folder that lacks one of its installedFiles counts as not
// installed.
bool ModelStore::isInstalled(const ModelInfo& model) const {
    if (model.backend == "demo" && model.files.empty())
        return true;
    std::error_code error;
    // Here a link is followed, as the system may arrange its folders as it likes.
    if (!model.systemFolder.empty())
        return fs::is_directory(model.systemFolder, error);
    try {
        // A link is no model of ours: what it points to may be anywhere.
        const fs::path folder = folderOf(model);
        if (fs::symlink_status(folder, error).type() != fs::file_type::directory)
            return false;
        for (const std::string& name : installedFiles(model))
            if (fs::symlink_status(folder / utf8Path(name), error).type() !=
                fs::file_type::regular)
                return false;
        return true;
    } catch (const std::invalid_argument&) {
        // An id that place() refuses can't have a folder here, so the answer is no and not an
        // error.
        return false;
    }
}

// The demo model has no files, and a system model's folder isn't kept in this store.
bool ModelStore::isRemovable(const ModelInfo& model) const {
    return model.systemFolder.empty() && !model.files.empty();
}

// Gives 0 if the file is missing, unreadable or not a number, which ranks below any positive
// revision and so leads to a new download. "3\n" gives 3, "3x" gives 0. Although const, this may
// first move the revision file out of the model's folder.
std::int64_t ModelStore::revision(const ModelInfo& model) const {
    try {
        settleRevision(model);
    } catch (const std::exception& error) {
        // Not fatal: the revision beside the folder is read as it stands, at worst an older one.
        logWarning("revision of " + model.id + " not moved beside its folder: " + error.what());
    }
    try {
        const auto data = readFile(revisionFile(model));
        if (!data)
            return 0;
        // stoll stops at the first character that is no digit and stores how far it got, so the
        // rest can be examined.
        std::size_t used = 0;
        const std::string text = *data;
        const long long value = std::stoll(text, &used);
        // Python's int() accepts surrounding white space and nothing else.
        for (std::size_t i = used; i < text.size(); ++i)
            if (!std::isspace(static_cast<unsigned char>(text[i])))
                return 0;
        return value;
    } catch (const std::exception&) {
        return 0;
    }
}

void ModelStore::markInstalled(const ModelInfo& model) { settleRevision(model); }

// The revision travels inside the folder that is renamed into place (fetchModel), so that the
// model and its revision change together; here it moves to {id}.rev beside the folder, where
// it is read. Until then (a crash between the two), the folder's copy is the one that counts.
void ModelStore::settleRevision(const ModelInfo& model) const {
    // Nothing is moved out of a folder that belongs to the system.
    if (!model.systemFolder.empty())
        return;
    const fs::path carried = place(model.id) / utf8Path(kRevisionName);
    std::error_code error;
    // With no such file in the folder there is nothing to do, so calling this again changes
    // nothing. A link under that name is left where it is.
    if (fs::symlink_status(carried, error).type() == fs::file_type::regular)
        moveReplacing(carried, revisionFile(model));
}

fs::path ModelStore::downloadTarget(const ModelInfo& model) {
    // Creates the folder that holds the models, not the model's own. fetchModel puts its staging
    // folder beside the returned path, so the final rename stays within one folder.
    fs::create_directories(_folder);
    return place(model.id);
}

void ModelStore::remove(const ModelInfo& model) {
    // Folder and revision must go, so a failure there throws; a leftover ".part" is only lost
    // space, and its errors are ignored. Losing it means that the next download starts from the
    // first byte. Running downloads are not looked at here, so the caller has to end this model's
    // first.
    fs::remove_all(place(model.id));
    fs::remove(revisionFile(model));
    std::error_code ignored;
    fs::remove_all(place(model.id + ".part"), ignored);
}

Json ModelStore::entries(const Catalogue& catalogue) const {
    Json list = Json::array();
    for (const ModelInfo& model : catalogue.models())
        list.push_back(entry(model));
    return list;
}

// The ids of downloaded models with a newer revision in the catalogue: 1 on disk against 2 listed
// is reported, equal numbers are not. A model without a readable revision file counts as 0.
Json ModelStore::outdated(const Catalogue& catalogue) const {
    Json ids = Json::array();
    for (const ModelInfo& model : catalogue.models())
        if (isRemovable(model) && isInstalled(model) && revision(model) < model.revision)
            ids.push_back(model.id);
    return ids;
}

fs::path ModelStore::revisionFile(const ModelInfo& model) const { return place(model.id + ".rev"); }

// Describes one model as JSON. Some keys appear only when they apply: "default" when true, "size"
// when installed and not 0, "remote_size" when there are files to download. A reader has to cope
// with their absence.
Json ModelStore::entry(const ModelInfo& model) const {
    const bool installed = isInstalled(model);
    Json entry = Json::object();
    entry["id"] = model.id;
    entry["title"] = model.title;
    entry["family"] = model.family;
    entry["installed"] = installed;
    entry["punct"] = model.punct;
    entry["langs"] = model.langs;
    entry["note"] = model.note;
    if (model.isDefault)
        entry["default"] = true;
    if (installed) {
        // What the entry says its files are, at most: a file grown on the disk (sparse, or
        // replaced) neither walks anything else nor overflows the sum.
        std::int64_t size = 0;
        if (!model.systemFolder.empty()) {
            // The catalogue lists no files for a system model, so its folder is measured instead.
            size = folderSize(model.systemFolder);
        } else if (!model.conversion.empty()) {
            // What the install made of the files, which is smaller than what was fetched.
            for (const std::string& name : installedFiles(model)) {
                // A converted file has no listed size of its own, so each is capped at the size of
                // the whole download.
                std::error_code error;
                const auto have = fs::file_size(folderOf(model) / utf8Path(name), error);
                if (!error)
                    size = sumOf(size, std::min<std::uintmax_t>(
                                           have, static_cast<std::uintmax_t>(model.downloadBytes())));
            }
        } else {
            // Each file counts at most its listed size: one listed with 100 bytes that has grown
            // to 5000 adds 100. A file that can't be measured adds nothing.
            for (const RemoteFile& file : model.files) {
                std::error_code error;
                const auto have = fs::file_size(folderOf(model) / utf8Path(file.name), error);
                if (!error)
                    size = sumOf(size, std::min<std::uintmax_t>(
                                           have, static_cast<std::uintmax_t>(file.size)));
            }
        }
        if (size != 0)
            entry["size"] = size;
    }
    if (!model.files.empty())
        entry["remote_size"] = model.downloadBytes();
    return entry;
}

} // namespace voxate::engine
