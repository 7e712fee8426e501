#include "recognisers/speech_detector.h"

#include "capture/audio.h"

#include <algorithm>
#include <cmath>

namespace voxate::engine {

void SpeechDetector::add(std::span<const std::int16_t> block) {
    const double db = blockDb(block);
    if (std::isfinite(db))
        _levels.push_back(db);
}

bool SpeechDetector::heardSpeech() const {
    if (_levels.empty())
        return false;
    std::vector<double> sorted = _levels;
    std::sort(sorted.begin(), sorted.end());
    const double floor = sorted[sorted.size() / 10];
    const double threshold = std::max(floor + kRiseDb, kLoudestQuietDb);
    const auto voiced = std::count_if(sorted.begin(), sorted.end(),
                                      [&](double level) { return level > threshold; });
    // Counted in whole blocks, as a short last block weighs as much as its voice does.
    return static_cast<double>(voiced) * static_cast<double>(kBlockSamples) / kSampleRate >=
           kMinVoicedSeconds;
}

bool PauseCutter::voiced(double db) {
    // The quiet floor so far. Early on it is only a guess, and a recording that starts with
    // speech takes that speech for its floor: a level this loud is a voice whatever the floor
    // (a room noisier than that is never cut, and is heard whole at the stop).
    constexpr double kSurelyVoiceDb = -35.0;
    const std::size_t tenth = _levels.size() / 10;
    std::vector<double> sorted = _levels;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(tenth),
                     sorted.end());
    const double floor = sorted[tenth];
    return db > std::min(std::max(floor + SpeechDetector::kRiseDb, SpeechDetector::kLoudestQuietDb),
                         kSurelyVoiceDb);
}

std::optional<std::size_t> PauseCutter::add(std::span<const std::int16_t> block) {
    const double measured = blockDb(block);
    const double db = std::isfinite(measured) ? measured : -120.0;
    _levels.push_back(db);
    _samples += block.size();
    _hesitating = false;
    if (voiced(db)) {
        _voicedSamples += block.size();
        _voiceEnd = _samples;
        return std::nullopt;
    }
    const auto samples = [](double seconds) {
        return static_cast<std::size_t>(seconds * kSampleRate);
    };
    if (_voicedSamples < samples(SpeechDetector::kMinVoicedSeconds))
        return std::nullopt;
    // The block the quiet reaches the hesitation in; this block is quiet, so the quiet holds it.
    const std::size_t quiet = _samples - _voiceEnd;
    _hesitating = quiet >= samples(kHesitationSeconds) &&
                  quiet - block.size() < samples(kHesitationSeconds);
    if (quiet < samples(kPauseSeconds))
        return std::nullopt;
    _voicedSamples = 0;
    return _voiceEnd + samples(kKeptQuietSeconds);
}

} // namespace voxate::engine
