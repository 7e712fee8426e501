#include "ui/review_panel.h"

#include "app_state.h"
#include "russian_plural.h"
#include "theme/app_colors.h"
#include "ui/control_paint.h"
#include "ui/drag_area.h"
#include "ui/icon_button.h"
#include "ui/icons.h"
#include "ui/later.h"
#include "ui/layouts.h"
#include "ui/soft_button.h"
#include "ui/text_block.h"
#include "ui/text_menu.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace voxate {

namespace {

// A hairline border drawn inside the edge of `rect`.
QRectF inner(const QRectF& rect) { return rect.adjusted(0.5, 0.5, -0.5, -0.5); }

// One line of the title row, as wide as its text; presses fall through to the row, which moves
// the window.
StyledText* headerLine(const QString& text, const TextStyle& style, ColorSource color,
                       const QString& name) {
    auto* line = new StyledText(text, style, std::move(color));
    line->setElide(true);
    line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    line->setAttribute(Qt::WA_TransparentForMouseEvents);
    line->setObjectName(name);
    return line;
}

// The warning-toned box with the state's notice, wrapping onto as many lines as it needs. The
// outer margin is part of the widget, so that a hidden notice takes no room at all.
class NoticeBox final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)

public:
    explicit NoticeBox(QWidget* parent = nullptr)
        : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    const QString& text() const { return _text; }
    void setText(const QString& text) {
        if (text == _text)
            return;
        _text = text;
        updateGeometry();
        update();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins margin = ReviewPanel::kNoticeMargin;
        const QMargins padding = ReviewPanel::kNoticePadding;
        return ceilToInt(margin.top() + padding.top() + _rowHeight(width) + padding.bottom() +
                         margin.bottom());
    }
    QSize sizeHint() const override {
        // The height follows the width the panel gives; this one only feeds its preferred size.
        const int width = 560;
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override { return {0, heightForWidth(width())}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        const Color ink = AppColors::warningInk();
        const QRectF box = QRectF(rect()).marginsRemoved(ReviewPanel::kNoticeMargin.toMarginsF());
        QPainterPath shape;
        shape.addRoundedRect(inner(box), ReviewPanel::kNoticeRadius, ReviewPanel::kNoticeRadius);
        painter.fillPath(shape, QColor(ink.withAlpha(0.1)));
        painter.strokePath(shape, QPen(QColor(ink.withAlpha(0.25)), 1));

        const QRectF row = box.marginsRemoved(ReviewPanel::kNoticePadding.toMarginsF());
        const double iconSize = ReviewPanel::kNoticeIconSize;
        painter.setPen(QColor(ink));
        drawIcon(painter, icons::info, iconSize,
                 QRectF(row.left(), row.center().y() - iconSize / 2, iconSize, iconSize));

        const double textWidth = _textWidth(width());
        const double textHeight = textBlockHeight(AppText::small(), _text, textWidth);
        painter.setPen(QColor(AppColors::textSec()));
        drawTextBlock(painter, AppText::small(), _text,
                      QPointF(row.left() + iconSize + ReviewPanel::kNoticeGap,
                              row.center().y() - textHeight / 2),
                      textWidth);
    }

private:
    static double _textWidth(int width) {
        const QMargins margin = ReviewPanel::kNoticeMargin;
        const QMargins padding = ReviewPanel::kNoticePadding;
        return std::max(width - margin.left() - margin.right() - padding.left() - padding.right() -
                            ReviewPanel::kNoticeIconSize - ReviewPanel::kNoticeGap,
                        1.0);
    }
    double _rowHeight(int width) const {
        return std::max(ReviewPanel::kNoticeIconSize,
                        textBlockHeight(AppText::small(), _text, _textWidth(width)));
    }

    QString _text;
};

// The recognised text: read-only, selectable with the pointer and the keyboard, scrolling
// vertically. Three things differ from a plain read-only QTextEdit:
// - The raster engine draws QTextEdit's own cursor by inverting what lies beneath, whatever the
//   palette says; this view hides that cursor and draws its own, in the scheme's accent, blinking
//   at the platform's rate while the view has the keyboard.
// - Copying gives plain text only: the rich copy would carry the panel's font and colours into
//   whatever the user pastes into.
// - Its context menu is the one of every selectable text of the interface.
class ReviewTextView final : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QColor cursorColor READ cursorColor)

