#pragma once

#include "app_state.h"
#include "ui/settings/settings_controls.h"

#include <QStringList>

#include <array>

namespace voxate {

// The newest lines of the engine's log, oldest at the top, in a fixed-width face. It opens at
// the bottom and stays there as lines arrive, unless the reader has scrolled up.
class EngineLogView final : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 120;
    static constexpr int kLineSpacing = 3;

    explicit EngineLogView(QWidget* parent = nullptr);

    // The lines to show of `log` (oldest first): its newest 120, in the same order.
    static QStringList shownLines(const QStringList& log);
    // The log's face: "Consolas", or the system's fixed-width face where there is none.
    static QFont font();

    // Shows the newest lines of `log`; nothing happens when they are what is shown already.
    void setLog(const QStringList& log);
    const QStringList& lines() const { return _lines; }
    // Whether the view is scrolled to its last line.
    bool atBottom() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Gives the lines the view's width and exactly the height they need there.
    void _fit();

    QStringList _lines;
    QWidget* _column = nullptr;
    StyledText* _empty = nullptr;
    bool _stickToBottom = true;
    bool _filled = false;
};

// The "О программе" section: what recognises the speech, with which model, on what, where the
// engine lives and when the network is used, and the newest lines of the engine's log. The
// values can be selected and copied; nothing can be changed.
class AboutSection final : public ScrollColumn {
    Q_OBJECT

public:
    explicit AboutSection(AppState& state, QWidget* parent = nullptr);

    struct Row {
        QString name; // object name of the value
        QString label;
        QString value;
    };
    static constexpr std::size_t kRowCount = 6;
    // The info rows for the state as it is now.
    static std::array<Row, kRowCount> rowsFor(const AppState& state);

    EngineLogView* log() const { return _log; }

private:
    void _refresh();

    AppState& _state;
    std::array<SelectableText*, kRowCount> _values{};
    EngineLogView* _log = nullptr;
};

} // namespace voxate
