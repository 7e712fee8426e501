#pragma once

// Icons are glyphs of the Lucide icon font, named by their role and identified by code point.

#include <QFont>
#include <QString>

namespace voxate {

using Icon = char16_t;

namespace icons {
inline constexpr Icon cross = 0xE1B2;
inline constexpr Icon check = 0xE06C;
inline constexpr Icon copy = 0xE09E;
inline constexpr Icon settings = 0xE154;
inline constexpr Icon mic = 0xE118;
} // namespace icons

// The family the Lucide font file registers.
inline const QString kIconFamily = QStringLiteral("lucide");

// The icon font at `size` logical pixels. Sizes are real (19.36 for the status orb), so the size
// goes in as points at the logical 96 dpi the text styles assume as well.
QFont iconFont(double size);

inline QString iconText(Icon icon) { return QString(QChar(icon)); }

} // namespace voxate
