/*
 * Builds the settings page that describes the recogniser, and the log view at its foot. Each
 * `changed` signal of the state runs `_refresh`, which computes the rows anew through `rowsFor`,
 * writes their values into the labels made by the constructor and hands the whole log to `setLog`.
 * There the log is cut to its newest lines, the line widgets are matched to them and `_fit`
 * resizes the content. That resize moves the scroll bar's range, and the range handler keeps the
 * view at the end while `_stickToBottom` is set.
 */
#include "ui/settings/about_section.h"

#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

namespace voxate {

namespace {

// One fixed width for the labels makes the values start at the same place in every row.
constexpr int kLabelColumn = 150;
constexpr int kRowSpacing = 12;
constexpr int kLogHeight = 190;

QString orDash(const QString& value) { return value.isEmpty() ? QStringLiteral("—") : value; }

// Which engine runs, with the file that is it: "встроенный (voxate-engine)", "Python (engine.py)".
QString engineText(const std::optional<EngineLocation>& location) {
    // An unknown location gives an empty string, which `rowsFor` turns into a dash through
    // `orDash`.
    if (!location)
        return {};
    const QString file = location->kind == EngineKind::Native
                             ? QString::fromLatin1(nativeEngineName())
                             : QStringLiteral("engine.py");
    return engineKindName(location->kind) + QStringLiteral(" (") + file + QLatin1Char(')');
}

} // namespace

// --- EngineLogView -----------------------------------------------------------------------------

QStringList EngineLogView::shownLines(const QStringList& log) {
    // With 200 lines this starts at index 80 and keeps 80 to 199; with 50 the difference is -70,
    // so the start stays at 0 and all are kept. The type is spelled out because the literal 0 is
    // an int and the difference is not.
    return log.mid(std::max<qsizetype>(0, log.size() - kMaxLines));
}

QFont EngineLogView::font() {
    // Starting from the caption font keeps its size and weight; only the family is replaced.
    QFont font = AppText::caption().font;
    // Consolas where the system has it (Windows); elsewhere the system's own fixed-width face.
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                      QStringLiteral("Liberation Mono"), QStringLiteral("Noto Sans Mono"),
                      QStringLiteral("monospace")});
    // The hint steers the font matching when none of the listed families is installed.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    return font;
}

EngineLogView::EngineLogView(QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("engineLog"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view sizes its lines itself (`_fit`): a scroll area that sizes them asks for their
    // height at one width and lays them out at another, which leaves a gap under the last line.
    setWidgetResizable(false);
    setFixedHeight(kLogHeight);
    viewport()->setAutoFillBackground(false);
    // With `setWidgetResizable(false)` nothing else adapts the content to a new viewport size, so
    // the filter has to call `_fit`.
    viewport()->installEventFilter(this);

    auto* content = new QWidget;
    auto* layout = tight<QVBoxLayout>(content);
    _column = new QWidget;
    _column->setObjectName(QStringLiteral("engineLogLines"));
    auto* lines = new QVBoxLayout(_column);
    lines->setContentsMargins(0, 0, 8, 0);
    lines->setSpacing(kLineSpacing);
    layout->addWidget(_column);
    _empty = new StyledText(QStringLiteral("пусто"), AppText::small(), AppColors::textMut);
    _empty->setObjectName(QStringLiteral("engineLogEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    // Expanding, with the stretch below, lets the placeholder fill the height `_fit` gives an
    // empty log, so the centred text sits in the middle of the view.
    _empty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    layout->addWidget(_empty, 1);
    setWidget(content);
    // This must follow `setWidget`, which turns the background filling of its widget on.
    content->setAutoFillBackground(false);

    // At the bottom the view follows new lines; scrolled up, the reader keeps the place.
    QScrollBar* bar = verticalScrollBar();
    // Qt sends this before it adjusts the value, so the flag still tells where the reader was. At
    // 300 of 300, a range grown to 340 moves the bar to 340; at 250 the flag is false and the bar
    // stays.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (_stickToBottom)
            bar->setValue(max);
    });
    // Reaching the end again by any means resumes the following. If the range shrinks from 300 to
    // 200 under a reader at 250, the bar is clamped to 200 and the view sticks to the bottom
    // again.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { _stickToBottom = value >= bar->maximum(); });
}

bool EngineLogView::eventFilter(QObject* watched, QEvent* event) {
    // The event is only observed and still goes to the base class. If a scroll bar appears and
    // narrows the viewport, that resize comes through here too and the lines are measured at the
    // new width.
    if (watched == viewport() && event->type() == QEvent::Resize)
        _fit();
    return QScrollArea::eventFilter(watched, event);
}

void EngineLogView::_fit() {
    QWidget* content = widget();
    const int width = viewport()->width();
    // An empty log takes exactly the viewport's height, so there is nothing to scroll. `setLog`
    // must have updated `_lines` and the visibility of the two parts before this, since a hidden
    // widget takes no room in the layout.
    const int height =
        _lines.isEmpty() ? viewport()->height() : neededHeight(*content->layout(), width);
    content->resize(width, height);
}

bool EngineLogView::atBottom() const {
    // Also true when all lines fit, as value and maximum are then both 0.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void EngineLogView::setLog(const QStringList& log) {
    const QStringList lines = shownLines(log);
    // A new view has no lines, so an empty first log would compare equal; `_filled` lets that
    // first call through to choose between the placeholder and the column.
    if (_filled && lines == _lines)
        return;
    _filled = true;
    _lines = lines;
    _empty->setVisible(_lines.isEmpty());
    _column->setVisible(!_lines.isEmpty());

    // The line widgets there are take the new texts; only the difference in count changes.
    auto* layout = static_cast<QVBoxLayout*>(_column->layout());
    // Surplus widgets go from the end: 5 widgets for 3 lines lose indexes 4 and 3. `takeAt` only
    // detaches the item, so both the widget and the item must be deleted here.
    while (layout->count() > _lines.size()) {
        QLayoutItem* item = layout->takeAt(layout->count() - 1);
        delete item->widget();
        delete item;
    }
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        if (i < layout->count()) {
            // The cast holds because this layout receives nothing but the `SelectableText` lines
            // added below. Widgets belong to positions, not to lines: once the log is past its
            // limit, a new line shifts every text up by one widget.
            static_cast<SelectableText*>(layout->itemAt(static_cast<int>(i))->widget())
                ->setText(_lines[i]);
            continue;
        }
        auto* line = new SelectableText(_lines[i], AppText::caption(), AppColors::textSec);
        line->setObjectName(QStringLiteral("engineLogLine"));
        // Inside this class `font()` is the static log font, which hides `QWidget::font()`.
        line->setFont(font());
        layout->addWidget(line);
    }
    _fit();
}