public:
    static constexpr int kCursorWidth = 2;

    explicit ReviewTextView(QWidget* parent = nullptr)
        : QTextEdit(parent) {
        setReadOnly(true);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setUndoRedoEnabled(false);
        setAcceptRichText(false);
        // A click gives it the keyboard for selecting; showing the panel does not, so no cursor
        // blinks in a text that was only brought up to be read.
        setFocusPolicy(Qt::ClickFocus);
        setFrameShape(QFrame::NoFrame);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setCursorWidth(0);
        document()->setDocumentMargin(0);
        setFont(AppText::voxated().font);
        document()->setDefaultFont(AppText::voxated().font);

        _blink.setTimerType(Qt::CoarseTimer);
        connect(&_blink, &QTimer::timeout, this, [this] {
            _cursorOn = !_cursorOn;
            viewport()->update(_cursorArea());
        });
        connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
            // The old place and the new, both shown afresh; a moved cursor shows at once.
            viewport()->update(_shownCursor);
            _restartBlink();
        });
    }

    QColor cursorColor() const { return AppScheme::now().accent(); }

    // A new text: selection and scroll position start over.
    void showText(const QString& text) {
        setPlainText(text);
        QTextCursor all(document());
        all.select(QTextCursor::Document);
        QTextBlockFormat blocks;
        blocks.setLineHeight(AppText::voxated().lineHeightPx(), QTextBlockFormat::FixedHeight);
        all.mergeBlockFormat(blocks);
    }

    // The text colour lives in the palette, so copies carry none; set again at a change of look.
    void restyle() {
        QPalette colours = palette();
        colours.setColor(QPalette::Text, QColor(AppColors::textPrim()));
        setPalette(colours);
        viewport()->update();
    }

protected:
    QMimeData* createMimeDataFromSelection() const override {
        auto* data = new QMimeData;
        data->setText(textCursor().selection().toPlainText());
        return data;
    }

    void paintEvent(QPaintEvent* event) override {
        QTextEdit::paintEvent(event);
        _shownCursor = QRect();
        if (!hasFocus() || !_cursorOn)
            return;
        _shownCursor = _cursorArea();
        QPainter painter(viewport());
        painter.fillRect(_shownCursor, cursorColor());
    }

    void focusInEvent(QFocusEvent* event) override {
        QTextEdit::focusInEvent(event);
        _restartBlink();
    }

    // Not QTextEdit's own menu, which names its items with accelerators and offers link copying.
    void contextMenuEvent(QContextMenuEvent* event) override {
        execTextMenu(this, event->globalPos(),
                     {textCursor().hasSelection(), [this] { copy(); }, [this] { selectAll(); }});
    }

    void focusOutEvent(QFocusEvent* event) override {
        QTextEdit::focusOutEvent(event);
        _blink.stop();
        _cursorOn = false;
        viewport()->update(_shownCursor);
    }

private:
    QRect _cursorArea() const {
        const QRect at = cursorRect();
        return {at.left(), at.top(), kCursorWidth, at.height()};
    }

    void _restartBlink() {
        _cursorOn = true;
        viewport()->update(_cursorArea());
        const int flash = QApplication::cursorFlashTime();
        // Without the keyboard, or where the platform says cursors do not blink, no timer runs.
        if (hasFocus() && flash > 0)
            _blink.start(flash / 2);
        else
            _blink.stop();
    }

    QTimer _blink;
    bool _cursorOn = false;
    QRect _shownCursor;
};

// The surface behind the text, inset from the panel's sides; the text view sits in its padding.
class TextBox final : public QWidget {
public:
    TextBox(QWidget* content, QWidget* parent = nullptr)
        : QWidget(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        auto* layout = new QVBoxLayout(this);
        const int side = ReviewPanel::kBodyMargin + ReviewPanel::kBodyPadding;
        layout->setContentsMargins(side, ReviewPanel::kBodyPadding, side,
                                   ReviewPanel::kBodyPadding);
        layout->addWidget(content);
    }

    // The box as drawn: the full width but the side margins.
    QRectF box() const {
        return QRectF(rect()).adjusted(ReviewPanel::kBodyMargin, 0, -ReviewPanel::kBodyMargin, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(inner(box()), ReviewPanel::kBodyRadius, ReviewPanel::kBodyRadius);
        painter.fillPath(shape, QColor(AppScheme::now().surface()));
        painter.strokePath(shape, QPen(QColor(AppColors::glassBorder()), 1));
    }
};

// The buttons and key hints, flowing left to right and onto further lines when the width runs
// out, each line's items centred on its middle. The key hints take part only while the content
// is wider than `ReviewPanel::kHintsMinWidth`; narrower, they are hidden.
class Footer final : public QWidget {
public:
    Footer(std::vector<QWidget*> buttons, std::vector<QWidget*> hints, QWidget* parent = nullptr)
        : QWidget(parent)
        , _buttons(std::move(buttons))
        , _hints(std::move(hints)) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        for (QWidget* item : _buttons)
            item->setParent(this);
        for (QWidget* item : _hints)
            item->setParent(this);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return _arrange(width, false); }
    QSize sizeHint() const override {
        // Everything on one line.
        int width = 0;
        for (const Item& item : _items(std::numeric_limits<int>::max()))
            width += item.size.width() + (width > 0 ? ReviewPanel::kFooterSpacing : 0);
        width += ReviewPanel::kFooterPadding.left() + ReviewPanel::kFooterPadding.right();
        return {width, heightForWidth(width)};
    }
    QSize minimumSizeHint() const override {
        int widest = 0;
        for (QWidget* item : _buttons)
            widest = std::max(widest, item->sizeHint().width());
        const int width =
            widest + ReviewPanel::kFooterPadding.left() + ReviewPanel::kFooterPadding.right();
        return {width, heightForWidth(width)};
    }

protected:
    void resizeEvent(QResizeEvent*) override { _arrange(width(), true); }
    bool event(QEvent* event) override {
        // A button that changes its caption ("Копировать", "Скопировано") changes its width,
        // and with it maybe the lines and the footer's height.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            _arrange(width(), true);
            return true;
        }
        return QWidget::event(event);
    }

