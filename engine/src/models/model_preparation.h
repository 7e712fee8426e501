// What a model's install makes of its downloaded files once every one passed its checks.
//
// Most models are used as downloaded. A Whisper model comes from the hub as a Hugging Face
// checkpoint, which whisper.cpp cannot read: the install converts it into whisper.cpp's one
// model file and keeps only that.
#pragma once

#include "models/model_catalogue.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace voxate::engine {

// The files an installed model's folder holds.
std::vector<std::string> installedFiles(const ModelInfo& model);

// Turns the verified files in `folder` (the staged download, not yet in place) into what the
// model's backend loads. Throws DownloadError (DownloadCancelled once `cancelled` is set); the
// downloaded files stay for the next attempt when it fails.
void prepareModel(const ModelInfo& model, const std::filesystem::path& folder,
                  const std::atomic<bool>& cancelled);

} // namespace voxate::engine
