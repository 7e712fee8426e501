#pragma once

// The Windows clipboard's content: its Unicode text, and every format of it kept in a form that
// can be offered again after a paste. These work on a clipboard this thread has already opened:
// the opening, which may have to wait for another holder, is asynchronous and lives in
// delivery_win.h. Qt-free: the Windows application and the tests under Wine share it.

#include "delivery/delivery_flow.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace voxate::win {

// One clipboard format as bytes: a global memory block's content, or an enhanced metafile's
// bits (CF_ENHMETAFILE, the one handle format that can be copied as bytes).
struct SavedFormat {
    UINT format = 0;
    std::vector<std::byte> bytes;

    bool operator==(const SavedFormat&) const = default;
};

// Everything a clipboard held, in the order its owner offered it.
struct SavedClipboard {
    std::vector<SavedFormat> formats;

    std::size_t size() const;
};

// What the kept content of one clipboard may weigh in all: a paste must not hold on to a huge
// image copied an hour ago twice over.
constexpr std::size_t kSavedClipboardBound = std::size_t{64} << 20;

// How a format present on the clipboard is kept.
enum class FormatKeeping {
    bytes,      // a global memory block: copied as it is
    metafile,   // CF_ENHMETAFILE: copied through its bits
    recreated,  // the system recreates it from another format that is kept
    impossible, // a handle of another kind, or data that lives only with its owner
};

// How `format` is kept, given every format on the clipboard (`present`). Pure.
FormatKeeping formatKeeping(UINT format, const std::vector<UINT>& present);

class WinClipboard final {
public:
    WinClipboard() = delete;

    // Each one on a clipboard this thread holds open.

    // Empties the clipboard and puts `text` on it (UTF-16, taken unit by unit); false when it
    // could not. The block is prepared first: a failed allocation leaves the clipboard as it
    // was.
    static bool writeText(std::wstring_view text);
    // The Unicode text up to its first zero unit; none without text.
    static std::optional<std::wstring> readText();
    // Every format that can be kept (none when the clipboard is empty); `unsaved` when some
    // format cannot be kept or the whole exceeds `bound`.
    static delivery::ClipboardContent<SavedClipboard>
    readAll(std::size_t bound = kSavedClipboardBound);
    // Empties the clipboard and offers every format of `saved`; false when one could not be set.
    static bool writeAll(const SavedClipboard& saved);
};

} // namespace voxate::win
