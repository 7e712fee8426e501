// The engine's state machine: loading → idle → recording → transcribing → idle.
#pragma once

#include "capture/recorder.h"
#include "models/downloads.h"
#include "models/model_catalogue.h"
#include "protocol/event_writer.h"
#include "protocol/job_queue.h"
#include "protocol/worker_threads.h"
#include "recognisers/recogniser.h"
#include "storage/config_store.h"
#include "storage/history.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace voxate::engine {

// A command the engine cannot act on; reported on stderr and skipped.
class BadCommand : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Take;

struct EngineParts {
    std::filesystem::path home;
    bool demo = false;
    double speed = 1.0; // multiplies the demo recogniser's pretended work
    std::unique_ptr<HttpClient> http;
    std::unique_ptr<Recorder> recorder;
};

class Engine {
public:
    Engine(EventWriter& writer, ConfigStore& config, EngineParts parts);
    ~Engine();

    // Loads the configured model in the background, or says there is none.
    void begin();
    // One command from the app. Throws BadCommand for one it cannot act on.
    void handle(const Json& command);
    // At quit: no more events, downloads cancelled; returns at once.
    void shutdown();

private:
    using Handler = void (Engine::*)(const Json&);

    void recordStart(const Json& command);
    void recordStop(const Json& command);
    void recordCancel(const Json& command);
    bool dropRecording();
    bool abortTranscription(const char* reason);
    void captureFailed(Take* take, const std::string& message);
    void transcribe(std::shared_ptr<Take> take);
    Json recognise(Take& take);
    void remember(const std::string& text, double audioSeconds);

    void patchConfig(const Json& command);
    const ModelInfo* configuredModel(const Catalogue& catalogue);
    // Loads `model` on the job thread; `remember`: stores it in the configuration once loaded.
    void switchTo(const ModelInfo& model, const std::shared_ptr<const Catalogue>& catalogue,
                  bool remember);
    void load(const ModelInfo& model, bool remember);
    // The catalogue's default model while the user has chosen none and it is not on disk yet.
    const ModelInfo* awaitedDefault(const Catalogue& catalogue);
    // Fetches it in the background while `standIn` serves, and hands over once it is here.
    void fetchDefault(const ModelInfo& model, const std::string& standIn);
    void defaultArrived(const std::string& id);
    void handOverWhenFree(); // callers hold _lock
    bool freeToHandOver() const; // callers hold _lock
    void handOver();
    void failedLoad(const ModelInfo& model, const std::string& reason);
    void sendModels(const Json& command);
    void download(const Json& command);
    void remove(const Json& command);
    // The entry of `catalogue` the command names, or nullptr (with an error event).
    const ModelInfo* catalogueModel(const Catalogue& catalogue, const Json& command,
                                    const std::string& where);
    void checkUpdates(const Json& command);
    void reportUpdates();
    void refreshCatalogue();
    void sendDevices(const Json& command);
    void sendHistory(const Json& command);
    void clearHistory(const Json& command);

    void setState(const std::string& state); // callers hold _lock
    std::shared_ptr<const Catalogue> catalogue();
    Recogniser& recogniserFor(const std::string& backend);

    EventWriter& _writer;
    ConfigStore& _config;
    bool _demo;
    double _speed;
    std::unique_ptr<HttpClient> _http;
    std::unique_ptr<Recorder> _recorder;
    // A recorder is not to be started, stopped or cancelled from two threads at once: the
    // command thread does all three, a model switch on the job thread cancels.
    std::mutex _recorderLock;
    ModelStore _store;
    std::filesystem::path _cache; // what recognisers derive from models, made again at will
    Downloads _downloads;
    History _history;
    std::filesystem::path _catalogueCache; // the last catalogue read from its source
    std::promise<void> _catalogueRead;      // the first reading of an address at start
    std::shared_future<void> _catalogueReady;
    std::mutex _catalogueLock;
    // Replaced by an update check, never changed: whoever uses an entry holds its catalogue.
    std::shared_ptr<const Catalogue> _catalogue;
    bool _checking = false; // under _catalogueLock: one update check at a time
    bool _checkAgain = false;
    std::map<std::string, std::unique_ptr<Recogniser>> _recognisers; // the job thread's
    std::map<std::string, Handler> _handlers;

    std::recursive_mutex _lock; // guards the fields below
    std::string _state = "loading";
    std::string _model;  // the model loaded or being loaded
    std::string _wanted; // the model the last switch asked for
    std::optional<std::string> _loaded;
    std::set<std::string> _unloadable; // models that failed to load in this run
    Recogniser* _recogniser = nullptr;
    std::shared_ptr<Take> _take;         // the recording under way
    std::shared_ptr<Take> _transcribing; // the one the recogniser works on after its stop
    std::shared_ptr<Take> _failedTake;   // the last one whose device failed
    std::string _arriving;               // the default model on its way while another serves
    bool _handOverDue = false;           // it is here, and takes over once nothing is lost

    WorkerThreads _checks;
    JobQueue _jobs; // last: its thread ends before the rest goes
};

} // namespace voxate::engine
