/*
 * Turns the configuration and the device list into plain Tile values and makes the column of
 * DeviceTile widgets match them. A click passes the tile's stored value to setConfig and marks
 * nothing itself. The mark moves when AppState notifies and _refresh computes the tiles again, so
 * the configuration stays the single source of what is chosen. As that refresh can run inside the
 * click that caused it, tiles are reused in place or deleted later, and the click handler works on
 * copies.
 */
#include "ui/settings/sound_section.h"

#include "engine/engine_records.h"
#include "ui/control_paint.h"
#include "ui/focus_ring.h"
#include "ui/layouts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/widgets.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace voxate {

namespace {

// Shared by sizeHint and paintEvent, so the text measured is the text drawn.
QString systemMark() { return QStringLiteral("система"); }

} // namespace

// --- DeviceTile --------------------------------------------------------------------------------

DeviceTile::DeviceTile(Tile tile, std::function<void(const Json&)> onChoose, QWidget* parent)
    : QAbstractButton(parent)
    , _tile(std::move(tile))
    , _onChoose(std::move(onChoose)) {
    setObjectName(QStringLiteral("deviceTile"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, kRadius);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A disabled button sends no clicks, and the handler below checks choosable as well before it
    // stores anything.
    setEnabled(_tile.choosable);
    setCursor(Qt::PointingHandCursor);
    setToolTip(_tile.label);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Choosing rebuilds the tiles; the action and its value must outlive this one.
        const auto choose = _onChoose;
        const Json stored = _tile.stored;
        if (choose && _tile.choosable)
            choose(stored);
    });
}

void DeviceTile::setTile(Tile tile) {
    // The comparison covers the label, the stored value and the three flags, so a refresh that
    // brings the same data repaints nothing.
    if (tile == _tile)
        return;
    _tile = std::move(tile);
    setEnabled(_tile.choosable);
    setToolTip(_tile.label);
    update();
}

QSize DeviceTile::sizeHint() const {
    // The mark's width is counted for each tile, default or not, so the hint does not depend on
    // isDefault.
    const double width = 2 * kPaddingX + kIconSize + kIconGap +
                         textWidth(AppText::body().font, _tile.label) + 12 +
                         textWidth(AppText::caption().font, systemMark());
    return {ceilToInt(width), minimumSizeHint().height()};
}

QSize DeviceTile::minimumSizeHint() const {
    // Wide enough for the icon and the padding, 12 + 12 + 18 = 42; the label may be elided away
    // entirely.
    return {ceilToInt(2 * kPaddingX + kIconSize),
            ceilToInt(2 * kPaddingY + AppText::body().lineHeightPx())};
}

void DeviceTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // A tile that cannot be chosen gives no hover or press feedback.
    if (isEnabled() && (isDown() || underMouse())) {
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(box, QColor(AppColors::textPrim().withAlpha(isDown() ? 0.06 : 0.04)));
    }

    const double middle = height() / 2.0;
    double x = kPaddingX;
    painter.setPen(QColor(_tile.chosen ? AppScheme::now().accent() : AppColors::textMut()));
    drawIcon(painter, _tile.chosen ? icons::circleCheck : icons::circle, kIconSize,
             QRectF(x, middle - kIconSize / 2, kIconSize, kIconSize));
    x += kIconSize + kIconGap;

    double right = width() - kPaddingX;
    // The mark is placed first, from the right, and the label gets what remains. At a width of 300
    // and a mark of 50, `right` goes from 288 to 226; the label starts at 42 and has 184.
    if (_tile.isDefault) {
        const TextStyle& caption = AppText::caption();
        const double markWidth = textWidth(caption.font, systemMark());
        painter.setPen(QColor(AppColors::textMut()));
        drawTextLine(painter, caption.font, systemMark(),
                     QRectF(right - markWidth - 1, middle - caption.lineHeightPx() / 2,
                            markWidth + 1, caption.lineHeightPx()),
                     Qt::AlignRight);
        right -= markWidth + 12;
    }

    const TextStyle& body = AppText::body();
    const double room = std::max(right - x, 0.0);
    const QString shown = QFontMetricsF(body.font).elidedText(_tile.label, Qt::ElideRight, room);
    painter.setPen(QColor(_tile.chosen ? AppColors::textPrim() : AppColors::textSec()));
    drawTextLine(painter, body.font, shown,
                 QRectF(x, middle - body.lineHeightPx() / 2, room + 1, body.lineHeightPx()));
}

// --- SoundSection ------------------------------------------------------------------------------

