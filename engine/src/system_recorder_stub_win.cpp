// A stand-in for the Windows microphone until its capture code is part of the build: no
// devices, and a recording that cannot begin, so that the engine runs and says why.

#include "recorder.h"

namespace voxate::engine {

namespace {

class NoRecorder : public Recorder {
public:
    Json devices() override { return Json::array(); }
    void start(std::optional<std::int64_t>, AudioSink&) override {
        throw CaptureError(kNoMicrophone);
    }
    void stop() override {}
    void cancel() override {}
};

} // namespace

std::unique_ptr<Recorder> createSystemRecorder() { return std::make_unique<NoRecorder>(); }

} // namespace voxate::engine
