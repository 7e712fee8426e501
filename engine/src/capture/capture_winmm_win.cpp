// winmm's waveIn functions, for systems where WASAPI cannot be had: the device records 16 kHz
// mono 16-bit itself (the sound mapper converts where the device cannot).

#include "capture/capture_win.h"
#include "system/handles_win.h"
#include "system/wide_text_win.h"

#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace voxate::engine {

namespace {

// 10 ms buffers: each reaches the engine as soon as it is full. Twenty of them ride out a busy
// moment of a fifth of a second.
constexpr std::size_t kBufferSamples = kSampleRate / 100;
constexpr std::size_t kBufferCount = 20;
// What the driver holds before it reaches the buffers: the shared-mode stream beneath winmm
// (Wine's, and Windows' own since Vista) keeps a couple of 10 ms periods.
constexpr std::int64_t kDriverSamples = kSampleRate * 30 / 1000;

constexpr const char* kDefaultTitle = "Микрофон по умолчанию";

std::string errorText(MMRESULT code) {
    wchar_t text[MAXERRORLENGTH] = {};
    if (waveInGetErrorTextW(code, text, MAXERRORLENGTH) == MMSYSERR_NOERROR && text[0] != 0)
        return narrowFromWide(text);
    return "waveIn error " + std::to_string(code);
}

struct WinmmInput {
    DeviceChoice choice;
    UINT id;
};

// The sound mapper, then each device. Product names are all waveIn has to tell devices apart
// across re-plugging; a second device of the same make is told apart by its place among them.
std::vector<WinmmInput> winmmInputs() {
    std::vector<WinmmInput> inputs{{{"", kDefaultTitle, true}, WAVE_MAPPER}};
    std::map<std::string, int> seen;
    const UINT count = waveInGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSW caps{};
        if (waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
            continue;
        const std::string product =
            narrowFromWide(std::wstring_view(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN)));
        const int copy = ++seen[product];
        std::string name = copy == 1 ? product : product + " (" + std::to_string(copy) + ")";
        std::string title = name.empty() ? "waveIn " + std::to_string(id) : name;
        inputs.push_back({{std::move(name), std::move(title), false}, id});
    }
    return inputs;
}

class WinmmStream : public CaptureStream {
public:
    explicit WinmmStream(UINT device)
        : _event(CreateEventW(nullptr, FALSE, FALSE, nullptr))
        , _samples(kBufferSamples * kBufferCount)
        , _headers(kBufferCount) {
        if (!_event)
            throw CaptureError("creating the capture event failed");
        WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = kSampleRate;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = kSampleRate * 2;
        MMRESULT code = waveInOpen(&_wave, device, &format,
                                   reinterpret_cast<DWORD_PTR>(_event.get()), 0, CALLBACK_EVENT);
        if (code != MMSYSERR_NOERROR)
            throw CaptureError(errorText(code));
        try {
            for (std::size_t i = 0; i < kBufferCount; ++i) {
                WAVEHDR& header = _headers[i];
                header.lpData = reinterpret_cast<LPSTR>(_samples.data() + i * kBufferSamples);
                header.dwBufferLength = kBufferSamples * sizeof(std::int16_t);
                code = waveInPrepareHeader(_wave, &header, sizeof header);
                if (code == MMSYSERR_NOERROR)
                    code = waveInAddBuffer(_wave, &header, sizeof header);
                if (code != MMSYSERR_NOERROR)
                    throw CaptureError(errorText(code));
            }
            code = waveInStart(_wave);
            if (code != MMSYSERR_NOERROR)
                throw CaptureError(errorText(code));
        } catch (...) {
            close();
            throw;
        }
        _lastBuffer = std::chrono::steady_clock::now();
    }
    WinmmStream(const WinmmStream&) = delete;
    WinmmStream& operator=(const WinmmStream&) = delete;
    ~WinmmStream() override { close(); }

    std::size_t read(std::span<std::int16_t> out) override {
        if (!done(_headers[_head])) {
            WaitForSingleObject(_event.get(), kDeviceWaitMilliseconds);
            if (!done(_headers[_head])) {
                if (std::chrono::steady_clock::now() - _lastBuffer > kLongestStall)
                    throw CaptureError(kDeviceStalled);
                return 0;
            }
        }
        _lastBuffer = std::chrono::steady_clock::now();
        WAVEHDR& header = _headers[_head];
        const std::size_t recorded = header.dwBytesRecorded / sizeof(std::int16_t);
        const std::size_t count = std::min(out.size(), recorded - _offset);
        std::memcpy(out.data(), header.lpData + _offset * sizeof(std::int16_t),
                    count * sizeof(std::int16_t));
        _offset += count;
        if (_offset == recorded) {
            // Back to the device; it fills the buffers in the order they were given.
            _offset = 0;
            _head = (_head + 1) % kBufferCount;
            const MMRESULT code = waveInAddBuffer(_wave, &header, sizeof header);
            if (code != MMSYSERR_NOERROR)
                throw CaptureError(kMicrophoneGone);
        }
        _read += count;
        return count;
    }

    std::chrono::microseconds pending() override {
        MMTIME position{};
        position.wType = TIME_BYTES;
        std::int64_t held = 0;
        if (waveInGetPosition(_wave, &position, sizeof position) == MMSYSERR_NOERROR &&
            position.wType == TIME_BYTES)
            held = static_cast<std::int64_t>(position.u.cb / sizeof(std::int16_t)) -
                   static_cast<std::int64_t>(_read);
        else
            for (const WAVEHDR& header : _headers)
                if (done(header))
                    held += static_cast<std::int64_t>(header.dwBytesRecorded / 2);
        held = std::max<std::int64_t>(held, 0) + kDriverSamples;
        return std::chrono::microseconds(held * 1'000'000 / kSampleRate);
    }

private:
    static bool done(const WAVEHDR& header) {
        // Set by the driver's thread.
        return (static_cast<const volatile DWORD&>(header.dwFlags) & WHDR_DONE) != 0;
    }

    void close() {
        // Reset hands every buffer back, so they can be unprepared before the device closes.
        waveInReset(_wave);
        for (WAVEHDR& header : _headers)
            if ((header.dwFlags & WHDR_PREPARED) != 0)
                waveInUnprepareHeader(_wave, &header, sizeof header);
        waveInClose(_wave);
    }

    Handle _event;
    HWAVEIN _wave = nullptr;
    std::vector<std::int16_t> _samples;
    std::vector<WAVEHDR> _headers;
    std::size_t _head = 0;   // the buffer the device fills next
    std::size_t _offset = 0; // samples of it already read
    std::uint64_t _read = 0;
    std::chrono::steady_clock::time_point _lastBuffer;
};

} // namespace

std::vector<DeviceChoice> winmmDevices() {
    std::vector<DeviceChoice> choices;
    for (WinmmInput& input : winmmInputs())
        choices.push_back(std::move(input.choice));
    return choices;
}

std::unique_ptr<CaptureStream> openWinmmStream(const std::string& name) {
    for (const WinmmInput& input : winmmInputs())
        if (input.choice.name == name)
            return std::make_unique<WinmmStream>(input.id);
    throw CaptureError("the waveIn device \"" + name + "\" is not connected");
}

} // namespace voxate::engine
