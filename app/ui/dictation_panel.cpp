/*
 * Builds the dictation card (a status orb, one of five pages and a footer) and keeps it in step
 * with an AppState. The constructor makes the widgets once; only the level visualizer is replaced
 * later, when its kind changes. From then on the state's changed signal drives _refresh, which
 * chooses the page through screenFor, updates texts and visibility on shown and hidden pages
 * alike, then shows the chosen page and lays it out. Button actions call into the state, and the
 * panel shows the outcome at the next changed signal. Column and Body place their children by
 * hand, so visibility must be settled before their layout runs.
 */
#include "ui/dictation_panel.h"

#include "theme/app_colors.h"
#include "ui/drag_area.h"
#include "ui/drop_shadow.h"
#include "ui/icon_button.h"
#include "ui/later.h"
#include "ui/layouts.h"
#include "ui/progress_line.h"
#include "ui/soft_button.h"
#include "ui/text_block.h"
#include "ui/text_format.h"
#include "ui/visualizers.h"
#include "ui/widgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace voxate {

namespace {

// The fallback of loadingHint whenever no download with a known size is reported, so it is not
// tied to an actual first run.
const QString kFirstRunHint =
    QStringLiteral("Первый запуск занимает больше времени: модель уходит в память видеокарты");

// A column of lines one under another with fixed gaps, its lines left-aligned and the whole
// centred vertically. Full-width lines (text, rows, bars) take the column's width, the others
// their own. A hidden line takes its gap with it. One line may be flexible: when the column is
// short of room, that line gets what the others leave.
class Column final : public QWidget {
public:
    explicit Column(QWidget* parent = nullptr)
        : QWidget(parent) {}

    // Takes the widget as a child and appends it below the earlier lines. The gap belongs to this
    // line and is dropped when no visible line stands above it. If several lines were flexible,
    // only the last visible one would be squeezed. Nothing is positioned here; that waits for a
    // resize, a layout request or a relayout call.
    void add(QWidget* widget, int gapBefore = 0, bool flexible = false) {
        widget->setParent(this);
        _lines.push_back({widget, gapBefore, flexible});
    }

    // Puts the new widget in the old one's place with the same gap and flexible flag. The old
    // widget stays a child of the column, neither hidden nor deleted, so the caller has to dispose
    // of it.
    void replace(QWidget* old, QWidget* widget) {
        for (Line& line : _lines)
            if (line.widget == old) {
                widget->setParent(this);
                line.widget = widget;
                // A widget given to a parent that is already visible stays hidden until it is
                // shown, and relayout would then skip it.
                widget->show();
            }
        relayout();
    }

    // Works in two passes: the first measures the visible lines and squeezes the flexible one if
    // needed, the second positions them. In a column 100 high, a flexible line of 60, a gap of 12
    // and a line of 50 make 122. The flexible line gives up 22 and becomes 38, the total is 100,
    // and the second line starts at 50.
    void relayout() {
        const int width = this->width();
        std::vector<std::pair<QWidget*, int>> placed; // widget, height
        int total = 0;
        int flexibleIndex = -1;
        for (const Line& line : _lines) {
            // Asks isHidden and not isVisible: while the page or the window is off screen,
            // isVisible is false for every child and nothing would be measured.
            if (line.widget->isHidden())
                continue;
            if (!placed.empty())
                total += line.gap;
            const int height = _heightOf(line.widget, width);
            // An index into placed, not into _lines, since hidden lines have no entry in placed.
            if (line.flexible)
                flexibleIndex = static_cast<int>(placed.size());
            placed.emplace_back(line.widget, height);
            total += height;
        }
        if (total > height() && flexibleIndex >= 0) {
            int& squeezed = placed[static_cast<std::size_t>(flexibleIndex)].second;
            const int over = total - height();
            // Stops at zero: a flexible line of 30 that should give up 50 disappears, and the
            // column is still 20 too tall.
            const int shrunk = std::max(squeezed - over, 0);
            // squeezed refers to the entry in placed, so the difference has to be taken before the
            // new height is stored there.
            total -= squeezed - shrunk;
            squeezed = shrunk;
        }
        // Spare room is halved, so 15 free pixels leave 7 above. If the lines are still too tall,
        // the start stays at 0: the top line remains in view and the overflow falls off the
        // bottom.
        int y = std::max((height() - total) / 2, 0);
        bool first = true;
        for (const Line& line : _lines) {
            if (line.widget->isHidden())
                continue;
            // Must follow the same gap rule as the measuring pass, or the lines would not fill
            // exactly the height that was centred.
            if (!first)
                y += line.gap;
            first = false;
            // The result is used without a check, which relies on both passes skipping the same
            // lines: no line may be shown or hidden between them.
            const auto found = std::find_if(placed.begin(), placed.end(),
                                            [&](const auto& p) { return p.first == line.widget; });
            const int height = found->second;
            const int lineWidth =
                _fullWidth(line.widget) ? width : std::min(line.widget->sizeHint().width(), width);
            line.widget->setGeometry(0, y, lineWidth, height);
            y += height;
        }
    }

