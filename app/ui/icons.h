#pragma once

// Icons are glyphs of the Lucide icon font, named by their role and identified by code point.
// The font shipped holds these glyphs only (tools/subset_icons.py makes it from the whole font), so
// an icon added here is added to `all` and the font made again.

#include <QFont>
#include <QString>

#include <array>

namespace voxate {

using Icon = char16_t;

namespace icons {
inline constexpr Icon alert = 0xE193;
inline constexpr Icon arrowRight = 0xE049;
inline constexpr Icon audioLines = 0xE55A;
inline constexpr Icon boxes = 0xE2D0;
inline constexpr Icon check = 0xE06C;
inline constexpr Icon circle = 0xE076;
inline constexpr Icon circleCheck = 0xE226;
inline constexpr Icon copy = 0xE09E;
inline constexpr Icon cross = 0xE1B2;
inline constexpr Icon download = 0xE0B2;
inline constexpr Icon history = 0xE1F5;
inline constexpr Icon info = 0xE0F9;
inline constexpr Icon insert = 0xE0A1;
inline constexpr Icon keyboard = 0xE284;
inline constexpr Icon languages = 0xE0FE;
inline constexpr Icon mic = 0xE118;
inline constexpr Icon micOff = 0xE119;
inline constexpr Icon moon = 0xE11E;
inline constexpr Icon palette = 0xE1DD;
inline constexpr Icon plus = 0xE13D;
inline constexpr Icon refresh = 0xE145;
inline constexpr Icon replace = 0xE3DB;
inline constexpr Icon settings = 0xE154;
inline constexpr Icon sparkles = 0xE412;
inline constexpr Icon sun = 0xE178;
inline constexpr Icon trash = 0xE18E;
inline constexpr Icon undo = 0xE2A1;

inline constexpr std::array all = {
    alert,    arrowRight, audioLines, boxes,   check,    circle,    circleCheck, copy,   cross,
    download, history,    info,       insert,  keyboard, languages, mic,         micOff, moon,
    palette,  plus,       refresh,    replace, settings, sparkles,  sun,         trash,  undo};
} // namespace icons

// The family the Lucide font file registers.
inline const QString kIconFamily = QStringLiteral("lucide");

// The icon font at `size` logical pixels. Sizes are real (19.36 for the status orb), so the size
// goes in as points at the logical 96 dpi the text styles assume as well.
QFont iconFont(double size);

inline QString iconText(Icon icon) { return QString(QChar(icon)); }

} // namespace voxate
