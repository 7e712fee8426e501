// The system's microphones on Linux: the sound server, with ALSA where none answers.

#include "capture_session.h"
#include "recorder.h"

namespace voxate::engine {

std::unique_ptr<Recorder> createSystemRecorder() {
    return createRecorder(
        {pulseSources, openPulseStream, ""},
        {[] { return std::optional(alsaDevices()); }, openAlsaStream, "default"});
}

} // namespace voxate::engine
