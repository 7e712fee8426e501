// The app's commands as they arrive on stdin: split into lines, each line at most
// kMaxCommandLineBytes, then parsed into a command object.
#pragma once

#include "protocol/event_writer.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace voxate::engine {

// The app caps the engine's lines at 16 MiB; its commands are far smaller, so the same cap on
// what comes the other way loses no real command and bounds what a line can cost.
inline constexpr std::size_t kMaxCommandLineBytes = 16u * 1024u * 1024u;

// Splits bytes into lines as they arrive. A line longer than the cap is skipped as it streams
// past, never held: only its length is counted.
class LineSplitter {
public:
    using LineHandler = std::function<void(std::string& line)>;
    using OversizedHandler = std::function<void(std::size_t bytes)>;

    LineSplitter(LineHandler onLine, OversizedHandler onOversized,
                 std::size_t limit = kMaxCommandLineBytes);

    void push(std::string_view bytes);
    // The end of the input: a last line without its newline still counts.
    void finish();

private:
    void endLine();

    LineHandler _onLine;
    OversizedHandler _onOversized;
    std::size_t _limit;
    std::string _pending;
    std::size_t _dropped = 0; // bytes of the current line beyond use, once it is over the cap
};

// A command from one input line, or nullopt (with a log line) for a line the engine cannot
// use, blank lines silently. Broken UTF-8 is mended in `line` itself with replacement
// characters.
std::optional<Json> parseCommand(std::string& line);

} // namespace voxate::engine
