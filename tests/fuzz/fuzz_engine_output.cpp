// Feeds arbitrary bytes, cut into arbitrary chunks, through the path of the engine's standard
// output: nothing may crash, hang or grow without bound, and every invariant below must hold.

#include "engine/engine_records.h"
#include "engine/engine_wire.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace voxate;

namespace {

void check(bool condition) {
    if (!condition)
        std::abort();
}

// Every reader must accept whatever arrives.
void readEverything(const Json& event) {
    const Json& config = member(event, "config");
    (void)config::autoInsert(config);
    (void)config::keepWindowOpen(config);
    (void)config::restoreClipboard(config);
    (void)config::typeMode(config);
    (void)config::lightTheme(config);
    (void)config::particles(config);
    (void)config::whisperLanguage(config);
    (void)config::schemeName(config);
    (void)config::inputDevice(config);
    (void)config::panelPosition(config);
    (void)config::replacements(config);
    for (const Json& entry : objectList(event, "models"))
        (void)ModelEntry::from(entry);
    for (const Json& entry : objectList(event, "devices"))
        (void)DeviceEntry::from(entry);
    for (const Json& entry : objectList(event, "entries"))
        (void)HistoryEntry::from(entry);
    (void)stringList(event, "updates");
    (void)DownloadProgress::from(event);
    (void)stringOr(event, "event", "");
    (void)numberOr(event, "level", 0);
    (void)integerOr(event, "total", 0);
}

void handle(const wire::SplitLine& line) {
    if (line.oversized())
        return;
    check(line.text.find_first_of("\r\n") == std::string_view::npos);
    const wire::ParsedLine parsed = wire::parseLine(line.text);
    if (parsed.kind == wire::LineKind::event) {
        check(parsed.event.is_object());
        readEverything(parsed.event);
    }
    if (parsed.kind == wire::LineKind::notUtf8)
        check(wire::isValidUtf8(wire::describeInvalidUtf8(line.text)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte says how the rest is cut into reads, so CR LF pairs get split both ways.
    const std::size_t chunk = 1 + data[0] % 16;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    wire::LineSplitter splitter;
    std::size_t lines = 0;
    const auto onLine = [&](const wire::SplitLine& line) {
        ++lines;
        handle(line);
    };
    for (std::size_t pos = 0; pos < bytes.size(); pos += chunk)
        splitter.feed(bytes.substr(pos, chunk), onLine);
    splitter.finish(onLine);
    check(lines <= bytes.size() + 1);
    return 0;
}
