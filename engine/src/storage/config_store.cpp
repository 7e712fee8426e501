/*
 * Holds the settings as one JSON object in memory, with a mutex around reads and patches. The
 * constructor loads the file once, and apply() later writes the whole object back. A read failure
 * noted by load() lasts for the object's lifetime: patches then change memory only and end in an
 * exception.
 */
#include "storage/config_store.h"

#include "storage/files.h"
#include "system/log.h"

namespace voxate::engine {

ConfigStore::ConfigStore(std::filesystem::path path)
    : _path(std::move(path)) {
    // Called in the body because load() may assign _unreadable, which is constructed after
    // _values.
    _values = load();
}

Json ConfigStore::snapshot() const {
    const std::lock_guard guard(_lock);
    return _values;
}

Json ConfigStore::get(const std::string& key) const {
    const std::lock_guard guard(_lock);
    const auto found = _values.find(key);
    return found == _values.end() ? Json() : *found;
}

bool ConfigStore::flag(const std::string& key) const {
    const Json value = get(key);
    // Only a JSON false gives false: an absent key, 0 or the string "false" all count as on.
    return !(value.is_boolean() && !value.get<bool>());
}

void ConfigStore::apply(const Json& patch) {
    const std::lock_guard guard(_lock);
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null())
            _values.erase(key);
        else
            _values[key] = value;
    }
    // The user's file, whatever it holds, is worth more than this session's changes.
    if (!_unreadable.empty())
        throw std::runtime_error("файл config.json не читается, он оставлен как есть (" +
                                 _unreadable + ")");
    // Written under the lock, so files land in patch order. Invalid UTF-8 is replaced, where
    // dump() would otherwise throw.
    writeAtomically(_path, _values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

std::string ConfigStore::unreadable() const {
    const std::lock_guard guard(_lock);
    return _unreadable;
}

Json ConfigStore::load() {
    std::optional<std::string> data;
    try {
        data = readFile(_path);
    } catch (const std::system_error& error) {
        _unreadable = error.code().message();
        logError("cannot read " + utf8Text(_path.filename()) + ": " + _unreadable +
                 "; left as it is, starting with defaults that are not saved");
        return Json::object();
    }
    // A missing file leaves _unreadable empty, so the first apply() creates it.
    if (!data)
        return Json::object();
    Json values = parseJson(withoutBom(*data));
    if (values.is_object())
        return values;
    logError(utf8Text(_path.filename()) +
             " is not a JSON object; kept as .bad, starting with defaults");
    // Moved away first, since the next apply() writes to this path.
    setAside(_path);
    return Json::object();
}

} // namespace voxate::engine
