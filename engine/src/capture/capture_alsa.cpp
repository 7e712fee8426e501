// ALSA, for systems where no sound server answers.

#include "capture/recorder.h"

#include <alsa/asoundlib.h>

namespace voxate::engine {

namespace {

// The C function that closes the handle is part of the type, so the deleter holds no state; the
// function's result is dropped.
template <typename T, int (*Free)(T*)> struct Freer {
    void operator()(T* value) const { Free(value); }
};
using Control = std::unique_ptr<snd_ctl_t, Freer<snd_ctl_t, snd_ctl_close>>;

// Owns one PCM handle from a successful constructor to the destructor.
class AlsaStream : public CaptureStream {
public:
    explicit AlsaStream(const std::string& device) {
        int code = snd_pcm_open(&_pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, 0);
        if (code < 0)
            throw CaptureError(snd_strerror(code));
        // ALSA converts from what the card gives; 50 ms of buffer is plenty for 10 ms reads.
        code = snd_pcm_set_params(_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                  kSampleRate, 1, 50'000);
        // The destructor does not run for an object whose constructor throws, so the open handle
        // has to be closed here.
        if (code < 0) {
            snd_pcm_close(_pcm);
            throw CaptureError(snd_strerror(code));
        }
    }
    AlsaStream(const AlsaStream&) = delete;
    AlsaStream& operator=(const AlsaStream&) = delete;
    ~AlsaStream() override { snd_pcm_close(_pcm); }

    std::size_t read(std::span<std::int16_t> out) override {
        for (;;) {
            const snd_pcm_sframes_t count = snd_pcm_readi(_pcm, out.data(), out.size());
            // With one channel a frame is one sample, so the frame count is the sample count; it
            // may be less than `out` holds.
            if (count >= 0)
                return static_cast<std::size_t>(count);
            // An overrun loses a moment of audio, not the recording.
            if (snd_pcm_recover(_pcm, static_cast<int>(count), 1) < 0)
                throw CaptureError(snd_strerror(static_cast<int>(count)));
        }
    }

    std::chrono::microseconds pending() override {
        snd_pcm_sframes_t frames = 0;
        if (snd_pcm_delay(_pcm, &frames) < 0 || frames < 0)
            return std::chrono::microseconds(0);
        // Multiplied before dividing, to keep fractions of a second: 160 frames give 160 *
        // 1'000'000 / 16000 = 10'000 µs.
        return std::chrono::microseconds(frames * 1'000'000 / kSampleRate);
    }

private:
    snd_pcm_t* _pcm = nullptr;
};

} // namespace

// The default entry comes first and is there even when no card is found. Cards, then the devices
// of each, are walked by iterators that start at -1 and go back to -1 past the last one.
std::vector<DeviceChoice> alsaDevices() {
    std::vector<DeviceChoice> choices{{"default", "Микрофон по умолчанию", true}};
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* raw = nullptr;
        const std::string cardName = "hw:" + std::to_string(card);
        // A card that cannot be opened is left out, and the walk goes on with the next.
        if (snd_ctl_open(&raw, cardName.c_str(), 0) < 0)
            continue;
        Control control(raw);
        snd_ctl_card_info_t* cardInfo = nullptr;
        snd_ctl_card_info_alloca(&cardInfo);
        if (snd_ctl_card_info(control.get(), cardInfo) < 0)
            continue;
        int device = -1;
        while (snd_ctl_pcm_next_device(control.get(), &device) >= 0 && device >= 0) {
            snd_pcm_info_t* pcmInfo = nullptr;
            snd_pcm_info_alloca(&pcmInfo);
            snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcmInfo, 0);
            snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
            // The query asks for the capture side, so a device that only plays fails here and is
            // not listed.
            if (snd_ctl_pcm_info(control.get(), pcmInfo) < 0)
                continue;
            // The plughw prefix lets ALSA convert rate, format and channels, which the
            // constructor's fixed 16 kHz mono needs; card 1, device 0 becomes "plughw:1,0".
            choices.push_back({"plughw:" + std::to_string(card) + "," + std::to_string(device),
                               std::string(snd_ctl_card_info_get_name(cardInfo)) + ": " +
                                   snd_pcm_info_get_name(pcmInfo),
                               false});
        }
    }
    return choices;
}

std::unique_ptr<CaptureStream> openAlsaStream(const std::string& device) {
    return std::make_unique<AlsaStream>(device);
}

} // namespace voxate::engine
