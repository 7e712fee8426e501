// Audio as the engine handles it: 16 kHz mono signed 16-bit, in blocks of ~33 ms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace voxate::engine {

constexpr int kSampleRate = 16000;
constexpr std::size_t kBlockSamples = kSampleRate / 30; // one level event per block
constexpr double kFloorDb = -60.0;

using Block = std::vector<std::int16_t>;

// RMS of the samples in dB below full scale; -infinity for silence or no samples.
double blockDb(std::span<const std::int16_t> samples);
// The same on the meter's scale: -60 dB → 0, full scale → 1.
double blockLevel(std::span<const std::int16_t> samples);
// A device's index for the configuration, from its name: the same across restarts and
// re-plugging, where sound servers number devices in the order they appeared.
std::int64_t stableIndex(std::string_view name);

} // namespace voxate::engine
