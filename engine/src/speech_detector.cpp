#include "speech_detector.h"

#include "audio.h"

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

} // namespace voxate::engine
