// The system's microphones on Windows: WASAPI, with winmm's waveIn where WASAPI cannot be had.

#include "capture/capture_session.h"
#include "capture/capture_win.h"

namespace voxate::engine {

std::unique_ptr<Recorder> createSystemRecorder() {
    return createRecorder({wasapiDevices, openWasapiStream, ""},
                          {[] { return std::optional(winmmDevices()); }, openWinmmStream, ""});
}

} // namespace voxate::engine
