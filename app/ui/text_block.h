#pragma once

// Text in one of the theme's styles, laid out with the style's line height: a wrapped block
// that can stop after a number of lines with an ellipsis, text that wraps or else stays on one
// line, and a single line whose digits all take the same width, so that a running clock does
// not shake.

#include "theme/app_colors.h"
#include "ui/widgets.h"

#include <QString>
#include <QStringList>
#include <QWidget>

namespace voxate {

// Wrapped text, left-aligned. With `maxLines` the text stops after that many lines and the last
// one ends in an ellipsis; given less height than it asks for, it shows the lines that fit (at
// least one), the last of them cut the same way.
class TextBlock final : public QWidget {
    Q_OBJECT

public:
    TextBlock(const TextStyle& style, ColorSource color, int maxLines = 0,
              QWidget* parent = nullptr);

    // Only a real change lays the screen out again.
    void setText(const QString& text);
    const QString& text() const { return _text; }
    void setColor(ColorSource color);
    const TextStyle& style() const { return _style; }
    int maxLines() const { return _maxLines; }

    // The lines the text needs at `width`, at most `maxLines`.
    int lineCountFor(double width) const;
    // The lines as drawn at the current size; the last one elided when text is left over.
    QStringList shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Every line the text wraps into at `width`, without a limit.
    QStringList _wrap(double width) const;

    TextStyle _style;
    ColorSource _color;
    int _maxLines;
    QString _text;
};

// Text in one of the styles, in a colour asked for at each paint. It wraps at its width, or,
// when eliding, stays on one line and ends in an ellipsis.
class StyledText final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)

public:
    // Wider than this, a line of text is wrapped rather than asked for.
    static constexpr double kPreferredWidth = 560;

    StyledText(QString text, TextStyle style, ColorSource color, QWidget* parent = nullptr);

    void setText(QString text);
    const QString& text() const { return _text; }
    void setColor(ColorSource color);
    Color color() const;
    void setElide(bool elide);
    void setAlignment(Qt::Alignment alignment);
    const TextStyle& style() const { return _style; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !_elide; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    TextStyle _style;
    ColorSource _color;
    bool _elide = false;
    Qt::Alignment _alignment = Qt::AlignLeft;
};

// One line whose digits each sit in a slot as wide as the widest digit, as tabular figures do;
// other characters keep their own advance.
class TabularText final : public QWidget {
    Q_OBJECT

public:
    TabularText(const TextStyle& style, ColorSource color, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return _text; }
    // The width `text` takes with equal digits.
    static double widthOf(const QFont& font, const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle _style;
    ColorSource _color;
    QString _text;
};

} // namespace voxate
