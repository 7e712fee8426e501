#include "delivery/windows/text_insert_win.h"

#include "async.h"
#include "delivery/text_insert_backend.h"
#include "delivery/windows/delivery_win.h"

#include <QCoreApplication>
#include <QTimer>

#include <memory>

namespace voxate {

namespace {

// The flows' surroundings in the application: waits and the restore timer on the UI thread's
// event loop, keystrokes to the system.
struct QtRuntime {
    template <class T> using Task = QCoro::Task<T>;

    win::SendInputFn sendInput = &SendInput;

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

} // namespace

QCoro::Task<bool> TextInsertWin::clipboardSet(QString text) {
    co_return win::WinClipboard::clipboardSet(toWide(text));
}

QCoro::Task<std::optional<QString>> TextInsertWin::clipboardGet() {
    const std::optional<std::wstring> text = win::WinClipboard::clipboardGet();
    if (!text)
        co_return std::nullopt;
    co_return fromWide(*text);
}

QCoro::Task<bool> TextInsertWin::paste(QString text, bool restoreClipboard) {
    return win::paste(QtRuntime{}, toWide(text), restoreClipboard);
}

QCoro::Task<bool> TextInsertWin::type(QString text) { return win::type(QtRuntime{}, toWide(text)); }

QCoro::Task<bool> TextInsertWin::restoreFocus(WindowHandle window) {
    return win::restoreFocus(QtRuntime{}, toHwnd(window));
}

WindowHandle TextInsertWin::foregroundWindow() {
    return reinterpret_cast<WindowHandle>(win::foregroundWindow());
}

bool TextInsertWin::isOwnWindow(WindowHandle window) { return win::isOwnWindow(toHwnd(window)); }

std::unique_ptr<TextInsert> createTextInsert() { return std::make_unique<TextInsertWin>(); }

} // namespace voxate