    // Adds up the lines' own size hints and does not ask for a height at a given width, so text
    // that wraps at the real width can need more than this; relayout accounts for that.
    QSize sizeHint() const override {
        int width = 0;
        int height = 0;
        bool first = true;
        for (const Line& line : _lines) {
            if (line.widget->isHidden())
                continue;
            width = std::max(width, line.widget->sizeHint().width());
            height += (first ? 0 : line.gap) + line.widget->sizeHint().height();
            first = false;
        }
        return {width, height};
    }

protected:
    // The column has no QLayout, so it must itself answer the LayoutRequest that Qt posts to the
    // parent when a child's hint changes. Qt posts it only while the parent is visible; for a page
    // whose texts changed while hidden, the relayout call in _refresh does the job.
    bool event(QEvent* event) override {
        // A line whose size changed (new text, another kind of button) asks for a new layout.
        if (event->type() == QEvent::LayoutRequest)
            relayout();
        return QWidget::event(event);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        relayout();
    }

private:
    // The widget is owned through Qt's parent link, not by this entry, so a line's widget must be
    // replaced here before it is deleted elsewhere.
    struct Line {
        QWidget* widget;
        int gap;
        bool flexible;
    };

    // Any horizontal policy other than Fixed counts as full width, so a control keeps its own
    // width in the column only if its policy is Fixed.
    static bool _fullWidth(const QWidget* widget) {
        return widget->sizePolicy().horizontalPolicy() != QSizePolicy::Fixed;
    }
    // Height for width is asked only of full-width lines; the others are placed at their own
    // width, for which an answer at the column's width would be wrong.
    static int _heightOf(QWidget* widget, int width) {
        if (widget->hasHeightForWidth() && _fullWidth(widget))
            return widget->heightForWidth(width);
        return widget->sizeHint().height();
    }

    std::vector<Line> _lines;
};

// The row every screen is: the status orb, 16 pixels, and the screen's column over the rest.
// The orb sits at the top on some screens and in the middle on the others.
class Body final : public QWidget {
public:
    explicit Body(StatusOrb* orb, QWidget* parent = nullptr)
        : QWidget(parent)
        , _orb(orb) {
        orb->setParent(this);
    }

    // The explicit hide keeps the page hidden when the body itself is shown, so nothing appears
    // beside the orb until showPage is called.
    void addPage(QWidget* page) {
        page->setParent(this);
        page->hide();
        _pages.push_back(page);
    }

    // Hides the other pages before showing this one, as all pages share the same rectangle and
    // would otherwise overlap. It does not lay out the page's lines when the page keeps its size;
    // the caller does that.
    void showPage(QWidget* page, bool orbOnTop) {
        _orbOnTop = orbOnTop;
        for (QWidget* other : _pages)
            if (other != page)
                other->hide();
        page->show();
        _place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        _place();
    }

private:
    void _place() {
        const int orb = StatusOrb::kSize;
        _orb->setGeometry(0, _orbOnTop ? 0 : (height() - orb) / 2, orb, orb);
        const int left = orb + DictationPanel::kOrbGap;
        // Hidden pages get the same rectangle, so a page already has its width when its turn
        // comes. A body narrower than the orb and its gap gives them width 0 and not a negative
        // one.
        for (QWidget* page : _pages)
            page->setGeometry(left, 0, std::max(width() - left, 0), height());
    }

