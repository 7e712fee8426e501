/*
 * Checks the colour tokens, the names, the text styles and the application theme against tables of
 * literal values, so a change in a derivation shows up as a changed colour. The scheme and the
 * mode live in two process-wide holders, AppScheme::current() and AppMode::isLight(), and the
 * tokens are read through them. A test therefore sets the holders first and reads afterwards, and
 * both fixtures put warm and dark back at the end. The last tests follow the same values further:
 * buildTheme() gathers the tokens into an AppTheme, and applyTheme() hands that to QApplication.
 */
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStyle>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace voxate {
namespace {

// Failures read as the hex values of the tables.
std::string hex(std::uint32_t argb) {
    // Two characters of prefix, eight digits and the closing zero make 11.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(argb));
    return text;
}
std::string hex(const Color& color) { return hex(color.argb()); }
// QColor::rgba() packs its bytes as AARRGGBB, the order the tables use, so both kinds of colour
// compare as the same text.
std::string hex(const QColor& color) { return hex(static_cast<std::uint32_t>(color.rgba())); }

// Sets the scheme and mode for one test and puts the starting values (warm, dark) back.
class Look : public ::testing::Test {
protected:
    // The holders outlive the test, so a scheme left behind would reach later tests, among them
    // the one that expects warm and dark at the start.
    void TearDown() override {
        AppScheme::current().set(AppScheme::warm);
        AppMode::isLight().set(false);
    }
    // Setting both can notify twice, once for each holder whose value really changes.
    static void use(AppScheme scheme, bool light) {
        AppScheme::current().set(scheme);
        AppMode::isLight().set(light);
    }
};

// --- the tables -------------------------------------------------------------------------------

struct Derived {
    // In dark mode the three surfaces are steps lighter than the middle background colour; in
    // light mode surface is lighter than it and the other two darker. accentEdge and accentBg are
    // the accent with another alpha: 0.7 and 0.18 in light mode, 0.5 and 0.12 in dark.
    std::uint32_t surface, surfaceAlt, surfaceDeep, accent, accentSoft, accentEdge, accentBg;
};

// A row's place in the table must equal the scheme's index() and its place in AppScheme::values();
// the tests compare both.
struct SchemeRow {
    AppScheme scheme;
    std::string_view name;
    const char* displayName;
    // The three stops of the background gradient, in order. The first is also the plain
    // background, AppColors::bg().
    std::array<std::uint32_t, 3> lightPalette, darkPalette;
    // Dark mode uses these two as they are, for accent and accentSoft. Light mode darkens the base
    // accent instead: for warm, 0xBA is 186, and 186 × 0.66 = 122.76 gives 0x7B in the light
    // accent.
    std::uint32_t baseAccent, softAccent;
    Derived light, dark;
};

// clang-format off
const std::array<SchemeRow, 7> schemeRows = {{
    {AppScheme::warm, "warm", "Тёплая",
     {0xFFF7F7F5, 0xFFF4F2EE, 0xFFF2EDE4}, {0xFF0E0E10, 0xFF121012, 0xFF17120C}, 0xFFBAA38A, 0xFFD1C0AC,
     {0xFFFDFCFC, 0xFFEBEAE6, 0xFFE2E0DC, 0xFF7B6C5B, 0xFF594E42, 0xB37B6C5B, 0x2E7B6C5B},
     {0xFF1D1B1D, 0xFF252325, 0xFF312F31, 0xFFBAA38A, 0xFFD1C0AC, 0x80BAA38A, 0x1FBAA38A}},
    {AppScheme::ocean, "ocean", "Синяя",
     {0xFFE3EAF7, 0xFFD6E2F5, 0xFFC9D9F2}, {0xFF070C14, 0xFF0D1524, 0xFF16213A}, 0xFF5B8BD0, 0xFF8FB4E4,
     {0xFFF7F9FD, 0xFFCFDAEC, 0xFFC6D1E3, 0xFF3C5C89, 0xFF2C4364, 0xB33C5C89, 0x2E3C5C89},
     {0xFF18202E, 0xFF202836, 0xFF2C3340, 0xFF5B8BD0, 0xFF8FB4E4, 0x805B8BD0, 0x1F5B8BD0}},
    {AppScheme::forest, "forest", "Зелёная",
     {0xFFE6F0EA, 0xFFD9E9DF, 0xFFCCE2D4}, {0xFF07130D, 0xFF0C2118, 0xFF123325}, 0xFF6FA585, 0xFF9AC7AF,
     {0xFFF7FBF9, 0xFFD1E1D7, 0xFFC9D8CE, 0xFF496D58, 0xFF354F40, 0xB3496D58, 0x2E496D58},
     {0xFF172B22, 0xFF1F332A, 0xFF2C3E36, 0xFF6FA585, 0xFF9AC7AF, 0x806FA585, 0x1F6FA585}},
    {AppScheme::silver, "silver", "Серебро",
     {0xFFF0F1F3, 0xFFE4E6EA, 0xFFD7DAE0}, {0xFF0B0C0E, 0xFF17191E, 0xFF262B33}, 0xFF9AA3B0, 0xFFC2C9D4,
     {0xFFFAFAFB, 0xFFDCDEE2, 0xFFD3D5D8, 0xFF666C74, 0xFF4A4E54, 0xB3666C74, 0x2E666C74},
     {0xFF212328, 0xFF2A2B30, 0xFF35373B, 0xFF9AA3B0, 0xFFC2C9D4, 0x809AA3B0, 0x1F9AA3B0}},
    {AppScheme::plum, "plum", "Сливовая",
     {0xFFEFEAF6, 0xFFE6DEF2, 0xFFDCD2EC}, {0xFF0F0B16, 0xFF181125, 0xFF241A38}, 0xFF9A88C2, 0xFFBEB1DE,
     {0xFFFAF8FC, 0xFFDED6EA, 0xFFD5CDE0, 0xFF665A80, 0xFF4A415D, 0xB3665A80, 0x2E665A80},
     {0xFF221C2F, 0xFF2A2436, 0xFF363041, 0xFF9A88C2, 0xFFBEB1DE, 0x809A88C2, 0x1F9A88C2}},
    {AppScheme::rose, "rose", "Розовая",
     {0xFFF7EAEE, 0xFFF3DEE4, 0xFFEDD2DA}, {0xFF150B0F, 0xFF22121A, 0xFF331B27}, 0xFFC08A9A, 0xFFDEB1BE,
     {0xFFFDF8FA, 0xFFEAD6DC, 0xFFE1CDD3, 0xFF7F5B66, 0xFF5C424A, 0xB37F5B66, 0x2E7F5B66},
     {0xFF2C1D24, 0xFF34252C, 0xFF3F3138, 0xFFC08A9A, 0xFFDEB1BE, 0x80C08A9A, 0x1FC08A9A}},
    {AppScheme::terracotta, "terracotta", "Терракота",
     {0xFFF7ECE6, 0xFFF3E0D5, 0xFFEDD3C6}, {0xFF150D09, 0xFF231510, 0xFF352017}, 0xFFC1876B, 0xFFDEB09B,
     {0xFFFDF9F7, 0xFFEAD8CE, 0xFFE1CFC5, 0xFF7F5947, 0xFF5D4133, 0xB37F5947, 0x2E7F5947},
     {0xFF2D201B, 0xFF352823, 0xFF40332F, 0xFFC1876B, 0xFFDEB09B, 0x80C1876B, 0x1FC1876B}},
}};
// clang-format on

// The tokens that do not depend on the scheme.
struct FixedRow {
    std::uint32_t textPrim, textSec, textMut, glassBorder, shadow;
    std::uint32_t sageInk, errorInk, warningInk, slateInk;
};
// The four inks here are the dark ones deepened by 34 percent: the red of errorInk goes from 0x9F,
// 159, to 104.94, which is 0x69. A change to a dark ink therefore needs its light value worked out
// again.
constexpr FixedRow fixedLight = {0xFF111317, 0xFF5A5A5C, 0xFF8B8B8D, 0x0D000000, 0x29000000,
                                 0xFF535C4E, 0xFF693D3D, 0xFF7F5B41, 0xFF424D5C};
// textSec and textMut trade values between the modes. The border turns from faint black to faint
// white so that it still shows on a dark surface.
constexpr FixedRow fixedDark = {0xFFF7F7F5, 0xFF8B8B8D, 0xFF5A5A5C, 0x14FFFFFF, 0x8C000000,
                                0xFF7E8C76, 0xFF9F5D5D, 0xFFC18A63, 0xFF64748B};

// --- every token, every scheme, both modes ---------------------------------------------------

class SchemeTokens : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        const auto [row, light] = GetParam();
        // Points into the table itself, not at a copy, because ConstantsAreTheTable works out the
        // row number from this address.
        _row = &schemeRows[row];
        _light = light;
        AppScheme::current().set(_row->scheme);
        AppMode::isLight().set(light);
    }
    // This fixture doesn't derive from Look, so it has to restore the starting values itself.
    void TearDown() override {
        AppScheme::current().set(AppScheme::warm);
        AppMode::isLight().set(false);
    }

    const SchemeRow* _row = nullptr;
    bool _light = false;
};

