// WASAPI in shared mode: the recording devices the system's sound settings show, in whatever
// format the device mixes to, turned into 16 kHz mono here.

#include "capture/capture_win.h"
#include "system/handles_win.h"
#include "system/wide_text_win.h"

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>

namespace voxate::engine {

namespace {

// PKEY_Device_FriendlyName, spelled out: the SDK's constant needs its GUID library linked.
constexpr PROPERTYKEY kFriendlyName{
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// What the endpoint buffers for us, in 100 ns units: reads come every ~10 ms, so a tenth of a
// second leaves room for a busy moment without a gap.
constexpr REFERENCE_TIME kBufferDuration = 1'000'000;

// Zero crossings of the sinc on either side of a tap, and the Kaiser window's shape: about 70 dB
// of stopband within ~100 taps when downsampling from 48 kHz.
constexpr double kZeroCrossings = 16.0;
constexpr double kKaiserBeta = 7.0;
// The passband ends a little below the output's Nyquist frequency, where the transition band
// begins.
constexpr double kRolloff = 0.88;
constexpr int kKernelSteps = 256;

// COM for the calling thread, in the multithreaded apartment; a thread already in another
// apartment keeps it and uses COM from there.
class ComApartment {
public:
    ComApartment()
        : _owned(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (_owned)
            CoUninitialize();
    }

private:
    bool _owned;
};

// One reference to a COM object, released with the pointer.
template <typename T> class ComPointer {
public:
    ComPointer() = default;
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;
    ~ComPointer() {
        if (_object != nullptr)
            _object->Release();
    }

    T* get() const { return _object; }
    T* operator->() const { return _object; }
    // Where a call stores a new reference.
    T** out() { return &_object; }
    void** outVoid() { return reinterpret_cast<void**>(&_object); }

private:
    T* _object = nullptr;
};

class PropertyValue {
public:
    PropertyValue() { PropVariantInit(&_value); }
    PropertyValue(const PropertyValue&) = delete;
    PropertyValue& operator=(const PropertyValue&) = delete;
    ~PropertyValue() { PropVariantClear(&_value); }

    PROPVARIANT* out() { return &_value; }
    std::string text() const {
        return _value.vt == VT_LPWSTR && _value.pwszVal != nullptr ? narrowFromWide(_value.pwszVal)
                                                                   : std::string();
    }

private:
    PROPVARIANT _value;
};

std::string failure(const char* what, HRESULT code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lX", static_cast<unsigned long>(code));
    return std::string(what) + " failed (" + number + ")";
}

bool createEnumerator(ComPointer<IMMDeviceEnumerator>& enumerator) {
    return SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                      __uuidof(IMMDeviceEnumerator), enumerator.outVoid()));
}

std::string endpointId(IMMDevice& device) {
    LPWSTR raw = nullptr;
    if (FAILED(device.GetId(&raw)))
        return {};
    const CoTaskPointer<wchar_t> id(raw);
    return narrowFromWide(id.get());
}

std::string friendlyName(IMMDevice& device) {
    ComPointer<IPropertyStore> properties;
    if (FAILED(device.OpenPropertyStore(STGM_READ, properties.out())))
        return {};
    PropertyValue name;
    if (FAILED(properties->GetValue(kFriendlyName, name.out())))
        return {};
    return name.text();
}

enum class SampleType { Float32, Int16, Int24, Int32 };

// The subformat GUIDs of PCM and IEEE float are their format tags in a fixed frame.
bool isSubformat(const GUID& subformat, WORD tag) {
    static constexpr unsigned char kTail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    return subformat.Data1 == tag && subformat.Data2 == 0x0000 && subformat.Data3 == 0x0010 &&
           std::memcmp(subformat.Data4, kTail, sizeof kTail) == 0;
}

// The sample type of a device's mix format; nullopt for one we cannot read.
std::optional<SampleType> sampleType(const WAVEFORMATEX& format) {
    WORD tag = format.wFormatTag;
    if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
        const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
        if (isSubformat(extensible.SubFormat, WAVE_FORMAT_PCM))
            tag = WAVE_FORMAT_PCM;
        else if (isSubformat(extensible.SubFormat, WAVE_FORMAT_IEEE_FLOAT))
            tag = WAVE_FORMAT_IEEE_FLOAT;
        else
            return std::nullopt;
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT && format.wBitsPerSample == 32)
        return SampleType::Float32;
    if (tag != WAVE_FORMAT_PCM)
        return std::nullopt;
    switch (format.wBitsPerSample) {
    case 16:
        return SampleType::Int16;
    case 24:
        return SampleType::Int24;
    case 32:
        return SampleType::Int32;
    default:
        return std::nullopt;
    }
}

