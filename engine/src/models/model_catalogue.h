// The model catalogue and the models on disk.
//
// The catalogue lists only what this engine can really load: the US English pocketsphinx model
// where the system ships it, and whatever a catalogue file names for a backend this build has
// (VOXATE_CATALOGUE: a path or an http(s) address; a mirror or a test serves one). The demo
// recogniser's entry appears only in demo mode and says what it is.
#pragma once

#include "models/model_files.h"
#include "network/http_client.h"
#include "protocol/event_writer.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

namespace voxate::engine {

struct ModelInfo {
    std::string id;
    std::string title;
    std::string family;
    std::string backend; // "pocketsphinx", "whisper" or "demo"
    bool punct = false;
    std::string langs;
    std::string note;
    std::int64_t revision = 1;          // goes up whenever new files are published
    std::vector<RemoteFile> files;      // what a download fetches
    std::string conversion;             // what the install makes of them (model_preparation.h)
    std::filesystem::path systemFolder; // installed by the system, not by the engine
    bool isDefault = false;             // the one a first start downloads

    std::int64_t downloadBytes() const;
};

// `conversion` of a Hugging Face Whisper checkpoint, made into whisper.cpp's model file.
inline constexpr const char* kWhisperCheckpoint = "whisper-checkpoint";

const ModelInfo& demoModel();

// Models in catalogue order, each id once.
class Catalogue {
public:
    void add(ModelInfo model); // a second entry with a known id is ignored
    const ModelInfo* find(const std::string& id) const;
    const std::vector<ModelInfo>& models() const { return _models; }
    bool empty() const { return _models.empty(); }

private:
    std::vector<ModelInfo> _models;
};

// The catalogue's source: VOXATE_CATALOGUE, trimmed; empty for the built-in list.
std::string catalogueSource();

// Built in, or from VOXATE_CATALOGUE; only what can be loaded here. Network I/O for an address.
// A catalogue read from its source is kept in `cache` (the data folder's copy), for the start
// without network. Throws std::runtime_error when the source cannot be read or is no catalogue.
std::shared_ptr<const Catalogue> readCatalogue(bool demo, HttpClient& http,
                                               const std::filesystem::path& cache);
// The last catalogue read from the current source, or nullptr when there is none.
std::shared_ptr<const Catalogue> cachedCatalogue(bool demo, const std::filesystem::path& cache);
// The built-in list alone, for a source that cannot be read and has no kept copy.
std::shared_ptr<const Catalogue> fallbackCatalogue(bool demo);
// From the source, or the built-in list when it cannot be read (logged); nothing kept.
std::shared_ptr<const Catalogue> loadCatalogue(bool demo, HttpClient& http);
// What a start has at hand without the network: a file source as it is now, else the cached
// copy, else the built-in list; nullptr for an address with no kept copy (fetch it first).
std::shared_ptr<const Catalogue> startingCatalogue(bool demo, HttpClient& http,
                                                   const std::filesystem::path& cache);

// Downloaded models in models/{id}/; {id}.rev beside each holds the revision it came at.
class ModelStore {
public:
    explicit ModelStore(std::filesystem::path folder);

    std::filesystem::path folderOf(const ModelInfo& model) const;
    bool isInstalled(const ModelInfo& model) const;
    bool isRemovable(const ModelInfo& model) const;
    std::int64_t revision(const ModelInfo& model) const;
    void markInstalled(const ModelInfo& model);
    std::filesystem::path downloadTarget(const ModelInfo& model);
    // Throws std::filesystem::filesystem_error.
    void remove(const ModelInfo& model);
    Json entries(const Catalogue& catalogue) const;
    Json outdated(const Catalogue& catalogue) const;

private:
    // models/{name}, checked to be a plain name inside models/. Throws std::invalid_argument.
    std::filesystem::path place(const std::string& name) const;
    std::filesystem::path revisionFile(const ModelInfo& model) const;
    void settleRevision(const ModelInfo& model) const;
    Json entry(const ModelInfo& model) const;

    std::filesystem::path _folder;
};

} // namespace voxate::engine
