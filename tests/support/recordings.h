// Recordings for the tests, benches and tools that hear speech: 16 kHz mono 16-bit samples.
#pragma once

#include "capture/audio.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

namespace voxate::testing {

// The samples of a raw file, or of a WAV file's data chunk.
inline engine::Block readSamples(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (data.starts_with("RIFF") && data.size() >= 12 && data.compare(8, 4, "WAVE") == 0) {
        std::size_t at = 12;
        std::string samples;
        while (at + 8 <= data.size()) {
            std::uint32_t size = 0;
            std::memcpy(&size, data.data() + at + 4, 4);
            if (data.compare(at, 4, "data") == 0) {
                samples = data.substr(at + 8, size);
                break;
            }
            at += 8 + size + (size & 1);
        }
        data = std::move(samples);
    }
    engine::Block block(data.size() / 2);
    std::memcpy(block.data(), data.data(), block.size() * 2);
    return block;
}

} // namespace voxate::testing