TEST_P(SchemeTokens, ConstantsAreTheTable) {
    const SchemeRow& row = *_row;
    const AppScheme scheme = row.scheme;
    // The distance from the start of the table is the row number, from 0 for warm to 6 for
    // terracotta.
    EXPECT_EQ(scheme.index(), &row - schemeRows.data());
    EXPECT_EQ(scheme.name(), row.name);
    EXPECT_EQ(scheme.displayName(), QString::fromUtf8(row.displayName));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hex(scheme.lightPalette()[i]), hex(row.lightPalette[i])) << i;
        EXPECT_EQ(hex(scheme.darkPalette()[i]), hex(row.darkPalette[i])) << i;
    }
    EXPECT_EQ(hex(scheme.baseAccent()), hex(row.baseAccent));
    EXPECT_EQ(hex(scheme.softAccent()), hex(row.softAccent));
}

TEST_P(SchemeTokens, SchemeTokensFollowTheMode) {
    // Read back from the holder and not from the row, so this also covers what SetUp stored.
    const AppScheme scheme = AppScheme::now();
    const Derived& want = _light ? _row->light : _row->dark;
    const auto& palette = _light ? _row->lightPalette : _row->darkPalette;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hex(scheme.bg()[i]), hex(palette[i])) << i;
    EXPECT_EQ(hex(scheme.surface()), hex(want.surface));
    EXPECT_EQ(hex(scheme.surfaceAlt()), hex(want.surfaceAlt));
    EXPECT_EQ(hex(scheme.surfaceDeep()), hex(want.surfaceDeep));
    EXPECT_EQ(hex(scheme.accent()), hex(want.accent));
    EXPECT_EQ(hex(scheme.accentSoft()), hex(want.accentSoft));
    EXPECT_EQ(hex(scheme.accentEdge()), hex(want.accentEdge));
    EXPECT_EQ(hex(scheme.accentBg()), hex(want.accentBg));

    const QGradientStops stops = scheme.gradient().stops();
    ASSERT_EQ(stops.size(), 3);
    for (int i = 0; i < 3; ++i) {
        // The stops are spread evenly, at 0, 0.5 and 1.
        EXPECT_DOUBLE_EQ(stops[i].first, i * 0.5);
        EXPECT_EQ(hex(stops[i].second), hex(palette[i])) << i;
    }
    EXPECT_EQ(scheme.gradient().start(), QPointF(0, 0));
    EXPECT_EQ(scheme.gradient().finalStop(), QPointF(1, 1));
    // In ObjectMode the points are fractions of the painted shape, so (0, 0) to (1, 1) runs from
    // its top left corner to its bottom right at whatever size.
    EXPECT_EQ(scheme.gradient().coordinateMode(), QGradient::ObjectMode);
}

