// Model downloads over HTTP(S): resumable, verified, installed as a whole folder.
//
// A model is a folder of files, each published at a URL with a known size and SHA-256. The
// files gather in a staging folder beside the model folder, `<target>.part`, which survives
// failures and cancellation so that the next attempt resumes where this one stopped. Only when
// every file is complete and verified does the staging folder become the model folder, in one
// rename: the app never sees a model that is half there.
#pragma once

#include "network/http_client.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace voxate::engine {

struct RemoteFile {
    std::string name; // inside the model folder: a plain name, no folders
    std::string url;  // http:// or https://
    std::int64_t size = -1;
    std::string sha256; // lowercase hex
};

// A download that did not complete; what() is a Russian message for the user.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The caller asked to stop; what arrived stays staged for the next attempt.
class DownloadCancelled : public DownloadError {
public:
    DownloadCancelled()
        : DownloadError("Загрузка отменена") {}
};

// A model id that is safe as a folder name on every system: [a-z0-9][a-z0-9._-]{0,63}, no
// trailing dot, no Windows device name, none of the names the store keeps beside a model.
bool isPlainId(const std::string& id);

// The catalogue may come from outside: nothing in it may write beyond the model folder or
// fetch from anything but HTTP(S). Throws DownloadError.
void checkFiles(const std::vector<RemoteFile>& files);

// The file that carries a model's revision inside its folder as it is installed.
inline constexpr const char* kRevisionName = ".revision";

// Downloads every file and installs them as the folder `target`, atomically, with `revision`
// in its file kRevisionName. Blocks; throws DownloadError (DownloadCancelled once `cancelled`
// is set). `progress(done, total)` reports bytes over all files. Every write is checked, every
// file is checked as the disk gives it back and made durable, and so is the rename. `prepare`,
// when given, runs on the staged folder once every file passed its checks and before it takes
// the target's place (it may replace the files by others).
void fetchModel(HttpClient& http, const std::vector<RemoteFile>& files,
                const std::filesystem::path& target, const std::string& revision,
                const std::function<void(std::int64_t, std::int64_t)>& progress,
                const std::atomic<bool>& cancelled,
                std::chrono::seconds timeout = std::chrono::seconds(30),
                const std::function<void(const std::filesystem::path&)>& prepare = {});

} // namespace voxate::engine
