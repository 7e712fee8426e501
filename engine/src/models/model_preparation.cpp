#include "models/model_preparation.h"

#include "models/whisper_model_converter.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

namespace voxate::engine {

namespace fs = std::filesystem;

std::vector<std::string> installedFiles(const ModelInfo& model) {
    if (model.conversion == kWhisperCheckpoint)
        return {kWhisperModelFile};
    std::vector<std::string> names;
    for (const RemoteFile& file : model.files)
        names.push_back(file.name);
    return names;
}

void prepareModel(const ModelInfo& model, const fs::path& folder,
                  const std::atomic<bool>& cancelled) {
    if (model.conversion.empty())
        return;
    if (model.conversion != kWhisperCheckpoint)
        throw DownloadError("Неизвестный способ подготовки модели: «" + model.conversion + "»");
    try {
        // 8-bit weights: a third smaller than half floats and a little faster on the CPU, for
        // the same words.
        convertWhisperCheckpoint(folder, folder / kWhisperModelFile, WhisperWeights::q8_0,
                                 cancelled);
    } catch (const WhisperConversionCancelled&) {
        throw DownloadCancelled();
    } catch (const WhisperConversionError& error) {
        throw DownloadError(error.what());
    }
    returnFreedMemory(); // the checkpoint passed through in blocks of megabytes
    // Only the converted file is kept: the checkpoint is twice its size or more.
    for (const RemoteFile& file : model.files) {
        std::error_code error;
        fs::remove(folder / utf8Path(file.name), error);
        if (error)
            logWarning("could not remove " + file.name + ": " + error.message());
    }
}

} // namespace voxate::engine
