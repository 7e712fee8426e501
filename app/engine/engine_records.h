#pragma once

// Typed readers of the members of engine events and of the records inside them: configuration
// keys, catalogue, device and history entries, download progress. Each reader accepts any JSON
// value and falls back to the documented default instead of throwing, so a member of the wrong
// type never costs more than that member.

#include "engine/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voxate {

// Configuration keys the application reads or writes.
namespace keys {
inline constexpr std::string_view autoInsert = "auto_insert";
inline constexpr std::string_view keepWindowOpen = "keep_window_open";
inline constexpr std::string_view insertMode = "insert_mode";
inline constexpr std::string_view restoreClipboard = "restore_clipboard";
inline constexpr std::string_view capitalizeFirst = "capitalize_first";
inline constexpr std::string_view trailingSpace = "trailing_space";
inline constexpr std::string_view inputDevice = "input_device";
inline constexpr std::string_view whisperLanguage = "whisper_language";
inline constexpr std::string_view replacements = "replacements";
inline constexpr std::string_view model = "model";
inline constexpr std::string_view scheme = "scheme";
inline constexpr std::string_view theme = "theme";
inline constexpr std::string_view visualizer = "visualizer";
inline constexpr std::string_view panelX = "panel_x";
inline constexpr std::string_view panelY = "panel_y";
inline constexpr std::string_view hotkey = "hotkey";
} // namespace keys

// --- members of any object -------------------------------------------------------------------

// The member `key` of `object`, or null when `object` is no object or lacks it.
const Json& member(const Json& object, std::string_view key);

// The member when it is a string.
std::optional<std::string> stringMember(const Json& object, std::string_view key);
std::string stringOr(const Json& object, std::string_view key, std::string_view fallback);

// A number member as a fraction; `fallback` when absent, not a number, or not finite.
double numberOr(const Json& object, std::string_view key, double fallback);

// A number member as a whole number, a fraction truncated toward zero and clamped to the 64-bit
// range; `fallback` when absent or not a number.
std::int64_t integerOr(const Json& object, std::string_view key, std::int64_t fallback);
std::optional<std::int64_t> integerMember(const Json& object, std::string_view key);

// Only the value true counts.
bool isTrue(const Json& object, std::string_view key);
// On unless the value is exactly false: an absent switch counts as on.
bool isOn(const Json& object, std::string_view key);

// The elements of a list member that are objects, in order; others are skipped. Absent or not
// a list: empty.
std::vector<Json> objectList(const Json& object, std::string_view key);
// The elements of a list member that are strings, in order.
std::vector<std::string> stringList(const Json& object, std::string_view key);

// --- configuration map -----------------------------------------------------------------------

namespace config {

bool autoInsert(const Json& config);
bool keepWindowOpen(const Json& config);
bool restoreClipboard(const Json& config);
bool capitalizeFirst(const Json& config);
bool trailingSpace(const Json& config);
bool typeMode(const Json& config);   // insert_mode is "type"
bool lightTheme(const Json& config); // theme is exactly "light"
bool particles(const Json& config);  // visualizer is "particles"

// The recognition language: "ru" when absent or null; another string as it is; "" for a value
// of another type, which marks no language as chosen.
std::string whisperLanguage(const Json& config);

// The scheme's name as stored ("" when absent or not a string); resolving it is up to the look.
std::string schemeName(const Json& config);

// The hotkey as stored ("Ctrl+Alt+Space"); none when absent, null or not a string, which means
// the default.
std::optional<std::string> hotkey(const Json& config);

// The chosen device's index; none means the system's default device.
std::optional<std::int64_t> inputDevice(const Json& config);

struct PanelPosition {
    double x = 0;
    double y = 0;
    bool operator==(const PanelPosition&) const = default;
};
// The remembered panel position, when both coordinates are numbers.
std::optional<PanelPosition> panelPosition(const Json& config);

using ReplacementList = std::vector<std::pair<std::string, std::string>>;
// The replacements in their stored order; members whose value is not a string are skipped.
ReplacementList replacements(const Json& config);

} // namespace config

// --- records inside events -------------------------------------------------------------------

// One entry of the model catalogue.
struct ModelEntry {
    std::string id;
    std::string title; // the id when absent
    std::string family;
    std::string langs;
    std::string note;
    bool installed = false;
    bool punct = false;
    bool isDefault = false;      // what a first start fetches
    std::int64_t size = 0;       // bytes on disk, for installed models
    std::int64_t remoteSize = 0; // download size in bytes; 0 when unknown

    static ModelEntry from(const Json& entry);

    bool multilingual() const { return family == "whisper"; }
};

// One input device.
struct DeviceEntry {
    std::string name;
    std::optional<std::int64_t> index;
    bool isDefault = false;

    static DeviceEntry from(const Json& entry);
};

// One past dictation.
struct HistoryEntry {
    std::string text;
    std::int64_t at = 0; // seconds since the epoch, UTC; 0 or less means unknown
    double audioSec = 0;

    static HistoryEntry from(const Json& entry);
};

// A download under way, made anew from each progress event.
struct DownloadProgress {
    std::string model;
    std::int64_t done = 0;
    std::int64_t total = 0; // 0 or less: unknown

    static DownloadProgress from(const Json& event);
    bool operator==(const DownloadProgress&) const = default;
};

} // namespace voxate
