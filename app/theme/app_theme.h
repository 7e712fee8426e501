#pragma once

// The application-wide theme for the standard Qt pieces: text selection, text fields, dialogs,
// scroll bars and tooltips. Our own controls paint themselves from the tokens and read none of
// this.

#include "theme/app_colors.h"

#include <QColor>
#include <QPalette>
#include <QString>

namespace voxate {

struct AppTheme {
    bool light = false;
    QPalette palette;

    // Colour roles.
    QColor primary;
    QColor secondary;
    QColor surface;
    QColor error;
    QColor onPrimary;
    QColor onSurface;

    // Text.
    QColor textColor;
    QString fontFamily;

    // Scroll bars: a thin thumb, the same in every interaction state.
    int scrollbarThickness = 4;
    int scrollbarRadius = 4;
    QColor scrollbarThumb;

    // Tooltips.
    QColor tooltipFill;
    QColor tooltipBorder;
    int tooltipBorderWidth = 1;
    int tooltipRadius = 10;
    TextStyle tooltipText;
    QColor tooltipTextColor;
    int tooltipDelayMs = 500;

    // The floating panels paint their own rounded backgrounds on a transparent window.
    QColor windowBackground;
    QColor canvas;
    QColor divider;

    // The part a palette cannot say: tooltip box and scroll bar shape.
    QString styleSheet() const;
};

// The theme of the current scheme and mode.
AppTheme buildTheme();

// Makes `theme` the application's: palette, fonts, tooltip delay and the small style sheet.
// Needs a QApplication; call again after each change of scheme or mode.
void applyTheme(const AppTheme& theme);

} // namespace voxate
