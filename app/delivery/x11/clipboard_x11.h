#pragma once

// The CLIPBOARD selection on X11. Qt's connection owns it when we write (its event loop serves
// it to others); what another program owns is asked for on a connection of our own, with a
// bounded wait, because Qt's own reading blocks the event loop for seconds when the owner never
// answers.

#include "delivery/delivery_flow.h"
#include "delivery/x11/keyboard_x11.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoroTask>
#include <QString>

class QMimeData;

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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
    // Every resource of one client has the same bits outside the mask, the same for all clients.
    unsigned long clientOf(unsigned long id) const {
        return id & ~static_cast<unsigned long>(qtIdMask);
    }
};

// Opens our connection to the display Qt uses; without one, `display` is null.
Connection connectToServer();

// One format of a clipboard's content, under the MIME-style name Qt offers it by again.
struct SavedFormat {
    QString name;
    QByteArray bytes;
};
using ClipboardSnapshot = std::vector<SavedFormat>;

// More than this in all is not kept: the dictation is typed instead of pasted over it.
constexpr qsizetype kClipboardSizeBound = 64 * 1024 * 1024;

// Every format the clipboard holds (none when it is empty), or that it holds something that
// cannot be kept: data only the X server holds (a pixmap), more than kClipboardSizeBound, or an
// owner that stopped answering for 240 ms.
QCoro::Task<delivery::ClipboardContent<ClipboardSnapshot>> readClipboard(Connection connection);

// The clipboard's text; none when it holds no text or could not be read.
QCoro::Task<std::optional<QString>> readClipboardText(Connection connection);

// Puts `formats` on the clipboard, owned by Qt's connection; false when the server refused it
// for 240 ms. Never blocks the event loop.
QCoro::Task<bool> writeClipboard(Connection connection, ClipboardSnapshot formats);
ClipboardSnapshot textFormats(const QString& text);

// The data Qt offers on the clipboard now; null when another program owns it.
const QMimeData* clipboardData();
// Whether the clipboard still holds `data` offered by Qt: false as soon as anyone else has taken
// it, or something else was offered, without asking anyone.
bool clipboardHolds(const Connection& connection, const QMimeData* data);

// Sees the requests other programs make for the clipboard Qt's connection owns, before Qt
// answers them (it answers each at once, in the same turn of the event loop).
class ClipboardReads final : public QAbstractNativeEventFilter {
public:
    explicit ClipboardReads(const Connection& connection);
    ~ClipboardReads() override;
    ClipboardReads(const ClipboardReads&) = delete;
    ClipboardReads& operator=(const ClipboardReads&) = delete;

    // Calls `onRead` for every request for the clipboard's content (not its list of formats)
    // made from a window of the same client as `window`; replaces the watch before.
    void watch(unsigned long window, std::function<void()> onRead);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    Connection _connection;
    unsigned long _clipboard = 0;
    unsigned long _targets = 0;
    unsigned long _timestamp = 0;
    std::optional<unsigned long> _client;
    std::function<void()> _onRead;
};

} // namespace voxate::x11
