#include "protocol/event_writer.h"

#include "system/log.h"

#include <cstdio>

namespace voxate::engine {

Json parseJson(const std::string& text) {
    bool tooDeep = false;
    const auto watch = [&tooDeep](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth)
            tooDeep = true;
        return true;
    };
    Json value = Json::parse(text, watch, false);
    return tooDeep ? Json(Json::value_t::discarded) : value;
}

void EventWriter::emit(const std::string& event, const Json& members) {
    Json line = Json::object();
    line["event"] = event;
    for (const auto& [key, value] : members.items())
        line[key] = value;
    // Text from files and the app may hold broken UTF-8: it goes out with replacement characters
    // rather than taking the event down with it.
    std::string data = line.dump(-1, ' ', false, Json::error_handler_t::replace);
    data.push_back('\n');
    const std::lock_guard guard(_lock);
    if (!_open)
        return;
    if (std::fwrite(data.data(), 1, data.size(), stdout) != data.size() ||
        std::fflush(stdout) != 0) {
        // The app is gone; stdin reaches EOF next and ends the engine.
        _open = false;
        logWarning("stdout closed");
    }
}

void EventWriter::error(const std::string& where, const std::string& message,
                        const std::string& model) {
    logError(where + ": " + message);
    Json event{{"where", where}, {"message", message}};
    if (!model.empty())
        event["model"] = model;
    emit("error", event);
}

void EventWriter::close() {
    const std::lock_guard guard(_lock);
    _open = false;
}

} // namespace voxate::engine
