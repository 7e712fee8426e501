#include "delivery/windows/clipboard_win.h"

#include "delivery/windows/resources_win.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

namespace voxate::win {

namespace {

bool present(const std::vector<UINT>& formats, UINT format) {
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// A global block filled with `bytes`; empty when it could not be had.
std::unique_ptr<GlobalBlock> blockOf(const void* bytes, std::size_t size, std::size_t extra = 0) {
    // GlobalAlloc of zero bytes gives a discarded block that cannot be locked.
    auto block = std::make_unique<GlobalBlock>(std::max<std::size_t>(size + extra, 1));
    if (!*block)
        return nullptr;
    const GlobalLockGuard lock(block->get());
    if (lock.get() == nullptr)
        return nullptr;
    std::memset(lock.get(), 0, std::max<std::size_t>(size + extra, 1));
    if (size != 0)
        std::memcpy(lock.get(), bytes, size);
    return block;
}

// One saved format made ready to be handed to the clipboard, freed unless it was.
class PreparedFormat final {
public:
    PreparedFormat(UINT format, std::unique_ptr<GlobalBlock> block)
        : _format(format)
        , _block(std::move(block)) {}
    PreparedFormat(UINT format, HENHMETAFILE metafile)
        : _format(format)
        , _metafile(metafile) {}
    ~PreparedFormat() {
        if (_metafile != nullptr)
            DeleteEnhMetaFile(_metafile);
    }
    PreparedFormat(const PreparedFormat&) = delete;
    PreparedFormat& operator=(const PreparedFormat&) = delete;

    bool ready() const { return (_block && *_block) || _metafile != nullptr; }

    // Hands it to the clipboard, which owns it from then on.
    bool set() {
        if (_metafile != nullptr) {
            if (SetClipboardData(_format, _metafile) == nullptr)
                return false;
            _metafile = nullptr;
            return true;
        }
        if (SetClipboardData(_format, _block->get()) == nullptr)
            return false;
        _block->release();
        return true;
    }

private:
    UINT _format;
    std::unique_ptr<GlobalBlock> _block;
    HENHMETAFILE _metafile = nullptr;
};

} // namespace

std::size_t SavedClipboard::size() const {
    std::size_t total = 0;
    for (const SavedFormat& format : formats)
        total += format.bytes.size();
    return total;
}

FormatKeeping formatKeeping(UINT format, const std::vector<UINT>& formats) {
    const bool dib = present(formats, CF_DIB) || present(formats, CF_DIBV5);
    switch (format) {
    // The system converts between the text formats on demand: the widest one present is kept,
    // the others are made from it again.
    case CF_TEXT:
        return present(formats, CF_UNICODETEXT) ? FormatKeeping::recreated : FormatKeeping::bytes;
    case CF_OEMTEXT:
        return present(formats, CF_UNICODETEXT) || present(formats, CF_TEXT)
                   ? FormatKeeping::recreated
                   : FormatKeeping::bytes;
    // Bitmap and palette handles are made from a device-independent bitmap, which the system
    // also offers whenever only a bitmap handle was set.
    case CF_BITMAP:
    case CF_PALETTE:
        return dib ? FormatKeeping::recreated : FormatKeeping::impossible;
    case CF_ENHMETAFILE:
        return FormatKeeping::metafile;
    // Holds a metafile handle inside its block; made again from the enhanced metafile.
    case CF_METAFILEPICT:
        return present(formats, CF_ENHMETAFILE) ? FormatKeeping::recreated
                                                : FormatKeeping::impossible;
    // Drawn by the owner on request, or handles of a kind only the owner knows.
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
        return FormatKeeping::impossible;
    default:
        break;
    }
    if ((format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST) ||
        (format >= CF_GDIOBJFIRST && format <= CF_GDIOBJLAST))
        return FormatKeeping::impossible;
    // Every other standard format (text, locale, DIB, file lists, sound) and every registered
    // one (HTML Format, Rich Text Format, PNG...) is a global memory block by convention; one
    // that turns out not to be is found out when it cannot be locked.
    return FormatKeeping::bytes;
}

bool WinClipboard::writeText(std::wstring_view text) {
    // Unit by unit, as it stands: an unpaired surrogate is the caller's text too.
    std::unique_ptr<GlobalBlock> block =
        blockOf(text.data(), text.size() * sizeof(wchar_t), sizeof(wchar_t));
    if (!block)
        return false;
    EmptyClipboard();
    if (SetClipboardData(CF_UNICODETEXT, block->get()) == nullptr)
        return false;
    block->release();
    return true;
}

std::optional<std::wstring> WinClipboard::readText() {
    HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (data == nullptr)
        return std::nullopt;
    const GlobalLockGuard lock(data);
    const auto* units = static_cast<const wchar_t*>(lock.get());
    if (units == nullptr)
        return std::nullopt;
    // Bounded by the block's size: a writer that left out the terminating zero must not make
    // us read past the block.
    const SIZE_T capacity = GlobalSize(data) / sizeof(wchar_t);
    const std::size_t length = capacity != 0 ? wcsnlen(units, capacity) : wcslen(units);
    return std::wstring(units, length);
}

delivery::ClipboardContent<SavedClipboard> WinClipboard::readAll(std::size_t bound) {
    std::vector<UINT> formats;
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format))
        formats.push_back(format);
    if (formats.empty())
        return {};

