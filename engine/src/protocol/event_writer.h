// The one writer of stdout: a compact JSON object per line, UTF-8 whatever the locale.
#pragma once

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>

namespace voxate::engine {

using Json = nlohmann::ordered_json;

// Parses JSON text; a discarded value (is_discarded()) for text that is not JSON, or that nests
// deeper than kMaxJsonDepth: such a value would take the engine's stack with it when written.
Json parseJson(const std::string& text);
inline constexpr int kMaxJsonDepth = 900;

class EventWriter {
public:
    // `members` must be an object; its members follow "event" in their order.
    void emit(const std::string& event, const Json& members = Json::object());
    // An error event for the app, and the same message for the engine log. `model` names the
    // model it concerns (a download's failure), so the app can tell whose; none when empty.
    void error(const std::string& where, const std::string& message,
               const std::string& model = {});
    // Later events are dropped; waits for a write in progress to finish.
    void close();

private:
    std::mutex _lock;
    bool _open = true;
};

} // namespace voxate::engine
