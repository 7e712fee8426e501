// The system's microphones on Linux: the sound server, with ALSA where none answers.

#include "capture/capture_session.h"
#include "capture/recorder.h"

namespace voxate::engine {

std::unique_ptr<Recorder> createSystemRecorder() {
    return createRecorder(
        {pulseSources, openPulseStream, ""},
        {[] { return std::optional(alsaDevices()); }, openAlsaStream, "default"});
}

} // namespace voxate::engine
