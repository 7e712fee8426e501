/*
 * Shows read-only text that can be selected and copied, and builds scrolling columns whose content
 * is fitted to the view. In the text, mouse and keys move an anchor and a cursor, both indexes
 * into the string; painting, copying and the menu read the selection from that pair. A cached
 * layout serves painting and hit testing until the text, font or size changes. In the columns,
 * widgets go in before a closing stretch, and an event filter resizes the content when the view or
 * the layout changes.
 */
#include "ui/settings/settings_controls.h"

#include "ui/control_paint.h"
#include "ui/focus_ring.h"
#include "ui/layouts.h"
#include "ui/text_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace voxate {

// --- SelectableText ----------------------------------------------------------------------------

SelectableText::SelectableText(QString text, TextStyle style, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _text(std::move(text))
    , _style(std::move(style))
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("selectableText"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::IBeamCursor);
    // Clicks select; Ctrl+C needs the focus, which a click gives.
    setFocusPolicy(Qt::ClickFocus);
}

void SelectableText::setText(QString text) {
    if (text == _text)
        return;
    _text = std::move(text);
    _laidOut.reset();
    // Both indexes belong to the old string and could lie past the end of a shorter one.
    _anchor = _cursor = 0;
    updateGeometry();
    update();
}

void SelectableText::setFont(const QFont& font) {
    _style.font = font;
    _laidOut.reset();
    updateGeometry();
    update();
}

Color SelectableText::color() const { return _color ? _color() : AppColors::textPrim(); }

// Dragging backwards leaves the cursor before the anchor, so the ends are sorted first: anchor 8
// and cursor 3 give five characters from 3.
QString SelectableText::selectedText() const {
    const int from = std::min(_anchor, _cursor);
    const int to = std::max(_anchor, _cursor);
    return _text.mid(from, to - from);
}

void SelectableText::selectAll() {
    _anchor = 0;
    _cursor = static_cast<int>(_text.size());
    update();
}

double SelectableText::_layOut(QTextLayout& layout, double width) const {
    // An empty text still takes a line, so the cursor has somewhere to stand.
    return std::max(layOutTextBlock(layout, _style, width), _style.lineHeightPx());
}

// Breaks the lines for the current width on first use. Code that changes the text, the font or the
// width must reset _laidOut, or painting and _cursorAt go on with the old lines.
QTextLayout& SelectableText::_layout() {
    if (!_laidOut) {
        _laidOut = std::make_unique<QTextLayout>(_text);
        _layOut(*_laidOut, width());
    }
    return *_laidOut;
}

QSize SelectableText::sizeHint() const {
    // The extra pixel keeps a text that fits one line from wrapping on a rounding difference:
    // 120.3 becomes 122. A longer text stops at kPreferredWidth and wraps there.
    const int width =
        ceilToInt(std::min(textWidth(_style.font, _text), StyledText::kPreferredWidth)) + 1;
    return {width, heightForWidth(width)};
}

QSize SelectableText::minimumSizeHint() const {
    return {std::min(sizeHint().width(), 40), ceilToInt(_style.lineHeightPx())};
}

int SelectableText::heightForWidth(int width) const {
    QTextLayout layout(_text);
    return ceilToInt(_layOut(layout, width));
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    _laidOut.reset();
    QWidget::resizeEvent(event);
}

void SelectableText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(color()));
    QList<QTextLayout::FormatRange> selections;
    if (_anchor != _cursor) {
        QTextLayout::FormatRange range;
        range.start = std::min(_anchor, _cursor);
        range.length = std::abs(_cursor - _anchor);
        const QPalette& colors = palette();
        range.format.setBackground(colors.brush(QPalette::Active, QPalette::Highlight));
        range.format.setForeground(colors.brush(QPalette::Active, QPalette::HighlightedText));
        selections.append(range);
    }
    _layout().draw(&painter, QPointF(0, 0), selections);
}

// Finds the line by dividing y by the line height, which relies on the text being drawn from 0,0
// with lines of equal height. With three lines of 20, y 45 gives index 2; a negative y gives the
// start of the text, and y from 60 on the end of the last line, so a drag outside the widget still
// selects up to the edge.
int SelectableText::_cursorAt(QPointF point) {
    QTextLayout& layout = _layout();
    if (layout.lineCount() == 0)
        return 0;
    const double lineHeight = _style.lineHeightPx();
    const int index =
        std::clamp(static_cast<int>(point.y() / lineHeight), 0, layout.lineCount() - 1);
    const QTextLine line = layout.lineAt(index);
    if (point.y() < 0)
        return line.textStart();
    if (point.y() >= layout.lineCount() * lineHeight)
        return line.textStart() + line.textLength();
    return line.xToCursor(point.x());
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _cursor = _cursorAt(event->position());
        if (!(event->modifiers() & Qt::ShiftModifier))
            _anchor = _cursor;
        update();
    }
    QWidget::mousePressEvent(event);
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        _cursor = _cursorAt(event->position());
        update();
    }
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // The word under the pointer: letters, digits and the characters of paths and names.
    const int at = _cursorAt(event->position());
    const auto inWord = [this](int i) {
        const QChar c = _text.at(i);
        return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
    };
    // Grows both ways from the click: in "my-file.txt ok" a click at 4 selects 0 to 11. The bounds
    // are tested before inWord, which reads the character unchecked. Between two spaces the
    // selection stays empty.
    int from = at;
    int to = at;
    while (from > 0 && inWord(from - 1))
        --from;
    while (to < _text.size() && inWord(to))
        ++to;
    _anchor = from;
    _cursor = to;
    update();
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        _copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    // The actions read the selection when they run, so focusOutEvent has to leave it in place
    // while the menu is open.
    execTextMenu(this, event->globalPos(),
                 {_anchor != _cursor, [this] { _copy(); }, [this] { selectAll(); }});
}

