#include "delivery/windows/clipboard_owner_win.h"

#include "delivery/windows/resources_win.h"

#include <cstring>
#include <utility>

namespace voxate::win {

namespace {

constexpr wchar_t kOwnerClass[] = L"VoxateClipboardOwner";

// Formats that ask clipboard history, cloud clipboard and clipboard monitors to leave the
// content alone. The dictation is on the clipboard only on its way into the target (and is
// kept in our own history): a monitor reading it would render it early, and then the target's
// own read could no longer be seen.
constexpr const wchar_t* kMonitorMarkers[] = {
    L"ExcludeClipboardContentFromMonitorProcessing",
    L"CanIncludeInClipboardHistory",
    L"CanUploadToCloudClipboard",
};

// Gives the clipboard a zero DWORD in `format`; the clipboard owns the block from then on.
void setZeroDword(UINT format) {
    GlobalBlock block(sizeof(DWORD));
    if (!block)
        return;
    {
        const GlobalLockGuard lock(block.get());
        if (lock.get() == nullptr)
            return;
        std::memset(lock.get(), 0, sizeof(DWORD));
    }
    if (SetClipboardData(format, block.get()) != nullptr)
        block.release();
}

// `text` on the clipboard as it is open now (by whichever thread): the rendering itself.
bool setText(const std::wstring& text) {
    GlobalBlock block((text.size() + 1) * sizeof(wchar_t));
    if (!block)
        return false;
    {
        const GlobalLockGuard lock(block.get());
        auto* units = static_cast<wchar_t*>(lock.get());
        if (units == nullptr)
            return false;
        std::memcpy(units, text.data(), text.size() * sizeof(wchar_t));
        units[text.size()] = L'\0';
    }
    if (SetClipboardData(CF_UNICODETEXT, block.get()) == nullptr)
        return false;
    block.release();
    return true;
}

void registerOwnerClass() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kOwnerClass;
    RegisterClassExW(&windowClass); // fails harmlessly once registered
}

} // namespace

DWORD clipboardReaderProcess(HWND openWindow) {
    if (openWindow == nullptr)
        return 0;
    DWORD process = 0; // stays 0 for a handle that is no window any more
    GetWindowThreadProcessId(openWindow, &process);
    return process;
}

ClipboardOwner::ClipboardOwner() {
    registerOwnerClass();
    _window = CreateWindowExW(0, kOwnerClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (_window == nullptr)
        return;
    SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(_window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ClipboardOwner::_proc));
}

ClipboardOwner::~ClipboardOwner() {
    // Destroying the owner sends WM_RENDERALLFORMATS while this object is still whole.
    if (_window != nullptr)
        DestroyWindow(_window);
}

LRESULT CALLBACK ClipboardOwner::_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<ClipboardOwner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
        case WM_RENDERFORMAT:
            if (wParam == CF_UNICODETEXT)
                self->_render();
            return 0;
        case WM_RENDERALLFORMATS:
            self->renderAll();
            return 0;
        case WM_DESTROYCLIPBOARD:
            self->_forget();
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            self->_window = nullptr;
            break;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

ClipboardOwner::Mark ClipboardOwner::offerOpened(std::wstring text) {
    if (_window == nullptr)
        return 0;
    // What the noted read saw is what this offer replaces only if nothing changed since.
    std::shared_ptr<const Content> replaced = std::exchange(_noted, nullptr);
    if (GetClipboardSequenceNumber() != _notedSequence)
        replaced = nullptr;
    // Tells the previous owner, us included, that its content is gone (WM_DESTROYCLIPBOARD).
    EmptyClipboard();
    // A null handle: the text is rendered when someone reads it. SetClipboardData answers null
    // for a delayed format on success too, so what the clipboard announces tells.
    SetClipboardData(CF_UNICODETEXT, nullptr);
    if (IsClipboardFormatAvailable(CF_UNICODETEXT) == 0 || GetClipboardOwner() != _window)
        return 0;
    for (const wchar_t* name : kMonitorMarkers) {
        if (const UINT format = RegisterClipboardFormatW(name); format != 0)
            setZeroDword(format);
    }
    _offer = ++_lastMark;
    _rendered = false;
    _text = std::move(text);
    _replaced = std::move(replaced);
    return _offer;
}

void ClipboardOwner::noteReplaced(std::shared_ptr<const Content> content) {
    _noted = std::move(content);
    _notedSequence = GetClipboardSequenceNumber();
}

std::shared_ptr<const ClipboardOwner::Content> ClipboardOwner::replacedByCurrent() const {
    return current() != 0 ? _replaced : nullptr;
}

// The sequence number is not part of this: whether rendering a delayed format advances it is
// not something to build on (Wine leaves it, and no promise is made either way). Every program
// that puts something else on the clipboard empties it first, which ends our ownership and
// sends us WM_DESTROYCLIPBOARD.
bool ClipboardOwner::holds(Mark mark) const {
    return mark != 0 && mark == _offer && _window != nullptr && GetClipboardOwner() == _window;
}

ClipboardOwner::Mark ClipboardOwner::current() const { return holds(_offer) ? _offer : 0; }

void ClipboardOwner::watchReads(Mark mark, HWND target, std::function<void()> job) {
    _watched = mark;
    _watchedProcess = 0;
    if (target != nullptr)
        GetWindowThreadProcessId(target, &_watchedProcess);
    _onRead = std::move(job);
}

void ClipboardOwner::_render() {
    if (_offer == 0)
        return;
    // Who is reading: the window the clipboard was opened with. A reader that opened it with
    // no window cannot be told from a clipboard monitor, so it does not count as the target:
    // the earlier clipboard then comes back only after the long bound, which is late but never
    // pastes it into the target.
    const DWORD reader = clipboardReaderProcess(GetOpenClipboardWindow());
    _rendered = setText(_text);
    if (_rendered && _watched == _offer && reader != 0 && reader == _watchedProcess && _onRead) {
        const std::function<void()> job = _onRead;
        job();
    }
}

void ClipboardOwner::renderAll() {
    if (_offer == 0 || _rendered)
        return;
    // We are going away: the dictation stays on the clipboard as plain data.
    const ClipboardSession session(OpenClipboard(_window) != 0);
    if (session && GetClipboardOwner() == _window)
        _rendered = setText(_text);
}

void ClipboardOwner::_forget() {
    _offer = 0;
    _rendered = false;
    _text.clear();
    _watched = 0;
    _watchedProcess = 0;
    _onRead = nullptr;
    _replaced = nullptr;
}

} // namespace voxate::win
