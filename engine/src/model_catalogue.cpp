/*
 * Works out which speech models can be offered and tells which of them are on disk. loadCatalogue
 * starts from the built-in list, replaces it with the one named by VOXATE_CATALOGUE when that can
 * be read, then drops entries this engine cannot run. The resulting Catalogue is shared as const,
 * so readers see a fixed list. ModelStore keeps no list of its own: it takes a ModelInfo and
 * answers from the file system each time, through a folder named after the id and a ".rev" file
 * beside it.
 */
#include "model_catalogue.h"

#include "files.h"
#include "log.h"
#include "model_preparation.h"
#include "platform.h"
#include "recogniser.h"

#include <fstream>

namespace voxate::engine {

namespace fs = std::filesystem;

namespace {

// The WinHTTP client applies this to each wait, not to the whole transfer, so a slow but steady
// source may take longer.
constexpr auto kCatalogueTimeout = std::chrono::seconds(15);
constexpr std::size_t kLargestCatalogue = 4 * 1024 * 1024;

// Collects a catalogue's bytes from an address.
class CatalogueReceiver : public HttpReceiver {
public:
    bool head(const HttpHead& head) override {
        status = head.status;
        reason = head.reason;
        // False ends the transfer before any body arrives, and the WinHTTP client then returns
        // normally. That is why readSource has to check the status itself.
        return head.status == 200;
    }
    bool body(const char* data, std::size_t size) override {
        // The text never grows past the limit, so the subtraction cannot wrap. With 10 bytes of
        // room left, a 64 KiB piece adds 10 bytes, and the line below then stops the transfer.
        text.append(data, std::min(size, kLargestCatalogue - text.size()));
        return text.size() < kLargestCatalogue;
    }
    bool cancelled() const override { return false; }

