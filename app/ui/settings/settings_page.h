#pragma once

#include "app_state.h"
#include "platform/window_service.h"
#include "ui/icons.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

class QVBoxLayout;

namespace voxate {

class EngineBadge;
class RailItem;

// The settings window: a title bar to drag the window by, a rail of the seven sections with the
// engine's status at its foot, and the chosen section. It keeps nothing but which section is
// shown; everything else is read from the state, and it follows the state as it changes.
//
// The Shell makes a page at each opening and drops it when the window hides; settings opened
// again at the same section start at the section last chosen.
class SettingsPage final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 920;
    static constexpr int kHeight = 660;
    static constexpr double kRadius = 16;
    static constexpr int kTitleBarHeight = 46;
    static constexpr int kRailWidth = 186;
    static constexpr int kRailSpacing = 2;
    static constexpr QMargins kContentInsets{24, 16, 24, 24};

    struct Section {
        QString label;
        Icon icon;
        std::function<QWidget*(AppState&, QWidget*)> build;
    };
    // The sections in rail order; the position is the section's index.
    static const std::array<Section, 7>& sections();
    // The index of the section whose content `section` shows: the About section for any index
    // the rail does not know.
    static int contentIndex(int section);

    SettingsPage(AppState& state, WindowService& window, int initialSection,
                 QWidget* parent = nullptr);
    ~SettingsPage() override;

    int initialSection() const { return _initialSection; }
    int section() const { return _section; }
    // What a click on the rail does: shows section `index`; nothing goes to the engine.
    void showSection(int index);
    // The widget of the section shown.
    QWidget* content() const { return _content; }

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* _titleBar(WindowService& window);
    QWidget* _rail();
    void _onState();

    AppState& _state;
    const int _initialSection;
    int _section;
    std::array<RailItem*, 7> _railItems{};
    EngineBadge* _badge = nullptr;
    QVBoxLayout* _contentArea = nullptr;
    QPointer<QWidget> _content;
};

} // namespace voxate