// Samples of a packet as floats at full scale ±1.
void toFloat(const BYTE* data, std::size_t count, SampleType type, std::vector<float>& out) {
    out.resize(count);
    switch (type) {
    case SampleType::Float32:
        std::memcpy(out.data(), data, count * sizeof(float));
        break;
    case SampleType::Int16:
        for (std::size_t i = 0; i < count; ++i) {
            std::int16_t value;
            std::memcpy(&value, data + 2 * i, 2);
            out[i] = static_cast<float>(value) / 32768.0f;
        }
        break;
    case SampleType::Int24:
        for (std::size_t i = 0; i < count; ++i) {
            const BYTE* sample = data + 3 * i;
            // Into the top of a 32-bit integer, so the sign comes along.
            const auto value =
                static_cast<std::int32_t>((static_cast<std::uint32_t>(sample[0]) << 8) |
                                          (static_cast<std::uint32_t>(sample[1]) << 16) |
                                          (static_cast<std::uint32_t>(sample[2]) << 24));
            out[i] = static_cast<float>(value) / 2147483648.0f;
        }
        break;
    case SampleType::Int32:
        for (std::size_t i = 0; i < count; ++i) {
            std::int32_t value;
            std::memcpy(&value, data + 4 * i, 4);
            out[i] = static_cast<float>(value) / 2147483648.0f;
        }
        break;
    }
}

double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 50 && term > 1e-12 * sum; ++k) {
        const double factor = x / (2.0 * k);
        term *= factor * factor;
        sum += term;
    }
    return sum;
}

class WasapiStream : public CaptureStream {
public:
    explicit WasapiStream(const std::string& id) {
        ComPointer<IMMDeviceEnumerator> enumerator;
        if (!createEnumerator(enumerator))
            throw CaptureError("WASAPI cannot be had here");
        HRESULT code = id.empty()
                           ? enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, _device.out())
                           : enumerator->GetDevice(wideFromUtf8(id).c_str(), _device.out());
        if (FAILED(code))
            throw CaptureError(failure("finding the recording device", code));
        code = _device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, _client.outVoid());
        if (FAILED(code))
            throw CaptureError(failure("opening the recording device", code));
        WAVEFORMATEX* rawFormat = nullptr;
        code = _client->GetMixFormat(&rawFormat);
        if (FAILED(code))
            throw CaptureError(failure("asking the device's format", code));
        const CoTaskPointer<WAVEFORMATEX> format(rawFormat);
        const auto type = sampleType(*format);
        if (!type || format->nChannels == 0 || format->nSamplesPerSec == 0)
            throw CaptureError("the device records in a format this program cannot read");
        _type = *type;
        _channels = format->nChannels;
        _rate = static_cast<int>(format->nSamplesPerSec);
        _event.reset(CreateEventW(nullptr, FALSE, FALSE, nullptr));
        if (!_event)
            throw CaptureError("creating the capture event failed");
        // The format and the volume set for this recording are not kept for the next one.
        code =
            _client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                kBufferDuration, 0, format.get(), nullptr);
        if (FAILED(code))
            throw CaptureError(failure("setting up the recording", code));
        code = _client->SetEventHandle(_event.get());
        if (FAILED(code))
            throw CaptureError(failure("setting up the recording's event", code));
        code = _client->GetService(__uuidof(IAudioCaptureClient), _capture.outVoid());
        if (FAILED(code))
            throw CaptureError(failure("opening the recording's buffer", code));
        _resampler.emplace(_rate, _channels);
        code = _client->Start();
        if (FAILED(code))
            throw CaptureError(failure("starting the recording", code));
        _lastPacket = std::chrono::steady_clock::now();
    }
    WasapiStream(const WasapiStream&) = delete;
    WasapiStream& operator=(const WasapiStream&) = delete;
    ~WasapiStream() override { _client->Stop(); }

    std::size_t read(std::span<std::int16_t> out) override {
        if (_readPosition == _ready.size()) {
            _ready.clear();
            _readPosition = 0;
            // Signalled each device period; a missed signal costs one wait, not the audio.
            WaitForSingleObject(_event.get(), kDeviceWaitMilliseconds);
            fetch();
        }
        const std::size_t count = std::min(out.size(), _ready.size() - _readPosition);
        std::copy_n(_ready.begin() + static_cast<std::ptrdiff_t>(_readPosition), count,
                    out.begin());
        _readPosition += count;
        return count;
    }

    std::chrono::microseconds pending() override {
        std::int64_t samples = static_cast<std::int64_t>(_ready.size() - _readPosition) +
                               static_cast<std::int64_t>(_resampler->held());
        UINT32 frames = 0;
        if (SUCCEEDED(_client->GetCurrentPadding(&frames)))
            samples += static_cast<std::int64_t>(frames) * kSampleRate / _rate;
        std::chrono::microseconds held(samples * 1'000'000 / kSampleRate);
        // What the device has captured but not yet handed to the buffer.
        REFERENCE_TIME latency = 0;
        if (SUCCEEDED(_client->GetStreamLatency(&latency)) && latency > 0)
            held += std::chrono::microseconds(latency / 10);
        return held;
    }

