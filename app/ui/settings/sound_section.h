#pragma once

#include "app_state.h"
#include "engine/json.h"
#include "ui/settings/settings_controls.h"

#include <QAbstractButton>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace voxate {

// One microphone to choose: a mark that shows whether it is the chosen one, its name, and
// "система" for the system's default device.
class DeviceTile final : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr double kRadius = 10;
    static constexpr double kPaddingX = 12;
    static constexpr double kPaddingY = 9;
    static constexpr double kIconSize = 18;
    static constexpr double kIconGap = 12;

    struct Tile {
        QString label;
        // What choosing the tile stores under `input_device`: null for the system default.
        Json stored;
        bool chosen = false;
        bool isDefault = false;
        // A device without an index cannot be stored, so it cannot be chosen.
        bool choosable = true;
        bool operator==(const Tile&) const = default;
    };

    DeviceTile(Tile tile, std::function<void(const Json&)> onChoose, QWidget* parent = nullptr);

    void setTile(Tile tile);
    const Tile& tile() const { return _tile; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Tile _tile;
    std::function<void(const Json&)> _onChoose;
};

// The "Звук" section: which microphone the engine records from. The first tile is the system's
// default device; then one tile per device the engine reported, in its order.
class SoundSection final : public ScrollColumn {
    Q_OBJECT

public:
    explicit SoundSection(AppState& state, QWidget* parent = nullptr);

    // The tiles for the state's configuration and device list.
    static std::vector<DeviceTile::Tile> tilesFor(const Json& config,
                                                  const std::vector<Json>& devices);
    // The tiles shown, the system default first.
    std::vector<DeviceTile*> tiles() const;

private:
    void _refresh();

    AppState& _state;
    QVBoxLayout* _tiles = nullptr;
};

} // namespace voxate
