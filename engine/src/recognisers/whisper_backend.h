// The Whisper backend (whisper.cpp), where this build has it: whisper_recogniser.cpp and
// whisper_model_converter.cpp; a build without the library links whisper_unavailable.cpp
// instead, and its catalogue offers no Whisper model.
#pragma once

#include "recognisers/recogniser.h"

#include <memory>

namespace voxate::engine {

bool whisperBuiltIn();
// nullptr without the library.
std::unique_ptr<Recogniser> createWhisperRecogniser();

} // namespace voxate::engine
