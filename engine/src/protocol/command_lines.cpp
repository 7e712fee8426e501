/*
 * Gathers bytes across push calls until a newline, or finish, ends the line, which then goes to
 * one of two handlers: the text itself, or just a byte count if it passed the limit. parseCommand
 * turns one such text into a JSON object with a string "cmd".
 */
#include "protocol/command_lines.h"

#include "recognisers/text_processing.h"
#include "system/log.h"

#include <algorithm>

namespace voxate::engine {

LineSplitter::LineSplitter(LineHandler onLine, OversizedHandler onOversized, std::size_t limit)
    : _onLine(std::move(onLine))
    , _onOversized(std::move(onOversized))
    , _limit(limit) {}

void LineSplitter::push(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        if (_dropped == 0 && _pending.size() + piece.size() <= _limit) {
            _pending.append(piece);
        } else {
            // With a limit of 4, "abc" then "de\n" counts 3 + 2 = 5; later pieces add only
            // themselves, since _pending is then empty.
            _dropped += _pending.size() + piece.size();
            _pending.clear();
            _pending.shrink_to_fit(); // the long line's memory goes now, not at the next one
        }
        if (end == std::string_view::npos)
            return;
        endLine();
        bytes.remove_prefix(end + 1);
    }
}

void LineSplitter::finish() {
    if (!_pending.empty() || _dropped != 0)
        endLine();
}

void LineSplitter::endLine() {
    if (_dropped != 0) {
        const std::size_t dropped = _dropped;
        _dropped = 0;
        _onOversized(dropped);
        return;
    }
    std::string line = std::move(_pending);
    // A moved-from string has unspecified contents, so the next line needs this clear.
    _pending.clear();
    _onLine(line);
}

namespace {

bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

} // namespace

std::optional<Json> parseCommand(std::string& line) {
    // Also true for an empty line.
    if (std::all_of(line.begin(), line.end(), isAsciiSpace))
        return std::nullopt;
    repairUtf8(line);
    const char* problem = nullptr;
    Json value = parseJson(line);
    if (value.is_discarded())
        problem = "not JSON";
    else if (!value.is_object())
        problem = "not a JSON object";
    else if (!value.contains("cmd") || !value["cmd"].is_string())
        problem = "no string 'cmd'";
    else
        return value;
    // Cut at a character's start: the log line stays valid UTF-8.
    std::size_t shown = std::min<std::size_t>(line.size(), 80);
    // If a two-byte character fills bytes 79 and 80, line[80] is a continuation byte, so the cut
    // moves back to 79.
    while (shown < line.size() && (static_cast<unsigned char>(line[shown]) & 0xC0) == 0x80)
        --shown;
    logWarning(std::string("ignored input line (") + problem + "): " + line.substr(0, shown));
    return std::nullopt;
}

} // namespace voxate::engine
