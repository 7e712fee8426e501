// Whether a recording holds a voice at all, from the loudness of its blocks.
//
// Speech rises well above the quiet between its words; silence never does, and steady noise
// (a fan, hiss) stays at its own level. Recognisers with a language model turn noise into short
// common words, so an utterance without such rises is not handed to them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace voxate::engine {

class SpeechDetector {
public:
    static constexpr double kRiseDb = 12.0;          // above the recording's quiet floor
    static constexpr double kLoudestQuietDb = -50.0; // and above this, whatever the floor
    static constexpr double kMinVoicedSeconds = 0.2;

    // One block as captured; the last may be shorter.
    void add(std::span<const std::int16_t> block);
    bool heardSpeech() const;

private:
    std::vector<double> _levels; // finite dB values only
};

} // namespace voxate::engine