TEST_P(SchemeTokens, ColorTokensFollowSchemeAndMode) {
    const Derived& want = _light ? _row->light : _row->dark;
    const FixedRow& fixed = _light ? fixedLight : fixedDark;
    EXPECT_EQ(hex(AppColors::bg()), hex((_light ? _row->lightPalette : _row->darkPalette)[0]));
    EXPECT_EQ(hex(AppColors::surf1()), hex(want.surface));
    EXPECT_EQ(hex(AppColors::surf2()), hex(want.surfaceAlt));
    EXPECT_EQ(hex(AppColors::surf3()), hex(want.surfaceDeep));
    // The divider takes a different surface in each mode: for warm that is 0xFFE2E0DC in light and
    // 0xFF252325 in dark.
    EXPECT_EQ(hex(AppColors::divider()), hex(_light ? want.surfaceDeep : want.surfaceAlt));
    EXPECT_EQ(hex(AppColors::primaryInk()), hex(want.accent));
    EXPECT_EQ(hex(AppColors::primaryBg()), hex(want.accentBg));
    EXPECT_EQ(hex(AppColors::textPrim()), hex(fixed.textPrim));
    EXPECT_EQ(hex(AppColors::textSec()), hex(fixed.textSec));
    EXPECT_EQ(hex(AppColors::textMut()), hex(fixed.textMut));
    EXPECT_EQ(hex(AppColors::glassBorder()), hex(fixed.glassBorder));
    EXPECT_EQ(hex(AppColors::shadow()), hex(fixed.shadow));
    EXPECT_EQ(hex(AppColors::sageInk()), hex(fixed.sageInk));
    EXPECT_EQ(hex(AppColors::errorInk()), hex(fixed.errorInk));
    EXPECT_EQ(hex(AppColors::warningInk()), hex(fixed.warningInk));
    EXPECT_EQ(hex(AppColors::slateInk()), hex(fixed.slateInk));
}

