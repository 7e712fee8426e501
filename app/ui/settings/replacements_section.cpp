/*
 * Lets the user edit the replacements map of the configuration as a list of rows. Enter in a field
 * calls the row's action with the member name the row shows; the action takes a fresh copy of the
 * stored map, has a ReplacementEdits function change it, and stores the result through AppState.
 * The state's change signal leads to refresh(), which matches the rows to the map and hands both
 * fields of a row their stored text. A rename or value edit that yields no map stores nothing, and
 * the field goes back to its stored text.
 */
#include "ui/settings/replacements_section.h"

#include "app_state.h"
#include "theme/app_colors.h"
#include "ui/icon_button.h"
#include "ui/layouts.h"
#include "ui/settings/section_parts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/settings/settings_controls.h"
#include "ui/widgets.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleHints>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace voxate {

using sections::cardButton;
using sections::RefreshLater;

namespace {

const QString kNewName = QStringLiteral("новое слово");
constexpr double kCaretWidth = 1.5;

// The application's style without the line edit's own caret, which is drawn in the text colour;
// the field draws its caret in the accent instead.
class CaretlessStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* caretlessStyle() {
    // One for all fields, owned by the application so that it outlives every field.
    static QPointer<QStyle> style;
    // QWidget::setStyle() takes no ownership, hence the parent set below. The QPointer turns null
    // once the application has deleted the style, so a later call builds a new one instead of
    // returning a dangling pointer.
    if (!style) {
        style = new CaretlessStyle;
        style->setParent(qApp);
    }
    return style;
}

} // namespace

// --- edits -------------------------------------------------------------------------------------

Json ReplacementEdits::workingCopy(const Json& config) {
    if (config.is_object()) {
        const auto it = config.find(std::string(keys::replacements));
        if (it != config.end() && it->is_object())
            return *it;
    }
    return Json::object();
}

std::string ReplacementEdits::newName(const Json& map) {
    const std::string base = kNewName.toStdString();
    std::string name = base;
    // With "новое слово" and "новое слово 1" both taken, n = 1 gives a taken name and n = 2 gives
    // "новое слово 2", which ends the loop.
    for (int n = 1; map.contains(name); ++n)
        name = base + " " + std::to_string(n);
    return name;
}

Json ReplacementEdits::add(const Json& map) {
    Json copy = map.is_object() ? map : Json::object();
    // The name is worked out before operator[] inserts it, and it is free, so no existing member
    // is overwritten.
    copy[newName(copy)] = "";
    return copy;
}

std::optional<Json> ReplacementEdits::rename(const Json& map, const std::string& name,
                                             const QString& typed) {
    const QString trimmed = typed.trimmed();
    // The name is compared with the untrimmed text, so a stored name such as "a " submitted
    // untouched is no edit and is not shortened to "a".
    if (trimmed.isEmpty() || typed.toStdString() == name || !map.is_object() || !map.contains(name))
        return std::nullopt;
    Json copy = map;
    // The value is taken out before erase() destroys it. Erasing must also come before the write:
    // for "a " typed over "a" the trimmed name is the old one, and the reverse order would erase
    // the member just written. Renaming "a" to "b" in {"a": "1", "b": "2"} leaves {"b": "1"}, one
    // row fewer.
    Json value = copy[name];
    copy.erase(name);
    // A new name goes to the end; another member's name keeps that member's place.
    copy[trimmed.toStdString()] = std::move(value);
    return copy;
}

std::optional<Json> ReplacementEdits::setValue(const Json& map, const std::string& name,
                                               const QString& typed) {
    // Without this check operator[] would bring back a member that has been removed in the
    // meantime. Unlike rename(), the text may be blank and may equal the present value; both still
    // give a map to store.
    if (!map.is_object() || !map.contains(name))
        return std::nullopt;
    Json copy = map;
    copy[name] = typed.toStdString();
    return copy;
}

std::optional<Json> ReplacementEdits::remove(const Json& map, const std::string& name) {
    if (!map.is_object() || !map.contains(name))
        return std::nullopt;
    Json copy = map;
    copy.erase(name);
    return copy;
}

QString ReplacementEdits::shownValue(const Json& value) {
    if (value.is_null())
        return {};
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // A number 5 is shown as 5 and an object as its JSON text. Submitting such a field stores what
    // it shows as a string, since setValue() writes nothing else.
    return QString::fromStdString(value.dump());
}

// --- ReplacementField --------------------------------------------------------------------------