    StatusOrb* _orb;
    std::vector<QWidget*> _pages;
    bool _orbOnTop = false;
};

// Makes a heading without a parent; the layout or column it is added to adopts it. Headings that
// depend on the state start with an empty text and are filled in by the refresh methods.
TextBlock* title(const QString& text, const QString& name) {
    auto* block = new TextBlock(AppText::h2(), AppColors::textPrim, 1);
    block->setObjectName(name);
    block->setText(text);
    return block;
}

// A fixed gap in a row of the footer that goes away with the control it belongs to.
QWidget* gap(int width) {
    // A widget and not a layout spacing, because a layout spacing has no setVisible for
    // _refreshFooter to call.
    auto* spacer = new QWidget;
    spacer->setFixedSize(width, 1);
    return spacer;
}

} // namespace

// --- the card ----------------------------------------------------------------------------------

// The panel's surface: the scheme's gradient in a rounded box with a hairline border, and the
// close button pinned over the top-right corner of its padded area.
class DictationPanel::Card final : public QWidget {
public:
    explicit Card(QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(QStringLiteral("dictationCard"));
    }

    // The corner widget is outside the card's layout, so it has to be placed here and again at
    // each resize. Raising it puts it above the layout's widgets should they overlap.
    void setCorner(QWidget* corner) {
        _corner = corner;
        corner->setParent(this);
        corner->raise();
        _placeCorner();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintWindowSurface(painter, QRectF(rect()), kRadius);
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        _placeCorner();
    }

private:
    void _placeCorner() {
        // Covers a resize that arrives before setCorner, and one after the button has been
        // deleted, when the QPointer reads null.
        if (!_corner)
            return;
        // 4 pixels above and 4 right of the padded area's top-right corner.
        const QSize size = _corner->sizeHint();
        // With a card 500 wide, a right padding of 20 and a button 28 wide, x is 456, so the
        // button ends at 484, 4 past the padded edge at 480.
        _corner->setGeometry(width() - kPadding.right() + 4 - size.width(), kPadding.top() - 4,
                             size.width(), size.height());
    }

    QPointer<QWidget> _corner;
};

// --- the panel ---------------------------------------------------------------------------------