private:
    struct Item {
        QWidget* widget; // none for the spacer before the hints
        QSize size;
    };

    std::vector<Item> _items(int contentWidth) const {
        std::vector<Item> items;
        for (QWidget* button : _buttons)
            items.push_back({button, button->sizeHint()});
        if (ReviewPanel::showsKeyHints(contentWidth)) {
            items.push_back({nullptr, QSize(ReviewPanel::kHintsSpacer, 0)});
            for (QWidget* hint : _hints)
                items.push_back({hint, hint->sizeHint()});
        }
        return items;
    }

    // Lays the items out at `width` (placing them when `apply`); returns the footer's height.
    int _arrange(int width, bool apply) const {
        const QMargins padding = ReviewPanel::kFooterPadding;
        const int spacing = ReviewPanel::kFooterSpacing;
        const int content = width - padding.left() - padding.right();
        const std::vector<Item> items = _items(content);

        // Lines as runs of items: [first, last) with their height.
        struct Line {
            std::size_t first, last;
            int height;
        };
        std::vector<Line> lines;
        int x = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const QSize size = items[i].size;
            if (lines.empty() || (x > 0 && x + spacing + size.width() > content)) {
                lines.push_back({i, i, 0});
                x = 0;
            } else {
                x += spacing;
            }
            x += size.width();
            lines.back().last = i + 1;
            lines.back().height = std::max(lines.back().height, size.height());
        }

        int y = padding.top();
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const Line& line = lines[l];
            if (l > 0)
                y += spacing;
            int left = padding.left();
            for (std::size_t i = line.first; i < line.last; ++i) {
                const Item& item = items[i];
                if (apply && item.widget)
                    item.widget->setGeometry(left, y + (line.height - item.size.height()) / 2,
                                             item.size.width(), item.size.height());
                left += item.size.width() + spacing;
            }
            y += line.height;
        }
        if (apply) {
            const bool hints = ReviewPanel::showsKeyHints(content);
            for (QWidget* hint : _hints)
                hint->setVisible(hints);
        }
        return y + padding.bottom();
    }

    std::vector<QWidget*> _buttons;
    std::vector<QWidget*> _hints;
};

} // namespace

ReviewPanel::ReviewPanel(AppState& state, WindowService& window, QWidget* parent)
    : QWidget(parent)
    , _state(state) {
    setObjectName(QStringLiteral("reviewPanel"));
    auto* column = tight<QVBoxLayout>(this);
    column->addWidget(_header(window));
    column->addWidget(_note());
    column->addWidget(_body(), 1);
    column->addWidget(_footer());

    connect(&_state, &AppState::changed, this, &ReviewPanel::_refresh);
    // The rest of the panel paints from the tokens; the text view's colour lives in its palette.
    const auto restyle = [this] {
        _restyleText();
        update();
    };
    connect(&AppScheme::current(), &NotifierBase::changed, this, restyle);
    connect(&AppMode::isLight(), &NotifierBase::changed, this, restyle);
    _restyleText();
    _refresh();
}

ReviewPanel::~ReviewPanel() = default;

QString ReviewPanel::shownText(const QString& lastText) {
    const QString text = lastText.trimmed();
    return text.isEmpty() ? QStringLiteral("—") : text;
}

std::optional<QString> ReviewPanel::speedText(double realtime) {
    // A figure the engine cannot mean (infinite, not a number) shows nothing rather than "inf".
    if (!std::isfinite(realtime))
        return std::nullopt;
    // std::round takes halves away from zero. Below 0.5 the figure rounds to nothing faster,
    // and "в 0 раз" would say nothing true.
    const double times = std::round(realtime);
    if (times < 1)
        return std::nullopt;
    // The noun's form follows the last two digits, which a remainder gives even for figures
    // beyond any integer type.
    static const RussianNoun noun{QStringLiteral("раз"), QStringLiteral("раза"),
                                  QStringLiteral("раз")};
    const auto lastTwoDigits = static_cast<std::int64_t>(std::fmod(times, 100.0));
    // Printed without a fraction or an exponent.
    return QStringLiteral("быстрее речи в %1 %2")
        .arg(QString::number(times, 'f', 0), russianPlural(lastTwoDigits, noun));
}

