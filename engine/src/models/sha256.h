// SHA-256, for checking downloaded model files against their published checksums.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace voxate::engine {

class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // Lowercase hex; the object is spent afterwards.
    std::string hexDigest();

private:
    void compress(const std::uint8_t* chunk);

    std::array<std::uint32_t, 8> _state;
    std::array<std::uint8_t, 64> _buffer{};
    std::size_t _buffered = 0;
    std::uint64_t _length = 0;
};

} // namespace voxate::engine
