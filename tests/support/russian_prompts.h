// Russian prompts read by one speaker (asterisk-core-sounds-ru) with their transcripts, for the
// Whisper tests and bench. The recordings are 8 kHz; sox brings them to the microphone's 16 kHz.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace voxate::testing {

inline const std::string kRussianPrompts = "/usr/share/asterisk/sounds/ru_RU_f_IvrvoiceRU/";
inline const std::string kRussianTranscripts =
    "/usr/share/doc/asterisk-core-sounds-ru/core-sounds-ru.txt.gz";

// Each prompt's name with what it says, unpacked into `scratch` to be read; empty when the
// package is missing.
inline std::map<std::string, std::string>
russianTranscripts(const std::filesystem::path& scratch) {
    const std::filesystem::path transcripts = scratch / "transcripts.txt";
    std::map<std::string, std::string> texts;
    if (std::system(("zcat " + kRussianTranscripts + " > '" + transcripts.string() + "'")
                        .c_str()) != 0)
        return texts;
    std::ifstream in(transcripts);
    for (std::string line; std::getline(in, line);)
        if (const auto colon = line.find(": ");
            colon != std::string::npos && !line.starts_with(";"))
            texts[line.substr(0, colon)] = line.substr(colon + 2);
    return texts;
}

// The prompt `name` as 16 kHz 16-bit mono samples, converted into `scratch` first; none when
// sox or the recording is missing.
inline std::optional<std::vector<std::int16_t>>
russianPrompt(const std::string& name, const std::filesystem::path& scratch) {
    const std::filesystem::path raw = scratch / (name + ".raw");
    std::error_code ignored; // some prompts are in folders of their own
    std::filesystem::create_directories(raw.parent_path(), ignored);
    const std::string command = "sox " + kRussianPrompts + name +
                                ".wav -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
                                raw.string() + "'";
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream file(raw, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    std::vector<std::int16_t> samples(data.size() / 2);
    std::memcpy(samples.data(), data.data(), samples.size() * 2);
    return samples;
}

} // namespace voxate::testing
