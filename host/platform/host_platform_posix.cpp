// On X11 the process needs no preparation and the window manager draws the frame.

#include "host_platform.h"

#include <QApplication>

namespace voxate::host {

ProcessSetup::ProcessSetup() = default;
ProcessSetup::~ProcessSetup() = default;

QStringList applicationArguments() {
    // Qt already decoded argv from the locale's encoding, which is UTF-8 on every desktop here.
    return QApplication::arguments().mid(1);
}

void prepareWindow(QWidget&) {}

} // namespace voxate::host