private:
    // Everything the endpoint buffer holds, converted onto _ready.
    void fetch() {
        for (;;) {
            UINT32 frames = 0;
            check(_capture->GetNextPacketSize(&frames), "waiting for the microphone");
            if (frames == 0)
                break;
            BYTE* data = nullptr;
            DWORD flags = 0;
            check(_capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr),
                  "reading the microphone");
            const std::size_t samples = static_cast<std::size_t>(frames) * _channels;
            if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
                _floats.assign(samples, 0.0f);
            else
                toFloat(data, samples, _type, _floats);
            check(_capture->ReleaseBuffer(frames), "reading the microphone");
            _resampler->push(_floats, _ready);
            _lastPacket = std::chrono::steady_clock::now();
        }
        if (std::chrono::steady_clock::now() - _lastPacket > kLongestStall)
            throw CaptureError(kDeviceStalled);
    }

    static void check(HRESULT code, const char* what) {
        if (code == AUDCLNT_E_DEVICE_INVALIDATED)
            throw CaptureError(kMicrophoneGone);
        if (FAILED(code))
            throw CaptureError(failure(what, code));
    }

    // First, so that COM outlives every object below.
    ComApartment _apartment;
    // Before the clients: they are released first, and the client that was given the event
    // may signal it until then.
    Handle _event;
    ComPointer<IMMDevice> _device;
    ComPointer<IAudioClient> _client;
    ComPointer<IAudioCaptureClient> _capture;
    SampleType _type = SampleType::Float32;
    int _channels = 1;
    int _rate = kSampleRate;
    std::optional<Resampler> _resampler;
    std::vector<float> _floats;
    Block _ready;
    std::size_t _readPosition = 0;
    std::chrono::steady_clock::time_point _lastPacket;
};

} // namespace

Resampler::Resampler(int inputRate, int channels)
    : _inputRate(inputRate)
    , _channels(std::max(channels, 1))
    , _passThrough(inputRate == kSampleRate)
    , _cutoff(std::min(1.0, static_cast<double>(kSampleRate) / inputRate) * kRolloff)
    , _halfTaps(_passThrough ? 0 : static_cast<int>(std::ceil(kZeroCrossings / _cutoff)))
    , _next(static_cast<std::size_t>(_halfTaps)) {
    // The past before the first frame is silence.
    _mono.assign(static_cast<std::size_t>(_halfTaps), 0.0f);
    if (_passThrough)
        return;
    // h(d) = c·sinc(c·d)·kaiser(d / halfTaps) for d = 0 .. halfTaps input samples, c the cutoff:
    // a low-pass at the cutoff with unit gain at 0 Hz.
    const std::size_t entries = static_cast<std::size_t>(_halfTaps) * kKernelSteps + 2;
    _kernel.resize(entries);
    const double window = besselI0(kKaiserBeta);
    for (std::size_t i = 0; i < entries; ++i) {
        const double d = static_cast<double>(i) / kKernelSteps;
        const double x = std::min(1.0, d / _halfTaps);
        const double argument = std::numbers::pi * _cutoff * d;
        const double sinc = d == 0 ? 1.0 : std::sin(argument) / argument;
        _kernel[i] = static_cast<float>(_cutoff * sinc *
                                        besselI0(kKaiserBeta * std::sqrt(1.0 - x * x)) / window);
    }
}

