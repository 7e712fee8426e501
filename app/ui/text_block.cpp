/*
 * Three widgets draw text in a theme style at the style's own line height. The wrapping block
 * takes its line count, its height and its drawn lines from one wrapping routine, so the space it
 * asks for matches what it paints. The digit widget measures and paints with the same slot width
 * for the same reason. A setter that can change the size calls updateGeometry() besides update(),
 * while colour and alignment only repaint. The colour source is called at each paint, with a theme
 * colour when it is empty.
 */
#include "ui/text_block.h"

#include "ui/control_paint.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace voxate {

namespace {

// shownLines() looks for this at the end of a line to tell whether the cut already shows.
const QString kEllipsis = QStringLiteral("…");

// A hard line break starts a new line in the layout; elsewhere it reads as a space.
QString forLayout(QString text) {
    // One character replaces one, so positions in the layout still index the converted text.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

// Elision works on a single line, so both kinds of break become spaces.
QString flattened(QString text) {
    text.replace(QChar::LineSeparator, QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

} // namespace

// --- TextBlock ---------------------------------------------------------------------------------

TextBlock::TextBlock(const TextStyle& style, ColorSource color, int maxLines, QWidget* parent)
    : QWidget(parent)
    , _style(style)
    , _color(std::move(color))
    , _maxLines(std::max(maxLines, 0)) {
    // Wrapping makes the height depend on the width, and the policy has to say so just as
    // hasHeightForWidth() does.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void TextBlock::setColor(ColorSource color) {
    _color = std::move(color);
    // A colour cannot change the wrapping, so a repaint is enough.
    update();
}

QStringList TextBlock::_wrap(double width) const {
    QStringList lines;
    if (_text.isEmpty())
        return lines;
    const QString text = forLayout(_text);
    QTextLayout layout(text, _style.font);
    QTextOption option;
    // Lines break between words; a word wider than the line is broken inside, so that it does not
    // run past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    // createLine() returns an invalid line once the text is used up. The width must be set before
    // a line's start and length are read.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width stays positive even for a widget that has been given none yet.
        line.setLineWidth(std::max(width, 1.0));
        QString part = text.mid(line.textStart(), line.textLength());
        // A separator that forced the break can be counted in the line it ends, and must not be
        // drawn or measured.
        part.remove(QChar::LineSeparator);
        lines.append(part);
    }
    layout.endLayout();
    return lines;
}

int TextBlock::lineCountFor(double width) const {
    const auto all = static_cast<int>(_wrap(width).size());
    // Zero means no limit: five wrapped lines count as 3 with a limit of 3, and as 5 with 0.
    return _maxLines > 0 ? std::min(all, _maxLines) : all;
}

QStringList TextBlock::shownLines() const {
    const double width = this->width();
    QStringList lines = _wrap(width);
    int room = _maxLines > 0 ? _maxLines : static_cast<int>(lines.size());
    // Squeezed below its height, the block keeps the lines that fit, but never less than one.
    const double lineHeight = _style.lineHeightPx();
    const int fitting = std::max(1, static_cast<int>(std::floor(height() / lineHeight + 1e-6)));
    room = std::min(room, fitting);
    if (lines.size() <= room)
        return lines;

    // The last line shown carries the rest of the text, cut with an ellipsis.
    QStringList shown = lines.mid(0, room);
    // Here room is at least 1 and lines are left over, so the index room - 1 is valid. An empty
    // text has already returned.
    const QFontMetricsF metrics(_style.font);
    // With hand-broken lines A, B and C and room for two, this is "B C". If that fits the width,
    // elision leaves it whole and the branch below makes it "B…".
    const QString rest = flattened(lines.mid(room - 1).join(QLatin1Char('\n')));
    QString last = metrics.elidedText(rest, Qt::ElideRight, width);
    if (!last.endsWith(kEllipsis)) {
        // The rest fits on the line: it was broken by hand; the cut still shows.
        last = metrics.elidedText(lines.at(room - 1).trimmed() + kEllipsis, Qt::ElideRight, width);
        // Whatever the elision gave back, the line ends in the mark, even if it then runs past the
        // width.
        if (!last.endsWith(kEllipsis))
            last = lines.at(room - 1).trimmed() + kEllipsis;
    }
    shown.back() = last;
    return shown;
}

QSize TextBlock::sizeHint() const {
    if (_text.isEmpty())
        return {0, 0};
    // The preferred width is that of the widest paragraph left unwrapped; only hard breaks split
    // the text here.
    double widest = 0;
    for (const QString& paragraph : _text.split(QLatin1Char('\n')))
        widest = std::max(widest, textWidth(_style.font, paragraph));
    const int width = ceilToInt(widest);
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
    if (_text.isEmpty())
        return {0, 0};
    // A width of 0 lets a layout narrow the block freely. One line of height matches the least
    // that shownLines() keeps.
    return {0, ceilToInt(_style.lineHeightPx())};
}

int TextBlock::heightForWidth(int width) const {
    // Rounded once for the whole block: three lines of 19.5 ask for 59, not 60.
    return ceilToInt(lineCountFor(width) * _style.lineHeightPx());
}

void TextBlock::paintEvent(QPaintEvent*) {
    const QStringList lines = shownLines();
    if (lines.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(_color ? _color() : AppColors::textPrim()));
    const double lineHeight = _style.lineHeightPx();
    for (int i = 0; i < lines.size(); ++i)
        drawTextLine(painter, _style.font, lines.at(i),
                     QRectF(0, i * lineHeight, width() + 1, lineHeight));
}

// --- TabularText -------------------------------------------------------------------------------

namespace {

// The widest of the ten digits sets the slot: if "1" is 6 wide and "0" is 8, each digit takes 8.
double digitSlot(const QFontMetricsF& metrics) {
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(digit)));
    return widest;
}

} // namespace

