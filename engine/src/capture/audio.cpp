/*
 * Measures how loud a block of samples is, in decibels and on a 0 to 1 scale derived from them,
 * and turns a name into a repeatable number through a table-driven checksum.
 */
#include "capture/audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace voxate::engine {

double blockDb(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return -std::numeric_limits<double>::infinity();
    double power = 0;
    for (const std::int16_t sample : samples)
        power += static_cast<double>(sample) * sample;
    power /= static_cast<double>(samples.size());
    // All-zero samples stop here, before log10 would be given 0.
    if (power <= 0)
        return -std::numeric_limits<double>::infinity();
    return 10 * std::log10(power / (32768.0 * 32768.0));
}

double blockLevel(std::span<const std::int16_t> samples) {
    // -30 dB gives (-30 + 60) / 60 = 0.5; the -infinity of silence clamps to 0.
    return std::clamp((blockDb(samples) - kFloorDb) / -kFloorDb, 0.0, 1.0);
}

std::int64_t stableIndex(std::string_view name) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : name)
        crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    // Dropping the top bit leaves 31 bits, so the index is not negative.
    return static_cast<std::int64_t>((crc ^ 0xFFFFFFFFu) & 0x7FFFFFFFu);
}

} // namespace voxate::engine