void SelectableText::focusOutEvent(QFocusEvent* event) {
    // The selection goes with the focus, as in a text field; a context menu keeps it.
    if (event->reason() != Qt::PopupFocusReason) {
        _anchor = _cursor;
        update();
    }
    QWidget::focusOutEvent(event);
}

void SelectableText::_copy() const {
    const QString selected = selectedText();
    if (!selected.isEmpty())
        QApplication::clipboard()->setText(selected);
}

// --- fitting a scroll area's widget to its view ----------------------------------------------

int neededHeight(const QLayout& layout, int width) {
    return layout.hasHeightForWidth() ? layout.totalHeightForWidth(width)
                                      : layout.totalSizeHint().height();
}

namespace {

// Keeps the content as wide as the view and at least as high; the area owns it. The content must
// be set first, since the constructor puts the filter on the widget present then, and one set
// later would not have its layout requests seen.
class ScrollFitter final : public QObject {
public:
    explicit ScrollFitter(QScrollArea* area)
        : QObject(area)
        , _area(area) {
        area->setWidgetResizable(false);
        area->viewport()->installEventFilter(this);
        if (QWidget* content = area->widget())
            content->installEventFilter(this);
        _fit();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool viewResized = watched == _area->viewport() && event->type() == QEvent::Resize;
        const bool contentChanged =
            watched == _area->widget() && event->type() == QEvent::LayoutRequest;
        if (viewResized || contentChanged)
            _fit();
        return false;
    }

private:
    void _fit() {
        QWidget* content = _area->widget();
        if (!content || !content->layout() || _fitting)
            return;
        // Resizing the content can show or hide the scroll bar, which resizes the view again.
        _fitting = true;
        const QSize view = _area->viewport()->size();
        const int needed = neededHeight(*content->layout(), view.width());
        // In a view of 400 by 300, a needed height of 500 gives 400 by 500, which scrolls; a
        // needed 120 gives 400 by 300, which fills the view.
        content->resize(view.width(), std::max(needed, view.height()));
        _fitting = false;
    }

    QScrollArea* _area;
    bool _fitting = false;
};

} // namespace

void fitToView(QScrollArea* area) { new ScrollFitter(area); }

// --- ScrollColumn ------------------------------------------------------------------------------

ScrollColumn::ScrollColumn(QWidget* parent, int spacing)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("scrollColumn"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("scrollColumnContent"));
    _column = new QVBoxLayout(content);
    // Room for the thin scroll bar, so that it never covers a panel's edge.
    _column->setContentsMargins(0, 0, 10, 0);
    _column->setSpacing(spacing);
    _column->addStretch(1);
    setWidget(content);
    // setWidget turns the fill on; the page's gradient shows through instead.
    content->setAutoFillBackground(false);
    fitToView(this);
}

void ScrollColumn::add(QWidget* widget, int spaceBefore) {
    // Before the closing stretch.
    if (spaceBefore > 0)
        _column->insertSpacing(count(), spaceBefore);
    // count() is read again because the spacing is an item too: with three items before the
    // stretch, the spacing goes to index 3 and the widget to 4.
    _column->insertWidget(count(), widget);
}

int ScrollColumn::count() const {
    // Every item but the closing stretch.
    return _column->count() - 1;
}

// --- CardList ----------------------------------------------------------------------------------

CardList::CardList(QWidget* parent)
    : ScrollColumn(parent, 8) {
    setObjectName(QStringLiteral("cardList"));
    widget()->setObjectName(QStringLiteral("cardListContent"));
}

// Indexes match cards only while these are added without spaceBefore, because a spacing takes an
// index of its own and has no widget. trimTo relies on the same.
QWidget* CardList::card(int index) const {
    if (index < 0 || index >= count())
        return nullptr;
    return column()->itemAt(index)->widget();
}

// Removes cards from the end until count remain; a negative count removes them all. Deleting the
// layout item does not delete its widget, which is dealt with separately.
void CardList::trimTo(int count) {
    while (this->count() > std::max(count, 0)) {
        QLayoutItem* item = column()->takeAt(this->count() - 1);
        QWidget* last = item->widget();
        delete item;
        // Hidden and detached now, so the card has left the content before the event loop deletes
        // it; the deferred deletion lets a card's own handler trim the list.
        last->hide();
        last->setParent(nullptr);
        last->deleteLater();
    }
}

QWidget* group(const QString& title, QWidget* content, QMargins padding, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("group"));
    auto* layout = tight<QVBoxLayout>(box);
    // The layout makes both new widgets children of box, so they are deleted with it.
    layout->addWidget(new SectionTitle(title));
    layout->addWidget(new Panel(content, padding));
    return box;
}

} // namespace voxate