TabularText::TabularText(const TextStyle& style, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _style(style)
    , _color(std::move(color)) {
    // The layout may neither stretch nor squeeze the line, so its width is the one from widthOf().
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TabularText::setText(const QString& text) {
    if (text == _text)
        return;
    // The width changes only with the number of characters, not with the digits.
    if (text.size() != _text.size())
        updateGeometry();
    _text = text;
    update();
}

// With a slot of 8 and a colon 4 wide, "12:34" takes 4 × 8 + 4 = 36, whatever its digits.
double TabularText::widthOf(const QFont& font, const QString& text) {
    const QFontMetricsF metrics(font);
    const double slot = digitSlot(metrics);
    double width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? slot : metrics.horizontalAdvance(c);
    return width;
}

QSize TabularText::sizeHint() const {
    return {ceilToInt(widthOf(_style.font, _text)), ceilToInt(_style.lineHeightPx())};
}

void TabularText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(_color ? _color() : AppColors::textMut()));
    const QFontMetricsF metrics(_style.font);
    const double slot = digitSlot(metrics);
    // The baseline where a line of the style's height, centred in the widget, puts it.
    const double baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    // Right-aligned, so that a new leading digit grows to the left.
    double x = width() - widthOf(_style.font, _text);
    painter.setFont(_style.font);
    for (const QChar c : _text) {
        const double advance = c.isDigit() ? slot : metrics.horizontalAdvance(c);
        // A narrow digit is centred in its slot: 6 wide in a slot of 8, it moves right by 1.
        const double inset = c.isDigit() ? (slot - metrics.horizontalAdvance(c)) / 2 : 0;
        painter.drawText(QPointF(x + inset, baseline), QString(c));
        // Advancing by the slot, not by the glyph, keeps the following characters in place when a
        // digit changes.
        x += advance;
    }
}

// --- StyledText --------------------------------------------------------------------------------

StyledText::StyledText(QString text, TextStyle style, ColorSource color, QWidget* parent)
    : QWidget(parent)
    , _text(std::move(text))
    , _style(std::move(style))
    , _color(std::move(color)) {
    setObjectName(QStringLiteral("styledText"));
    // The flag is already false; the call is needed for the size policy it sets.
    setElide(false);
}

void StyledText::setText(QString text) {
    if (text == _text)
        return;
    _text = std::move(text);
    updateGeometry();
    update();
}

void StyledText::setColor(ColorSource color) {
    _color = std::move(color);
    update();
}

Color StyledText::color() const { return _color ? _color() : AppColors::textPrim(); }

void StyledText::setElide(bool elide) {
    _elide = elide;
    // A wrapping text is as tall as its lines at the width it gets. A fixed vertical policy
    // would cap it at the height of its preferred width, and a layout then cut the lines off.
    QSizePolicy policy(QSizePolicy::Preferred, elide ? QSizePolicy::Fixed : QSizePolicy::Minimum);
    // On one line the height no longer depends on the width. The flag must agree with
    // hasHeightForWidth().
    policy.setHeightForWidth(!elide);
    setSizePolicy(policy);
    updateGeometry();
    update();
}

void StyledText::setAlignment(Qt::Alignment alignment) {
    _alignment = alignment;
    update();
}

QSize StyledText::sizeHint() const {
    // A text 700 wide asks for 560 and one spare pixel, then for the height it wraps to at 561.
    const double width = std::min(textWidth(_style.font, _text), kPreferredWidth);
    const int w = ceilToInt(width) + 1;
    return {w, _elide ? ceilToInt(_style.lineHeightPx()) : heightForWidth(w)};
}

QSize StyledText::minimumSizeHint() const {
    if (_elide)
        return {0, ceilToInt(_style.lineHeightPx())};
    // A wrapping text can be squeezed to 40 pixels; one that prefers less keeps its own width.
    return {std::min(sizeHint().width(), 40), ceilToInt(_style.lineHeightPx())};
}

int StyledText::heightForWidth(int width) const {
    // An empty text still holds the height of one line, unlike TextBlock, which shrinks to
    // nothing.
    if (_elide || _text.isEmpty())
        return ceilToInt(_style.lineHeightPx());
    return ceilToInt(textBlockHeight(_style, _text, width));
}

void StyledText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(QColor(color()));
    const double line = _style.lineHeightPx();
    if (_elide) {
        // Cut at paint time for the current width, so _text stays whole and reappears when the
        // widget widens.
        const QString shown = QFontMetricsF(_style.font).elidedText(_text, Qt::ElideRight, width());
        drawTextLine(painter, _style.font, shown, QRectF(0, (height() - line) / 2, width(), line),
                     _alignment & Qt::AlignHorizontal_Mask);
        return;
    }
    const double height = textBlockHeight(_style, _text, width());
    if (_alignment & Qt::AlignHCenter) {
        // Centred text is short by nature (an empty list's note): one line in the middle.
        drawTextLine(painter, _style.font, _text,
                     QRectF(0, (this->height() - line) / 2, width(), line), Qt::AlignHCenter);
        return;
    }
    // A text 30 high in a widget 50 high starts at 10; without the flag it starts at the top.
    const double top = (_alignment & Qt::AlignVCenter) ? (this->height() - height) / 2 : 0;
    drawTextBlock(painter, _style, _text, QPointF(0, top), width());
}

} // namespace voxate