DictationPanel::DictationPanel(AppState& state, WindowService& window, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _particles(state.particles()) {
    setObjectName(QStringLiteral("dictationPanel"));

    _card = new Card;
    auto* column = new QVBoxLayout(_card);
    // The margin beyond the padding narrows the column on the right, the side where the close
    // button sits outside this layout.
    column->setContentsMargins(kPadding.left(), kPadding.top(), kPadding.right() + kColumnRightGap,
                               kPadding.bottom());
    column->setSpacing(0);
    // Only the body stretches, so spare height goes to the page while the footer keeps its fixed
    // height at the bottom.
    column->addWidget(_body(), 1);
    column->addSpacing(kFooterGap);
    column->addWidget(_footer());

    // Calls the same cancel() as the footer's cancel button, whichever screen is up.
    _close = _iconButton(icons::cross, QStringLiteral("Закрыть"),
                         later(_state, [](AppState& s) { s.cancel(); }));
    _close->setObjectName(QStringLiteral("closeButton"));
    _card->setCorner(_close);

    // A drag that starts anywhere on the card moves the window.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new DragArea(window, _card));

    // Beside the panel in the window, in the transparent margin; it goes when the panel goes.
    new DropShadow(*this, {kRadius, kShadowOffset, kShadowBlur, kShadowSpread}, AppColors::shadow);

    connect(&_state, &AppState::changed, this, &DictationPanel::_refresh);
    // The signal reports only later changes; until this first call the pages are hidden and the
    // state's texts are not filled in.
    _refresh();
}

DictationPanel::~DictationPanel() = default;

// --- what the state calls for --------------------------------------------------------------------

DictationScreen DictationPanel::screenFor(const AppState& state) {
    // The engine state decides first: an error, a load or a transcription wins over any text or
    // notice left from before. Idle and recording go on to the test below, so even a running
    // recording shows the listening page only once the last text and the notice are empty.
    switch (state.engineState()) {
    case EngineState::error:
        return DictationScreen::error;
    case EngineState::loading:
    case EngineState::starting:
        return DictationScreen::loading;
    case EngineState::transcribing:
        return DictationScreen::recognising;
    case EngineState::idle:
    case EngineState::recording:
        break;
    }
    // Any character counts here, white space too: the result screen then says that nothing
    // usable came.
    if (!state.lastText().isEmpty() || state.notice())
        return DictationScreen::result;
    // Also reached when idle with nothing to show; _refreshListening then titles the page as
    // preparing the microphone.
    return DictationScreen::listening;
}

// Formats whole seconds, rounded down, as minutes and seconds: 75.9 gives 01:15. There is no hour
// field and two digits are only the minimum, so 6000 seconds give 100:00.
QString DictationPanel::elapsedText(double seconds) {
    // Nonsense from the engine (negative, not a number, absurdly large) shows as a sane clock.
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // The cap must come before the cast, since converting a double outside the integer's range is
    // undefined behaviour. Infinity never gets this far; the check above turns it into 0.
    const auto whole = static_cast<std::int64_t>(std::floor(std::min(seconds, 1e15)));
    const std::int64_t minutes = whole / 60;
    const std::int64_t rest = whole % 60;
    return QStringLiteral("%1:%2")
        .arg(static_cast<qlonglong>(minutes), 2, 10, QLatin1Char('0'))
        .arg(static_cast<qlonglong>(rest), 2, 10, QLatin1Char('0'));
}

QString DictationPanel::loadingHint(const std::optional<DownloadProgress>& progress) {
    // A total of zero or less is treated as an unknown size. _refreshLoading applies the same test
    // to the bar, so the figures and the bar's value appear together.
    if (!progress || progress->total <= 0)
        return kFirstRunHint;
    // One pass over the pattern: a model id that holds "%2" stays as it is.
    return QStringLiteral("Скачиваю веса %1: %2 из %3 МБ")
        .arg(QString::fromStdString(progress->model),
             QString::number(wholeMebibytes(progress->done)),
             QString::number(wholeMebibytes(progress->total)));
}

// An empty result makes _refreshListening hide the whole arrival row, the retry button included.
// That is the case when no default model is awaited, or when one is but has neither sized progress
// nor a failure.
QString DictationPanel::arrivalText(const AppState& state) {
    const auto awaited = state.awaitedDefault();
    if (!awaited)
        return {};
    const QString meanwhile = QStringLiteral("Пока работает «%1»").arg(state.activeTitle());
    const auto& progress = state.downloadProgress();
    // The progress may belong to another model, so the ids must match. Without the test of the
    // total, loadingHint would put its first-run text in this row. Progress is tested before the
    // failure, so it wins when both are set.
    if (progress && progress->model == awaited->id && progress->total > 0)
        return loadingHint(progress) + QStringLiteral(". ") + meanwhile;
    if (state.defaultFailure())
        return QStringLiteral("Модель %1 не скачалась. %2")
            .arg(QString::fromStdString(awaited->id), meanwhile);
    return {}; // nothing on its way: the engine fetches it only at a first start
}

// A model "small" on the device "cpu" gives "small · CPU". Without a model the caption is empty
// even if the device is known.
QString DictationPanel::modelCaption(const AppState& state) {
    if (state.activeModel().isEmpty())
        return {};
    if (state.computeDevice().isEmpty())
        return state.activeModel();
    return state.activeModel() + QStringLiteral(" · ") + state.computeDevice().toUpper();
}

// --- building, once ------------------------------------------------------------------------------

QWidget* DictationPanel::_body() {
    _orb = new StatusOrb(icons::mic, AppColors::textMut);
    _orb->setObjectName(QStringLiteral("dictationOrb"));
    auto* body = new Body(_orb);
    body->setObjectName(QStringLiteral("dictationBody"));
    // The member holds the body as a plain widget, and _refresh casts it back to Body, so the
    // object stored here must be a Body.
    _bodyWidget = body;
    // The builders also fill the members that the refresh methods dereference, so all of the pages
    // have to exist before the first _refresh.
    _loadingPage = _loading();
    _listeningPage = _recording();
    _recognisingPage = _transcribing();
    _resultPage = _result();
    _errorPage = _error();
    for (QWidget* page : {_loadingPage, _listeningPage, _recognisingPage, _resultPage, _errorPage})
        body->addPage(page);
    return body;
}

QWidget* DictationPanel::_loading() {
    auto* page = new Column;
    page->setObjectName(QStringLiteral("loadingScreen"));
    _loadingTitle = title({}, QStringLiteral("loadingTitle"));
    _loadingHintText = new TextBlock(AppText::small(), AppColors::textMut);
    _loadingHintText->setObjectName(QStringLiteral("loadingHint"));
    _loadingProgress = new ProgressLine;
    _loadingProgress->setObjectName(QStringLiteral("loadingProgress"));
    page->add(_loadingTitle);
    page->add(_loadingHintText, 4);
    page->add(_loadingProgress, 12);
    return page;
}

QWidget* DictationPanel::_recording() {
    auto* page = new Column;
    page->setObjectName(QStringLiteral("listeningScreen"));
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("listeningTitleRow"));
    auto* rowLayout = tight<QHBoxLayout>(row);
    _listeningTitle = title({}, QStringLiteral("listeningTitle"));
    _timeText = new TabularText(AppText::small(), AppColors::textMut);
    _timeText->setObjectName(QStringLiteral("recordingTime"));
    // The title takes all the spare width, which keeps the clock at the right edge of the row.
    rowLayout->addWidget(_listeningTitle, 1);
    rowLayout->addWidget(_timeText, 0, Qt::AlignVCenter);
    _visualizer = _makeVisualizer(_particles);

    // While the default model arrives: how far it is, and what hears meanwhile.
    _arrivalRow = new QWidget;
    _arrivalRow->setObjectName(QStringLiteral("arrivalRow"));
    auto* arrival = tight<QHBoxLayout>(_arrivalRow);
    _arrivalText = new TextBlock(AppText::small(), AppColors::textMut);
    _arrivalText->setObjectName(QStringLiteral("arrivalText"));
    auto* retry = new SoftButton({.text = QStringLiteral("Повторить"),
                                  .onTap = later(_state, [](AppState& s) { s.retryDefault(); }),
                                  .icon = icons::refresh,
                                  .compact = true});
    retry->setObjectName(QStringLiteral("retryDefaultButton"));
    _retryButton = retry;
    arrival->addWidget(_arrivalText, 1, Qt::AlignVCenter);
    arrival->addSpacing(8);
    arrival->addWidget(retry, 0, Qt::AlignVCenter);

    page->add(row);
    page->add(_arrivalRow, 4);
    page->add(_visualizer, 10);
    return page;
}

