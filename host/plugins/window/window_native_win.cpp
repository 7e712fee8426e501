#include "qt_window_service.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <windows.h>

namespace voxate::window_native {

namespace {

// The end of a move the user made with the system's move loop.
class MoveEndWatch final : public QAbstractNativeEventFilter {
public:
    MoveEndWatch(QWidget& window, std::function<void()> ended)
        : _window(&window)
        , _ended(std::move(ended)) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        const MSG* msg = static_cast<MSG*>(message);
        if (type == "windows_generic_MSG" && msg->message == WM_EXITSIZEMOVE && _window &&
            msg->hwnd == reinterpret_cast<HWND>(_window->winId()))
            _ended();
        return false;
    }

private:
    QPointer<QWidget> _window;
    std::function<void()> _ended;
};

} // namespace

// Qt::Tool windows stay out of the taskbar on Windows by themselves.
void keepOutOfTaskbar(QWidget& /*window*/) {}

std::unique_ptr<QAbstractNativeEventFilter> watchMoveEnd(QWidget& window,
                                                         std::function<void()> ended) {
    return std::make_unique<MoveEndWatch>(window, std::move(ended));
}

} // namespace voxate::window_native
