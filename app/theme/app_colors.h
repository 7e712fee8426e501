#pragma once

// The colour tokens every screen draws with and the nine text styles. Colours are computed from
// the current scheme and mode on each call and never kept; the text styles carry no colour, so
// each use sets one from the tokens.

#include "theme/schemes.h"

#include <QFont>

#include <optional>

// WORKAROUND: the Windows headers define `small` as a macro (rpcndr.h), which breaks
// `AppText::small` in any file that includes them first.
#pragma push_macro("small")
#undef small

namespace voxate {

class AppColors final {
public:
    // The window background: the first colour of the scheme's palette.
    static Color bg();
    static Color surf1();
    static Color surf2();
    static Color surf3();
    // Light mode needs the deeper surface to show a line against its pale panels.
    static Color divider();
    static Color primaryInk();
    static Color primaryBg();

    static Color textPrim();
    // Secondary and muted text swap their two greys between the modes.
    static Color textSec();
    static Color textMut();
    static Color glassBorder();
    static Color shadow();

    static Color sageInk();
    static Color errorInk();
    static Color warningInk();
    static Color slateInk();

    // A status colour fit for the mode: deepened on light backgrounds, as it is on dark ones.
    static Color ink(Color color);
    // Mixed towards black by `amount`.
    static Color deepen(Color color, double amount = 0.34);
};

// One text style. `font` is ready to use (family, size, weight, letter spacing); the line
// height has no place in QFont, so whoever lays the text out reads it from here.
struct TextStyle {
    QFont font;
    double size = 14;                    // logical pixels
    int weight = 400;                    // 100 to 900
    std::optional<double> letterSpacing; // logical pixels; none: the font's own
    double lineHeight = 1;               // × size

    double lineHeightPx() const { return size * lineHeight; }
};

// The nine text styles, created once on first use and shared.
class AppText final {
public:
    static const TextStyle& h1();
    static const TextStyle& h2();
    static const TextStyle& h3();
    static const TextStyle& body();
    static const TextStyle& bodyMedium();
    static const TextStyle& label();
    static const TextStyle& caption();
    static const TextStyle& small();
    static const TextStyle& voxated();

private:
    // Manrope at the style's weight.
    static TextStyle _base(TextStyle style);
};

} // namespace voxate

#pragma pop_macro("small")
