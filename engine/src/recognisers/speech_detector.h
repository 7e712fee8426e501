// Whether a recording holds a voice at all, from the loudness of its blocks.
//
// Speech rises well above the quiet between its words; silence never does, and steady noise
// (a fan, hiss) stays at its own level. Recognisers with a language model turn noise into short
// common words, so an utterance without such rises is not handed to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Where a recording may be cut while it goes on, so that what was said before a pause is heard
// while the user still speaks: after a voice, as the detector above hears one, a stretch of
// quiet long enough to be a pause between phrases, not a gap between words or a stop consonant.
// The cut lies inside that quiet, so no word straddles it and the pieces need no overlap.
class PauseCutter {
public:
    static constexpr double kPauseSeconds = 0.3;
    // Of the quiet, the piece before the cut keeps this much: a word's fading end.
    static constexpr double kKeptQuietSeconds = 0.15;
    // Longer than the silence inside a word (a stop consonant's), shorter than most pauses.
    static constexpr double kHesitationSeconds = 0.1;

    // One block as captured; returns where to cut (samples from the recording's start) when
    // this block completes a pause after a voice.
    std::optional<std::size_t> add(std::span<const std::int16_t> block);
    // Whether the last block brought the quiet after a voice to kHesitationSeconds (once per
    // voice that falls quiet). It may yet be a gap between words; but when it is the end of
    // what the user says, hearing the words from then on gains the rest of the pause before the
    // stop.
    bool hesitating() const { return _hesitating; }
    // Where the last voiced block ended, in samples from the start; 0 before any voice.
    std::size_t voiceEnd() const { return _voiceEnd; }

private:
    bool voiced(double db);

    std::vector<double> _levels; // every block's dB, digital silence counted as very quiet
    std::size_t _samples = 0;
    std::size_t _voicedSamples = 0; // since the last cut
    std::size_t _voiceEnd = 0;      // where the last voiced block ended
    bool _hesitating = false;
};

} // namespace voxate::engine
