/*
 * Checks how loosely typed JSON from the engine and the configuration is turned into plain values
 * and records. Wrong types, missing members and documents that aren't objects yield defaults or
 * empty results instead of exceptions. The record tests build on the same conversions as the
 * member readers, such as truncating fractions and accepting only a real true as a flag.
 */
#include "engine/engine_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace voxate {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(ConfigReaders, AnEmptyConfigurationMeansEveryDefault) {
    // Null, an array and a bare string must read just like an empty object, so a damaged
    // configuration still gives usable settings.
    for (const Json& config : {Json::object(), Json(), Json::array(), Json("text")}) {
        EXPECT_TRUE(config::autoInsert(config));
        EXPECT_TRUE(config::keepWindowOpen(config));
        EXPECT_TRUE(config::restoreClipboard(config));
        EXPECT_TRUE(config::capitalizeFirst(config));
        EXPECT_TRUE(config::trailingSpace(config));
        EXPECT_FALSE(config::typeMode(config));
        EXPECT_FALSE(config::lightTheme(config));
        EXPECT_FALSE(config::particles(config));
        EXPECT_EQ(config::whisperLanguage(config), "ru");
        EXPECT_EQ(config::schemeName(config), "");
        EXPECT_EQ(config::inputDevice(config), std::nullopt);
        EXPECT_EQ(config::panelPosition(config), std::nullopt);
        EXPECT_TRUE(config::replacements(config).empty());
    }
}

// These switches default to on, and only a JSON false turns them off. Values that merely look
// false, such as 0 or the text "false", leave them on.
TEST(ConfigReaders, SwitchesAreOnUnlessExactlyFalse) {
    struct Case {
        Json value;
        bool on;
    };
    for (const auto& [value, on] :
         {Case{false, false}, Case{true, true}, Case{nullptr, true}, Case{0, true},
          Case{"false", true}, Case{Json::array(), true}}) {
        const Json config = {
            {"auto_insert", value}, {"keep_window_open", value}, {"restore_clipboard", value}};
        EXPECT_EQ(config::autoInsert(config), on) << value;
        EXPECT_EQ(config::keepWindowOpen(config), on) << value;
        EXPECT_EQ(config::restoreClipboard(config), on) << value;
    }
}

// Matching is case-sensitive and by type, and anything unrecognised falls back to the default
// choice: "Light" and 1 both mean the theme is not light.
TEST(ConfigReaders, ChoicesMatchOneExactValueOnly) {
    EXPECT_TRUE(config::typeMode({{"insert_mode", "type"}}));
    EXPECT_FALSE(config::typeMode({{"insert_mode", "Type"}}));
    EXPECT_FALSE(config::typeMode({{"insert_mode", "paste"}}));
    EXPECT_TRUE(config::lightTheme({{"theme", "light"}}));
    EXPECT_FALSE(config::lightTheme({{"theme", "Light"}}));
    EXPECT_FALSE(config::lightTheme({{"theme", 1}}));
    EXPECT_TRUE(config::particles({{"visualizer", "particles"}}));
    EXPECT_FALSE(config::particles({{"visualizer", "bars"}}));
}

TEST(ConfigReaders, LanguageDeviceAndPanelPosition) {
    EXPECT_EQ(config::whisperLanguage({{"whisper_language", nullptr}}), "ru");
    EXPECT_EQ(config::whisperLanguage({{"whisper_language", "auto"}}), "auto");
    EXPECT_EQ(config::whisperLanguage({{"whisper_language", "de"}}), "de");
    // A wrong type is told apart from null: null gives the default "ru", while a number gives
    // empty text.
    EXPECT_EQ(config::whisperLanguage({{"whisper_language", 5}}), "");

    EXPECT_EQ(config::inputDevice({{"input_device", 2}}), 2);
    // A fraction is cut off, not rounded, so 2.9 selects device 2, but digits inside a string are
    // not read as a number.
    EXPECT_EQ(config::inputDevice({{"input_device", 2.9}}), 2);
    EXPECT_EQ(config::inputDevice({{"input_device", nullptr}}), std::nullopt);
    EXPECT_EQ(config::inputDevice({{"input_device", "2"}}), std::nullopt);

    EXPECT_EQ(config::panelPosition({{"panel_x", 10.5}, {"panel_y", -20}}),
              (config::PanelPosition{10.5, -20}));
    // A position needs both coordinates as numbers; one alone is discarded and not completed with
    // a zero.
    EXPECT_EQ(config::panelPosition({{"panel_x", 10}}), std::nullopt);
    EXPECT_EQ(config::panelPosition({{"panel_x", 10}, {"panel_y", nullptr}}), std::nullopt);
}

