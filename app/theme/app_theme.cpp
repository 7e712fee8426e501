#include "theme/app_theme.h"

#include <QApplication>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QToolTip>

#include <algorithm>

namespace voxate {

namespace {

// Qt 6.4's native Windows style ignores a dark palette in many controls; Fusion follows the
// palette in both modes. The proxy also carries the tooltip delay, which only a style can set.
class ThemeStyle final : public QProxyStyle {
public:
    ThemeStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    int tooltipDelayMs = 500;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return tooltipDelayMs;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QPalette paletteOf(const AppTheme& theme) {
    // Button and window colours seed the derived shades (light, mid, dark, shadow) the way the
    // toolkit does for its own light and dark palettes; the roles we know come next.
    QPalette palette(AppColors::surf2(), theme.canvas);
    const auto setAll = [&palette](QPalette::ColorRole role, const QColor& color) {
        palette.setColor(QPalette::All, role, color);
    };
    setAll(QPalette::Window, theme.canvas);
    setAll(QPalette::WindowText, theme.textColor);
    setAll(QPalette::Base, theme.surface);
    setAll(QPalette::AlternateBase, AppColors::surf2());
    setAll(QPalette::Text, theme.textColor);
    setAll(QPalette::Button, AppColors::surf2());
    setAll(QPalette::ButtonText, theme.textColor);
    setAll(QPalette::BrightText, theme.error);
    setAll(QPalette::Highlight, theme.primary);
    setAll(QPalette::HighlightedText, theme.onPrimary);
    setAll(QPalette::Link, theme.primary);
    setAll(QPalette::LinkVisited, theme.primary);
    setAll(QPalette::ToolTipBase, theme.tooltipFill);
    setAll(QPalette::ToolTipText, theme.tooltipTextColor);
    setAll(QPalette::PlaceholderText, AppColors::textMut());
    setAll(QPalette::Mid, theme.divider);
    setAll(QPalette::Shadow, AppColors::shadow());
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, AppColors::textMut());
    return palette;
}

} // namespace

AppTheme buildTheme() {
    AppTheme theme;
    theme.light = AppMode::light();

    theme.primary = AppColors::primaryInk();
    theme.secondary = QColor::fromRgba(0xFFA38C7A);
    theme.surface = AppColors::surf1();
    theme.error = QColor::fromRgba(0xFF9F5D5D);
    theme.onPrimary = theme.light ? QColor(Qt::white) : QColor(AppColors::bg());
    theme.onSurface = AppColors::textPrim();

    theme.textColor = QColor::fromRgba(theme.light ? 0xFF111317 : 0xFFF7F7F5);
    theme.fontFamily = QStringLiteral("Manrope");

    theme.scrollbarThumb = AppColors::textMut().withAlpha(0.5);

    theme.tooltipFill = AppColors::surf3();
    theme.tooltipBorder = AppColors::glassBorder();
    theme.tooltipText = AppText::small();
    theme.tooltipTextColor = AppColors::textPrim();

    theme.windowBackground = QColor(Qt::transparent);
    theme.canvas = AppColors::bg();
    theme.divider = AppColors::divider();

    theme.palette = paletteOf(theme);
    return theme;
}

QString AppTheme::styleSheet() const {
    // A radius past half the thickness draws the same pill; Qt's style sheets draw oddly beyond
    // it.
    const int thumbRadius = std::min(scrollbarRadius, scrollbarThickness / 2);
    const QString thumb = rgba(scrollbarThumb);
    return QStringLiteral(
               "QToolTip { background-color: %1; color: %2; border: %3px solid %4;"
               " border-radius: %5px; padding: 6px 10px; }\n"
               "QScrollBar:vertical { background: transparent; width: %6px; margin: 0; }\n"
               "QScrollBar:horizontal { background: transparent; height: %6px; margin: 0; }\n"
               "QScrollBar::handle { background: %7; border-radius: %8px; }\n"
               "QScrollBar::handle:vertical { min-height: 24px; }\n"
               "QScrollBar::handle:horizontal { min-width: 24px; }\n"
               "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none;"
               " background: none; }\n"
               "QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n")
        .arg(rgba(tooltipFill), rgba(tooltipTextColor))
        .arg(tooltipBorderWidth)
        .arg(rgba(tooltipBorder))
        .arg(tooltipRadius)
        .arg(scrollbarThickness)
        .arg(thumb)
        .arg(thumbRadius);
}

void applyTheme(const AppTheme& theme) {
    // Installed once; QApplication owns it and deletes it with itself.
    static QPointer<ThemeStyle> style;
    if (!style) {
        style = new ThemeStyle;
        QApplication::setStyle(style);
    }
    style->tooltipDelayMs = theme.tooltipDelayMs;

    QApplication::setPalette(theme.palette);
    QFont font = QApplication::font();
    font.setFamilies({theme.fontFamily});
    QApplication::setFont(font);
    QToolTip::setFont(theme.tooltipText.font);
    QToolTip::setPalette(theme.palette);

    const QString sheet = theme.styleSheet();
    // Setting a style sheet restyles every widget; skip it when nothing changed.
    if (qApp->styleSheet() != sheet)
        qApp->setStyleSheet(sheet);
}

} // namespace voxate
