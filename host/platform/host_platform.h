#pragma once

// What the host asks of the operating system around Qt: the process set-up before the event
// loop, the arguments, and the native touches of the one window. One implementation per system,
// chosen by the build.

#include <QStringList>

class QWidget;

namespace voxate::host {

// Lives for the whole process: on Windows, the console and the single-threaded COM apartment of
// the main thread, released when the event loop has ended.
class ProcessSetup final {
public:
    ProcessSetup();
    ~ProcessSetup();
    ProcessSetup(const ProcessSetup&) = delete;
    ProcessSetup& operator=(const ProcessSetup&) = delete;
};

// The command-line arguments after the program name.
QStringList applicationArguments();

// Native preparation of the top-level window before the application takes it over: the title
// bar follows the user's light or dark setting, also when it changes later.
void prepareWindow(QWidget& window);

} // namespace voxate::host
