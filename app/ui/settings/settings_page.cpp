/*
 * Builds the settings window's widget tree in the constructor and from then on replaces just the
 * content widget. A click on a rail item reaches showSection, which moves the chosen mark and,
 * when the content differs, deletes the old widget and calls the builder from the sections()
 * table. A change of the state reaches _onState, which refreshes the dot of the first rail item
 * and the badge. Table position, rail item index and _section share one numbering, so reordering
 * the table also affects contentIndex and _onState.
 */
#include "ui/settings/settings_page.h"

#include "ui/drag_area.h"
#include "ui/icon_button.h"
#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_controls.h"
#include "ui/settings/settings_rail.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace voxate {

namespace {

// The bar along the top: the mark, the product's name, "настройки", and the close button at
// the right end, over a hairline.
class TitleBar final : public QWidget {
public:
    static constexpr double kPaddingLeft = 18;
    static constexpr double kIconSize = 18;
    static constexpr double kIconGap = 10;
    static constexpr double kNameGap = 8;

    explicit TitleBar(std::function<void()> onClose, QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(QStringLiteral("titleBar"));
        setFixedHeight(SettingsPage::kTitleBarHeight);
        auto* row = new QHBoxLayout(this);
        // The bottom margin of 1 keeps the button off the pixel row where paintEvent draws the
        // hairline.
        row->setContentsMargins(0, 0, 8, 1);
        row->addStretch(1);
        // A round highlight, as wide as the bar is tall less a little air.
        auto* close = new IconButton(
            icons::cross, QStringLiteral("Закрыть"), std::move(onClose),
            {.iconSize = 16, .padding = 7, .radius = 15, .color = AppColors::textSec});
        close->setObjectName(QStringLiteral("closeSettings"));
        // A window one works in with the keyboard: the close button is on the Tab chain.
        close->setFocusPolicy(Qt::TabFocus);
        row->addWidget(close);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.fillRect(QRectF(0, height() - 1, width(), 1), QColor(AppColors::divider()));

        // The hairline's row is left out of the centring: at a height of 46 the middle is 22.5, so
        // the icon spans 13.5 to 31.5.
        const double middle = (height() - 1) / 2.0;
        double x = kPaddingLeft;
        painter.setPen(QColor(AppScheme::now().accent()));
        drawIcon(painter, icons::audioLines, kIconSize,
                 QRectF(x, middle - kIconSize / 2, kIconSize, kIconSize));
        x += kIconSize + kIconGap;

        const TextStyle& name = AppText::h3();
        const QString product = QStringLiteral("Воксата");
        painter.setPen(QColor(AppColors::textPrim()));
        const double nameWidth = textWidth(name.font, product);
        drawTextLine(
            painter, name.font, product,
            QRectF(x, middle - name.lineHeightPx() / 2, nameWidth + 1, name.lineHeightPx()));
        x += nameWidth + kNameGap;

        const TextStyle& small = AppText::small();
        const QString what = QStringLiteral("настройки");
        painter.setPen(QColor(AppColors::textMut()));
        // On the name's baseline rather than centred: the two sizes then read as one line.
        const double baseline =
            middle + QFontMetricsF(name.font).ascent() / 2 - QFontMetricsF(name.font).descent() / 2;
        painter.setFont(small.font);
        // This form of drawText takes the left end of the baseline, not the corner of a box. With
        // an ascent of 16 and a descent of 4 the baseline lies 6 below the middle.
        painter.drawText(QPointF(x, baseline), what);
    }
};

// Where the chosen section sits, right of the rail; an empty area paints nothing.
QWidget* contentArea(QVBoxLayout*& layout) {
    // Made without a parent; the body layout adopts it when it is added. The layout goes back
    // through the reference because showSection puts later sections into it.
    auto* area = new QWidget;
    area->setObjectName(QStringLiteral("contentArea"));
    layout = new QVBoxLayout(area);
    layout->setContentsMargins(SettingsPage::kContentInsets);
    layout->setSpacing(0);
    return area;
}

} // namespace

const std::array<SettingsPage::Section, 7>& SettingsPage::sections() {
    static const std::array<Section, 7> all = {{
        {QStringLiteral("Модели"), icons::boxes, buildModelsSection},
        {QStringLiteral("Журнал"), icons::history, buildHistorySection},
        {QStringLiteral("Звук"), icons::mic, buildSoundSection},
        {QStringLiteral("Ввод"), icons::keyboard, buildInputSection},
        {QStringLiteral("Вид"), icons::palette, buildLookSection},
        {QStringLiteral("Замены"), icons::replace, buildReplacementsSection},
        {QStringLiteral("О программе"), icons::info, buildAboutSection},
    }};
    return all;
}

