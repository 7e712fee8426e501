#pragma once

// The byte-level half of the engine link: splitting the engine's output streams into lines,
// strict UTF-8 checks, and turning one line into an event. Free of Qt so that the fuzzer and the
// Windows build can use it as it is.

#include "engine/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace voxate::wire {

// A line longer than this is dropped whole: an engine that never ends its line must not make the
// application buffer without bound. History and catalogue events stay far below it.
inline constexpr std::size_t kMaxLineBytes = 16u * 1024u * 1024u;

// JSON nested deeper than this is refused before parsing: copies of such values recurse, and no
// event of the protocol comes near it.
inline constexpr int kMaxJsonDepth = 64;

// One line cut out of a stream. `text` excludes the line ending. A line that outgrew
// kMaxLineBytes arrives with empty `text` and the number of bytes it held in `droppedBytes`.
struct SplitLine {
    std::string_view text;
    std::size_t droppedBytes = 0;

    bool oversized() const { return droppedBytes > 0; }
};

// Splits a byte stream into lines ending at LF, CR or CR LF. A CR at the end of one chunk and an
// LF at the start of the next are one line ending.
class LineSplitter {
public:
    // Calls `onLine(SplitLine)` for every line completed by `chunk`, in order. The text views are
    // valid only during the call.
    template <class OnLine> void feed(std::string_view chunk, OnLine&& onLine);

    // The stream has ended: a last line without a line ending is still a line.
    template <class OnLine> void finish(OnLine&& onLine);

private:
    template <class OnLine> void _take(std::string_view piece, bool complete, OnLine& onLine);

    std::string _pending;
    std::size_t _dropped = 0; // > 0 while discarding the rest of an oversized line
    bool _afterCr = false;
};

// True when `bytes` is well-formed UTF-8: no stray continuation bytes, overlong forms, UTF-16
// surrogates or code points above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Text that shows what an ill-formed line held: a marker, then the valid parts as they are and
// every offending byte as \xNN. Never decodes the bad bytes leniently.
std::string describeInvalidUtf8(std::string_view bytes);

// True when well-formed UTF-8 `text` holds nothing but Unicode white space.
bool isBlank(std::string_view text);

// How deeply arrays and objects nest in `text`, counting brackets outside strings. Stops counting
// once `limit` is passed.
int nestingDepth(std::string_view text, int limit);

enum class LineKind {
    blank,     // nothing but white space: ignored
    event,     // a JSON object: an event map
    notObject, // valid JSON of another kind: dropped without a trace
    notJson,   // anything else: kept in the engine log
    notUtf8,   // ill-formed bytes: kept in the engine log, described
};

struct ParsedLine {
    LineKind kind = LineKind::blank;
    Json event; // the object when kind == event
};

// Classifies one line of the engine's standard output.
ParsedLine parseLine(std::string_view bytes);

// ---------------------------------------------------------------------------------------------

template <class OnLine> void LineSplitter::feed(std::string_view chunk, OnLine&& onLine) {
    std::size_t pos = 0;
    if (_afterCr && !chunk.empty()) {
        _afterCr = false;
        if (chunk.front() == '\n')
            pos = 1;
    }
    while (pos < chunk.size()) {
        const std::size_t end = chunk.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            _take(chunk.substr(pos), false, onLine);
            return;
        }
        _take(chunk.substr(pos, end - pos), true, onLine);
        pos = end + 1;
        if (chunk[end] == '\r') {
            if (pos == chunk.size())
                _afterCr = true;
            else if (chunk[pos] == '\n')
                ++pos;
        }
    }
}

template <class OnLine> void LineSplitter::finish(OnLine&& onLine) {
    _afterCr = false;
    if (!_pending.empty() || _dropped > 0)
        _take({}, true, onLine);
}

template <class OnLine>
void LineSplitter::_take(std::string_view piece, bool complete, OnLine& onLine) {
    if (_dropped == 0 && _pending.size() + piece.size() > kMaxLineBytes) {
        _dropped = _pending.size();
        _pending.clear();
        _pending.shrink_to_fit();
    }
    if (_dropped > 0) {
        _dropped += piece.size();
        if (complete) {
            const std::size_t dropped = _dropped;
            _dropped = 0;
            onLine(SplitLine{{}, dropped});
        }
        return;
    }
    if (!complete) {
        _pending.append(piece);
        return;
    }
    if (_pending.empty()) {
        onLine(SplitLine{piece});
        return;
    }
    _pending.append(piece);
    std::string line;
    line.swap(_pending);
    onLine(SplitLine{line});
}

} // namespace voxate::wire
