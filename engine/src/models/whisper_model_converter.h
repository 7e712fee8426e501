// Whisper checkpoints as the model hub publishes them (openai/whisper-*: model.safetensors,
// config.json, vocab.json) made into the one model file whisper.cpp loads.
//
// The hub serves the checkpoints but no ready whisper.cpp files, so the engine converts what it
// downloaded once the files passed their checks. The conversion streams: it holds a few
// megabytes at a time, whatever the size of the model.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

namespace voxate::engine {

// The file of a whisper model's folder that the recogniser loads.
inline constexpr const char* kWhisperModelFile = "ggml-model.bin";
// The first four bytes of that file, as whisper.cpp reads them ("ggml").
inline constexpr std::uint32_t kWhisperModelMagic = 0x67676d6c;

// A checkpoint that cannot be converted; what() is Russian, for the user.
class WhisperConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class WhisperConversionCancelled : public WhisperConversionError {
public:
    WhisperConversionCancelled()
        : WhisperConversionError("Подготовка модели отменена") {}
};

// How the large matrices are stored: half floats, or 8-bit blocks (smaller, and faster on
// the CPU).
enum class WhisperWeights { f16, q8_0 };

// Writes `output` from the checkpoint in `folder`, through a temporary file beside it, so that
// `output` is either whole or absent. Throws WhisperConversionError (WhisperConversionCancelled
// once `cancelled` is set).
void convertWhisperCheckpoint(const std::filesystem::path& folder,
                              const std::filesystem::path& output, WhisperWeights weights,
                              const std::atomic<bool>& cancelled);

} // namespace voxate::engine
