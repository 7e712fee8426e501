/*
 * Mends, compares and finishes recognised text. Most functions decode UTF-8 into code points, work
 * on those and encode the result, so that no index falls inside a character. decode() and
 * repairUtf8() both rely on codePointAt(), and so agree on which bytes are invalid and turn each
 * into one U+FFFD. The case mappings are one to one, which lets a lowercased phrase be compared
 * with the text position by position. postprocess() chains the replacements, the capital and the
 * trailing space.
 */
#include "recognisers/text_processing.h"

#include <algorithm>
#include <utility>

namespace voxate::engine {

namespace {

// The code point that starts at `i` and its length in bytes; 0 bytes for an invalid sequence,
// which counts as one byte of U+FFFD.
std::pair<char32_t, std::size_t> codePointAt(const unsigned char* data, std::size_t size,
                                             std::size_t i) {
    const unsigned char lead = data[i];
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // The lead byte's high bits give the length, and `minimum` is the smallest code that needs
    // that length. A continuation byte matches no branch and leaves the length 0. For C3 A9 the
    // lead gives 3, then (3 << 6) | 0x29 = 0xE9, "é".
    if ((lead & 0xE0) == 0xC0)
        length = 2, code = lead & 0x1F, minimum = 0x80;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, code = lead & 0x0F, minimum = 0x800;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, code = lead & 0x07, minimum = 0x10000;
    if (length == 0 || i + length > size)
        return {0xFFFD, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((data[i + k] & 0xC0) != 0x80)
            return {0xFFFD, 0};
        code = (code << 6) | (data[i + k] & 0x3F);
    }
    // Refuses a code written longer than needed (C0 AF would give 0x2F, below 0x80), one past
    // Unicode's end, and the surrogates, which belong to UTF-16 only.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return {0xFFFD, 0};
    return {code, length};
}

std::u32string decode(const std::string& bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto [code, length] = codePointAt(data, size, i);
        out.push_back(code);
        // An invalid byte still moves on by one, or the loop would not end. A sequence cut short,
        // E2 82 at the end, gives two U+FFFD.
        i += std::max<std::size_t>(length, 1);
    }
    return out;
}

// Does not check its input: a surrogate would come out as three bytes that codePointAt() refuses.
// The callers pass text from decode(), which yields none.
std::string encode(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Simple one-to-one case mappings for the scripts dictation produces here: Latin (with its
// first supplements), Greek and Cyrillic.
char32_t lower(char32_t c) {
    // 0xD7 and, in upper(), 0xF7 are the signs × and ÷, which sit among the letters.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 &&
        c != 0x17F) {
        // Capital and small letter are neighbours here. The capital is usually the even one (0x100
        // to 0x101), but in these two ranges the odd one (0x139 to 0x13A).
        const bool oddPairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (oddPairs ? (c % 2 == 1) : (c % 2 == 0))
            return c + 1;
        return c;
    }
    if ((c >= 0x391 && c <= 0x3A9 && c != 0x3A2))
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    // Ё is 0x401 and ё 0x451, 80 apart, unlike the 32 of А to Я.
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    // 0x482 to 0x489 are a sign and combining marks, without case.
    if (c >= 0x460 && c <= 0x4FF && c % 2 == 0 && !(c >= 0x482 && c <= 0x489))
        return c + 1;
    return c;
}

char32_t upper(char32_t c) {
    if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    // Asks lower() whether the code point before maps to this one, so the exceptions stay listed
    // in one place.
    if (c >= 0x100 && c <= 0x17F && lower(c - 1) == c && c - 1 != c)
        return c - 1;
    // 0x3C2 is the final sigma; 32 below it lies no letter.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 32;
    if (c >= 0x430 && c <= 0x44F)
        return c - 32;
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    if (c >= 0x461 && c <= 0x4FF && c % 2 == 1 && lower(c - 1) == c)
        return c - 1;
    return c;
}

bool isSpace(char32_t c) {
    return c == U' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x85 ||
           c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Letters and digits of any script, as a regular expression's \w sees them; beyond the scripts
// with case above, every code point outside the punctuation and symbol blocks counts.
bool isAlnum(char32_t c) {
    if (c < 0x80)
        return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    if (c < 0x100)
        return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
               (c >= 0xBC && c <= 0xBE) || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
    if (isSpace(c) || c == 0xFFFD)
        return false;
    // The single code points are marks that lie within letter blocks. The gaps in the 0xFF00
    // ranges are the fullwidth digits and letters, which do count.
    const bool punctuation = (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
                             (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF0F) ||
                             (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
                             (c >= 0xFF5B && c <= 0xFF65) || c == 0x37E || c == 0x387 ||
                             (c >= 0x55A && c <= 0x55F) || c == 0x589 || c == 0x5BE ||
                             (c >= 0x2E00 && c <= 0x2E7F) || (c >= 0xD800 && c <= 0xF8FF);
    return !punctuation;
}

// With the underscore counted, a replacement for "a" leaves "a_b" alone.
bool isWordChar(char32_t c) { return c == U'_' || isAlnum(c); }

} // namespace

std::string validUtf8(const std::string& bytes) {
    std::string text = bytes;
    repairUtf8(text);
    return text;
}

void repairUtf8(std::string& text) {
    // Checked where it lies: text that is valid, as nearly all is, is neither copied nor
    // decoded. From the first bad byte on, the rest is rewritten once.
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = codePointAt(data, size, i).second;
        if (length == 0)
            break;
        i += length;
    }
    if (i == size)
        return;
    std::string mended(text, 0, i);
    // A bad byte grows from one byte to three, so the spare 16 cover eight of them before the
    // string has to grow.
    mended.reserve(size + 16);
    while (i < size) {
        const std::size_t length = codePointAt(data, size, i).second;
        if (length == 0) {
            mended.append("\xEF\xBF\xBD");
            ++i;
        } else {
            mended.append(text, i, length);
            i += length;
        }
    }
    // Only now may `text` change: until here `data` points into it.
    text = std::move(mended);
}

// Empty text is blank too; an invalid byte is not, as U+FFFD is no space.
bool isBlank(const std::string& text) {
    const std::u32string chars = decode(text);
    return std::all_of(chars.begin(), chars.end(), isSpace);
}

std::string trimmed(const std::string& text) {
    const std::u32string chars = decode(text);
    std::size_t begin = 0;
    std::size_t end = chars.size();
    while (begin < end && isSpace(chars[begin]))
        ++begin;
    while (end > begin && isSpace(chars[end - 1]))
        --end;
    return encode(chars.substr(begin, end - begin));
}

// Compares a simplified copy, so case and punctuation do not matter: "Thanks for watching!"
// matches. The fixed phrases must be the whole text, while the credits need only begin it.
bool isInventedPhrase(const std::string& text) {
    // Lowercase words of letters and digits, one space apart, ё read as е.
    std::u32string plain;
    for (char32_t c : decode(text)) {
        c = lower(c);
        if (c == U'ё')
            c = U'е';
        if (isAlnum(c))
            plain.push_back(c);
        else if (!plain.empty() && plain.back() != U' ')
            plain.push_back(U' ');
    }
    while (!plain.empty() && plain.back() == U' ')
        plain.pop_back();
    static const std::u32string whole[] = {
        U"продолжение следует",
        U"thank you for watching",
        U"thanks for watching",
        U"thank you so much for watching",
        U"thank you for watching and see you next time",
    };
    // Credits that go on with a name, a team or a site.
    static const std::u32string opening[] = {U"субтитры сделал", U"субтитры создавал",
                                             U"субтитры подготовил", U"субтитры делал"};
    if (std::find(std::begin(whole), std::end(whole), plain) != std::end(whole))
        return true;
    return std::any_of(std::begin(opening), std::end(opening),
                       [&](const std::u32string& start) { return plain.starts_with(start); });
}

std::string joinPieces(const std::string& before, const std::string& after) {
    const std::string first = trimmed(before), second = trimmed(after);
    if (isBlank(first))
        return second;
    if (isBlank(second))
        return first;
    // These are single bytes, so the first byte of `second` is enough to test; "…" takes three and
    // is tested apart. "да" and ", нет" give "да, нет", "да" and "нет" get a space.
    static const std::string continuing = ",.;:!?)";
    const bool glued =
        continuing.find(second.front()) != std::string::npos || second.starts_with("…");
    return first + (glued ? "" : " ") + second;
}

// Replaces whole phrases whatever their case, one phrase after another, so a later one also sees
// what an earlier one put in. Anything but an object leaves the text as it is.
std::string applyReplacements(const std::string& text, const Json& replacements) {
    if (!replacements.is_object())
        return text;
    std::u32string current = decode(text);
    for (const auto& [phrase, value] : replacements.items()) {
        // A blank phrase must be skipped: an empty one would match without moving `i` forward.
        if (isBlank(phrase) || !value.is_string())
            continue;
        std::u32string needle = decode(phrase);
        std::transform(needle.begin(), needle.end(), needle.begin(), lower);
        const std::u32string replacement = decode(value.get<std::string>());
        std::u32string out;
        std::size_t i = 0;
        while (i < current.size()) {
            const std::size_t end = i + needle.size();
            // The phrase must fit and have no word character on either side: "кот" is not found in
            // "котик". The size tests come first and keep the indexes in range.
            bool match = end <= current.size() && (i == 0 || !isWordChar(current[i - 1])) &&
                         (end == current.size() || !isWordChar(current[end]));
            for (std::size_t k = 0; match && k < needle.size(); ++k)
                match = lower(current[i + k]) == needle[k];
            if (match) {
                // Goes to `out`, which this phrase does not search again, so a replacement may
                // contain its own phrase.
                out += replacement;
                i = end;
            } else {
                out.push_back(current[i]);
                ++i;
            }
        }
        current = std::move(out);
    }
    return encode(current);
}

std::string capitalizeFirst(const std::string& text) {
    std::u32string chars = decode(text);
    for (char32_t& c : chars) {
        // Opening quotes and dashes are passed over, but a digit ends the search: "5 минут" stays
        // as it is.
        if (isAlnum(c)) {
            c = upper(c);
            break;
        }
    }
    return encode(chars);
}

std::string postprocess(const std::string& raw, const Json& replacements, bool capitalize,
                        bool trailingSpace) {
    std::string text = applyReplacements(raw, replacements);
    // Tested after the replacements, as they may have removed everything; blank text then gets no
    // trailing space. The capital also comes after them, so a replacement at the start receives
    // it.
    if (isBlank(text))
        return "";
    if (capitalize)
        text = capitalizeFirst(text);
    if (trailingSpace)
        text += " ";
    return text;
}

} // namespace voxate::engine
