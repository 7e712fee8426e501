/*
 * Builds the appearance page: chips for the theme, the voice indicator and the colour scheme, and
 * a row that tells whether the dictation panel has a remembered place. A chip's click writes to
 * the state; the chosen marks come back through _refresh, which the state and the two theme
 * notifiers trigger. The chips look up the current scheme's colours while painting, so a new
 * scheme needs a repaint and no new widgets. Both kinds of chip share the pill drawing and differ
 * in what stands before the label.
 */
#include "ui/settings/look_section.h"

#include "engine/engine_records.h"
#include "ui/control_paint.h"
#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace voxate {

namespace {

constexpr int kGroupSpacing = 16;

// The pill of both chips: fill, hairline edge, and the press highlight in `ink`.
void paintPill(QPainter& painter, const QAbstractButton& chip, Color fill, Color edge, Color ink) {
    // Half a pixel inwards keeps the 1 px edge, which is centred on the path, inside the widget. A
    // chip of 100 by 36 gets a box of 99 by 35 and a radius of 17.5, so its ends are half circles.
    const QRectF box = QRectF(chip.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = box.height() / 2;
    QPainterPath pill;
    pill.addRoundedRect(box, radius, radius);
    painter.fillPath(pill, QColor(fill));
    // Pressed is tested before hovered, since the pointer is normally over a pressed chip too; the
    // stronger tint then replaces the weaker one instead of adding to it.
    if (chip.isDown())
        painter.fillPath(pill, QColor(ink.withAlpha(0.1)));
    else if (chip.underMouse())
        painter.fillPath(pill, QColor(ink.withAlpha(0.06)));
    painter.strokePath(pill, QPen(QColor(edge), 1));
}

QWidget* chipRow(std::initializer_list<QWidget*> chips) {
    auto* row = new QWidget;
    auto* layout = tight<QHBoxLayout>(row, 8);
    for (QWidget* chip : chips)
        layout->addWidget(chip);
    layout->addStretch(1);
    return row;
}

// An explanation over the group's choices, 12 above them.
QWidget* explained(const QString& text, QWidget* choices) {
    auto* box = new QWidget;
    auto* column = tight<QVBoxLayout>(box);
    column->addWidget(new StyledText(text, AppText::small(), AppColors::textSec));
    column->addSpacing(12);
    column->addWidget(choices);
    return box;
}

} // namespace

// --- ThemeChip ---------------------------------------------------------------------------------

ThemeChip::ThemeChip(Icon icon, QString label, bool chosen, std::function<void()> onTap,
                     QWidget* parent)
    : ChoiceButton(label, chosen, std::move(onTap), 0, parent)
    , _icon(icon) {
    setObjectName(QStringLiteral("themeChip"));
}

// A chosen chip takes the accent tints of the current scheme, the others a neutral surface. This
// and the three colour methods below look the scheme up on each call, so the chip has no colours
// to keep up to date.
Color ThemeChip::fill(bool chosen) {
    return chosen ? AppScheme::now().accentBg() : AppScheme::now().surfaceAlt();
}

Color ThemeChip::edge(bool chosen) {
    return chosen ? AppScheme::now().accentEdge() : AppColors::glassBorder();
}

Color ThemeChip::iconColor(bool chosen) {
    return chosen ? AppScheme::now().accent() : AppColors::textMut();
}

Color ThemeChip::labelColor(bool chosen) {
    return chosen ? AppScheme::now().accent() : AppColors::textSec();
}

// The width adds up the same parts that paintEvent walks through: 14 + 15 + 8 + label + 14. A
// label of 50.2 gives 101.2, rounded up to 102, plus one spare pixel. A part added here has to be
// drawn there, and the reverse.
QSize ThemeChip::sizeHint() const {
    const double width =
        2 * kPaddingX + kIconSize + kIconGap + textWidth(AppText::small().font, text());
    return {ceilToInt(width) + 1, kHeight};
}

void ThemeChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The press and hover tint is the accent even on a chip that is not chosen, hence
    // iconColor(true).
    paintPill(painter, *this, fill(chosen()), edge(chosen()), iconColor(true));