// Gives names such as "oceanLight". GoogleTest accepts only letters, digits and underscores here
// and wants each name once, so a scheme's name must keep to that.
std::string caseName(const ::testing::TestParamInfo<SchemeTokens::ParamType>& info) {
    return std::string(schemeRows[std::get<0>(info.param)].name) +
           (std::get<1>(info.param) ? "Light" : "Dark");
}

// Range leaves out its end, so this covers rows 0 to 6, each in both modes. The 7 has to grow with
// schemeRows, or a new row would go untested here.
INSTANTIATE_TEST_SUITE_P(AllSchemesBothModes, SchemeTokens,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Bool()), caseName);

// --- colours ---------------------------------------------------------------------------------

TEST(Colors, BytesRoundHalvesUp) {
    struct Case {
        double alpha;
        std::uint32_t argb;
    };
    // Alpha is scaled by 255 and rounded: 0.5 gives 127.5 and so 0x80, 0.12 gives 30.6 and so
    // 0x1F. Cutting off the fraction would give 0x7F and 0x1E.
    for (const auto& [alpha, argb] :
         {Case{0.5, 0x80000000}, Case{0.7, 0xB3000000}, Case{0.12, 0x1F000000},
          Case{0.18, 0x2E000000}, Case{0.16, 0x29000000}, Case{0.55, 0x8C000000}, Case{0, 0},
          Case{1, 0xFF000000}})
        EXPECT_EQ(hex(black.withAlpha(alpha)), hex(argb)) << alpha;
}

