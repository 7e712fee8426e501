// Feeds arbitrary bytes to the speech engine the way the app and a catalogue reach it: as command
// lines, cut into arbitrary chunks, through the line reader into a running engine (demo mode,
// a private data folder), or as a catalogue document served to it. Nothing may crash, hang or
// grow without bound; the sanitizers watch everything the engine's threads do meanwhile.

#include "models/model_catalogue.h"
#include "protocol/command_lines.h"
#include "protocol/engine.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace voxate::engine;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// The network, as far as the engine can tell: a catalogue document at one address, and no
// answer anywhere else.
class ServedDocument : public HttpClient {
public:
    void get(const std::string& url, std::uint64_t, std::chrono::seconds,
             HttpReceiver& receiver) override {
        if (url != kAddress)
            throw HttpError("Нет соединения с сервером: в этой проверке сети нет");
        std::string served;
        {
            const std::lock_guard guard(_lock);
            served = _document;
        }
        if (!receiver.head(HttpHead{200, "OK", served.size(), ""}))
            return;
        receiver.body(served.data(), served.size());
    }

    // An update check of the engine's may read it meanwhile.
    void serve(std::string_view document) {
        const std::lock_guard guard(_lock);
        _document.assign(document);
    }

    static constexpr const char* kAddress = "http://catalogue.invalid/models.json";

private:
    std::mutex _lock;
    std::string _document;
};

// A line cap small enough to be met within the fuzzer's input size.
constexpr std::size_t kLineCap = 4096;

struct Setup {
    Setup() {
        // Events are of no interest here and would only slow each run down.
        check(std::freopen("/dev/null", "w", stdout) != nullptr);
        const auto base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                              : std::filesystem::temp_directory_path();
        // The engine is never destroyed, nor is its folder at the end: the folders of earlier
        // runs whose process is gone go now.
        const std::string prefix = "voxate-fuzz-engine-";
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(prefix))
                continue;
            const pid_t owner = static_cast<pid_t>(std::atol(name.c_str() + prefix.size()));
            if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH)
                std::filesystem::remove_all(entry.path(), error);
        }
        home = base / (prefix + std::to_string(::getpid()));
        std::filesystem::remove_all(home);
        config = new ConfigStore(home / "config.json");
        EngineParts parts;
        parts.home = home;
        parts.demo = true;
        parts.speed = 0.0;
        // A catalogue of demo models only: the recogniser of a real one would take a second to
        // load for every switch to it. One of them can be downloaded, from nowhere.
        auto http = std::make_unique<ServedDocument>();
        http->serve(R"({"models": [{"id": "mirror", "backend": "demo", "files": [{"name": "w.bin",
            "url": "http://files.invalid/w.bin", "size": 3, "sha256": ")" +
                    std::string(64, 'a') + R"("}]}]})");
        parts.http = std::move(http);
        parts.recorder = createDemoRecorder();
        engine = new Engine(writer, *config, std::move(parts));
        engine->begin();
    }

    std::filesystem::path home;
    EventWriter writer;
    ConfigStore* config = nullptr; // both live as long as the process, as in the engine itself
    Engine* engine = nullptr;
    ServedDocument catalogue;
};

Setup& setup() {
    static Setup* once = new Setup;
    return *once;
}

void feedCommands(std::string_view bytes, std::size_t piece) {
    Setup& s = setup();
    std::size_t oversized = 0;
    LineSplitter lines(
        [&](std::string& line) {
            check(line.size() <= kLineCap);
            check(line.find('\n') == std::string::npos);
            const auto command = parseCommand(line);
            if (!command)
                return;
            check(command->is_object() && (*command)["cmd"].is_string());
            if ((*command)["cmd"] == "quit")
                return;
            try {
                s.engine->handle(*command);
            } catch (const BadCommand&) {
            }
        },
        [&](std::size_t bytes) {
            check(bytes > kLineCap);
            ++oversized;
        },
        kLineCap);
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        lines.push(bytes.substr(at, piece));
    lines.finish();
    check(oversized <= bytes.size() / kLineCap);
}

void readCatalogue(std::string_view bytes) {
    Setup& s = setup();
    s.catalogue.serve(bytes);
    const auto catalogue = loadCatalogue(true, s.catalogue);
    check(catalogue != nullptr && !catalogue->empty());
    ModelStore store(s.home / "catalogue-models");
    for (const ModelInfo& model : catalogue->models()) {
        check(catalogue->find(model.id) == &model);
        check(model.downloadBytes() >= 0);
        if (!model.files.empty())
            checkFiles(model.files); // what is offered, a download accepts
        (void)store.isInstalled(model);
        (void)store.revision(model);
    }
    (void)store.outdated(*catalogue);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("VOXATE_CATALOGUE", ServedDocument::kAddress, 1);
    setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the way in and, for command lines, the size of the pieces they
    // arrive in.
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] == 'C')
        readCatalogue(bytes);
    else
        feedCommands(bytes, 1 + data[0] % 64 * 37);
    return 0;
}