std::vector<DeviceTile::Tile> SoundSection::tilesFor(const Json& config,
                                                     const std::vector<Json>& devices) {
    // Null stands for the system default and selects the first tile. A stored index missing from
    // the device list leaves every tile unmarked.
    const Json& chosen = member(config, keys::inputDevice);
    std::vector<DeviceTile::Tile> tiles;
    tiles.push_back({QStringLiteral("Системный по умолчанию"), nullptr, chosen.is_null()});
    for (const Json& entry : devices) {
        const DeviceEntry device = DeviceEntry::from(entry);
        DeviceTile::Tile tile;
        tile.label = QString::fromStdString(device.name);
        tile.isDefault = device.isDefault;
        if (device.index) {
            tile.stored = *device.index;
            // The type is checked first, so a null or textual setting matches no device. With 3
            // stored, the device with index 3 is chosen and the first tile is not.
            tile.chosen =
                chosen.is_number() && integerMember(config, keys::inputDevice) == device.index;
        } else {
            // The device stays visible but disabled. `stored` keeps its default here, so this flag
            // is what stops a click from writing a value that does not name the device.
            tile.choosable = false;
        }
        tiles.push_back(std::move(tile));
    }
    return tiles;
}

SoundSection::SoundSection(AppState& state, QWidget* parent)
    : ScrollColumn(parent)
    , _state(state) {
    setObjectName(QStringLiteral("soundSection"));
    add(sectionHeading(
        QStringLiteral("Звук"),
        QStringLiteral(
            "Микрофон включается только на время диктовки и закрывается сразу после неё.")));

    auto* tiles = new QWidget;
    tiles->setObjectName(QStringLiteral("deviceTiles"));
    // _refresh adds its tiles to this layout, so it must exist before the first call at the end of
    // the constructor.
    _tiles = tight<QVBoxLayout>(tiles, 2);
    add(group(QStringLiteral("Микрофон"), tiles, QMargins(6, 6, 6, 6)), 20);

    // The button just sends the request; the tiles change when the state next notifies.
    auto* refresh = new SoftButton({.text = QStringLiteral("Обновить список"),
                                    .onTap = [this] { _state.engine().requestDevices(); },
                                    .icon = icons::refresh});
    refresh->setObjectName(QStringLiteral("refreshDevices"));
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->addWidget(refresh);
    rowLayout->addStretch(1);
    add(row, 16);

    // Fills the list at once, since the signal reports later changes alone.
    _refresh();
    connect(&_state, &AppState::changed, this, &SoundSection::_refresh);
}

std::vector<DeviceTile*> SoundSection::tiles() const {
    // The layout is the only record of the tiles. One that _refresh has removed is missing here at
    // once, even while its deletion is pending.
    std::vector<DeviceTile*> all;
    for (int i = 0; i < _tiles->count(); ++i)
        if (auto* tile = qobject_cast<DeviceTile*>(_tiles->itemAt(i)->widget()))
            all.push_back(tile);
    return all;
}

void SoundSection::_refresh() {
    const std::vector<DeviceTile::Tile> wanted = tilesFor(_state.config(), _state.devices());
    std::vector<DeviceTile*> shown = tiles();
    // The tiles there are take the new values in place; only a change of count adds or removes.
    while (shown.size() > wanted.size()) {
        // Later: the tile may be the one whose click brought this change.
        DeviceTile* gone = shown.back();
        _tiles->removeWidget(gone);
        // Out of the layout it is still a child of the panel and would stay visible at its old
        // place until the deletion.
        gone->hide();
        gone->deleteLater();
        shown.pop_back();
    }
    // With 3 tiles shown and 5 wanted, 0 to 2 take new values and 3 and 4 are created. Nothing is
    // inserted in between, so widget order equals the order of `wanted`.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (i < shown.size()) {
            shown[i]->setTile(wanted[i]);
            continue;
        }
        // The value comes from the tile at the moment of the click, so this one callback stays
        // right after setTile has given the tile another device.
        auto* tile = new DeviceTile(wanted[i], [this](const Json& stored) {
            _state.setConfig(std::string(keys::inputDevice), stored);
        });
        // Replaces the name set in the constructor. The number is the position in the engine's
        // list, not the device's index: the first device is deviceTile_0.
        tile->setObjectName(i == 0 ? QStringLiteral("deviceTile_default")
                                   : QStringLiteral("deviceTile_%1").arg(i - 1));
        _tiles->addWidget(tile);
    }
}

// Has the signature the page's section table expects. The page passes a null parent and lets its
// layout adopt the widget.
QWidget* buildSoundSection(AppState& state, QWidget* parent) {
    return new SoundSection(state, parent);
}

} // namespace voxate