TEST(Colors, MixInterpolatesEveryChannelAndClamps) {
    EXPECT_EQ(hex(Color::mix(white, black, 0.5)), hex(0xFF808080u));
    // The channels are mixed without weighting by alpha: fully transparent red still keeps its red
    // at 0xFF, while green, blue and alpha go halfway from 0 to 255.
    EXPECT_EQ(hex(Color::mix(Color::fromArgb(0x00FF0000), white, 0.5)), hex(0x80FF8080u));
    // An amount above 1 counts as 1 and gives the second colour; below 0, as in the next line, it
    // counts as 0 and gives the first.
    EXPECT_EQ(hex(Color::mix(white, black, 1.5)), hex(0xFF000000u));
    EXPECT_EQ(hex(Color::mix(black, white, -1)), hex(0xFF000000u));
    // Rounding happens when shown, not between steps.
    const Color deep = AppColors::deepen(Color::fromArgb(0xFFBAA38A));
    // The red of deep is 122.76, while argb() shows it as 123. A colour rebuilt from the bytes has
    // lost the fraction and so differs.
    EXPECT_NE(deep, Color::fromArgb(deep.argb()));
    EXPECT_EQ(Color::fromArgb(0x12345678).argb(), 0x12345678u);
    EXPECT_EQ(QColor(Color::fromArgb(0x12345678)), QColor::fromRgba(0x12345678));
}

TEST_F(Look, DeepenDefaultsToThirtyFourPercentAndInkOnlyDeepensInLightMode) {
    const Color sage = Color::fromArgb(0xFF7E8C76);
    // The same colour as sageInk in dark mode, so the ink expected in light mode is the sageInk of
    // the light table.
    EXPECT_EQ(AppColors::deepen(sage), AppColors::deepen(sage, 0.34));
    EXPECT_EQ(hex(AppColors::deepen(sage, 0)), hex(sage));
    // The amount is the share of black, so 1 leaves nothing of the colour but its alpha.
    EXPECT_EQ(hex(AppColors::deepen(sage, 1)), hex(black));
    use(AppScheme::warm, true);
    // Red 0x7E is 126, and 126 × 0.66 = 83.16 gives 0x53.
    EXPECT_EQ(hex(AppColors::ink(sage)), hex(0xFF535C4Eu));
    use(AppScheme::warm, false);
    EXPECT_EQ(hex(AppColors::ink(sage)), hex(sage));
}

// --- names -----------------------------------------------------------------------------------

TEST(SchemeNames, EveryNameFindsItsScheme) {
    // Checked first and fatally, since the loop indexes values() by the row numbers of the table.
    ASSERT_EQ(AppScheme::values().size(), schemeRows.size());
    for (std::size_t i = 0; i < schemeRows.size(); ++i) {
        EXPECT_EQ(AppScheme::values()[i], schemeRows[i].scheme);
        EXPECT_EQ(AppScheme::byName(schemeRows[i].name), schemeRows[i].scheme)
            << schemeRows[i].name;
        EXPECT_EQ(AppScheme::byName(std::string(schemeRows[i].name)), schemeRows[i].scheme);
    }
}

TEST(SchemeNames, AnythingElseIsWarm) {
    // A name has to match exactly: other case, spaces around it, near misses, display names and
    // index numbers all fall back to warm. The last entry is given its length, because otherwise
    // the text would end at the zero byte and be a plain "rose", which is found.
    const std::vector<std::optional<std::string_view>> names = {
        std::nullopt, "",
        "Ocean",      "OCEAN",
        " ocean",     "ocean ",
        "terracota",  "terracotta2",
        "Тёплая",     "Синяя",
        "0",          "1",
        "warm\n",     std::string_view("rose\0", 5)};
    for (const auto& name : names)
        EXPECT_EQ(AppScheme::byName(name), AppScheme::warm) << (name ? *name : "<none>");
}

// --- holders ---------------------------------------------------------------------------------

TEST_F(Look, HoldersStartWarmAndDark) {
    EXPECT_EQ(AppScheme::now(), AppScheme::warm);
    EXPECT_FALSE(AppMode::light());
    // Setters, readers and listeners must all meet the same holder; a new one at each call would
    // lose the value and the connections.
    EXPECT_EQ(&AppScheme::current(), &AppScheme::current());
    EXPECT_EQ(&AppMode::isLight(), &AppMode::isLight());
}

