/*
 * Turns loosely typed JSON from the engine into plain C++ values. Key lookups go through `member`,
 * which answers null for anything it can't find, so the typed readers above it need just one type
 * check before they convert. The `config` functions and the record builders are thin layers that
 * pick a key, a reader and a default. Nothing is kept between calls, and apart from `member` the
 * public readers return copies that outlive the JSON they came from.
 */
#include "engine/engine_records.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxate {

namespace {

// One shared null that lives until the program ends, so `member` can return a reference even when
// there is nothing to refer to.
const Json& nullJson() {
    static const Json null;
    return null;
}

// The value must not be NaN, which would pass both comparisons and reach the cast; `integerMember`
// filters it out. 2.9 gives 2 and -2.9 gives -2.
std::int64_t truncateToInteger(double value) {
    constexpr double lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The largest 64-bit integer has no exact double, so this rounds up to 2^63. Hence `>=` below:
    // 2^63 itself would already overflow the cast, which is undefined behaviour.
    constexpr double highest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    if (value <= lowest)
        return std::numeric_limits<std::int64_t>::min();
    if (value >= highest)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(std::trunc(value));
}

// The type check must come first, since `get_ref` throws on a value of another type.
bool equalsString(const Json& value, std::string_view expected) {
    return value.is_string() && value.get_ref<const std::string&>() == expected;
}

} // namespace

// The result may point into `object`, so it must not be used after `object` is changed or
// destroyed.
const Json& member(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullJson();
    const auto it = object.find(key);
    return it == object.end() ? nullJson() : *it;
}

std::optional<std::string> stringMember(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    if (!value.is_string())
        return std::nullopt;
    return value.get<std::string>();
}

std::string stringOr(const Json& object, std::string_view key, std::string_view fallback) {
    return stringMember(object, key).value_or(std::string(fallback));
}

double numberOr(const Json& object, std::string_view key, double fallback) {
    const Json& value = member(object, key);
    if (!value.is_number())
        return fallback;
    const double number = value.get<double>();
    return std::isfinite(number) ? number : fallback;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    // Tested before the general integer case, which is also true for unsigned values and would
    // wrap large ones to negative. 9223372036854775808 becomes 9223372036854775807 here.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        constexpr auto highest =
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(number > highest ? highest : number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float() && !std::isnan(value.get<double>()))
        return truncateToInteger(value.get<double>());
    return std::nullopt;
}

std::int64_t integerOr(const Json& object, std::string_view key, std::int64_t fallback) {
    return integerMember(object, key).value_or(fallback);
}

// No conversion is made: the number 1 and the string "true" both count as not true.
bool isTrue(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    return value.is_boolean() && value.get<bool>();
}

// Likewise 0, null and the string "false" all leave the switch on.
bool isOn(const Json& object, std::string_view key) {
    const Json& value = member(object, key);
    return !(value.is_boolean() && !value.get<bool>());
}

std::vector<Json> objectList(const Json& object, std::string_view key) {
    std::vector<Json> out;
    const Json& list = member(object, key);
    if (!list.is_array())
        return out;
    out.reserve(list.size());
    for (const Json& element : list)
        if (element.is_object())
            out.push_back(element);
    return out;
}

std::vector<std::string> stringList(const Json& object, std::string_view key) {
    std::vector<std::string> out;
    const Json& list = member(object, key);
    if (!list.is_array())
        return out;
    for (const Json& element : list)
        if (element.is_string())
            out.push_back(element.get<std::string>());
    return out;
}

namespace config {

bool autoInsert(const Json& config) { return isOn(config, keys::autoInsert); }
bool keepWindowOpen(const Json& config) { return isOn(config, keys::keepWindowOpen); }
bool restoreClipboard(const Json& config) { return isOn(config, keys::restoreClipboard); }
bool capitalizeFirst(const Json& config) { return isOn(config, keys::capitalizeFirst); }
bool trailingSpace(const Json& config) { return isOn(config, keys::trailingSpace); }
bool typeMode(const Json& config) { return equalsString(member(config, keys::insertMode), "type"); }
bool lightTheme(const Json& config) { return equalsString(member(config, keys::theme), "light"); }
bool particles(const Json& config) {
    return equalsString(member(config, keys::visualizer), "particles");
}

// `member` gives null both for an absent key and for a stored null, so one test covers both.
std::string whisperLanguage(const Json& config) {
    const Json& value = member(config, keys::whisperLanguage);
    if (value.is_null())
        return "ru";
    return value.is_string() ? value.get<std::string>() : std::string();
}

std::string schemeName(const Json& config) { return stringOr(config, keys::scheme, ""); }

std::optional<std::string> hotkey(const Json& config) { return stringMember(config, keys::hotkey); }

std::optional<std::int64_t> inputDevice(const Json& config) {
    return integerMember(config, keys::inputDevice);
}

// Both coordinates or none: one unusable value discards the pair, so a caller never gets half a
// position.
std::optional<PanelPosition> panelPosition(const Json& config) {
    const Json& x = member(config, keys::panelX);
    const Json& y = member(config, keys::panelY);
    if (!x.is_number() || !y.is_number())
        return std::nullopt;
    const PanelPosition position{x.get<double>(), y.get<double>()};
    if (!std::isfinite(position.x) || !std::isfinite(position.y))
        return std::nullopt;
    return position;
}

ReplacementList replacements(const Json& config) {
    ReplacementList out;
    const Json& map = member(config, keys::replacements);
    if (!map.is_object())
        return out;
    for (const auto& [name, value] : map.items())
        if (value.is_string())
            out.emplace_back(name, value.get<std::string>());
    return out;
}

} // namespace config

ModelEntry ModelEntry::from(const Json& entry) {
    ModelEntry model;
    model.id = stringOr(entry, "id", "");
    // Needs `id` to be read already, as it is the fallback.
    model.title = stringOr(entry, "title", model.id);
    model.family = stringOr(entry, "family", "");
    model.langs = stringOr(entry, "langs", "");
    model.note = stringOr(entry, "note", "");
    model.installed = isTrue(entry, "installed");
    model.punct = isTrue(entry, "punct");
    model.isDefault = isTrue(entry, "default");
    model.size = integerOr(entry, "size", 0);
    // An exact byte count wins, even when it is 0; the estimate is consulted only when
    // `remote_size` is absent or not a number.
    if (const auto remote = integerMember(entry, "remote_size"))
        model.remoteSize = *remote;
    else if (const auto approxMb = integerMember(entry, "approx_mb")) {
        constexpr std::int64_t mebibyte = 1048576;
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / mebibyte;
        // Clamping before multiplying keeps the product within 64 bits. An `approx_mb` of 1500
        // gives 1572864000 bytes.
        model.remoteSize = std::clamp(*approxMb, -limit, limit) * mebibyte;
    }
    return model;
}

// The values are matched to the fields by position, so their order must follow the struct. An
// absent index stays empty rather than becoming 0.
DeviceEntry DeviceEntry::from(const Json& entry) {
    return {stringOr(entry, "name", ""), integerMember(entry, "index"), isTrue(entry, "default")};
}

HistoryEntry HistoryEntry::from(const Json& entry) {
    return {stringOr(entry, "text", ""), integerOr(entry, "at", 0),
            numberOr(entry, "audio_sec", 0)};
}

// `done` and `total` have the same type, so swapping them here or in the struct would still
// compile.
DownloadProgress DownloadProgress::from(const Json& event) {
    return {stringOr(event, "model", ""), integerOr(event, "done", 0),
            integerOr(event, "total", 0)};
}

} // namespace voxate