// --- AboutSection ------------------------------------------------------------------------------

std::array<AboutSection::Row, AboutSection::kRowCount>
AboutSection::rowsFor(const AppState& state) {
    const std::optional<QString>& root = state.engine().root();
    // The order matters: the constructor stores the value labels by index and `_refresh` writes
    // them by the same index. A further row needs `kRowCount` raised as well, or the array does
    // not compile. Labels and object names are read only at construction; later calls use just the
    // values.
    return {{
        {QStringLiteral("info_recognition"), QStringLiteral("Распознавание"),
         QStringLiteral("GigaAM, лицензия MIT")},
        {QStringLiteral("info_model"), QStringLiteral("Модель"), state.activeModel()},
        {QStringLiteral("info_compute"), QStringLiteral("Вычисления"),
         orDash(state.computeDevice())},
        {QStringLiteral("info_engine"), QStringLiteral("Движок"),
         orDash(engineText(state.engine().location()))},
        {QStringLiteral("info_folder"), QStringLiteral("Папка движка"),
         orDash(root.value_or(QString()))},
        {QStringLiteral("info_network"), QStringLiteral("Сеть"),
         QStringLiteral("Нужна только для скачивания весов и проверки обновлений")},
    }};
}

AboutSection::AboutSection(AppState& state, QWidget* parent)
    : ScrollColumn(parent)
    , _state(state) {
    setObjectName(QStringLiteral("aboutSection"));
    add(sectionHeading(QStringLiteral("О программе")));

    auto* info = new QWidget;
    info->setObjectName(QStringLiteral("infoRows"));
    auto* rows = tight<QVBoxLayout>(info, kRowSpacing);
    const std::array<Row, kRowCount> shown = rowsFor(_state);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(0);
        auto* label = new StyledText(shown[i].label, AppText::small(), AppColors::textMut);
        label->setObjectName(QStringLiteral("infoLabel"));
        label->setFixedWidth(kLabelColumn);
        row->addWidget(label, 0, Qt::AlignTop);
        auto* value = new SelectableText(shown[i].value, AppText::small(), AppColors::textPrim);
        value->setObjectName(shown[i].name);
        row->addWidget(value, 1);
        // Kept so that `_refresh` can change the text in place without rebuilding the row.
        _values[i] = value;
        rows->addLayout(row);
    }
    // Named in full: inside a scroll area `Panel` is QFrame's.
    add(new voxate::Panel(info, QMargins(18, 16, 18, 16)), 20);

    add(new SectionTitle(QStringLiteral("Журнал движка")), 16);
    _log = new EngineLogView;
    add(new voxate::Panel(_log, QMargins(14, 12, 8, 12), AppColors::surf2));

    // Needs `_log` and all of `_values` in place, since it uses them unchecked. The rows already
    // have their values; this first call is what fills the log.
    _refresh();
    connect(&_state, &AppState::changed, this, &AboutSection::_refresh);
}

void AboutSection::_refresh() {
    const std::array<Row, kRowCount> shown = rowsFor(_state);
    for (std::size_t i = 0; i < shown.size(); ++i)
        _values[i]->setText(shown[i].value);
    _log->setLog(_state.engine().log());
}

QWidget* buildAboutSection(AppState& state, QWidget* parent) {
    return new AboutSection(state, parent);
}

} // namespace voxate
