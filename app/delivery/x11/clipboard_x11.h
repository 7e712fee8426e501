#pragma once

// The CLIPBOARD selection on X11. Qt's connection owns it when we write (its event loop serves
// it to others); what another program owns is asked for on a connection of our own, with a
// bounded wait, because Qt's own reading blocks the event loop for seconds when the owner never
// answers.

#include "delivery/delivery_flow.h"
#include "delivery/x11/keyboard_x11.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace voxate::x11 {

// What the delivery operations share: our connection, a window of it that receives the
// clipboard's answers, and the id range of Qt's connection (every window Qt creates, the
// clipboard owner included, has an id in it).
struct Connection {
    DisplayPtr display;
    unsigned long requestor = 0;
    std::uint32_t qtIdBase = 0;
    std::uint32_t qtIdMask = 0;

    bool createdByQt(unsigned long id) const {
        return qtIdMask != 0 && id != 0 && (id & ~static_cast<unsigned long>(qtIdMask)) == qtIdBase;
    }
};

// Opens our connection to the display Qt uses; without one, `display` is null.
Connection connectToServer();

// The clipboard's text, or that it holds something that could not be read back (not text,
// too large to read at once, or an owner that did not answer within 240 ms).
QCoro::Task<delivery::ClipboardContent<QString>> readClipboard(Connection connection);

// Puts `text` on the clipboard, owned by Qt's connection; false when the server refused it
// for 240 ms. Never blocks the event loop.
QCoro::Task<bool> writeClipboard(Connection connection, QString text);

// Whether the clipboard still holds `text` put there by us: false as soon as anyone else has
// taken it, without asking them.
bool clipboardHolds(const Connection& connection, const QString& text);

} // namespace voxate::x11