// Returns a view without a parent; the caller hands it to the listening column, through add when
// building and through replace when the kind changes.
LevelVisualizer* DictationPanel::_makeVisualizer(bool particles) {
    // Captures a QPointer and not the panel or a bare reference, so a view that asks for a level
    // after the state is gone reads 0.0.
    LevelSource level = [state = QPointer<AppState>(&_state)] {
        return state ? state->level() : 0.0;
    };
    // Taken from the engine state so that a view swapped in during a recording starts out live.
    const bool live = _state.engineState() == EngineState::recording;
    LevelVisualizer* view = nullptr;
    if (particles)
        view =
            new ParticleField(std::move(level), live, nullptr, kVisualizerHeight, kVisualizerMotes);
    else
        view = new Waveform(std::move(level), live, nullptr, kVisualizerHeight, kVisualizerBars);
    view->setObjectName(QStringLiteral("visualizer"));
    return view;
}

// Nothing here is kept in a member: the title is fixed and the bar is never given a value, so
// _refresh has nothing to update on this page.
QWidget* DictationPanel::_transcribing() {
    auto* page = new Column;
    page->setObjectName(QStringLiteral("recognisingScreen"));
    auto* progress = new ProgressLine;
    progress->setObjectName(QStringLiteral("recognisingProgress"));
    page->add(title(QStringLiteral("Распознаю"), QStringLiteral("recognisingTitle")));
    page->add(progress, 8);
    return page;
}

