// A shared library opened when it is first needed. The sound server's and the network's client
// libraries pull in dozens of others; loaded at start they would cost the app's wait for
// `hello` more than everything else the engine does before it.
#pragma once

#include <string>

namespace voxate::engine {

class DynamicLibrary {
public:
    // Tries `names` in order; loaded() tells whether one opened.
    explicit DynamicLibrary(std::initializer_list<const char*> names);
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    ~DynamicLibrary();

    bool loaded() const { return _handle != nullptr; }
    // The address of `symbol`, or nullptr.
    void* find(const char* symbol) const;
    // Looks up `name` into `function`; false when it is missing.
    template <typename Function> bool resolve(Function*& function, const char* name) const {
        function = reinterpret_cast<Function*>(find(name));
        return function != nullptr;
    }

private:
    void* _handle = nullptr;
};

} // namespace voxate::engine