// 0 to 5 map to themselves, while 6, -1 and 42 all give 6, so a lookup through this stays inside
// the table. _section keeps the raw index, and for an unknown one no rail item is marked as
// chosen.
int SettingsPage::contentIndex(int section) { return section >= 0 && section <= 5 ? section : 6; }

SettingsPage::SettingsPage(AppState& state, WindowService& window, int initialSection,
                           QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _initialSection(initialSection)
    , _section(initialSection) {
    setObjectName(QStringLiteral("settingsPage"));
    // Leaves the corners outside the rounded surface of paintEvent transparent.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* page = tight<QVBoxLayout>(this);
    page->addWidget(_titleBar(window));
    auto* body = tight<QHBoxLayout>();
    // _rail fills _railItems and _badge, which _onState dereferences, so it has to run before the
    // first call of _onState.
    body->addWidget(_rail());
    body->addWidget(new Hairline(Qt::Vertical));
    body->addWidget(contentArea(_contentArea), 1);
    page->addLayout(body, 1);

    // Built without a parent; adding it to the content layout gives it one. The index goes through
    // contentIndex because the caller's initial section may be out of range.
    _content = sections()[contentIndex(_section)].build(_state, nullptr);
    _contentArea->addWidget(_content);

    connect(&_state, &AppState::changed, this, &SettingsPage::_onState);
    // The scheme and the mode change before the state notifies: repaint at once.
    const auto repaint = [this] { update(); };
    connect(&AppScheme::current(), &NotifierBase::changed, this, repaint);
    connect(&AppMode::isLight(), &NotifierBase::changed, this, repaint);
    // The signal reports later changes alone, so the dot needs this first call. The badge already
    // has its look from _rail.
    _onState();
}

SettingsPage::~SettingsPage() = default;

QWidget* SettingsPage::_titleBar(WindowService& window) {
    auto* bar = new TitleBar([this] { _state.closeSettings(); });
    // Dragging anywhere on the bar moves the frameless window; a click still closes it.
    auto* drag = new DragArea(window, bar);
    drag->setObjectName(QStringLiteral("titleBarDrag"));
    return drag;
}

QWidget* SettingsPage::_rail() {
    auto* rail = new QWidget;
    rail->setObjectName(QStringLiteral("rail"));
    rail->setFixedWidth(kRailWidth);
    auto* column = new QVBoxLayout(rail);
    column->setContentsMargins(12, 14, 12, 14);
    column->setSpacing(kRailSpacing);
    for (int index = 0; index < static_cast<int>(sections().size()); ++index) {
        const Section& section = sections()[index];
        auto* item = new RailItem(index, section.icon, section.label);
        item->setChosen(index == _section);
        connect(item, &QAbstractButton::clicked, this, [this, index] { showSection(index); });
        // The loop runs over the table's seven entries, the same number as _railItems has slots.
        _railItems[index] = item;
        column->addWidget(item);
    }
    column->addStretch(1);
    _badge = new EngineBadge(EngineBadge::lookFor(_state.engineState(), _state.computeDevice()));
    column->addWidget(_badge);
    return rail;
}

void SettingsPage::showSection(int index) {
    // _content is a QPointer and turns null if its widget is destroyed elsewhere; choosing the
    // current section then builds it anew instead of returning.
    if (index == _section && _content)
        return;
    // Compared before _section is overwritten. Going from 6 to 9, both indices map to 6: the
    // widget stays and just the marks on the rail change.
    const bool sameContent = contentIndex(index) == contentIndex(_section) && _content;
    _section = index;
    for (RailItem* item : _railItems)
        item->setChosen(item->index() == _section);
    if (sameContent)
        return;
    // The old section goes at once, so that it stops following the state.
    setUpdatesEnabled(false);
    // Painting is off so that no frame shows the empty area between the two sections. The deletion
    // is immediate, which suits a click on the rail, whose sender lies outside the content. A call
    // from a handler inside the content would destroy the widget that is still running it.
    delete _content.data();
    _content = sections()[contentIndex(_section)].build(_state, nullptr);
    _contentArea->addWidget(_content);
    setUpdatesEnabled(true);
}

void SettingsPage::_onState() {
    // Item 0 is the models section. setDot and setLook both return early when nothing changed, so
    // frequent notifications cause no repaints here.
    _railItems[0]->setDot(!_state.updates().empty());
    _badge->setLook(EngineBadge::lookFor(_state.engineState(), _state.computeDevice()));
}

void SettingsPage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintWindowSurface(painter, QRectF(rect()), kRadius);
}

} // namespace voxate