void Resampler::push(std::span<const float> frames, Block& out) {
    const std::size_t count = frames.size() / static_cast<std::size_t>(_channels);
    const std::size_t start = _mono.size();
    _mono.resize(start + count);
    const float scale = 1.0f / static_cast<float>(_channels);
    for (std::size_t frame = 0; frame < count; ++frame) {
        float sum = 0.0f;
        for (int channel = 0; channel < _channels; ++channel)
            sum += frames[frame * static_cast<std::size_t>(_channels) +
                          static_cast<std::size_t>(channel)];
        _mono[start + frame] = sum * scale;
    }
    if (_passThrough) {
        for (const float value : _mono)
            out.push_back(static_cast<std::int16_t>(
                std::lround(std::clamp(value * 32768.0f, -32768.0f, 32767.0f))));
        _mono.clear();
        return;
    }
    // Each output sample needs _halfTaps input samples past its position.
    while (_next + static_cast<std::size_t>(_halfTaps) < _mono.size()) {
        out.push_back(sampleAt(_next, static_cast<double>(_phase) / kSampleRate));
        _phase += _inputRate;
        _next += static_cast<std::size_t>(_phase / kSampleRate);
        _phase %= kSampleRate;
    }
    // Keep what the next output's left taps reach.
    const std::size_t unused = _next - static_cast<std::size_t>(_halfTaps);
    _mono.erase(_mono.begin(), _mono.begin() + static_cast<std::ptrdiff_t>(unused));
    _next -= unused;
}

std::size_t Resampler::held() const {
    return (_mono.size() - _next) * static_cast<std::size_t>(kSampleRate) /
           static_cast<std::size_t>(_inputRate);
}

std::int16_t Resampler::sampleAt(std::size_t centre, double fraction) const {
    // Taps j = 1 - halfTaps .. halfTaps around `centre`, each at distance |fraction - j|.
    double sum = 0.0;
    double weights = 0.0;
    for (int j = 1 - _halfTaps; j <= _halfTaps; ++j) {
        const double position = std::abs(fraction - j) * kKernelSteps;
        const auto index = static_cast<std::size_t>(position);
        const double between = position - static_cast<double>(index);
        const double weight = _kernel[index] + (_kernel[index + 1] - _kernel[index]) * between;
        sum += weight * _mono[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(centre) + j)];
        weights += weight;
    }
    // Normalised, so that the table's interpolation leaves 0 Hz at exactly unit gain.
    const double value = weights != 0.0 ? sum / weights : 0.0;
    return static_cast<std::int16_t>(std::lround(std::clamp(value * 32768.0, -32768.0, 32767.0)));
}

std::optional<std::vector<DeviceChoice>> wasapiDevices() {
    const ComApartment apartment;
    ComPointer<IMMDeviceEnumerator> enumerator;
    if (!createEnumerator(enumerator))
        return std::nullopt;
    ComPointer<IMMDeviceCollection> collection;
    if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, collection.out())))
        return std::nullopt;
    // No default when there is no recording device at all.
    std::string defaultId;
    {
        ComPointer<IMMDevice> device;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, device.out())))
            defaultId = endpointId(*device.get());
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count)))
        return std::nullopt;
    std::vector<DeviceChoice> choices;
    for (UINT i = 0; i < count; ++i) {
        ComPointer<IMMDevice> device;
        if (FAILED(collection->Item(i, device.out())))
            continue;
        std::string id = endpointId(*device.get());
        if (id.empty())
            continue;
        std::string title = friendlyName(*device.get());
        if (title.empty())
            title = id;
        const bool isDefault = id == defaultId;
        choices.push_back(DeviceChoice{std::move(id), std::move(title), isDefault});
    }
    return choices;
}

std::unique_ptr<CaptureStream> openWasapiStream(const std::string& id) {
    return std::make_unique<WasapiStream>(id);
}

} // namespace voxate::engine
