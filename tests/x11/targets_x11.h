#pragma once

// Real windows of other processes for text to arrive in, and looks at the X server's state, for
// the X11 text-delivery tests and the bench.

#include "platform/text_insert.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <ostream>

// GoogleTest shows texts as UTF-8 instead of code units.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace voxate::test {

using namespace std::chrono_literals;

WindowHandle activeWindow();

// A text of exactly `units` UTF-16 units with Latin, Cyrillic, emoji, accented letters, tabs and
// newlines.
QString mixedText(qsizetype units);

// A window of another process that receives text.
class Target {
public:
    virtual ~Target() = default;
    // Its top-level window, 0 when it did not come up.
    virtual WindowHandle window() const = 0;
    // The text that has arrived so far.
    virtual QString text() = 0;
    virtual void clear() = 0;
    // Ends the process; its window goes away.
    virtual void close() = 0;
    // Whether its window has the keyboard focus, as far as it knows.
    virtual bool focused() { return activeWindow() == window(); }

    // Runs the event loop (the clipboard is served meanwhile) until the text is `expected`.
    bool waitForText(const QString& expected, std::chrono::milliseconds timeout = 20s);
};

// A Qt plain-text editor (x11_text_target).
class EditorTarget final : public Target {
public:
    EditorTarget();
    ~EditorTarget() override;

    WindowHandle window() const override { return _window; }
    QString text() override;
    void clear() override;
    void close() override;
    bool focused() override;
    qint64 processId() const { return _process.processId(); }
    // Makes the editor's program own the clipboard with `formats` (format name, data).
    bool own(const std::vector<std::pair<QString, QByteArray>>& formats);
    // Makes the editor's program handle nothing for `duration` from now, as a busy one does.
    void stall(std::chrono::milliseconds duration);
    // Asks the editor to report when it holds `units` UTF-16 units.
    void expect(qsizetype units);
    // The steady-clock time (ns) at which it reported that, or none within `timeout`.
    std::optional<qint64> reached(std::chrono::milliseconds timeout = 20s);

private:
    std::optional<QByteArray> _reply(const QByteArray& prefix, std::chrono::milliseconds timeout);

    QProcess _process;
    WindowHandle _window = 0;
};

// An xterm whose terminal copies every byte typed into a file (no echo, no line editing).
class TerminalTarget final : public Target {
public:
    // `program` is xterm or st (Debian's stterm), both run with `-e`.
    explicit TerminalTarget(const QString& program = QStringLiteral("xterm"));
    ~TerminalTarget() override;

    WindowHandle window() const override { return _window; }
    QString text() override;
    void clear() override;
    void close() override;

private:
    QTemporaryDir _dir;
    QProcess _process;
    WindowHandle _window = 0;
};

// Gives `target` the focus with `insert`, asking again until the target has it: under load the
// window manager can take longer than one request waits.
bool focus(TextInsert& insert, Target& target, std::chrono::milliseconds timeout = 20s);

// The top-level window titled `title` in the window manager's client list, 0 if none appears.
WindowHandle windowTitled(const QString& title, std::chrono::milliseconds timeout = 20s);
// The window manager's active window (`_NET_ACTIVE_WINDOW`).
WindowHandle activeWindow();
bool windowExists(WindowHandle window);
// Every keycode's symbols, to see that the keymap is as it was.
std::vector<unsigned long> keymapSnapshot();
// Keycodes that are down now.
std::vector<int> keysDown();
// Presses (or releases) the key of `keysym` through XTest, as a user holding it would.
void holdKey(unsigned long keysym, bool down);
// The child of the root that holds `window` (the window manager's frame around it).
WindowHandle frameOf(WindowHandle window);
// Minimizes `window` through the window manager.
void iconify(WindowHandle window);

// The CLIPBOARD selection as another process (xclip) reads it; none when it has no text.
std::optional<QString> clipboardOfOthers();
// The CLIPBOARD selection's `target` as another process (xclip) reads it; none when it has none.
std::optional<QByteArray> clipboardOfOthers(const QString& target);
// Another process (xclip) that owns the CLIPBOARD selection with `data` of MIME type `type`
// until some other client takes the selection.
class ClipboardOwner {
public:
    explicit ClipboardOwner(const QByteArray& data,
                            const QString& type = QStringLiteral("UTF8_STRING"));
    ~ClipboardOwner();
    // Whether it owns the selection now (checked without running the event loop).
    bool owns() const;

private:
    QProcess _process;
};

} // namespace voxate::test
