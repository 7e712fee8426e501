#pragma once

// Keystrokes through the XTest extension: characters of the active layout on their own keys,
// the others on spare keys that get those characters for the time of the typing.

#include <QCoroTask>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

struct _XDisplay;

namespace voxate::x11 {

// A connection of our own to the X server, shared by the flows that use it.
using DisplayPtr = std::shared_ptr<_XDisplay>;

// The characters that keystrokes can give, in order: surrogate pairs joined, CR LF and a lone CR
// as LF (typed as Return), tab kept (Tab), other control characters and lone surrogates left out.
std::vector<char32_t> typedCharacters(const QString& text);

// A run of characters typed with one keymap: [begin, end) and the characters of the run that
// need a spare key, each once, in order of first use.
struct TypingChunk {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<char32_t> missing;
};

// Splits `characters` into as few runs as possible such that each run needs at most `capacity`
// characters that `onLayout` says are missing. With no capacity the missing characters cannot be
// typed at all and everything is one run.
std::vector<TypingChunk> planChunks(const std::vector<char32_t>& characters,
                                    const std::function<bool(char32_t)>& onLayout,
                                    std::size_t capacity);

// Releases every modifier key that is down now (held by the user or left down by another
// program), so that it does not change what follows; pauses 10 ms when it released any.
void releaseStuckModifiers(_XDisplay* display);

// Ctrl+V: press Ctrl, press V, release V, release Ctrl.
void sendPasteKeys(_XDisplay* display);

// Types `text` into the focused window; false when some character had no key to give it. Every
// key is up when it ends. Characters off the layout stay on the spare keys for a while after
// (a target that reads late still reads them right); the next typing reuses them or puts the
// keymap back first, and restoreLingeringKeymap() puts it back at once.
QCoro::Task<bool> typeText(DisplayPtr display, QString text);

// Puts back the keymap that the last typing changed, if nobody has changed it since.
void restoreLingeringKeymap();

} // namespace voxate::x11