QWidget* ReviewPanel::_header(WindowService& window) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kHeaderPadding);
    layout->setSpacing(0);
    layout->addWidget(new IconGlyph(icons::check, kHeaderIconSize, AppColors::sageInk), 0,
                      Qt::AlignVCenter);
    layout->addSpacing(static_cast<int>(kHeaderGap));
    layout->addWidget(headerLine(QStringLiteral("Распознано"), AppText::h2(), AppColors::textPrim,
                                 QStringLiteral("reviewTitle")),
                      0, Qt::AlignVCenter);
    layout->addSpacing(static_cast<int>(kHeaderGap));
    _speed = headerLine(QString(), AppText::caption(), AppColors::textMut,
                        QStringLiteral("reviewSpeed"));
    layout->addWidget(_speed, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // No tooltip: the cross in a window's corner needs no words.
    auto* close = new IconButton(icons::cross, QString(),
                                 later(_state, [](AppState& state) { state.cancel(); }),
                                 {.iconSize = kHeaderIconSize,
                                  .padding = kClosePadding,
                                  .radius = kCloseRadius,
                                  .color = AppColors::textSec});
    close->setObjectName(QStringLiteral("reviewClose"));
    layout->addWidget(close, 0, Qt::AlignVCenter);

    // Only the title row moves the window: the text box below must keep its drags for selecting.
    auto* area = new DragArea(window, row);
    area->setObjectName(QStringLiteral("reviewHeader"));
    area->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return area;
}

QWidget* ReviewPanel::_note() {
    auto* notice = new NoticeBox;
    notice->setObjectName(QStringLiteral("reviewNotice"));
    notice->hide();
    _notice = notice;
    return notice;
}

QWidget* ReviewPanel::_body() {
    _text = new ReviewTextView;
    _text->setObjectName(QStringLiteral("reviewText"));
    auto* box = new TextBox(_text);
    box->setObjectName(QStringLiteral("reviewTextBox"));
    return box;
}

QWidget* ReviewPanel::_footer() {
    _insertable = !_state.lastText().trimmed().isEmpty();
    _insert = new SoftButton(_insertOptions());
    _insert->setObjectName(QStringLiteral("reviewInsert"));
    auto* copy = new CopyButton(_state);
    copy->setObjectName(QStringLiteral("reviewCopy"));
    auto* again = new SoftButton({.text = QStringLiteral("Ещё раз"),
                                  .onTap = later(_state, [](AppState& state) { state.onHotkey(); }),
                                  .icon = icons::mic});
    again->setObjectName(QStringLiteral("reviewAgain"));
    auto* enter = new KeyHint(QStringLiteral("Enter"), QStringLiteral("вставить"));
    enter->setObjectName(QStringLiteral("reviewEnterHint"));
    auto* escape = new KeyHint(QStringLiteral("Esc"), QStringLiteral("закрыть"));
    escape->setObjectName(QStringLiteral("reviewEscHint"));

    auto* footer = new Footer({_insert, copy, again}, {enter, escape});
    footer->setObjectName(QStringLiteral("reviewFooter"));
    return footer;
}

void ReviewPanel::_refresh() {
    const std::optional<QString> speed = speedText(_state.realtime());
    _speed->setText(speed.value_or(QString()));
    _speed->setVisible(speed.has_value());

    auto* notice = static_cast<NoticeBox*>(_notice);
    const std::optional<QString>& text = _state.notice();
    notice->setText(text.value_or(QString()));
    notice->setVisible(text.has_value());

    // Replacing the document drops the selection and the scroll position, so only a new text
    // does it.
    const QString shown = shownText(_state.lastText());
    if (shown != _shown) {
        _shown = shown;
        static_cast<ReviewTextView*>(_text)->showText(shown);
    }

    // Set again only when it changes: a new look of the button moves there over a moment.
    const bool insertable = !_state.lastText().trimmed().isEmpty();
    if (insertable != _insertable) {
        _insertable = insertable;
        _insert->setOptions(_insertOptions());
    }
}

SoftButton::Options ReviewPanel::_insertOptions() {
    SoftButton::Options options{
        .text = QStringLiteral("Вставить"), .icon = icons::insert, .primary = true};
    if (_insertable)
        options.onTap = later(_state, [](AppState& state) { state.insertLast(); });
    return options;
}

void ReviewPanel::_restyleText() { static_cast<ReviewTextView*>(_text)->restyle(); }

void ReviewPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWindowSurface(painter, QRectF(rect()), kRadius);
}

} // namespace voxate

#include "review_panel.moc"