    int status = 0;
    std::string reason;
    std::string text;
};

// A catalogue file's bytes from a path or an http(s) address. Throws std::exception.
std::string readSource(const std::string& source, HttpClient& http) {
    // The match is case-sensitive; anything without one of these two prefixes is taken as a file
    // path.
    if (source.starts_with("http://") || source.starts_with("https://")) {
        CatalogueReceiver receiver;
        http.get(source, 0, kCatalogueTimeout, receiver);
        if (receiver.status != 200)
            throw std::runtime_error("HTTP " + std::to_string(receiver.status) + " " +
                                     receiver.reason);
        return receiver.text;
    }
    const auto data = readFile(utf8Path(source));
    if (!data)
        throw std::runtime_error("no such file");
    return *data;
}

// The fallback stands in only for an absent key. A key that is present but null, empty or not a
// string throws, and so does a fallback of that kind.
std::string text(const Json& entry, const char* key, const std::optional<Json>& fallback = {}) {
    const auto found = entry.find(key);
    const Json& value = found != entry.end() ? *found : (fallback ? *fallback : Json());
    if (!value.is_string() || value.get<std::string>().empty())
        throw std::invalid_argument(std::string("'") + key + "' must be a non-empty string");
    return value.get<std::string>();
}

// Python-like str() of a JSON value, for the free-text members.
std::string asText(const Json& value) {
    // A string comes out without quotes, anything else as its JSON text: a list of "ru" and "en"
    // gives ["ru","en"].
    return value.is_string() ? value.get<std::string>() : value.dump();
}

// One model of a catalogue file. Throws std::invalid_argument naming what is wrong.
ModelInfo parseEntry(const Json& entry) {
    if (!entry.is_object())
        throw std::invalid_argument("an entry is not an object");
    ModelInfo model;
    const Json files = entry.value("files", Json::array());
    if (!files.is_array())
        throw std::invalid_argument("'files' must be a list");
    for (const Json& item : files) {
        if (!item.is_object())
            throw std::invalid_argument("a file is not an object");
        RemoteFile file;
        // A missing or mistyped member becomes an empty string here, and a size such as 12.5
        // becomes -1; checkFiles below judges the result.
        file.name = item.value("name", Json()).is_string() ? item["name"].get<std::string>() : "";
        file.url = item.value("url", Json()).is_string() ? item["url"].get<std::string>() : "";
        const Json size = item.value("size", Json());
        file.size = size.is_number_integer() ? size.get<std::int64_t>() : -1;
        if (item.value("sha256", Json()).is_string()) {
            file.sha256 = item["sha256"].get<std::string>();
            // The cast to unsigned char matters: std::tolower is undefined for negative values
            // other than EOF, which a plain char can hold.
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
        // Rethrown as the one type this function promises, with the message kept for the log.
        throw std::invalid_argument(error.what());
    }
    // An absent revision counts as 1; an explicit null, or 1.0, is refused.
    const Json revision = entry.value("revision", Json(1));
    if (!revision.is_number_integer())
        throw std::invalid_argument("'revision' must be a whole number");
    model.revision = revision.get<std::int64_t>();
    model.id = text(entry, "id");
    model.title = text(entry, "title", entry.value("id", Json()));
    model.family = text(entry, "family", Json("other"));
    model.backend = text(entry, "backend");
    // Only the JSON literal true counts; 1 or "true" gives false.
    model.punct = entry.value("punct", Json()) == Json(true);
    model.langs = asText(entry.value("langs", Json("")));
    model.note = asText(entry.value("note", Json("")));
    if (const Json conversion = entry.value("conversion", Json()); conversion.is_string())
        model.conversion = conversion.get<std::string>();
    return model;
}

std::vector<ModelInfo> builtinCatalogue() {
    const fs::path folder = pocketsphinxModelFolder();
    if (folder.empty())
        return {};
    ModelInfo model;
    model.id = "en-us";
    model.title = "Английская (PocketSphinx)";
    model.family = "pocketsphinx";
    model.backend = "pocketsphinx";
    model.langs = "английский";
    model.note = "Работает без сети и распознаёт на лету; слова без знаков препинания";
    // Makes ModelStore use the model where it lies: installed as long as the folder exists, and
    // not removable.
    model.systemFolder = folder;
    return {model};
}

// Best effort: an error while walking ends the walk and returns the total so far. A file whose
// size cannot be read is only skipped, which is why it has an error code of its own.
std::int64_t folderSize(const fs::path& folder) {
    std::int64_t total = 0;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) {
            const auto size = it->file_size(sizeError);
            if (!sizeError)
                total += static_cast<std::int64_t>(size);
        }
    }
    return total;
}

} // namespace

std::int64_t ModelInfo::downloadBytes() const {
    std::int64_t total = 0;
    for (const RemoteFile& file : files)
        total += file.size;
    return total;
}

const ModelInfo& demoModel() {
    // The values are positional and must follow the member order of ModelInfo. The empty file
    // list, together with the "demo" backend, makes isInstalled answer true without looking at the
    // disk.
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
        {}};
    return model;
}

// The first model with an id wins; later ones are dropped silently.
void Catalogue::add(ModelInfo model) {
    if (find(model.id) == nullptr)
        _models.push_back(std::move(model));
}

// The pointer refers into this catalogue, so the catalogue must outlive its use.
const ModelInfo* Catalogue::find(const std::string& id) const {
    for (const ModelInfo& model : _models)
        if (model.id == id)
            return &model;
    return nullptr;
}