TEST(ConfigReaders, ReplacementsKeepTheirOrderAndSkipNonTextValues) {
    // The order holds only because the JSON type keeps members as written; a sorted one would put
    // "a" first. The entry for "b" is skipped as a number, while the empty text for "a" is a valid
    // replacement.
    const Json config = parse(R"({"replacements":{"запятая":",","b":1,"точка":".","a":""}})");
    const config::ReplacementList expected = {{"запятая", ","}, {"точка", "."}, {"a", ""}};
    EXPECT_EQ(config::replacements(config), expected);
    EXPECT_TRUE(config::replacements({{"replacements", Json::array({"x"})}}).empty());
}

// Values outside the 64-bit signed range stop at its ends: 1e300 becomes the maximum, and so does
// the largest unsigned value, which would turn into -1 if it wrapped. Clamping has to come before
// the conversion, since converting an out-of-range double to an integer is undefined in C++.
TEST(MemberReaders, NumbersBecomeWholeNumbersByTruncation) {
    struct Case {
        Json value;
        std::optional<std::int64_t> integer;
    };
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    for (const auto& [value, integer] :
         {Case{1048576.0, 1048576}, Case{2.9, 2}, Case{-2.9, -2}, Case{7, 7}, Case{-7, -7},
          Case{1e300, max}, Case{-1e300, min}, Case{std::numeric_limits<std::uint64_t>::max(), max},
          Case{"5", std::nullopt}, Case{true, std::nullopt}, Case{nullptr, std::nullopt}}) {
        EXPECT_EQ(integerMember({{"n", value}}, "n"), integer) << value;
    }
    EXPECT_EQ(integerOr(Json::object(), "n", 3), 3);
}

