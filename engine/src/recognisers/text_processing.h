// What the engine does to the recogniser's words before the app gets them.
#pragma once

#include "protocol/event_writer.h"

#include <string>

namespace voxate::engine {

// Replacements, then a capital first letter, then a trailing space, as `config` says;
// `replacements` is the config's object (anything else means none).
std::string postprocess(const std::string& raw, const Json& replacements, bool capitalize,
                        bool trailingSpace);
// Whole-word, case-insensitive, in the object's member order.
std::string applyReplacements(const std::string& text, const Json& replacements);
// Upper-cases the first letter, skipping leading quotes and punctuation; a digit stops it.
std::string capitalizeFirst(const std::string& text);
// Whether the text holds anything but white space.
bool isBlank(const std::string& text);
// Decodes UTF-8, each invalid byte becoming U+FFFD, and encodes it back: always valid UTF-8.
std::string validUtf8(const std::string& bytes);
// The same, in the string itself.
void repairUtf8(std::string& text);
// Drops white space at both ends.
std::string trimmed(const std::string& text);
// Whether a piece of a dictation says nothing but one of the phrases Whisper writes for silence,
// music or noise (learnt from the credits of subtitled videos): "Продолжение следует…",
// "Субтитры сделал …", "Thank you for watching" and their close variants, in any case and
// punctuation. Such a piece is dropped: nobody dictates a video's credits on their own.
bool isInventedPhrase(const std::string& text);
// Two pieces of one dictation heard apart, joined as one text: one space between them, none
// before punctuation that continues the first, nothing when either is blank.
std::string joinPieces(const std::string& before, const std::string& after);

} // namespace voxate::engine
