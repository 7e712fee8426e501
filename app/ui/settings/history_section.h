#pragma once

// The history section of the settings page: the dictations the engine keeps, newest first, each
// with its time, its length, its text to select, and buttons to copy or insert it; the list can
// be reloaded and, after a confirmation, cleared. It follows the state in place.

#include "engine/engine_records.h"
#include "ui/text_format.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

namespace voxate {

class AppState;
class CardList;
class IconButton;
class SelectableText;
class SoftButton;
class StyledText;

namespace sections {
class RefreshLater;
} // namespace sections

// One dictation. Cards are reused in place: a card shows whichever entry the section gives it.
class HistoryCard final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QString& text, const QString& marker)> copy;
        std::function<void(const QString& text)> insert;
    };

    HistoryCard(Actions actions, QWidget* parent = nullptr);

    void showEntry(const HistoryEntry& entry, bool copied, const WallClock& clock);

private:
    Actions _actions;
    StyledText* _when;
    QWidget* _lengthBox;
    StyledText* _length;
    IconButton* _copy;
    IconButton* _insert;
    SelectableText* _text;
};

class HistorySection final : public QWidget {
    Q_OBJECT

public:
    static QString subtitleFor(const AppState& state);

    // `clock` gives "now" and the local time zone of the time texts.
    explicit HistorySection(AppState& state, WallClock clock = WallClock::system(),
                            QWidget* parent = nullptr);

    // Shows the state as it is now. Runs by itself after the state notifies.
    void refresh();

private:
    QCoro::Task<> _confirmClear();

    AppState& _state;
    WallClock _clock;
    sections::RefreshLater* _later;
    StyledText* _subtitle = nullptr;
    QWidget* _clearBox = nullptr;
    CardList* _cards = nullptr;
    QWidget* _empty = nullptr;
};

} // namespace voxate