// Unsuitable elements are dropped one by one and the rest keep their order, so one bad entry
// doesn't cost the whole list. A member that isn't a list counts as an empty one.
TEST(MemberReaders, ListsKeepOnlyElementsOfTheRightKind) {
    const Json event = parse(R"({"models":[{"id":"a"},"junk",null,[1],{"id":"b"}],
                                 "updates":["a",1,null,"b"],"devices":"not a list"})");
    const std::vector<Json> models = objectList(event, "models");
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0]["id"], "a");
    EXPECT_EQ(models[1]["id"], "b");
    EXPECT_EQ(stringList(event, "updates"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(objectList(event, "devices").empty());
    EXPECT_TRUE(objectList(event, "missing").empty());
    EXPECT_TRUE(objectList(Json("not an object"), "models").empty());
}

// The two flag readers differ on everything that isn't a boolean: isTrue demands an exact true,
// isOn only rejects an exact false. The number 1 is therefore not true, yet on.
TEST(MemberReaders, StringsAndFlagsOnlyFromTheRightTypes) {
    const Json event = parse(R"({"s":"text","n":5,"t":true,"f":false,"one":1})");
    EXPECT_EQ(stringMember(event, "s"), "text");
    EXPECT_EQ(stringMember(event, "n"), std::nullopt);
    EXPECT_EQ(stringOr(event, "n", "dflt"), "dflt");
    EXPECT_TRUE(isTrue(event, "t"));
    EXPECT_FALSE(isTrue(event, "one"));
    EXPECT_FALSE(isTrue(event, "missing"));
    EXPECT_FALSE(isOn(event, "f"));
    EXPECT_TRUE(isOn(event, "one"));
}

TEST(ModelEntry, ReadsEveryFieldWithItsDefault) {
    const ModelEntry full =
        ModelEntry::from(parse(R"({"id":"m1","title":"Модель","family":"whisper",
        "installed":true,"punct":true,"langs":"ru, en","note":"n","size":1048576,"remote_size":2097152.7})"));
    EXPECT_EQ(full.id, "m1");
    EXPECT_EQ(full.title, "Модель");
    EXPECT_TRUE(full.multilingual());
    EXPECT_TRUE(full.installed);
    EXPECT_TRUE(full.punct);
    EXPECT_EQ(full.langs, "ru, en");
    EXPECT_EQ(full.size, 1048576);
    EXPECT_EQ(full.remoteSize, 2097152);

    // Without a title the id stands in, so there is something to show. The text "yes" and the
    // number 1 don't count as true.
    const ModelEntry bare = ModelEntry::from(parse(R"({"id":"m2","installed":"yes","punct":1})"));
    EXPECT_EQ(bare.title, "m2");
    EXPECT_FALSE(bare.multilingual());
    EXPECT_FALSE(bare.installed);
    EXPECT_FALSE(bare.punct);
    EXPECT_EQ(bare.langs, "");
    EXPECT_EQ(bare.size, 0);
    EXPECT_EQ(bare.remoteSize, 0);
}

TEST(ModelEntry, ApproximateMegabytesCountOnlyWithoutARemoteSize) {
    // The fraction is cut off before the multiplication: 1.9 becomes 1 and then 1048576 bytes, not
    // about 1992294.
    EXPECT_EQ(ModelEntry::from(parse(R"({"id":"a","approx_mb":1.9})")).remoteSize, 1048576);
    EXPECT_EQ(ModelEntry::from(parse(R"({"id":"a","approx_mb":3,"remote_size":5})")).remoteSize, 5);
    // The megabyte count is limited before it is multiplied, so the product can't overflow; the
    // result is the largest whole number of megabytes that fits in 64 signed bits.
    EXPECT_EQ(ModelEntry::from(parse(R"({"id":"a","approx_mb":1e300})")).remoteSize,
              std::numeric_limits<std::int64_t>::max() / 1048576 * 1048576);
}

TEST(Records, DevicesHistoryAndProgress) {
    const DeviceEntry device =
        DeviceEntry::from(parse(R"({"name":"Микрофон","index":3,"default":true})"));
    EXPECT_EQ(device.name, "Микрофон");
    EXPECT_EQ(device.index, 3);
    EXPECT_TRUE(device.isDefault);
    // A missing index stays empty, so it can't be mistaken for device 0.
    EXPECT_EQ(DeviceEntry::from(Json::object()).index, std::nullopt);

    const HistoryEntry entry =
        HistoryEntry::from(parse(R"({"text":"привет","at":1700000000.9,"audio_sec":2.4})"));
    EXPECT_EQ(entry.text, "привет");
    // The time loses its fraction, while the audio length below keeps it.
    EXPECT_EQ(entry.at, 1700000000);
    EXPECT_DOUBLE_EQ(entry.audioSec, 2.4);
    EXPECT_EQ(HistoryEntry::from(Json::object()).at, 0);

    // An absent model gives empty text, and an absent or non-numeric count gives 0, so a partial
    // progress event still makes a complete record.
    EXPECT_EQ(DownloadProgress::from(parse(R"({"event":"progress","done":1048576.0})")),
              (DownloadProgress{"", 1048576, 0}));
    EXPECT_EQ(DownloadProgress::from(parse(R"({"model":"m","done":"x","total":10})")),
              (DownloadProgress{"m", 0, 10}));
}

} // namespace
} // namespace voxate
