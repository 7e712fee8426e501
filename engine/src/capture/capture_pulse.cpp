// The sound server (PulseAudio, or PipeWire's pulse layer) through its client library.

#include "capture/recorder.h"
#include "system/dynamic_library.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>

namespace voxate::engine {

namespace {

// Each name in these lists is expanded twice, into a pointer field of PulseApi and into a symbol
// lookup in pulseApi(), so a function added here gets both. It has to stand in the list of the
// library that exports it.
#define VOXATE_PULSE_FUNCTIONS(X)                                                                  \
    X(pa_mainloop_new)                                                                             \
    X(pa_mainloop_get_api)                                                                         \
    X(pa_mainloop_free)                                                                            \
    X(pa_mainloop_prepare) X(pa_mainloop_poll) X(pa_mainloop_dispatch) X(pa_context_new)           \
        X(pa_context_connect) X(pa_context_get_state) X(pa_context_disconnect) X(pa_context_unref) \
            X(pa_context_get_server_info) X(pa_context_get_source_info_list)                       \
                X(pa_operation_get_state) X(pa_operation_cancel) X(pa_operation_unref)             \
                    X(pa_strerror)
#define VOXATE_PULSE_SIMPLE_FUNCTIONS(X)                                                           \
    X(pa_simple_new) X(pa_simple_free) X(pa_simple_read) X(pa_simple_get_latency)

// The client library's functions, from the libraries opened at the first use.
struct PulseApi {
// The type comes from the header's declaration, so a pointer cannot differ from the function's
// signature, and naming it only inside decltype needs no linking to the library.
#define VOXATE_DECLARE(name) decltype(&::name) name = nullptr;
    VOXATE_PULSE_FUNCTIONS(VOXATE_DECLARE)
    VOXATE_PULSE_SIMPLE_FUNCTIONS(VOXATE_DECLARE)
#undef VOXATE_DECLARE
};

// nullptr when the client library cannot be had: as if no sound server answered.
const PulseApi* pulseApi() {
    // Static, so the libraries are opened once, at the first call, and these objects stay until
    // the program exits, as the pointers resolved from them need.
    static const DynamicLibrary library({"libpulse.so.0"});
    static const DynamicLibrary simple({"libpulse-simple.so.0"});
    // Runs once, even when threads arrive together. The outcome is kept, a failure too: after
    // nullptr, later calls do not try again.
    static const PulseApi* api = []() -> const PulseApi* {
        static PulseApi loaded;
        bool complete = true;
// The first missing symbol ends the lookups through &&, and a table with gaps is never handed out.
#define VOXATE_RESOLVE(name) complete = complete && library.resolve(loaded.name, #name);
        VOXATE_PULSE_FUNCTIONS(VOXATE_RESOLVE)
#undef VOXATE_RESOLVE
#define VOXATE_RESOLVE(name) complete = complete && simple.resolve(loaded.name, #name);
        VOXATE_PULSE_SIMPLE_FUNCTIONS(VOXATE_RESOLVE)
#undef VOXATE_RESOLVE
        return complete ? &loaded : nullptr;
    }();
    return api;
}

constexpr const char* kClientName = "Voxate";
// For the whole listing of the sources, not each step of it: the device list is asked for on
// the engine's command thread.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);

// A main loop and a context connected to the server; both freed in order.
class PulseConnection {
public:
    // Throws nothing of its own: a failed step returns with _ready still false, and the destructor
    // frees whatever was made by then. The deadline starts before the connection and also covers
    // the later complete() calls, so a slow connection leaves less time for the requests.
    explicit PulseConnection(const PulseApi& api)
        : _api(api)
        , _deadline(std::chrono::steady_clock::now() + kAnswerTimeout)
        , _loop(_api.pa_mainloop_new()) {
        if (_loop == nullptr)
            return;
        _context = _api.pa_context_new(_api.pa_mainloop_get_api(_loop), kClientName);
        if (_context == nullptr)
            return;
        // No autospawn: a sound server that is not running is the answer, not a reason to start
        // one.
        if (_api.pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        // The context changes state only while the loop is run, so the state is checked between
        // iterations until it is ready, has failed or the deadline has passed.
        for (;;) {
            const pa_context_state_t state = _api.pa_context_get_state(_context);
            if (state == PA_CONTEXT_READY) {
                _ready = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > _deadline)
                return;
            iterate();
        }
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection() {
        // The context works through the loop's API, so it goes first. Either may be null after a
        // constructor that returned early.
        if (_context != nullptr) {
            _api.pa_context_disconnect(_context);
            _api.pa_context_unref(_context);
        }
        if (_loop != nullptr)
            _api.pa_mainloop_free(_loop);
    }

    bool ready() const { return _ready; }
    pa_context* context() const { return _context; }

    // Runs the loop until `operation` is done; false when the server stopped answering.
    bool complete(pa_operation* operation) {
        // A request that could not be made arrives as null, so callers can pass the library's
        // result straight in.
        if (operation == nullptr)
            return false;
        bool done = true;
        while (_api.pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (std::chrono::steady_clock::now() > _deadline ||
                !PA_CONTEXT_IS_GOOD(_api.pa_context_get_state(_context)) || !iterate()) {
                // Cancelling keeps the callback from running later with a pointer to the caller's
                // listing, which may be gone by then.
                _api.pa_operation_cancel(operation);
                done = false;
                break;
            }
        }
        // Drops the reference that came with the request, whether it finished or was cancelled.
        _api.pa_operation_unref(operation);
        return done;
    }

private:
    bool iterate() {
        // Bounded waits, so a silent server cannot hold the engine.
        if (_api.pa_mainloop_prepare(_loop, 100 * 1000) < 0)
            return false;
        // Prepare, poll and dispatch make up one iteration and have to run in this order;
        // callbacks such as onSource run inside dispatch, on the calling thread.
        if (_api.pa_mainloop_poll(_loop) < 0)
            return false;
        return _api.pa_mainloop_dispatch(_loop) >= 0;
    }

    const PulseApi& _api;
    const std::chrono::steady_clock::time_point _deadline;
    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    bool _ready = false;
};

// Filled by both callbacks through their context pointer. `defaultSource` has to be known before
// the sources arrive, because onSource compares each name with it.
struct SourceListing {
    std::string defaultSource;
    std::vector<DeviceChoice> choices;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* context) {
    auto& listing = *static_cast<SourceListing*>(context);
    // Without a default name the string stays empty: no named source is then marked as default,
    // and named monitors are left out.
    if (info != nullptr && info->default_source_name != nullptr)
        listing.defaultSource = info->default_source_name;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* context) {
    // A nonzero `eol` closes the list and brings no source with it.
    if (eol != 0 || info == nullptr || info->name == nullptr)
        return;
    auto& listing = *static_cast<SourceListing*>(context);
    // Copied, because the library's strings are valid only during the callback.
    const std::string name = info->name;
    // A monitor hears the speakers, not a person; it is listed only when it is what the system
    // records from by default.
    const bool isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    if (isMonitor && name != listing.defaultSource)
        return;
    const std::string title = info->description != nullptr ? info->description : name;
    listing.choices.push_back(DeviceChoice{name, title, name == listing.defaultSource});
}

class PulseStream : public CaptureStream {
public:
    PulseStream(const PulseApi& api, const std::string& source)
        : _api(api) {
        const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, kSampleRate, 1};
        // 10 ms fragments: the first word reaches the engine at once, not a buffer later.
        pa_buffer_attr attributes{};
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // Counted in bytes: 16000 / 100 = 160 samples of 2 bytes, 320 in all. The maximum length
        // above is left to the server by its -1.
        attributes.fragsize = static_cast<std::uint32_t>(kSampleRate / 100 * 2);
        int error = 0;
        // A null source name asks the server for its default, which is what an empty `source`
        // stands for.
        _stream = _api.pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD,
                                     source.empty() ? nullptr : source.c_str(), "Dictation",
                                     &sampleFormat, nullptr, &attributes, &error);
        if (_stream == nullptr)
            throw CaptureError(_api.pa_strerror(error));
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;
    ~PulseStream() override { _api.pa_simple_free(_stream); }

    std::size_t read(std::span<std::int16_t> out) override {
        int error = 0;
        // Blocks until `out` is full, so a successful read returns the whole size, unlike the ALSA
        // stream, which may return less. The library counts bytes, the caller samples.
        if (_api.pa_simple_read(_stream, out.data(), out.size_bytes(), &error) < 0)
            throw CaptureError(_api.pa_strerror(error));
        return out.size();
    }

    std::chrono::microseconds pending() override {
        int error = 0;
        const pa_usec_t latency = _api.pa_simple_get_latency(_stream, &error);
        // The latency type is unsigned, so the error value has to be compared as a cast -1; it is
        // reported as nothing held.
        if (latency == static_cast<pa_usec_t>(-1))
            return std::chrono::microseconds(0);
        return std::chrono::microseconds(static_cast<std::int64_t>(latency));
    }

private:
    const PulseApi& _api;
    pa_simple* _stream = nullptr;
};

} // namespace

// nullopt means that no server answered and makes BackendRecorder::devices() ask the fallback,
// while an empty list is an answer and stands. The server's info is requested and completed before
// the sources, since it brings the default name they are compared with.
std::optional<std::vector<DeviceChoice>> pulseSources() {
    const PulseApi* api = pulseApi();
    if (api == nullptr)
        return std::nullopt;
    PulseConnection connection(*api);
    if (!connection.ready())
        return std::nullopt;
    SourceListing listing;
    if (!connection.complete(
            api->pa_context_get_server_info(connection.context(), onServerInfo, &listing)))
        return std::nullopt;
    if (!connection.complete(
            api->pa_context_get_source_info_list(connection.context(), onSource, &listing)))
        return std::nullopt;
    return listing.choices;
}

std::unique_ptr<CaptureStream> openPulseStream(const std::string& source) {
    const PulseApi* api = pulseApi();
    // Thrown rather than returned as null: CaptureSession::read() catches CaptureError from the
    // opener and turns to the fallback, if there is one.
    if (api == nullptr)
        throw CaptureError("the sound server's client library is missing");
    return std::make_unique<PulseStream>(*api, source);
}

} // namespace voxate::engine
