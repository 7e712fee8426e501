// Word error rates for the Whisper tests and bench: lowercase words of Latin and Cyrillic text
// (ё read as е), and the edit distance between two texts' words over the expected count.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace voxate::testing {

inline std::vector<std::string> lowercaseWords(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : ' ';
        if (std::isalnum(c)) {
            word += static_cast<char>(std::tolower(c));
        } else if ((c == 0xD0 || c == 0xD1) && i + 1 < text.size()) {
            // Two-byte Cyrillic: А-Я U+0410..042F, Ё U+0401, ё U+0451.
            unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[++i]) & 0x3Fu);
            if (code >= 0x410 && code <= 0x42F)
                code += 0x20;
            if (code == 0x401 || code == 0x451)
                code = 0x435;
            word += static_cast<char>(0xC0 | (code >> 6));
            word += static_cast<char>(0x80 | (code & 0x3F));
        } else if (!word.empty()) {
            out.push_back(word);
            word.clear();
        }
    }
    return out;
}

inline double wordErrorRate(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return static_cast<double>(row[b.size()]) /
           static_cast<double>(std::max<std::size_t>(1, a.size()));
}

} // namespace voxate::testing