QWidget* DictationPanel::_result() {
    auto* page = new Column;
    page->setObjectName(QStringLiteral("resultScreen"));
    _resultText = new TextBlock(AppText::voxated(), AppColors::textPrim, 2);
    _resultText->setObjectName(QStringLiteral("resultText"));
    _noticeText = new TextBlock(AppText::body(), AppColors::textSec);
    _noticeText->setObjectName(QStringLiteral("resultNotice"));

    _resultActions = new QWidget;
    _resultActions->setObjectName(QStringLiteral("resultActions"));
    auto* row = tight<QHBoxLayout>(_resultActions);
    auto* insert = new SoftButton({.text = QStringLiteral("Вставить"),
                                   .onTap = later(_state, [](AppState& s) { s.insertLast(); }),
                                   .icon = icons::insert,
                                   .primary = true,
                                   .compact = true});
    insert->setObjectName(QStringLiteral("insertButton"));
    row->addWidget(insert);
    row->addSpacing(8);
    row->addWidget(new CopyButton(_state, true));
    row->addStretch(1);

    // The text is the flexible line: when the card is short it gives up height, so that the notice
    // and the buttons keep theirs.
    page->add(_resultText, 0, true);
    page->add(_noticeText);
    page->add(_resultActions, 12);
    return page;
}

QWidget* DictationPanel::_error() {
    auto* page = new Column;
    page->setObjectName(QStringLiteral("errorScreen"));
    _errorMessage = new TextBlock(AppText::small(), AppColors::textSec, 2);
    _errorMessage->setObjectName(QStringLiteral("errorMessage"));
    auto* settings = new SoftButton({.text = QStringLiteral("Открыть настройки"),
                                     .onTap = later(_state, [](AppState& s) { s.openSettings(); }),
                                     .icon = icons::settings,
                                     .compact = true});
    settings->setObjectName(QStringLiteral("openSettingsButton"));
    page->add(title(QStringLiteral("Движок не отвечает"), QStringLiteral("errorTitle")));
    page->add(_errorMessage, 4);
    page->add(settings, 12);
    return page;
}

// Holds the controls of every state side by side in one row; _refreshFooter only shows and hides
// them, so no button is rebuilt when a recording starts or ends.
QWidget* DictationPanel::_footer() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("dictationFooter"));
    auto* row = tight<QHBoxLayout>(footer);

    _recordingActions = new QWidget;
    _recordingActions->setObjectName(QStringLiteral("recordingActions"));
    auto* actions = tight<QHBoxLayout>(_recordingActions);
    auto* done = new SoftButton({.text = QStringLiteral("Готово"),
                                 .onTap = later(_state, [](AppState& s) { s.finishRecording(); }),
                                 .icon = icons::check,
                                 .primary = true,
                                 .compact = true});
    done->setObjectName(QStringLiteral("finishButton"));
    auto* cancel = new SoftButton({.text = QStringLiteral("Отмена"),
                                   .onTap = later(_state, [](AppState& s) { s.cancel(); }),
                                   .icon = icons::cross,
                                   .compact = true});
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // The hotkey may be empty at this point; _refreshFooter sets the keys again at each change and
    // hides the hint when there are none.
    auto* altSpace = new KeyHint(_state.hotkey(), QStringLiteral("готово"));
    altSpace->setObjectName(QStringLiteral("hintAltSpace"));
    _hotkeyHint = altSpace;
    actions->addWidget(done);
    actions->addSpacing(8);
    actions->addWidget(cancel);
    actions->addSpacing(12);
    actions->addWidget(altSpace);

    auto* enter = new KeyHint(QStringLiteral("Enter"), QStringLiteral("вставить"));
    enter->setObjectName(QStringLiteral("hintEnter"));
    _enterHint = enter;
    // Hidden together with the Enter hint, as otherwise the Esc hint would start 16 pixels in from
    // the left.
    _enterGap = gap(16);
    auto* escape = new KeyHint(QStringLiteral("Esc"), QStringLiteral("закрыть"));
    escape->setObjectName(QStringLiteral("hintEsc"));
    _escHint = escape;

    _modelCaption = new TextBlock(AppText::caption(), AppColors::textMut, 1);
    _modelCaption->setObjectName(QStringLiteral("modelCaption"));
    _modelCaption->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* settings = _iconButton(icons::settings, QStringLiteral("Настройки"),
                                 later(_state, [](AppState& s) { s.openSettings(); }));
    settings->setObjectName(QStringLiteral("settingsButton"));

    row->addWidget(_recordingActions, 0, Qt::AlignVCenter);
    row->addWidget(_enterHint, 0, Qt::AlignVCenter);
    row->addWidget(_enterGap);
    row->addWidget(_escHint, 0, Qt::AlignVCenter);
    // Pushes the caption and the settings button to the right edge, whichever controls are visible
    // on the left.
    row->addStretch(1);
    row->addWidget(_modelCaption, 0, Qt::AlignVCenter);
    row->addSpacing(8);
    row->addWidget(settings, 0, Qt::AlignVCenter);

    // As tall as its tallest state, so that the screen above never moves when the buttons come
    // and go.
    footer->setFixedHeight(std::max(
        {done->sizeHint().height(), settings->sizeHint().height(), escape->sizeHint().height()}));
    return footer;
}

