#pragma once

// Synthesized keyboard input: the INPUT records, the batches they go out in, and the release of
// modifiers the user still holds. Qt-free: the Windows application and the tests under Wine
// share it.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

namespace voxate::win {

// Where batches go: SendInput in the application, a recorder (that may pass them on) in tests.
using SendInputFn = std::function<UINT(UINT count, INPUT* records, int recordSize)>;
// Writes one record into the zero-filled slot it is given.
using RecordFiller = std::function<void(INPUT& slot)>;

constexpr WORD kKeyV = 0x56;
// How long released modifiers are given to take effect before the keys that follow.
constexpr std::chrono::milliseconds kModifierSettle{10};

// What releasing the modifiers did.
enum class ModifierRelease {
    noneHeld, // nothing was down, nothing sent
    released, // the releases went out: wait kModifierSettle before sending more
    refused,  // the system did not take every release
};

// A virtual-key press, or its release when `up`.
void _key(INPUT& slot, WORD virtualKey, bool up = false);
// A press of one UTF-16 code unit, or its release when `up`; never with a virtual key.
void _unicode(INPUT& slot, wchar_t unit, bool up = false);
// One SendInput call with one record per filler, in order; false when the system took fewer
// records than it was given (input blocked by a window of higher rights, a secure desktop): the
// rest were dropped.
bool _send(const SendInputFn& sendInput, const std::vector<RecordFiller>& fillers);
// Releases Shift, Alt and Ctrl if they are down now, so that they do not change the keys that
// follow. The caller waits kModifierSettle after `released`.
ModifierRelease _releaseStuckModifiers(const SendInputFn& sendInput);

// Ctrl press, V press, V release, Ctrl release.
std::vector<RecordFiller> ctrlVBatch();
// A press and a release of every code unit of `units`, in order.
std::vector<RecordFiller> unicodeBatch(std::wstring_view units);

} // namespace voxate::win
