#include "delivery/windows/text_insert_win.h"

#include "async.h"
#include "delivery/text_insert_backend.h"
#include "delivery/windows/clipboard_owner_win.h"
#include "delivery/windows/delivery_win.h"
#include "delivery/windows/integrity_win.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace voxate {

namespace {

// The flows' surroundings in the application: waits and the restore timer on the UI thread's
// event loop, keystrokes to the system, and the clipboard owner window of the UI thread.
struct QtRuntime {
    template <class T> using Task = QCoro::Task<T>;

    win::SendInputFn sendInput = &SendInput;
    std::shared_ptr<win::ClipboardOwner> clipboardOwner;

    static QCoro::Task<> sleep(std::chrono::milliseconds delay) { return sleepPrecisely(delay); }
    static void later(std::chrono::milliseconds delay, std::function<void()> job) {
        QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), std::move(job));
    }
};

// QString and std::wstring are both UTF-16 on Windows: copied unit by unit, nothing validated.
std::wstring toWide(const QString& text) {
    return {reinterpret_cast<const wchar_t*>(text.utf16()), static_cast<std::size_t>(text.size())};
}

QString fromWide(const std::wstring& text) {
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }

QtRuntime runtimeWith(const std::shared_ptr<win::ClipboardOwner>& clipboardOwner) {
    return {&SendInput, clipboardOwner};
}

} // namespace

TextInsertWin::TextInsertWin()
    : _clipboardOwner(std::make_shared<win::ClipboardOwner>()) {}

TextInsertWin::~TextInsertWin() {
    // Restore timers may still hold the owner; the dictation must not go with the program.
    _clipboardOwner->renderAll();
}

QCoro::Task<bool> TextInsertWin::clipboardSet(QString text) {
    return win::setClipboardText(runtimeWith(_clipboardOwner), toWide(text));
}

QCoro::Task<std::optional<QString>> TextInsertWin::clipboardGet() {
    const std::optional<std::wstring> text =
        co_await win::clipboardText(runtimeWith(_clipboardOwner));
    if (!text)
        co_return std::nullopt;
    co_return fromWide(*text);
}

QCoro::Task<bool> TextInsertWin::paste(QString text, bool restoreClipboard) {
    return win::paste(runtimeWith(_clipboardOwner), toWide(text), restoreClipboard);
}

QCoro::Task<bool> TextInsertWin::type(QString text) {
    return win::type(runtimeWith(_clipboardOwner), toWide(text));
}

QCoro::Task<bool> TextInsertWin::restoreFocus(WindowHandle window) {
    return win::restoreFocus(runtimeWith(_clipboardOwner), toHwnd(window));
}

WindowHandle TextInsertWin::foregroundWindow() {
    return reinterpret_cast<WindowHandle>(win::foregroundWindow());
}

bool TextInsertWin::isOwnWindow(WindowHandle window) { return win::isOwnWindow(toHwnd(window)); }

bool TextInsertWin::runsElevated(WindowHandle window) {
    return win::windowRunsElevated(toHwnd(window));
}

std::unique_ptr<TextInsert> createTextInsert() { return std::make_unique<TextInsertWin>(); }

} // namespace voxate