std::shared_ptr<const Catalogue> loadCatalogue(bool demo, HttpClient& http) {
    std::string source = environment("VOXATE_CATALOGUE").value_or("");
    // For a blank value find_last_not_of gives npos, and npos + 1 wraps to 0, leaving an empty
    // string. For " a.json " the last kept index is 6, so 7 characters stay and the next line
    // erases the leading space.
    source = source.substr(0, source.find_last_not_of(" \t\r\n") + 1);
    source.erase(0, std::min(source.size(), source.find_first_not_of(" \t\r\n")));
    std::vector<ModelInfo> models = builtinCatalogue();
    if (!source.empty()) {
        try {
            const Json listed = parseJson(withoutBom(readSource(source, http)));
            if (listed.is_discarded())
                throw std::invalid_argument("not JSON");
            const Json entries = listed.is_object() ? listed.value("models", Json()) : Json();
            if (!entries.is_array())
                throw std::invalid_argument("no 'models' list");
            // Cleared only once a list has been read, so any earlier failure keeps the built-in
            // models. From here on the list replaces them, even if every entry turns out to be
            // bad.
            models.clear();
            for (const Json& entry : entries) {
                // Caught per entry, so that one bad entry does not cost the others.
                try {
                    models.push_back(parseEntry(entry));
                } catch (const std::exception& error) {
                    logWarning(std::string("catalogue entry skipped: ") + error.what());
                }
            }
        } catch (const std::exception& error) {
            logError("catalogue " + source + " unusable (" + error.what() +
                     "); using the built-in one");
        }
    }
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

ModelStore::ModelStore(fs::path folder)
    : _folder(std::move(folder)) {}

fs::path ModelStore::folderOf(const ModelInfo& model) const {
    return model.systemFolder.empty() ? _folder / utf8Path(model.id) : model.systemFolder;
}

// Checks presence only: neither file contents nor the revision are compared.
bool ModelStore::isInstalled(const ModelInfo& model) const {
    if (model.backend == "demo" && model.files.empty())
        return true;
    const fs::path folder = folderOf(model);
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return false;
    if (!model.systemFolder.empty())
        return true;
    for (const std::string& name : installedFiles(model))
        if (!fs::is_regular_file(folder / utf8Path(name), error))
            return false;
    return true;
}

bool ModelStore::isRemovable(const ModelInfo& model) const {
    return model.systemFolder.empty() && !model.files.empty();
}

// Gives 0 when the revision file is missing or malformed: "3\n" reads as 3, "3x" as 0. As an
// absent catalogue revision counts as 1, an installed download without a readable revision file is
// then listed by outdated.
std::int64_t ModelStore::revision(const ModelInfo& model) const {
    try {
        const auto data = readFile(revisionFile(model));
        if (!data)
            return 0;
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

// To be called once the model's files are in place: outdated trusts this number and would
// otherwise pass over old files.
void ModelStore::markInstalled(const ModelInfo& model) {
    writeAtomically(revisionFile(model), std::to_string(model.revision));
}

// Creates the store's folder but not the model's own; throws if that fails.
fs::path ModelStore::downloadTarget(const ModelInfo& model) {
    fs::create_directories(_folder);
    return _folder / utf8Path(model.id);
}

// Works only under the store's folder, so a system folder is never touched. Paths that do not
// exist are no error, but a failed deletion of the model or its revision file throws; only the
// ".part" leftovers may fail quietly.
void ModelStore::remove(const ModelInfo& model) {
    fs::remove_all(_folder / utf8Path(model.id));
    fs::remove(revisionFile(model));
    std::error_code ignored;
    fs::remove_all(_folder / (model.id + ".part"), ignored);
}

Json ModelStore::entries(const Catalogue& catalogue) const {
    Json list = Json::array();
    for (const ModelInfo& model : catalogue.models())
        list.push_back(entry(model));
    return list;
}

Json ModelStore::outdated(const Catalogue& catalogue) const {
    Json ids = Json::array();
    for (const ModelInfo& model : catalogue.models())
        if (isRemovable(model) && isInstalled(model) && revision(model) < model.revision)
            ids.push_back(model.id);
    return ids;
}

fs::path ModelStore::revisionFile(const ModelInfo& model) const {
    return _folder / utf8Path(model.id + ".rev");
}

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
    if (installed) {
        // Walks the whole model folder on each call; a total of 0 is left out rather than
        // reported.
        const std::int64_t size = folderSize(folderOf(model));
        if (size != 0)
            entry["size"] = size;
    }
    if (!model.files.empty())
        entry["remote_size"] = model.downloadBytes();
    return entry;
}

} // namespace voxate::engine
