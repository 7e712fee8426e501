// The Whisper backend of a build without whisper.cpp: nothing to offer, nothing to convert.
#include "models/whisper_model_converter.h"
#include "recognisers/whisper_backend.h"

namespace voxate::engine {

bool whisperBuiltIn() { return false; }

std::unique_ptr<Recogniser> createWhisperRecogniser() { return nullptr; }

void convertWhisperCheckpoint(const std::filesystem::path&, const std::filesystem::path&,
                              WhisperWeights, const std::atomic<bool>&) {
    throw WhisperConversionError("Модели Whisper в этой сборке движка не поддерживаются");
}

} // namespace voxate::engine
