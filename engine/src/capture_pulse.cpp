// The sound server (PulseAudio, or PipeWire's pulse layer) through its client library.

#include "recorder.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <chrono>

namespace voxate::engine {

namespace {

constexpr const char* kClientName = "Voxate";
// Each wait gets its own two seconds: connecting, then every operation. pulseSources() makes three
// waits in a row, so a server that goes quiet can hold it for a little over six seconds.
constexpr auto kAnswerTimeout = std::chrono::seconds(2);

// A main loop and a context connected to the server; both freed in order.
class PulseConnection {
public:
    // Does not throw. An early return leaves _ready false and the destructor frees whatever was
    // made, so check ready() before using context().
    PulseConnection()
        : _loop(pa_mainloop_new()) {
        if (_loop == nullptr)
            return;
        _context = pa_context_new(pa_mainloop_get_api(_loop), kClientName);
        if (_context == nullptr)
            return;
        // No autospawn: a sound server that is not running is the answer, not a reason to start
        // one.
        if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        for (;;) {
            // The connection is asynchronous: its state moves on only while iterate() runs the
            // loop from here.
            const pa_context_state_t state = pa_context_get_state(_context);
            if (state == PA_CONTEXT_READY) {
                _ready = true;
                return;
            }
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline)
                return;
            iterate();
        }
    }
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;
    ~PulseConnection() {
        // The context goes before the loop, because it was built on the loop's API.
        if (_context != nullptr) {
            pa_context_disconnect(_context);
            pa_context_unref(_context);
        }
        if (_loop != nullptr)
            pa_mainloop_free(_loop);
    }

    bool ready() const { return _ready; }
    pa_context* context() const { return _context; }

    // Runs the loop until `operation` is done; false when the server stopped answering.
    bool complete(pa_operation* operation) {
        // libpulse returns null when the request could not even be sent; that counts as no answer.
        if (operation == nullptr)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
        bool done = true;
        // Callbacks run inside iterate(), on this thread, so the listing they fill needs no lock.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
            if (std::chrono::steady_clock::now() > deadline ||
                !PA_CONTEXT_IS_GOOD(pa_context_get_state(_context)) || !iterate()) {
                // After the cancel the callback is not called any more. It would otherwise write
                // through a pointer to a listing that pulseSources() has already left behind.
                pa_operation_cancel(operation);
                done = false;
                break;
            }
        }
        pa_operation_unref(operation);
        return done;
    }

private:
    // Prepare, poll and dispatch must follow in this order. The timeout is in microseconds, so one
    // turn waits at most about 100 ms and the callers' deadlines are overrun by no more than
    // roughly that.
    bool iterate() {
        // Bounded waits, so a silent server cannot hold the engine.
        if (pa_mainloop_prepare(_loop, 100 * 1000) < 0)
            return false;
        if (pa_mainloop_poll(_loop) < 0)
            return false;
        return pa_mainloop_dispatch(_loop) >= 0;
    }

    pa_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    bool _ready = false;
};

struct SourceListing {
    // Must be filled before the sources are listed, since onSource() compares each name with it.
    std::string defaultSource;
    std::vector<DeviceChoice> choices;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* context) {
    auto& listing = *static_cast<SourceListing*>(context);
    // Without a default name the string stays empty, so no named source is marked as default and
    // monitors are left out.
    if (info != nullptr && info->default_source_name != nullptr)
        listing.defaultSource = info->default_source_name;
}

void onSource(pa_context*, const pa_source_info* info, int eol, void* context) {
    // The server's list arrives one source per call, then a last call with eol set and no source.
    if (eol != 0 || info == nullptr || info->name == nullptr)
        return;
    auto& listing = *static_cast<SourceListing*>(context);
    const std::string name = info->name;
    // A monitor hears the speakers, not a person; it is listed only when it is what the system
    // records from by default.
    const bool isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    // With the default "mic", "speakers.monitor" is skipped; if that monitor is itself the
    // default, it is listed and marked so.
    if (isMonitor && name != listing.defaultSource)
        return;
    const std::string title = info->description != nullptr ? info->description : name;
    listing.choices.push_back(DeviceChoice{name, title, name == listing.defaultSource});
}

class PulseStream : public CaptureStream {
public:
    // Either a working stream comes out or CaptureError is thrown, so the other methods and the
    // destructor need no null check. The simple API makes its own connection and shares nothing
    // with PulseConnection.
    explicit PulseStream(const std::string& source) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kSampleRate, 1};
        // 10 ms fragments: the first word reaches the engine at once, not a buffer later.
        pa_buffer_attr attributes{};
        // All bits set asks the server for its own largest buffer.
        attributes.maxlength = static_cast<std::uint32_t>(-1);
        // Bytes, not samples: a hundredth of a second times two bytes per sample. A rate of 16000
        // would give 160 samples, or 320 bytes.
        attributes.fragsize = static_cast<std::uint32_t>(kSampleRate / 100 * 2);
        int error = 0;
        // A null source name means the server's default, which is how an empty `source` is passed
        // on.
        _stream = pa_simple_new(nullptr, kClientName, PA_STREAM_RECORD,
                                source.empty() ? nullptr : source.c_str(), "Dictation", &spec,
                                nullptr, &attributes, &error);
        if (_stream == nullptr)
            throw CaptureError(pa_strerror(error));
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;
    ~PulseStream() override { pa_simple_free(_stream); }

    std::size_t read(std::span<std::int16_t> out) override {
        int error = 0;
        // Blocks until the whole span is filled, so success means out.size() samples and never a
        // short count.
        if (pa_simple_read(_stream, out.data(), out.size_bytes(), &error) < 0)
            throw CaptureError(pa_strerror(error));
        return out.size();
    }

    std::chrono::microseconds pending() override {
        int error = 0;
        const pa_usec_t latency = pa_simple_get_latency(_stream, &error);
        // An unknown latency is reported as nothing held, which makes a stopping CaptureSession
        // end without a drain.
        if (latency == static_cast<pa_usec_t>(-1))
            return std::chrono::microseconds(0);
        return std::chrono::microseconds(static_cast<std::int64_t>(latency));
    }

private:
    pa_simple* _stream = nullptr;
};

} // namespace

std::optional<std::vector<DeviceChoice>> pulseSources() {
    PulseConnection connection;
    // nullopt, here and below, sends BackendRecorder::devices() to the fallback. An empty vector
    // is a real answer and does not.
    if (!connection.ready())
        return std::nullopt;
    SourceListing listing;
    if (!connection.complete(
            pa_context_get_server_info(connection.context(), onServerInfo, &listing)))
        return std::nullopt;
    if (!connection.complete(
            pa_context_get_source_info_list(connection.context(), onSource, &listing)))
        return std::nullopt;
    return listing.choices;
}

std::unique_ptr<CaptureStream> openPulseStream(const std::string& source) {
    return std::make_unique<PulseStream>(source);
}

} // namespace voxate::engine