IconButton* DictationPanel::_iconButton(Icon icon, const QString& tooltip,
                                        std::function<void()> action) {
    return new IconButton(icon, tooltip, std::move(action));
}

// --- following the state -------------------------------------------------------------------------

void DictationPanel::_refresh() {
    // The order matters: _refreshOrb reads _screen, so it is set first, and the refresh methods
    // settle which lines are visible before the layout at the end skips the hidden ones. They run
    // whichever page is up, so a page is current by the time it is shown.
    const DictationScreen screen = screenFor(_state);
    _screen = screen;
    _refreshOrb();
    _refreshLoading();
    _refreshListening();
    _refreshResult();
    _refreshError();
    _refreshFooter();

    // The pointer is dereferenced below without a check, so every DictationScreen value needs a
    // case here.
    QWidget* page = nullptr;
    switch (screen) {
    case DictationScreen::loading:
        page = _loadingPage;
        break;
    case DictationScreen::listening:
        page = _listeningPage;
        break;
    case DictationScreen::recognising:
        page = _recognisingPage;
        break;
    case DictationScreen::result:
        page = _resultPage;
        break;
    case DictationScreen::error:
        page = _errorPage;
        break;
    }
    const bool orbOnTop = screen == DictationScreen::result || screen == DictationScreen::error;
    static_cast<Body*>(_bodyWidget)->showPage(page, orbOnTop);
    // Qt sends no resize event when the page keeps its size, so texts and visibility changed above
    // would not move the lines without this call. The cast requires every page to be a Column.
    static_cast<Column*>(page)->relayout();
}

void DictationPanel::_refreshOrb() {
    const bool recording = _state.engineState() == EngineState::recording;
    // Judged after trimming, unlike in screenFor: a last text of one space brings up the result
    // screen, but with the muted microphone-off icon.
    const bool hasText = !_state.lastText().trimmed().isEmpty();
    Icon icon = icons::mic;
    ColorSource color = AppColors::textMut;
    // Stays 0 except on the listening screen during a recording, so the orb's level falls back to
    // 0 as soon as the recording ends.
    double level = 0;
    switch (_screen) {
    case DictationScreen::loading:
        icon = icons::download;
        // The scheme is looked up inside the lambda, so the orb takes the new accent at its next
        // paint after a scheme change.
        color = [] { return AppScheme::now().accentSoft(); };
        break;
    case DictationScreen::listening:
        icon = icons::mic;
        if (recording) {
            color = [] { return AppScheme::now().accent(); };
            level = _state.level();
        }
        break;
    case DictationScreen::recognising:
        icon = icons::sparkles;
        color = [] { return AppScheme::now().accentSoft(); };
        break;
    case DictationScreen::result:
        icon = hasText ? icons::check : icons::micOff;
        color = hasText ? ColorSource(AppColors::sageInk) : ColorSource(AppColors::textMut);
        break;
    case DictationScreen::error:
        icon = icons::alert;
        color = AppColors::errorInk;
        break;
    }
    // Icon and level are set only when they differ. The colour is set every time, because two
    // std::function values cannot be compared.
    if (_orb->icon() != icon)
        _orb->setIcon(icon);
    _orb->setColor(std::move(color));
    if (_orb->level() != level)
        _orb->setLevel(level);
}

