// Windows resources the engine holds, released on every path.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <memory>

namespace voxate::engine {

// A kernel object's handle (an event, a thread), closed with CloseHandle.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Memory the system handed out with CoTaskMemAlloc.
template <typename T> struct CoTaskFreer {
    void operator()(T* memory) const { ::CoTaskMemFree(memory); }
};
template <typename T> using CoTaskPointer = std::unique_ptr<T, CoTaskFreer<T>>;

} // namespace voxate::engine
