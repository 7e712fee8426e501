#include "ui/icons.h"

namespace voxate {

QFont iconFont(double size) {
    QFont font(kIconFamily);
    font.setPointSizeF(size * 72.0 / 96.0);
    // Glyph shapes only: no hinting shifts, no fallback from the icon font's private code points.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

} // namespace voxate