void DictationPanel::_refreshLoading() {
    _loadingTitle->setText(_state.engineState() == EngineState::starting
                               ? QStringLiteral("Запускаю движок")
                               : QStringLiteral("Загружаю модель"));
    const auto& progress = _state.downloadProgress();
    _loadingHintText->setText(loadingHint(progress));
    // Divides as doubles: 50 of 200 gives 0.25, where integer division would give 0 until the
    // download was complete. Without a known total the bar is told it has no value.
    if (progress && progress->total > 0)
        _loadingProgress->setValue(static_cast<double>(progress->done) /
                                   static_cast<double>(progress->total));
    else
        _loadingProgress->setValue(std::nullopt);
}

void DictationPanel::_refreshListening() {
    const bool recording = _state.engineState() == EngineState::recording;
    _listeningTitle->setText(recording ? QStringLiteral("Слушаю")
                                       : QStringLiteral("Готовлю микрофон"));
    _timeText->setText(elapsedText(_state.seconds()));
    _timeText->setVisible(recording);
    const QString arrival = arrivalText(_state);
    _arrivalText->setText(arrival);
    _arrivalRow->setVisible(!arrival.isEmpty());
    // The button sits inside the arrival row, so it appears only when that row does: a failure
    // with no awaited default shows nothing. During a recording it is withheld even after a
    // failure.
    _retryButton->setVisible(_state.defaultFailure().has_value() && !recording);

    // Another kind of visualizer starts afresh; the same kind keeps its history.
    const bool particles = _state.particles();
    if (particles != _particles) {
        _particles = particles;
        LevelVisualizer* next = _makeVisualizer(particles);
        // The column has to let go of the old view before it is deleted, since its layout would
        // otherwise reach a dead widget. The member is updated last because both steps before it
        // still need the old pointer.
        static_cast<Column*>(_listeningPage)->replace(_visualizer, next);
        delete _visualizer;
        _visualizer = next;
    }
    _visualizer->setLive(recording);
}

void DictationPanel::_refreshResult() {
    // Blank text hides both the text and its buttons, so only a notice, if there is one, is left
    // on the page.
    const QString text = _state.lastText().trimmed();
    const bool hasText = !text.isEmpty();
    _resultText->setText(text);
    _resultText->setVisible(hasText);
    const auto& notice = _state.notice();
    _noticeText->setText(notice.value_or(QString()));
    _noticeText->setVisible(notice.has_value());
    _resultActions->setVisible(hasText);
}

void DictationPanel::_refreshError() {
    // A message with nothing in it to read (an engine that sent "") says no more than none.
    const QString message = _state.errorMessage().value_or(QString());
    // A missing message and a blank one both lead to the fallback. Trimming serves only the test;
    // a message with content is shown as it came.
    _errorMessage->setText(message.trimmed().isEmpty() ? QStringLiteral("Неизвестная ошибка")
                                                       : message);
}

void DictationPanel::_refreshFooter() {
    const bool recording = _state.engineState() == EngineState::recording;
    const bool anyText = !_state.lastText().isEmpty();
    _recordingActions->setVisible(recording);
    _enterHint->setVisible(!recording && anyText);
    _enterGap->setVisible(!recording && anyText);
    _escHint->setVisible(!recording);
    _hotkeyHint->setKeys(_state.hotkey());
    // The hint is a child of the recording actions, so it is seen only during a recording, and
    // only if a hotkey is set.
    _hotkeyHint->setVisible(!_state.hotkey().isEmpty());
    // Without a hotkey the panel says where to choose one.
    const QString caption = _state.hotkey().isEmpty()
                                ? QStringLiteral("Горячая клавиша не задана: Настройки → Ввод")
                                : modelCaption(_state);
    _modelCaption->setText(caption);
    // Empty only when a hotkey is set and no model is active, as a missing hotkey always supplies
    // a text.
    _modelCaption->setVisible(!caption.isEmpty());
}

} // namespace voxate