    const delivery::ClipboardContent<SavedClipboard> cannot{std::nullopt, true};
    SavedClipboard saved;
    std::size_t total = 0;
    for (const UINT format : formats) {
        const FormatKeeping keeping = formatKeeping(format, formats);
        if (keeping == FormatKeeping::recreated)
            continue;
        if (keeping == FormatKeeping::impossible)
            return cannot;
        HANDLE data = GetClipboardData(format);
        // An owner that rendered nothing for a format it announced: no reader gets anything
        // from it, so a paste takes nothing away.
        if (data == nullptr)
            continue;
        SavedFormat kept{format, {}};
        if (keeping == FormatKeeping::metafile) {
            auto* metafile = static_cast<HENHMETAFILE>(data);
            const UINT size = GetEnhMetaFileBits(metafile, 0, nullptr);
            if (size == 0 || total + size > bound)
                return cannot;
            kept.bytes.resize(size);
            if (GetEnhMetaFileBits(metafile, size, reinterpret_cast<BYTE*>(kept.bytes.data())) !=
                size)
                return cannot;
        } else {
            const SIZE_T size = GlobalSize(data);
            if (total + size > bound)
                return cannot;
            const GlobalLockGuard lock(data);
            // Not a global memory block after all: a handle we cannot copy.
            if (lock.get() == nullptr)
                return cannot;
            const auto* bytes = static_cast<const std::byte*>(lock.get());
            kept.bytes.assign(bytes, bytes + size);
        }
        total += kept.bytes.size();
        saved.formats.push_back(std::move(kept));
    }
    return {std::move(saved), false};
}

bool WinClipboard::writeAll(const SavedClipboard& saved) {
    // Everything is prepared before the clipboard is emptied, so that a failed allocation
    // leaves the clipboard as it was.
    std::vector<std::unique_ptr<PreparedFormat>> prepared;
    for (const SavedFormat& format : saved.formats) {
        if (format.format == CF_ENHMETAFILE)
            prepared.push_back(std::make_unique<PreparedFormat>(
                format.format,
                SetEnhMetaFileBits(static_cast<UINT>(format.bytes.size()),
                                   reinterpret_cast<const BYTE*>(format.bytes.data()))));
        else
            prepared.push_back(std::make_unique<PreparedFormat>(
                format.format, blockOf(format.bytes.data(), format.bytes.size())));
        if (!prepared.back()->ready())
            return false;
    }
    EmptyClipboard();
    bool all = true;
    for (const auto& format : prepared)
        all = format->set() && all;
    return all;
}

} // namespace voxate::win
