#pragma once

// Small pieces the settings page and its sections are made of: text the user can select and
// copy, the scrolling column every section lives in, and the group panel.
// Like the shared controls, they read their colours from the current scheme and mode at each
// paint.

#include "theme/app_colors.h"
#include "ui/controls.h"
#include "ui/text_block.h"
#include "ui/widgets.h"

#include <QAbstractButton>
#include <QLayout>
#include <QScrollArea>
#include <QString>
#include <QTextLayout>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace voxate {

// Read-only text that wraps (also inside long words such as paths) and can be selected with
// the mouse and copied with Ctrl+C or the context menu.
class SelectableText final : public QWidget {
    Q_OBJECT

public:
    SelectableText(QString text, TextStyle style, ColorSource color, QWidget* parent = nullptr);

    void setText(QString text);
    const QString& text() const { return _text; }
    // The style's size, weight and spacing in another family (the log's fixed-width face).
    void setFont(const QFont& font);
    const QFont& font() const { return _style.font; }
    Color color() const;
    QString selectedText() const;
    void selectAll();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Lays the text out at `width`; returns the height.
    double _layOut(QTextLayout& layout, double width) const;
    QTextLayout& _layout();
    int _cursorAt(QPointF point);
    void _copy() const;

    QString _text;
    TextStyle _style;
    ColorSource _color;
    std::unique_ptr<QTextLayout> _laidOut; // for the current width; rebuilt when stale
    int _anchor = 0;
    int _cursor = 0;
};

// Keeps a scroll area's widget exactly as wide as the view and as tall as its layout needs at
// that width (at least as tall as the view). A scroll area left to size its widget itself asks
// for that height at a width narrower than the one it then lays out at, which leaves a gap below
// wrapped text; this asks at the width that is used.
void fitToView(QScrollArea* area);
// The height `layout` needs at `width`, also for a layout whose height does not depend on it.
int neededHeight(const QLayout& layout, int width);

// The scrolling column a section is laid out in, on a transparent background. Items are added
// top to bottom, `spacing` apart; the column keeps them at the top when they are shorter than the
// view.
class ScrollColumn : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollColumn(QWidget* parent = nullptr, int spacing = 0);

    // Adds `widget` (taken over) after `spaceBefore` pixels.
    void add(QWidget* widget, int spaceBefore = 0);
    QVBoxLayout* column() const { return _column; }
    // The number of items added, spacings included.
    int count() const;

private:
    QVBoxLayout* _column;
};

// A scrolling list of cards, 8 apart: the lists of models, dictations and replacements.
class CardList final : public ScrollColumn {
    Q_OBJECT

public:
    explicit CardList(QWidget* parent = nullptr);

    void addCard(QWidget* card) { add(card); }
    QWidget* card(int index) const;
    // Removes the cards past the first `count`: out of the list at once, deleted once whatever
    // event is under way (a click on one of them) has finished.
    void trimTo(int count);
};

// A group of a section: its title, then its controls on a panel surface.
QWidget* group(const QString& title, QWidget* content, QMargins padding = {16, 12, 16, 12},
               QWidget* parent = nullptr);

} // namespace voxate
