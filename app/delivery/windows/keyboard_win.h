#pragma once

// Synthesized keyboard input: the INPUT records, the batches they go out in, and the release of
// modifiers the user still holds. Qt-free: the Windows application and the tests under Wine
// share it.

#include <windows.h>

#include <functional>
#include <string_view>
#include <vector>

namespace voxate::win {

// Where batches go: SendInput in the application, a recorder (that may pass them on) in tests.
using SendInputFn = std::function<UINT(UINT count, INPUT* records, int recordSize)>;
// Writes one record into the zero-filled slot it is given.
using RecordFiller = std::function<void(INPUT& slot)>;

constexpr WORD kKeyV = 0x56;

// A virtual-key press, or its release when `up`.
void _key(INPUT& slot, WORD virtualKey, bool up = false);
// A press of one UTF-16 code unit, or its release when `up`; never with a virtual key.
void _unicode(INPUT& slot, wchar_t unit, bool up = false);
// One SendInput call with one record per filler, in order.
void _send(const SendInputFn& sendInput, const std::vector<RecordFiller>& fillers);
// Releases Shift, Alt and Ctrl if they are down now, so that they do not change the keys that
// follow; then sleeps 10 ms (blocking) for the release to take effect.
void _releaseStuckModifiers(const SendInputFn& sendInput);

// Ctrl press, V press, V release, Ctrl release.
std::vector<RecordFiller> ctrlVBatch();
// A press and a release of every code unit of `units`, in order.
std::vector<RecordFiller> unicodeBatch(std::wstring_view units);

} // namespace voxate::win
