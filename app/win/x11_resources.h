#pragma once

// Small owners of X11 resources. Include after every Qt header: Xlib defines macros (None,
// KeyPress, Bool) that clash with Qt's names.

#include <X11/Xlib.h>

#include <memory>

namespace voxate::x11 {

// Frees memory that Xlib handed out.
struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr)
            XFree(data);
    }
};
template <class T> using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

// Catches the X errors of requests to `display` while it lives, instead of Xlib's default
// handler, which ends the process. The handler is process-wide, so the earlier one comes back.
class ErrorTrap final {
public:
    explicit ErrorTrap(Display* display)
        : _display(display) {
        XSync(_display, False);
        _trapped = _display;
        _errorCode = 0;
        _previous = XSetErrorHandler(&_record);
    }
    ~ErrorTrap() {
        XSync(_display, False);
        XSetErrorHandler(_previous);
        _trapped = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Whether a request sent since the trap was set failed; waits for the server's answers.
    bool failed() {
        XSync(_display, False);
        return _errorCode != 0;
    }

private:
    static int _record(Display* display, XErrorEvent* error) {
        if (display == _trapped && _errorCode == 0)
            _errorCode = error->error_code;
        return 0;
    }

    Display* _display;
    XErrorHandler _previous = nullptr;
    static inline Display* _trapped = nullptr;
    static inline int _errorCode = 0;
};

} // namespace voxate::x11
