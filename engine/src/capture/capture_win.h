// Microphone capture on Windows: WASAPI in shared mode (capture_wasapi_win.cpp), with winmm's
// waveIn functions where WASAPI cannot be had (capture_winmm_win.cpp).
#pragma once

#include "capture/recorder.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace voxate::engine {

// The capture endpoints, the endpoint id as the name; nullopt when WASAPI cannot be had.
std::optional<std::vector<DeviceChoice>> wasapiDevices();
// Opens a capture endpoint by id (empty: the system's default recording device).
std::unique_ptr<CaptureStream> openWasapiStream(const std::string& id);
// The sound mapper (the system's default, name "") first, then each waveIn device by its product
// name.
std::vector<DeviceChoice> winmmDevices();
// Opens a waveIn device by product name (empty: the sound mapper).
std::unique_ptr<CaptureStream> openWinmmStream(const std::string& name);

// A read waits for the device about a fragment at most, in milliseconds.
inline constexpr unsigned long kDeviceWaitMilliseconds = 10;
// Both backends hand out audio at the device's pace, silence included: a device that has sent
// nothing for kLongestStall (recorder.h) has stopped without saying so (Wine never reports a
// lost device).

// Turns a device's own format (any rate, any channel count) into the engine's 16 kHz mono, as a
// stream: frames go in as the device delivers them, samples come out as soon as the filter has
// seen enough past them. Band-limited interpolation with a Kaiser-windowed sinc, so that
// downsampling from 44.1 or 48 kHz folds nothing above 8 kHz back into the speech band.
class Resampler {
public:
    Resampler(int inputRate, int channels);

    // Interleaved frames, full scale ±1; the samples they complete are appended to `out`.
    void push(std::span<const float> frames, Block& out);
    // Input the filter holds without having turned it into output yet, in output samples.
    std::size_t held() const;

private:
    std::int16_t sampleAt(std::size_t centre, double fraction) const;

    int _inputRate;
    int _channels;
    bool _passThrough;
    double _cutoff;             // relative to the input's Nyquist frequency
    int _halfTaps;              // filter taps on either side of an output sample, in input samples
    std::vector<float> _kernel; // one side of the filter, kKernelSteps entries per input sample
    // The mono input the coming outputs still reach, from _halfTaps before the next one's place.
    std::vector<float> _mono;
    // The next output's position in _mono: _next plus _phase / kSampleRate.
    std::size_t _next;
    std::int64_t _phase = 0;
};

} // namespace voxate::engine
