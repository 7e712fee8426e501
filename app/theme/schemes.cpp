/*
 * Holds the colour table of the schemes, the colour arithmetic and the two process-wide holders,
 * and derives the mode-dependent tokens from them. A token call finds its scheme's row by index,
 * picks the light or dark rule through `AppMode::light`, then mixes towards white or black or
 * replaces the alpha. Channels stay real numbers until `Color::argb` rounds them. The accents
 * borrow `AppColors::deepen`, while `AppColors` in turn reads its surfaces and accents from here.
 */
#include "theme/schemes.h"

#include "theme/app_colors.h"

#include <algorithm>
#include <cmath>

namespace voxate {

namespace {

// One row of the table below. Rows must stand in the order of `AppScheme::Value`, because the
// lookups use `index()` directly; a row moved alone would give a scheme another one's name and
// colours.
struct SchemeData {
    std::string_view name;
    const char16_t* displayName;
    std::array<std::uint32_t, 3> light;
    std::array<std::uint32_t, 3> dark;
    std::uint32_t baseAccent;
    std::uint32_t softAccent;
};

// clang-format off
constexpr std::array<SchemeData, AppScheme::count> schemes = {{
    {"warm", u"Тёплая",
     {0xFFF7F7F5, 0xFFF4F2EE, 0xFFF2EDE4}, {0xFF0E0E10, 0xFF121012, 0xFF17120C}, 0xFFBAA38A, 0xFFD1C0AC},
    {"ocean", u"Синяя",
     {0xFFE3EAF7, 0xFFD6E2F5, 0xFFC9D9F2}, {0xFF070C14, 0xFF0D1524, 0xFF16213A}, 0xFF5B8BD0, 0xFF8FB4E4},
    {"forest", u"Зелёная",
     {0xFFE6F0EA, 0xFFD9E9DF, 0xFFCCE2D4}, {0xFF07130D, 0xFF0C2118, 0xFF123325}, 0xFF6FA585, 0xFF9AC7AF},
    {"silver", u"Серебро",
     {0xFFF0F1F3, 0xFFE4E6EA, 0xFFD7DAE0}, {0xFF0B0C0E, 0xFF17191E, 0xFF262B33}, 0xFF9AA3B0, 0xFFC2C9D4},
    {"plum", u"Сливовая",
     {0xFFEFEAF6, 0xFFE6DEF2, 0xFFDCD2EC}, {0xFF0F0B16, 0xFF181125, 0xFF241A38}, 0xFF9A88C2, 0xFFBEB1DE},
    {"rose", u"Розовая",
     {0xFFF7EAEE, 0xFFF3DEE4, 0xFFEDD2DA}, {0xFF150B0F, 0xFF22121A, 0xFF331B27}, 0xFFC08A9A, 0xFFDEB1BE},
    {"terracotta", u"Терракота",
     {0xFFF7ECE6, 0xFFF3E0D5, 0xFFEDD3C6}, {0xFF150D09, 0xFF231510, 0xFF352017}, 0xFFC1876B, 0xFFDEB09B},
}};
// clang-format on

AppScheme::Palette palette(const std::array<std::uint32_t, 3>& argb) {
    return {Color::fromArgb(argb[0]), Color::fromArgb(argb[1]), Color::fromArgb(argb[2])};
}

// The deepening of the light-mode soft accent, stronger than the accent's.
constexpr double softDeepening = 0.52;

} // namespace

// `t` itself is not limited, only the resulting channels are: 0 gives `from`, 1 gives `to`, and a
// channel of 0.5 mixed 0.8 towards white gives 0.1 + 0.8 = 0.9.
Color Color::mix(Color from, Color to, double t) {
    const auto channel = [t](double x, double y) {
        return std::clamp(x * (1 - t) + y * t, 0.0, 1.0);
    };
    return {channel(from.a, to.a), channel(from.r, to.r), channel(from.g, to.g),
            channel(from.b, to.b)};
}

// The clamp matters because `withAlpha` accepts any number, and a value past 255 would spill into
// the neighbouring byte. Adding 0.5 before the floor rounds halves up: 0.5 becomes 127.5 + 0.5 =
// 128.
std::uint32_t Color::argb() const {
    const auto byte = [](double channel) {
        return static_cast<std::uint32_t>(std::floor(std::clamp(channel, 0.0, 1.0) * 255 + 0.5));
    };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

// --- AppMode -----------------------------------------------------------------------------------

Notifier<bool>& AppMode::isLight() {
    static Notifier<bool> holder(false);
    return holder;
}

bool AppMode::light() { return isLight().value(); }

// --- AppScheme ---------------------------------------------------------------------------------

const std::array<AppScheme, AppScheme::count>& AppScheme::values() {
    // A new scheme must be added here as well as to the enum, `count` and the table, or `byName`
    // cannot find it.
    static constexpr std::array<AppScheme, count> all = {warm, ocean, forest,    silver,
                                                         plum, rose,  terracotta};
    return all;
}

std::string_view AppScheme::name() const { return schemes[index()].name; }

QString AppScheme::displayName() const { return QString::fromUtf16(schemes[index()].displayName); }

AppScheme::Palette AppScheme::lightPalette() const { return palette(schemes[index()].light); }

AppScheme::Palette AppScheme::darkPalette() const { return palette(schemes[index()].dark); }

Color AppScheme::baseAccent() const { return Color::fromArgb(schemes[index()].baseAccent); }

Color AppScheme::softAccent() const { return Color::fromArgb(schemes[index()].softAccent); }

AppScheme::Palette AppScheme::bg() const {
    return AppMode::light() ? lightPalette() : darkPalette();
}

// Light panels move most of the way to white, dark ones lift only slightly. For warm, the red byte
// 244 becomes 244 × 0.2 + 255 × 0.8 = 252.8, shown as 253; in dark mode 18 becomes 28.7, shown as
// 29.
Color AppScheme::surface() const {
    return AppMode::light() ? Color::mix(lightPalette()[1], white, 0.8)
                            : Color::mix(darkPalette()[1], white, 0.045);
}

Color AppScheme::surfaceAlt() const {
    return AppMode::light() ? Color::mix(lightPalette()[1], black, 0.035)
                            : Color::mix(darkPalette()[1], white, 0.08);
}

// Uses the same base colour as `surfaceAlt` with a larger share, so the two keep their order in
// both modes: darker in light mode, lighter in dark mode.
Color AppScheme::surfaceDeep() const {
    return AppMode::light() ? Color::mix(lightPalette()[1], black, 0.075)
                            : Color::mix(darkPalette()[1], white, 0.13);
}

Color AppScheme::accent() const {
    return AppMode::light() ? AppColors::deepen(baseAccent()) : baseAccent();
}

// Deepens the base accent, not the result of `accent()`, so the two deepenings do not add up: 48 %
// of each colour channel is left.
Color AppScheme::accentSoft() const {
    return AppMode::light() ? AppColors::deepen(baseAccent(), softDeepening) : softAccent();
}

// The alpha goes on last, since deepening mixes with opaque black and would raise it.
Color AppScheme::accentEdge() const { return accent().withAlpha(AppMode::light() ? 0.7 : 0.5); }

Color AppScheme::accentBg() const { return accent().withAlpha(AppMode::light() ? 0.18 : 0.12); }

QLinearGradient AppScheme::gradient() const {
    const Palette colors = bg();
    // In object mode these are fractions of the painted shape's bounding box, so one gradient fits
    // a shape of any size.
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectMode);
    gradient.setColorAt(0, colors[0]);
    gradient.setColorAt(0.5, colors[1]);
    gradient.setColorAt(1, colors[2]);
    return gradient;
}

// The comparison is case-sensitive, so "Ocean" gives warm, as does an empty string.
AppScheme AppScheme::byName(std::optional<std::string_view> name) {
    if (name) {
        for (AppScheme scheme : values())
            if (scheme.name() == *name)
                return scheme;
    }
    return warm;
}

Notifier<AppScheme>& AppScheme::current() {
    static Notifier<AppScheme> holder(warm);
    return holder;
}

AppScheme AppScheme::now() { return current().value(); }

} // namespace voxate