TEST_F(Look, SchemeHolderNotifiesOncePerRealChange) {
    // Connected while the scheme is still warm, so the first step sets what is already there and
    // must not notify.
    QSignalSpy spy(&AppScheme::current(), &NotifierBase::changed);
    struct Step {
        AppScheme value;
        int notifications; // in total so far
    };
    for (const auto& [value, notifications] :
         {Step{AppScheme::warm, 0}, Step{AppScheme::ocean, 1}, Step{AppScheme::ocean, 1},
          Step{AppScheme::rose, 2}, Step{AppScheme::warm, 3}, Step{AppScheme::warm, 3}}) {
        AppScheme::current().set(value);
        EXPECT_EQ(spy.count(), notifications) << value.name();
        EXPECT_EQ(AppScheme::now(), value);
    }
}

TEST_F(Look, ModeHolderNotifiesOncePerRealChange) {
    QSignalSpy spy(&AppMode::isLight(), &NotifierBase::changed);
    struct Step {
        bool value;
        int notifications;
    };
    // The count is a running total: setting true twice adds one notification, and going back to
    // false adds another.
    for (const auto& [value, notifications] :
         {Step{false, 0}, Step{true, 1}, Step{true, 1}, Step{false, 2}, Step{true, 3}}) {
        AppMode::isLight().set(value);
        EXPECT_EQ(spy.count(), notifications) << value;
        EXPECT_EQ(AppMode::light(), value);
    }
}

TEST_F(Look, ListenersSeeTheNewTokens) {
    std::vector<std::string> seen;
    // Reads the token during the notification itself, so the holder has to store the new value
    // before it notifies; otherwise the old background would be recorded.
    const auto record = [&seen] { seen.push_back(hex(AppColors::bg())); };
    const QMetaObject::Connection scheme =
        QObject::connect(&AppScheme::current(), &NotifierBase::changed, record);
    const QMetaObject::Connection mode =
        QObject::connect(&AppMode::isLight(), &NotifierBase::changed, record);
    // Only the scheme changes here, as the mode is dark already. The next call changes only the
    // mode and the third changes nothing, which leaves two entries.
    use(AppScheme::ocean, false);
    use(AppScheme::ocean, true);
    use(AppScheme::ocean, true);
    // Both connections must end inside the test. The lambda refers to the local list, and TearDown
    // sets the holders again after that list is gone.
    QObject::disconnect(scheme);
    QObject::disconnect(mode);
    EXPECT_EQ(seen, (std::vector<std::string>{hex(0xFF070C14u), hex(0xFFE3EAF7u)}));
}

// --- text styles -----------------------------------------------------------------------------

