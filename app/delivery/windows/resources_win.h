#pragma once

// Owners of the Win32 resources that text delivery acquires: each one is released on every path,
// also when an error leaves the function early.

#include <windows.h>

namespace voxate::win {

// The clipboard, held by this thread from a successful open until destruction.
class ClipboardSession final {
public:
    explicit ClipboardSession(bool opened)
        : _opened(opened) {}
    ~ClipboardSession() {
        if (_opened)
            CloseClipboard();
    }
    ClipboardSession(const ClipboardSession&) = delete;
    ClipboardSession& operator=(const ClipboardSession&) = delete;

    explicit operator bool() const { return _opened; }

private:
    bool _opened;
};

// A movable global memory block, freed unless it was handed to the system.
class GlobalBlock final {
public:
    explicit GlobalBlock(SIZE_T bytes)
        : _block(GlobalAlloc(GMEM_MOVEABLE, bytes)) {}
    ~GlobalBlock() {
        if (_block != nullptr)
            GlobalFree(_block);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    HGLOBAL get() const { return _block; }
    explicit operator bool() const { return _block != nullptr; }
    // After SetClipboardData succeeded: the system owns the block now.
    void release() { _block = nullptr; }

private:
    HGLOBAL _block;
};

// The bytes of a global memory block, locked for the lifetime of this object.
class GlobalLockGuard final {
public:
    explicit GlobalLockGuard(HGLOBAL block)
        : _block(block)
        , _bytes(block != nullptr ? GlobalLock(block) : nullptr) {}
    ~GlobalLockGuard() {
        if (_bytes != nullptr)
            GlobalUnlock(_block);
    }
    GlobalLockGuard(const GlobalLockGuard&) = delete;
    GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;

    void* get() const { return _bytes; }

private:
    HGLOBAL _block;
    void* _bytes;
};

// This thread's input state joined to another thread's, separated again on destruction. A
// failed attachment is no error: the caller goes on without it.
class ThreadInputAttachment final {
public:
    ThreadInputAttachment(DWORD self, DWORD other)
        : _self(self)
        , _other(other)
        , _attached(self != other && AttachThreadInput(self, other, TRUE) != 0) {}
    ~ThreadInputAttachment() {
        if (_attached)
            AttachThreadInput(_self, _other, FALSE);
    }
    ThreadInputAttachment(const ThreadInputAttachment&) = delete;
    ThreadInputAttachment& operator=(const ThreadInputAttachment&) = delete;

private:
    DWORD _self;
    DWORD _other;
    bool _attached;
};

// A kernel object handle (a process, a token), closed on destruction.
class KernelHandle final {
public:
    explicit KernelHandle(HANDLE handle = nullptr)
        : _handle(handle) {}
    ~KernelHandle() {
        if (_handle != nullptr)
            CloseHandle(_handle);
    }
    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    HANDLE get() const { return _handle; }
    // For the functions that hand out a new handle through a pointer.
    HANDLE* out() { return &_handle; }
    explicit operator bool() const { return _handle != nullptr; }

private:
    HANDLE _handle;
};

} // namespace voxate::win
