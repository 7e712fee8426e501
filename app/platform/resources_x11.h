#pragma once

// Small owners of X11 resources. Include after every Qt header: Xlib defines macros (None,
// KeyPress, Bool) that clash with Qt's names.

#include <X11/Xlib.h>

#include <memory>
#include <optional>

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
// handler, which ends the process. Traps nest: an error goes to the innermost trap of its
// display, so a helper with a trap of its own called inside another trap leaves the outer one's
// findings alone. The handler is process-wide; the earlier one comes back with the outermost.
class ErrorTrap final {
public:
    explicit ErrorTrap(Display* display)
        : _display(display) {
        // Errors of earlier requests belong to whoever made them, not to this trap.
        XSync(_display, False);
        _outer = _innermost;
        _innermost = this;
        if (_outer == nullptr)
            _previous = XSetErrorHandler(&_record);
    }
    ~ErrorTrap() {
        XSync(_display, False);
        _innermost = _outer;
        if (_outer == nullptr)
            XSetErrorHandler(_previous);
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
        for (ErrorTrap* trap = _innermost; trap != nullptr; trap = trap->_outer) {
            if (trap->_display == display) {
                if (trap->_errorCode == 0)
                    trap->_errorCode = error->error_code;
                break;
            }
        }
        return 0;
    }

    Display* _display;
    ErrorTrap* _outer = nullptr;
    int _errorCode = 0;
    XErrorHandler _previous = nullptr;
    // X requests are made on the UI thread only.
    static inline ErrorTrap* _innermost = nullptr;
};

// One 32-bit value of `type` in the property `name` of `window`; none when it is missing, of
// another type, or the window is gone.
inline std::optional<unsigned long> propertyValue(Display* display, Window window,
                                                  const char* name, Atom type) {
    ErrorTrap trap(display);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, type,
                       &actualType, &format, &count, &remaining, &data);
    const XPtr<unsigned char> owned(data);
    if (trap.failed() || actualType != type || format != 32 || count != 1 || data == nullptr)
        return std::nullopt;
    // Format 32 arrives as an array of long.
    return *reinterpret_cast<const unsigned long*>(data);
}

} // namespace voxate::x11