TEST(TextStyles, SizesWeightsSpacingAndLineHeights) {
    struct Case {
        const char* name;
        // A reference, so the style must outlive the table; AppText hands out shared objects, as
        // CreatedOnceAndShared checks for two of them.
        const TextStyle& style;
        double size;
        int weight;
        // No value means that the style leaves the font's spacing alone, which is not the same as
        // setting it to 0.
        std::optional<double> letterSpacing;
        double lineHeight;
    };
    const std::vector<Case> cases = {
        {"h1", AppText::h1(), 22, 600, -0.5, 1.3},
        {"h2", AppText::h2(), 18, 500, -0.3, 1.4},
        {"h3", AppText::h3(), 15, 500, std::nullopt, 1.4},
        {"body", AppText::body(), 14, 400, std::nullopt, 1.6},
        {"bodyMedium", AppText::bodyMedium(), 14, 500, std::nullopt, 1.6},
        {"label", AppText::label(), 11.5, 500, std::nullopt, 1.4},
        {"caption", AppText::caption(), 10.5, 400, 0.2, 1.4},
        {"small", AppText::small(), 12.5, 400, std::nullopt, 1.5},
        {"voxated", AppText::voxated(), 17, 400, std::nullopt, 1.55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.style.size, c.size);
        EXPECT_EQ(c.style.weight, c.weight);
        EXPECT_EQ(c.style.letterSpacing, c.letterSpacing);
        EXPECT_EQ(c.style.lineHeight, c.lineHeight);
        // lineHeight is a multiple of the size: for h1, 22 × 1.3 = 28.6 px.
        EXPECT_DOUBLE_EQ(c.style.lineHeightPx(), c.size * c.lineHeight);

        const QFont& font = c.style.font;
        EXPECT_EQ(font.families(), QStringList{"Manrope"});
        EXPECT_EQ(font.weight(), c.weight);
        // The font is set in points, and sizes are pixels at 96 to the inch: 14 px is 10.5 pt, and
        // 10.5 × 96 / 72 is 14 again.
        EXPECT_DOUBLE_EQ(font.pointSizeF() * 96 / 72, c.size);
        if (c.letterSpacing) {
            // QFont keeps the spacing in 1/64 px.
            EXPECT_EQ(font.letterSpacingType(), QFont::AbsoluteSpacing);
            EXPECT_NEAR(font.letterSpacing(), *c.letterSpacing, 1.0 / 64);
        } else {
            // The mask tells which properties were set on the font. With this bit clear, the
            // spacing can still be inherited from another font.
            EXPECT_FALSE(font.resolveMask() & QFont::LetterSpacingResolved);
        }
    }
}

TEST(TextStyles, CreatedOnceAndShared) {
    EXPECT_EQ(&AppText::h1(), &AppText::h1());
    EXPECT_EQ(&AppText::voxated(), &AppText::voxated());
}

// --- the application theme -------------------------------------------------------------------

struct ThemeCase {
    const char* name;
    AppScheme scheme;
    bool light;
    // onPrimary is the text on the accent: white in light mode, where the accent is dark, and the
    // canvas colour in dark mode.
    std::uint32_t canvas, surface, surfaceAlt, surfaceDeep, accent, text, onPrimary, mutedText;
    // The thumb is the muted text colour at half alpha, 0x80; the tooltip's border is the same as
    // the glassBorder of the mode.
    std::uint32_t scrollbarThumb, tooltipBorder, divider;
};

// clang-format off
const std::array<ThemeCase, 2> themeCases = {{
    {"ocean light", AppScheme::ocean, true,
     0xFFE3EAF7, 0xFFF7F9FD, 0xFFCFDAEC, 0xFFC6D1E3, 0xFF3C5C89, 0xFF111317, 0xFFFFFFFF, 0xFF8B8B8D,
     0x808B8B8D, 0x0D000000, 0xFFC6D1E3},
    {"warm dark", AppScheme::warm, false,
     0xFF0E0E10, 0xFF1D1B1D, 0xFF252325, 0xFF312F31, 0xFFBAA38A, 0xFFF7F7F5, 0xFF0E0E10, 0xFF5A5A5C,
     0x805A5A5C, 0x14FFFFFF, 0xFF252325},
}};
// clang-format on