    const double middle = height() / 2.0;
    // In a chip 36 high the middle is 18, so the icon spans 10.5 to 25.5 vertically, and the label
    // starts at 14 + 15 + 8 = 37.
    double x = kPaddingX;
    painter.setPen(QColor(iconColor(chosen())));
    drawIcon(painter, _icon, kIconSize, QRectF(x, middle - kIconSize / 2, kIconSize, kIconSize));
    x += kIconSize + kIconGap;
    const TextStyle& style = AppText::small();
    painter.setPen(QColor(labelColor(chosen())));
    drawTextLine(painter, style.font, text(),
                 QRectF(x, middle - style.lineHeightPx() / 2, width() - x, style.lineHeightPx()));
}

// --- SchemeChip --------------------------------------------------------------------------------

SchemeChip::SchemeChip(AppScheme scheme, bool chosen, std::function<void()> onTap, QWidget* parent)
    : ChoiceButton(scheme.displayName(), chosen, std::move(onTap), 0, parent)
    , _scheme(scheme) {
    setObjectName(QStringLiteral("schemeChip_") + QString::fromLatin1(scheme.name()));
}

// Chosen, the pill is tinted by the scheme it stands for; otherwise it takes the surface of the
// scheme in force, so chips not chosen differ just in swatch and name.
Color SchemeChip::fill(AppScheme scheme, bool chosen) {
    return chosen ? scheme.accentBg() : AppScheme::now().surfaceAlt();
}

Color SchemeChip::edge(AppScheme scheme, bool chosen) {
    return chosen ? scheme.accentEdge() : AppColors::glassBorder();
}

Color SchemeChip::labelColor(AppScheme scheme, bool chosen) {
    return chosen ? scheme.accent() : AppColors::textSec();
}

// The fixed parts, 7 + 22 + 8 + 14, come to 51 as in ThemeChip, so equal labels give equal widths.
QSize SchemeChip::sizeHint() const {
    const double width =
        kPaddingLeft + kSwatch + kGap + textWidth(AppText::small().font, text()) + kPaddingRight;
    return {ceilToInt(width) + 1, kHeight};
}

void SchemeChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    paintPill(painter, *this, fill(_scheme, chosen()), edge(_scheme, chosen()), _scheme.accent());

    const double middle = height() / 2.0;
    // At a height of 36 the swatch spans 7 to 29, which leaves the same 7 above and below as
    // kPaddingLeft leaves on the left.
    const QRectF swatch(kPaddingLeft, middle - kSwatch / 2, kSwatch, kSwatch);
    // The scheme's own background inside a ring of its own accent.
    painter.setPen(Qt::NoPen);
    painter.setBrush(_scheme.gradient());
    painter.drawEllipse(swatch);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(_scheme.accent()), kRing));
    // The pen is centred on its path, so the ellipse moves in by half the ring, 1 px, and the
    // ring's outer rim falls on the swatch's edge. The brush was cleared first, or this call would
    // paint over the gradient.
    painter.drawEllipse(swatch.adjusted(kRing / 2, kRing / 2, -kRing / 2, -kRing / 2));

    const double x = swatch.right() + kGap;
    const TextStyle& style = AppText::small();
    painter.setPen(QColor(labelColor(_scheme, chosen())));
    drawTextLine(painter, style.font, text(),
                 QRectF(x, middle - style.lineHeightPx() / 2, width() - x, style.lineHeightPx()));
}

// --- LookSection -------------------------------------------------------------------------------

bool LookSection::hasPanelPlace(const Json& config) {
    // Looks at panelX alone: null there counts as no remembered place, whatever else the
    // configuration holds.
    return !member(config, keys::panelX).is_null();
}

QString LookSection::panelPlaceText(bool remembered) {
    return remembered ? QStringLiteral("Запомнено своё место")
                      : QStringLiteral("Панель всплывает по центру сверху. Перетащи её мышью — "
                                       "запомнит новое место");
}

