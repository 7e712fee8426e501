// The pronunciation dictionary cut down to the words the language model knows.
//
// The decoder builds its search only from words the language model has, so the other entries
// (about 55,000 of the US English dictionary's 134,723) can never be heard; loaded, they cost
// memory all the same. The cut copy gives the very same results.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

namespace voxate::engine {

// The lines of a dictionary whose word is in `vocabulary`: an alternative pronunciation
// ("read(2)") goes with its word ("read"). Comment and blank lines go.
std::string dictionaryOf(std::string_view dictionary,
                         const std::unordered_set<std::string>& vocabulary);

// The dictionary to load beside `languageModel`: the cut copy of `dictionary` kept in `cache`,
// made when missing or when either file changed; `dictionary` itself when no copy can be made.
std::filesystem::path trimmedDictionary(const std::filesystem::path& dictionary,
                                        const std::filesystem::path& languageModel,
                                        const std::filesystem::path& cache);

} // namespace voxate::engine
