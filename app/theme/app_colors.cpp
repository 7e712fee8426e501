/*
 * Turns the current scheme and mode into the colours that screens draw with, and builds the shared
 * text styles. A colour is worked out during the call from `AppScheme::now` and `AppMode::light`,
 * so a kept result goes stale when either changes. A text style takes two steps: `style` gathers
 * the numbers, then `_base` derives the font from them, and a local static keeps the outcome.
 */
#include "theme/app_colors.h"

#include <QStringList>

#pragma push_macro("small")
#undef small

namespace voxate {

namespace {

// Both values are 0xAARRGGBB, light first. The alpha byte counts: 0x0D000000 is black at 13 / 255,
// about 5 %, and a value written without alpha would be invisible.
Color byMode(std::uint32_t light, std::uint32_t dark) {
    return Color::fromArgb(AppMode::light() ? light : dark);
}

// Qt 6.4 takes pixel sizes only as whole numbers, and several styles are half-pixel sizes. A
// point size is taken as a real and resolved at the screen's logical dpi, 96 on the desktops we
// run on, where a point is 96 / 72 logical pixels.
constexpr double pointsPerPixel = 72.0 / 96.0;

// Leaves `font` at its default, so the result is not fit for drawing until `_base` has filled it
// in.
TextStyle style(double size, int weight, std::optional<double> letterSpacing, double lineHeight) {
    TextStyle style;
    style.size = size;
    style.weight = weight;
    style.letterSpacing = letterSpacing;
    style.lineHeight = lineHeight;
    return style;
}

} // namespace

Color AppColors::bg() { return AppScheme::now().bg()[0]; }
Color AppColors::surf1() { return AppScheme::now().surface(); }
Color AppColors::surf2() { return AppScheme::now().surfaceAlt(); }
Color AppColors::surf3() { return AppScheme::now().surfaceDeep(); }

Color AppColors::divider() {
    return AppMode::light() ? AppScheme::now().surfaceDeep() : AppScheme::now().surfaceAlt();
}

Color AppColors::primaryInk() { return AppScheme::now().accent(); }
Color AppColors::primaryBg() { return AppScheme::now().accentBg(); }

Color AppColors::textPrim() { return byMode(0xFF111317, 0xFFF7F7F5); }
Color AppColors::textSec() { return byMode(0xFF5A5A5C, 0xFF8B8B8D); }
Color AppColors::textMut() { return byMode(0xFF8B8B8D, 0xFF5A5A5C); }
Color AppColors::glassBorder() { return byMode(0x0D000000, 0x14FFFFFF); }
Color AppColors::shadow() { return black.withAlpha(AppMode::light() ? 0.16 : 0.55); }

// In light mode the bytes 126, 140, 118 times 0.66 show as 83, 92, 78; dark mode shows them as
// written.
Color AppColors::sageInk() { return ink(Color::fromArgb(0xFF7E8C76)); }
Color AppColors::errorInk() { return ink(Color::fromArgb(0xFF9F5D5D)); }
Color AppColors::warningInk() { return ink(Color::fromArgb(0xFFC18A63)); }
Color AppColors::slateInk() { return ink(Color::fromArgb(0xFF64748B)); }

Color AppColors::ink(Color color) { return AppMode::light() ? deepen(color) : color; }

Color AppColors::deepen(Color color, double amount) { return Color::mix(color, black, amount); }

// --- AppText -----------------------------------------------------------------------------------

TextStyle AppText::_base(TextStyle style) {
    style.font.setFamilies({QStringLiteral("Manrope")});
    // 22 pixels become 22 × 0.75 = 16.5 points, and 11.5 pixels become 8.625.
    style.font.setPointSizeF(style.size * pointsPerPixel);
    // QFont cannot set the "wght" axis of the variable font before Qt 6.7; the weight alone
    // picks the nearest instance the font offers.
    style.font.setWeight(static_cast<QFont::Weight>(style.weight));
    // AbsoluteSpacing counts in pixels, so this value skips the point conversion that the size
    // needs.
    if (style.letterSpacing)
        style.font.setLetterSpacing(QFont::AbsoluteSpacing, *style.letterSpacing);
    return style;
}

const TextStyle& AppText::h1() {
    static const TextStyle s = _base(style(22, 600, -0.5, 1.3));
    return s;
}

const TextStyle& AppText::h2() {
    static const TextStyle s = _base(style(18, 500, -0.3, 1.4));
    return s;
}

const TextStyle& AppText::h3() {
    static const TextStyle s = _base(style(15, 500, std::nullopt, 1.4));
    return s;
}

const TextStyle& AppText::body() {
    static const TextStyle s = _base(style(14, 400, std::nullopt, 1.6));
    return s;
}

const TextStyle& AppText::bodyMedium() {
    static const TextStyle s = _base(style(14, 500, std::nullopt, 1.6));
    return s;
}

const TextStyle& AppText::label() {
    static const TextStyle s = _base(style(11.5, 500, std::nullopt, 1.4));
    return s;
}

const TextStyle& AppText::caption() {
    static const TextStyle s = _base(style(10.5, 400, 0.2, 1.4));
    return s;
}

const TextStyle& AppText::small() {
    static const TextStyle s = _base(style(12.5, 400, std::nullopt, 1.5));
    return s;
}

const TextStyle& AppText::voxated() {
    static const TextStyle s = _base(style(17, 400, std::nullopt, 1.55));
    return s;
}

} // namespace voxate

#pragma pop_macro("small")