ReplacementField::ReplacementField(QString hint, std::function<void(const QString&)> onSubmit,
                                   QWidget* parent)
    : QLineEdit(parent)
    , _onSubmit(std::move(onSubmit)) {
    setObjectName(QStringLiteral("replacementField"));
    setStyle(caretlessStyle());
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setAutoFillBackground(false);
    setPlaceholderText(hint);
    setFont(AppText::body().font);
    setTextMargins(0, 0, 0, 0);
    // Rounded up, so that a fractional line height does not cut off the last row of pixels.
    setFixedHeight(static_cast<int>(std::ceil(AppText::body().lineHeightPx())));
    _syncPalette();

    // The flash time covers a whole cycle, shown and hidden, so a time of 1000 ms toggles the
    // caret every 500 ms. Zero or less means no blinking, which _restartBlink() recognises by the
    // interval of 0.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    _blink.setInterval(flash > 0 ? flash / 2 : 0);
    connect(&_blink, &QTimer::timeout, this, [this] {
        _caretOn = !_caretOn;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { _restartBlink(); });
    // The cursor signal alone is not enough: the Delete key changes the text while the cursor
    // position stays the same.
    connect(this, &QLineEdit::textChanged, this, [this] { _restartBlink(); });
    connect(this, &QLineEdit::returnPressed, this, [this] {
        // Set before the action runs, because a refused edit calls restore(), which clears it. Set
        // afterwards, it would remain and make the next refresh discard newly typed text.
        _submitted = true;
        // The action may refresh the row around this field.
        const std::function<void(const QString&)> submit = _onSubmit;
        if (submit)
            submit(text());
    });
}

ReplacementField::~ReplacementField() = default;

void ReplacementField::setStored(const QString& text) {
    // The flag is used up by this call whether or not the text differs. With "a" stored and "ab"
    // typed, a refresh bringing "a" leaves "ab" alone; after a submit the same refresh puts "a"
    // back.
    const bool submitted = std::exchange(_submitted, false);
    if (text == _stored && !submitted)
        return;
    _stored = text;
    // setText() moves the cursor to the end and clears the undo history, so it is skipped when the
    // field already shows this text.
    if (QLineEdit::text() != text)
        setText(text);
}

// Needed for refused edits: they store nothing, so no refresh can be counted on to reset the
// field.
void ReplacementField::restore() {
    _submitted = false;
    if (text() != _stored)
        setText(_stored);
}

void ReplacementField::_syncPalette() {
    // Colours come from the theme at each paint; the palette only carries them to the field's
    // own drawing, and is changed only when they differ, so this causes no second paint.
    QPalette wanted = palette();
    const QColor text = AppColors::textPrim();
    wanted.setColor(QPalette::Text, text);
    wanted.setColor(QPalette::PlaceholderText, QColor(AppColors::textMut()));
    wanted.setColor(QPalette::Base, Qt::transparent);
    wanted.setColor(QPalette::Window, Qt::transparent);
    wanted.setColor(QPalette::Highlight, QColor(AppScheme::now().accent().withAlpha(0.3)));
    wanted.setColor(QPalette::HighlightedText, text);
    if (!(wanted == palette()))
        setPalette(wanted);
}

void ReplacementField::_restartBlink() {
    _caretOn = true;
    // Starting a running timer begins its interval anew, so the caret stays visible while the user
    // types. An interval of 0 must not be started: the timer would fire on every pass of the event
    // loop and repaint without pause.
    if (hasFocus() && _blink.interval() > 0)
        _blink.start();
    update();
}

bool ReplacementField::event(QEvent* event) {
    // Enter belongs to the field being edited: the window's own Enter (insert the last text)
    // must not take it.
    if (event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, from which
            // QLineEdit emits returnPressed.
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void ReplacementField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    _restartBlink();
}

void ReplacementField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    _blink.stop();
    _caretOn = false;
    update();
}

void ReplacementField::paintEvent(QPaintEvent* event) {
    // Must precede the base paint, which draws text, hint and selection with the palette.
    _syncPalette();
    QLineEdit::paintEvent(event);
    if (!hasFocus() || !_caretOn || hasSelectedText())
        return;
    // The field reports the caret as a box that reaches a few pixels to either side of the
    // caret's position; the field's own one-pixel caret would start at that position.
    const QRect box = inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // Centres the caret on the middle of a pixel. A box at x = 10 with width 9 gives 10 + 5 + 0.5
    // - 0.75 = 14.75, so the caret covers 14.75 to 16.25 around 15.5.
    const double x = box.x() + (box.width() + 1) / 2.0 + 0.5 - kCaretWidth / 2;
    const double line = AppText::body().size * 1.25;
    const double top = (height() - line) / 2;
    QPainter painter(this);
    painter.fillRect(QRectF(x, top, kCaretWidth, line), QColor(AppScheme::now().accent()));
}

// --- ReplacementRow ----------------------------------------------------------------------------

ReplacementRow::ReplacementRow(Actions actions, QWidget* parent)
    : QWidget(parent)
    , _actions(std::move(actions)) {
    setObjectName(QStringLiteral("replacementRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* content = new QWidget;
    auto* row = tight<QHBoxLayout>(content);
    _nameField = new ReplacementField(QStringLiteral("слышится как"), [this](const QString& s) {
        // _name is read when the field submits, not captured, so a reused row edits the member it
        // shows now. A missing action counts as a refusal.
        const auto rename = _actions.rename;
        if (!rename || !rename(_name, s))
            _nameField->restore();
    });
    _nameField->setObjectName(QStringLiteral("replacementName"));
    row->addWidget(_nameField, 1);
    row->addSpacing(12);
    row->addWidget(new IconGlyph(icons::arrowRight, 14, AppColors::textMut), 0, Qt::AlignVCenter);
    row->addSpacing(12);
    _valueField = new ReplacementField(QStringLiteral("записать как"), [this](const QString& s) {
        const auto setValue = _actions.setValue;
        if (!setValue || !setValue(_name, s))
            _valueField->restore();
    });
    _valueField->setObjectName(QStringLiteral("replacementValue"));
    row->addWidget(_valueField, 1);
    row->addSpacing(8);
    auto* remove = cardButton(
        icons::cross, QString(),
        [this] {
            const auto removeMember = _actions.remove;
            if (removeMember)
                removeMember(_name);
        },
        AppColors::textMut);
    remove->setObjectName(QStringLiteral("replacementDelete"));
    row->addWidget(remove, 0, Qt::AlignVCenter);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(content, QMargins(16, 8, 8, 8)));
}

void ReplacementRow::showMember(const std::string& name, const QString& value) {
    // The key for the actions is kept apart from the name field, whose text may be an unsent edit;
    // submitting the value still addresses the stored member.
    _name = name;
    _nameField->setStored(QString::fromStdString(name));
    _valueField->setStored(value);
}

// --- ReplacementsSection -----------------------------------------------------------------------

ReplacementsSection::ReplacementsSection(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _later(new RefreshLater([this] { refresh(); }, this)) {
    setObjectName(QStringLiteral("replacementsSection"));
    // A click anywhere outside a field takes the focus, and with it the field's unsent text
    // stays unsent.
    setFocusPolicy(Qt::ClickFocus);
    auto* column = tight<QVBoxLayout>(this);
    column->addWidget(sectionHeading(
        QStringLiteral("Замены"),
        QStringLiteral("Слева — как модель слышит, справа — как записать. Полезно для названий "
                       "проектов и терминов, которых нет в словаре.")));
    column->addSpacing(16);
    _rows = new CardList;
    _rows->setObjectName(QStringLiteral("replacementRows"));
    column->addWidget(_rows, 1);
    column->addSpacing(12);
    auto* add = new SoftButton(
        {.text = QStringLiteral("Добавить замену"),
         .onTap =
             [this] {
                 _store(ReplacementEdits::add(ReplacementEdits::workingCopy(_state.config())));
             },
         .icon = icons::plus});
    add->setObjectName(QStringLiteral("addReplacement"));
    column->addWidget(add, 0, Qt::AlignLeft);

    // Connected only after the rows' list exists, since refresh() works on _rows.
    connect(&_state, &AppState::changed, _later, &RefreshLater::request);
    // The signal reports later changes only, so the first rows are filled here.
    refresh();
}

void ReplacementsSection::_store(Json map) {
    _state.setConfig(std::string(keys::replacements), std::move(map));
}

void ReplacementsSection::refresh() {
    const Json map = ReplacementEdits::workingCopy(_state.config());
    const int wanted = static_cast<int>(map.size());
    _rows->trimTo(wanted);
    // The actions hold this guard instead of a bare pointer; once the section is destroyed they do
    // nothing, and the two edits report false.
    const QPointer<ReplacementsSection> self(this);
    while (_rows->count() < wanted) {
        // Each edit starts from the map as stored at the moment of the edit.
        ReplacementRow::Actions actions;
        actions.rename = [self](const std::string& name, const QString& typed) {
            if (!self)
                return false;
            auto map = ReplacementEdits::rename(
                ReplacementEdits::workingCopy(self->_state.config()), name, typed);
            if (map)
                self->_store(std::move(*map));
            // Moving out of *map leaves the optional engaged, so this still tells whether the edit
            // was made. False makes the row restore its field.
            return map.has_value();
        };
        actions.setValue = [self](const std::string& name, const QString& typed) {
            if (!self)
                return false;
            auto map = ReplacementEdits::setValue(
                ReplacementEdits::workingCopy(self->_state.config()), name, typed);
            if (map)
                self->_store(std::move(*map));
            return map.has_value();
        };
        actions.remove = [self](const std::string& name) {
            if (!self)
                return;
            if (auto map = ReplacementEdits::remove(
                    ReplacementEdits::workingCopy(self->_state.config()), name))
                self->_store(std::move(*map));
        };
        _rows->addCard(new ReplacementRow(std::move(actions)));
    }
    // Row by row in map order; a field keeps what the user types while its text stays the same.
    int i = 0;
    // There is one row per member by now, so the index stays in range. The cast holds because
    // refresh() puts only ReplacementRow objects into _rows.
    for (const auto& [name, value] : map.items())
        static_cast<ReplacementRow*>(_rows->card(i++))
            ->showMember(name, ReplacementEdits::shownValue(value));
}

QWidget* buildReplacementsSection(AppState& state, QWidget* parent) {
    return new ReplacementsSection(state, parent);
}

} // namespace voxate
