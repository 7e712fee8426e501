/*
 * Turns one line of engine output into a classified result, working on raw bytes until the JSON
 * parser takes over. parseLine runs its checks from cheap to costly and stops at the first that
 * decides: UTF-8 validity, blankness, nesting depth, then the parse itself. Validation, the blank
 * test and the description of bad bytes share one sequence decoder, so they agree on what counts
 * as a character. Nothing here keeps state between calls.
 */
#include "engine/engine_wire.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace voxate::wire {

namespace {

// Length of the well-formed UTF-8 sequence starting at `i`, or 0 when the byte there starts none.
std::size_t sequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80)
        return 1;
    // The bounds test comes first, so a sequence cut off by the end of the text yields 0 instead
    // of reading past it.
    const auto continuation = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return k < s.size() && byte(k) >= lo && byte(k) <= hi;
    };
    // C0 and C1 are left out because they could only start overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF)
        return continuation(i + 1) ? 2 : 0;
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        // E0 needs A0.. to avoid overlong forms; ED stops at 9F to keep out UTF-16 surrogates.
        const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        // F0 needs 90.. (overlong below); F4 stops at 8F (nothing above U+10FFFF).
        const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
        return continuation(i + 1, lo, hi) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
    }
    return 0;
}

// Does no checks of its own: `length` must be the non-zero result of sequenceLength at the same
// `i`. For example, E3 80 80 gives 3 << 12 with two zero parts, which is U+3000.
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) {
        return static_cast<char32_t>(static_cast<unsigned char>(s[k]));
    };
    switch (length) {
    case 1:
        return byte(i);
    case 2:
        return (byte(i) & 0x1F) << 6 | (byte(i + 1) & 0x3F);
    case 3:
        return (byte(i) & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F);
    default:
        return (byte(i) & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 | (byte(i + 2) & 0x3F) << 6 |
               (byte(i + 3) & 0x3F);
    }
}

// U+FEFF counts too, so a line holding only a byte order mark is blank.
bool isUnicodeSpace(char32_t c) {
    static constexpr std::array<char32_t, 15> singles = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,
                                                         0x20,   0x85,   0xA0,   0x1680, 0x2028,
                                                         0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
    return (c >= 0x2000 && c <= 0x200A) ||
           std::find(singles.begin(), singles.end(), c) != singles.end();
}

} // namespace

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Most engine output is ASCII: skip it eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            // Copying avoids a misaligned read. The mask tests the top bit of all eight bytes at
            // once, so byte order does not matter.
            std::uint64_t word;
            __builtin_memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        // The skip may have used up the text, and sequenceLength reads its first byte unchecked.
        if (i >= bytes.size())
            break;
        const std::size_t length = sequenceLength(bytes, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string describeInvalidUtf8(std::string_view bytes) {
    static constexpr std::array<char, 16> hex = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string out = "[не UTF-8] ";
    out.reserve(out.size() + bytes.size() + 16);
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t length = sequenceLength(bytes, i);
        if (length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
            continue;
        }
        // Only one byte is consumed, so a valid character right after it survives: E2 41 becomes
        // \xe2 followed by A.
        const auto b = static_cast<unsigned char>(bytes[i++]);
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 0x0F];
    }
    return out;
}

// Empty text is blank; an ill-formed byte makes the answer false.
bool isBlank(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = sequenceLength(text, i);
        if (length == 0 || !isUnicodeSpace(decodeAt(text, i, length)))
            return false;
        i += length;
    }
    return true;
}

// Scanning single bytes is enough, since every byte of a multi-byte UTF-8 character is 0x80 or
// above and cannot pass for a quote or bracket.
int nestingDepth(std::string_view text, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // `deepest` changes only on a new maximum, so passing the limit returns limit + 1:
            // "[[[" with limit 2 gives 3.
            if (++depth > deepest && (deepest = depth) > limit)
                return deepest;
            break;
        case ']':
        case '}':
            --depth;
            break;
        default:
            break;
        }
    }
    return deepest;
}

ParsedLine parseLine(std::string_view bytes) {
    if (!isValidUtf8(bytes))
        return {LineKind::notUtf8, {}};
    if (isBlank(bytes))
        return {LineKind::blank, {}};
    if (nestingDepth(bytes, kMaxJsonDepth) > kMaxJsonDepth)
        return {LineKind::notJson, {}};
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    // Without exceptions a syntax error comes back as a discarded value. It must be tested before
    // is_object, which is false for it too and would report notObject.
    if (value.is_discarded())
        return {LineKind::notJson, {}};
    if (!value.is_object())
        return {LineKind::notObject, {}};
    return {LineKind::event, std::move(value)};
}

} // namespace voxate::wire