LookSection::LookSection(AppState& state, QWidget* parent)
    : ScrollColumn(parent)
    , _state(state) {
    setObjectName(QStringLiteral("lookSection"));
    add(sectionHeading(
        QStringLiteral("Вид"),
        QStringLiteral(
            "Тема и цвет — общие для панели, окна с текстом и настроек. Меняются сразу.")));

    // The first marks come from the same sources as in _refresh, so the page is right before a
    // signal arrives.
    const bool light = AppMode::light();
    _dark = new ThemeChip(icons::moon, QStringLiteral("Тёмная"), !light,
                          [this] { _state.setLightTheme(false); });
    _dark->setObjectName(QStringLiteral("themeChip_dark"));
    _light = new ThemeChip(icons::sun, QStringLiteral("Светлая"), light,
                           [this] { _state.setLightTheme(true); });
    _light->setObjectName(QStringLiteral("themeChip_light"));
    add(group(QStringLiteral("Тема"), chipRow({_dark, _light}), QMargins(16, 16, 16, 16)), 20);

    const bool particles = _state.particles();
    _bars = new ThemeChip(icons::audioLines, QStringLiteral("Полоски"), !particles,
                          [this] { _state.setConfig(std::string(keys::visualizer), "bars"); });
    _bars->setObjectName(QStringLiteral("visualizerChip_bars"));
    _particles = new ThemeChip(icons::sparkles, QStringLiteral("Частицы"), particles, [this] {
        _state.setConfig(std::string(keys::visualizer), "particles");
    });
    _particles->setObjectName(QStringLiteral("visualizerChip_particles"));
    add(group(QStringLiteral("Индикатор голоса"),
              explained(QStringLiteral("Что рисует панель, пока слушает. Нагрузка одинаковая"),
                        chipRow({_bars, _particles})),
              QMargins(16, 16, 16, 16)),
        kGroupSpacing);

    auto* schemes = new QWidget;
    schemes->setObjectName(QStringLiteral("schemeChips"));
    auto* flow = new FlowLayout(8, 8, schemes);
    for (const AppScheme scheme : AppScheme::values()) {
        auto* chip = new SchemeChip(scheme, scheme == AppScheme::now(),
                                    [this, scheme] { _state.setScheme(scheme); });
        // Stored by the scheme's index, not by order of creation. _refresh dereferences the whole
        // array, so values() has to yield a scheme for each index below AppScheme::count.
        _schemes[scheme.index()] = chip;
        flow->addWidget(chip);
    }
    add(group(QStringLiteral("Цветовая схема"),
              explained(QStringLiteral("Подложка окон и цвет кнопок, переключателей, индикатора"),
                        schemes),
              QMargins(16, 16, 16, 16)),
        kGroupSpacing);

    auto* place = new QWidget;
    auto* placeRow = tight<QHBoxLayout>(place, 12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new StyledText(QStringLiteral("Положение панели"), AppText::bodyMedium(),
                                    AppColors::textPrim));
    const bool remembered = hasPanelPlace(_state.config());
    _placeText = new StyledText(panelPlaceText(remembered), AppText::small(), AppColors::textMut);
    _placeText->setObjectName(QStringLiteral("panelPlaceText"));
    texts->addWidget(_placeText);
    placeRow->addLayout(texts, 1);
    _reset = new SoftButton({.text = QStringLiteral("Вернуть"),
                             .onTap = [this] { _state.resetPanelPosition(); },
                             .icon = icons::undo});
    _reset->setObjectName(QStringLiteral("resetPanelPosition"));
    _reset->setVisible(remembered);
    placeRow->addWidget(_reset, 0, Qt::AlignVCenter);
    add(group(QStringLiteral("Панель"), place, QMargins(16, 14, 16, 14)), kGroupSpacing);

    connect(&_state, &AppState::changed, this, &LookSection::_refresh);
    // The mode and the scheme change before the state has sent them on.
    connect(&AppScheme::current(), &NotifierBase::changed, this, &LookSection::_refresh);
    connect(&AppMode::isLight(), &NotifierBase::changed, this, &LookSection::_refresh);
}

// Reads everything anew from the mode, the scheme and the state, so it does not matter which
// signal came first or how many arrive for one click. The chips know nothing of one another;
// setting them all from the current values is what unmarks the former choice.
void LookSection::_refresh() {
    const bool light = AppMode::light();
    _dark->setChosen(!light);
    _light->setChosen(light);
    const bool particles = _state.particles();
    _bars->setChosen(!particles);
    _particles->setChosen(particles);
    for (SchemeChip* chip : _schemes)
        chip->setChosen(chip->scheme() == AppScheme::now());
    const bool remembered = hasPanelPlace(_state.config());
    _placeText->setText(panelPlaceText(remembered));
    _reset->setVisible(remembered);
    // Every colour of the section may have changed.
    update();
}

QWidget* buildLookSection(AppState& state, QWidget* parent) {
    return new LookSection(state, parent);
}

} // namespace voxate