TEST_F(Look, BuildThemeTakesTheTokens) {
    for (const ThemeCase& c : themeCases) {
        SCOPED_TRACE(c.name);
        use(c.scheme, c.light);
        // buildTheme() takes no arguments and reads the holders, so the scheme and mode have to be
        // set before it. The result is checked after that as plain values.
        const AppTheme theme = buildTheme();
        EXPECT_EQ(theme.light, c.light);

        EXPECT_EQ(hex(theme.primary), hex(c.accent));
        // Secondary and error are the same in both cases. Error stays 0xFF9F5D5D even in light
        // mode, where errorInk is the darker 0xFF693D3D.
        EXPECT_EQ(hex(theme.secondary), hex(0xFFA38C7Au));
        EXPECT_EQ(hex(theme.surface), hex(c.surface));
        EXPECT_EQ(hex(theme.error), hex(0xFF9F5D5Du));
        EXPECT_EQ(hex(theme.onPrimary), hex(c.onPrimary));
        EXPECT_EQ(hex(theme.onSurface), hex(c.text));
        EXPECT_EQ(hex(theme.textColor), hex(c.text));
        EXPECT_EQ(theme.fontFamily, "Manrope");

        EXPECT_EQ(theme.scrollbarThickness, 4);
        EXPECT_EQ(theme.scrollbarRadius, 4);
        EXPECT_EQ(hex(theme.scrollbarThumb), hex(c.scrollbarThumb));

        EXPECT_EQ(hex(theme.tooltipFill), hex(c.surfaceDeep));
        EXPECT_EQ(hex(theme.tooltipBorder), hex(c.tooltipBorder));
        EXPECT_EQ(theme.tooltipBorderWidth, 1);
        EXPECT_EQ(theme.tooltipRadius, 10);
        EXPECT_EQ(hex(theme.tooltipTextColor), hex(c.text));
        EXPECT_EQ(theme.tooltipText.font, AppText::small().font);
        EXPECT_EQ(theme.tooltipDelayMs, 500);

        // The window itself is fully transparent; the visible background colour is kept apart, in
        // canvas, and is also the palette's Window role.
        EXPECT_EQ(theme.windowBackground.alpha(), 0);
        EXPECT_EQ(hex(theme.canvas), hex(c.canvas));
        EXPECT_EQ(hex(theme.divider), hex(c.divider));

        struct Role {
            QPalette::ColorRole role;
            std::uint32_t argb;
        };
        for (const auto& [role, argb] :
             {Role{QPalette::Window, c.canvas}, Role{QPalette::WindowText, c.text},
              Role{QPalette::Base, c.surface}, Role{QPalette::AlternateBase, c.surfaceAlt},
              Role{QPalette::Text, c.text}, Role{QPalette::Button, c.surfaceAlt},
              Role{QPalette::ButtonText, c.text}, Role{QPalette::Highlight, c.accent},
              Role{QPalette::HighlightedText, c.onPrimary},
              Role{QPalette::ToolTipBase, c.surfaceDeep}, Role{QPalette::ToolTipText, c.text},
              Role{QPalette::PlaceholderText, c.mutedText}, Role{QPalette::Link, c.accent}}) {
            // Inactive has to match Active, so that a window keeps its colours when it loses the
            // focus. Disabled differs, at least for its text, which is muted.
            for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
                EXPECT_EQ(hex(theme.palette.color(group, role)), hex(argb)) << role;
        }
        EXPECT_EQ(hex(theme.palette.color(QPalette::Disabled, QPalette::Text)), hex(c.mutedText));
    }
}

TEST_F(Look, ApplyThemeReachesTheApplication) {
    // The second theme is applied over the first, so the checks also show that nothing of the
    // first is left in these values.
    for (const ThemeCase& c : themeCases) {
        SCOPED_TRACE(c.name);
        use(c.scheme, c.light);
        const AppTheme theme = buildTheme();
        applyTheme(theme);
        EXPECT_EQ(hex(QApplication::palette().color(QPalette::Highlight)), hex(c.accent));
        EXPECT_EQ(hex(QApplication::palette().color(QPalette::Base)), hex(c.surface));
        EXPECT_EQ(QApplication::font().families(), QStringList{"Manrope"});
        // Needs the whole style sheet to be replaced, not added to: anything kept from the
        // previous theme would make the texts differ.
        EXPECT_EQ(qApp->styleSheet(), theme.styleSheet());
        EXPECT_TRUE(theme.styleSheet().contains("QToolTip")) << theme.styleSheet().toStdString();
        EXPECT_TRUE(theme.styleSheet().contains("border-radius: 10px"));
        // Qt asks the style for this delay, not the palette or the style sheet, so applying the
        // theme has to reach the application's style too.
        EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
    }
}

} // namespace
} // namespace voxate
