/*
 * Shows the journal of dictations as a list of cards, each with its text and buttons to copy or
 * insert it. The state's `changed` signal goes to `_later`, which was given `refresh` as its
 * callback; `refresh` brings the number of cards in line with the history and passes each entry to
 * `showEntry`. Reloading and clearing do not touch the cards: they send a request, and the list
 * follows when the state next signals. The callbacks reach the state or the section through
 * `QPointer`, so one that runs after its target is gone does nothing.
 */
#include "ui/settings/history_section.h"

#include "app_state.h"
#include "theme/app_colors.h"
#include "ui/layouts.h"
#include "ui/settings/section_parts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/settings/settings_controls.h"
#include "ui/text_format.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace voxate {

using sections::cardButton;
using sections::RefreshLater;
using sections::spaced;

// --- HistoryCard -------------------------------------------------------------------------------

HistoryCard::HistoryCard(Actions actions, QWidget* parent)
    : QWidget(parent)
    , _actions(std::move(actions)) {
    setObjectName(QStringLiteral("historyCard"));
    // A fixed vertical policy holds the card at the height its content asks for, even when the
    // list has room to spare.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* content = new QWidget;
    auto* column = tight<QVBoxLayout>(content);

    auto* top = tight<QHBoxLayout>();
    // The labels start empty and the buttons without an action; a card is complete only after its
    // first `showEntry`.
    _when = new StyledText(QString(), AppText::caption(), AppColors::textMut);
    _when->setObjectName(QStringLiteral("historyWhen"));
    _when->setElide(true);
    top->addWidget(_when, 0, Qt::AlignVCenter);
    _length = new StyledText(QString(), AppText::caption(), AppColors::textMut);
    _length->setObjectName(QStringLiteral("historyLength"));
    _length->setElide(true);
    // `showEntry` hides this box and not just the label, so an entry without a length leaves no
    // empty box in the row.
    _lengthBox = spaced(_length, 0, 12);
    top->addWidget(_lengthBox, 0, Qt::AlignVCenter);
    top->addStretch(1);
    _copy = cardButton(icons::copy, QStringLiteral("Копировать"), {});
    _copy->setObjectName(QStringLiteral("historyCopy"));
    top->addWidget(_copy);
    top->addSpacing(4);
    _insert = cardButton(icons::insert, QStringLiteral("Вставить"), {});
    _insert->setObjectName(QStringLiteral("historyInsert"));
    top->addWidget(_insert);
    column->addLayout(top);

    column->addSpacing(8);
    _text = new SelectableText(QString(), AppText::body(), AppColors::textPrim);
    _text->setObjectName(QStringLiteral("historyText"));
    column->addWidget(_text);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Panel(content, QMargins(16, 10, 12, 14)));
}

// Called again and again on the same card, possibly with another entry, so it sets every part each
// time, including the visibility and both button actions. Nothing of the former entry may remain.
void HistoryCard::showEntry(const HistoryEntry& entry, bool copied, const WallClock& clock) {
    const QString when = whenText(entry.at, clock);
    _when->setText(when);
    _when->setVisible(!when.isEmpty());
    const QString length = audioLengthText(entry.audioSec);
    _length->setText(length);
    _lengthBox->setVisible(!length.isEmpty());

    const QString text = QString::fromStdString(entry.text);
    // Must be made from `entry.at` just as in `refresh`, which asks the state about the same
    // marker to find `copied`. Entries with an equal `at` would share the mark.
    const QString marker = historyCopyMarker(entry.at);
    if (copied) {
        // Already copied: the mark says so, and a click adds nothing.
        _copy->set(
            icons::check, QStringLiteral("Скопировано"), [] {}, AppColors::sageInk);
    } else {
        // Everything is captured by value: `entry` is a local of the loop in `refresh` and is gone
        // by the time of a click. The check inside allows for a card made without this action.
        _copy->set(icons::copy, QStringLiteral("Копировать"), [copy = _actions.copy, text, marker] {
            if (copy)
                copy(text, marker);
        });
    }
    _insert->set(icons::insert, QStringLiteral("Вставить"), [insert = _actions.insert, text] {
        if (insert)
            insert(text);
    });
    // A new text drops the selection; the same text keeps it.
    if (_text->text() != text)
        _text->setText(text);
}

// --- HistorySection ----------------------------------------------------------------------------

QString HistorySection::subtitleFor(const AppState& state) {
    // The figure is the state's total, not the number of cards; whether the list or the
    // placeholder shows is decided in `refresh` by the history itself.
    if (state.historyTotal() != 0)
        return QStringLiteral("Записей: %1. Хранятся только на этом компьютере")
            .arg(state.historyTotal());
    return QStringLiteral("Здесь окажется всё, что ты надиктуешь");
}

// `_later` is a child of the section, so the `this` in its callback does not outlive the section.
HistorySection::HistorySection(AppState& state, WallClock clock, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _clock(std::move(clock))
    , _later(new RefreshLater([this] { refresh(); }, this)) {
    setObjectName(QStringLiteral("historySection"));
    auto* column = tight<QVBoxLayout>(this);

    auto* header = tight<QHBoxLayout>(nullptr, 16);
    QWidget* heading = sectionHeading(QStringLiteral("Журнал диктовок"), subtitleFor(_state));
    // The subtitle is looked up by its object name and then renamed, so a later search for
    // "headingSubtitle" would not find it. If the heading has none, the pointer stays null and
    // `refresh` skips it.
    _subtitle = heading->findChild<StyledText*>(QStringLiteral("headingSubtitle"));
    if (_subtitle)
        _subtitle->setObjectName(QStringLiteral("historySubtitle"));
    header->addWidget(heading, 1);
    auto* buttons = tight<QHBoxLayout>();
    auto* reload = new SoftButton({.text = QStringLiteral("Обновить"),
                                   .onTap =
                                       [state = QPointer<AppState>(&_state)] {
                                           if (state)
                                               state->engine().requestHistory();
                                       },
                                   .icon = icons::refresh});
    reload->setObjectName(QStringLiteral("historyReload"));
    buttons->addWidget(reload);
    // The task returned by `_confirmClear` is dropped; the coroutine runs on by itself and checks
    // for the section's end after its wait.
    auto* clear = new SoftButton({.text = QStringLiteral("Очистить"),
                                  .onTap =
                                      [self = QPointer<HistorySection>(this)] {
                                          if (self)
                                              self->_confirmClear();
                                      },
                                  .icon = icons::trash,
                                  .danger = true});
    clear->setObjectName(QStringLiteral("historyClear"));
    _clearBox = spaced(clear, 0, 8);
    buttons->addWidget(_clearBox);
    header->addLayout(buttons);
    header->setAlignment(buttons, Qt::AlignVCenter);
    column->addLayout(header);

    auto* listBox = new QWidget;
    auto* list = new QVBoxLayout(listBox);
    list->setContentsMargins(0, 16, 0, 0);
    list->setSpacing(0);
    _cards = new CardList;
    _cards->setObjectName(QStringLiteral("historyCards"));
    // The cards and the placeholder have the same stretch and only one of them is visible at a
    // time, so the visible one gets the whole area.
    list->addWidget(_cards, 1);
    auto* emptyText = new StyledText(QStringLiteral("пусто"), AppText::small(), AppColors::textMut);
    emptyText->setObjectName(QStringLiteral("historyEmpty"));
    emptyText->setAlignment(Qt::AlignHCenter);
    _empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    // Equal stretches above and below keep the text in the vertical middle.
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    list->addWidget(_empty, 1);
    column->addWidget(listBox, 1);

    connect(&_state, &AppState::changed, _later, &RefreshLater::request);
    // The direct call fills the section at once, without waiting for the first signal.
    refresh();
}

void HistorySection::refresh() {
    if (_subtitle)
        _subtitle->setText(subtitleFor(_state));
    const std::vector<Json>& history = _state.history();
    _clearBox->setVisible(!history.empty());
    _cards->setVisible(!history.empty());
    _empty->setVisible(history.empty());

    // Cards are reused in place, so the list keeps its scroll position and a selection in a
    // text that stays.
    const int wanted = static_cast<int>(history.size());
    // Only one of the two steps has work to do: 5 cards for 3 entries are trimmed to 3 and the
    // loop adds none, while 3 cards for 5 entries gain two.
    _cards->trimTo(wanted);
    const QPointer<AppState> state(&_state);
    while (_cards->count() < wanted) {
        HistoryCard::Actions actions;
        actions.copy = [state](const QString& text, const QString& marker) {
            if (state)
                state->copyText(text, marker);
        };
        actions.insert = [state](const QString& text) {
            if (state)
                state->insertText(text);
        };
        // The new card is still blank; the loop below fills it together with the reused ones.
        _cards->addCard(new HistoryCard(std::move(actions)));
    }
    // Cards belong to positions, not to entries. If an entry is added in front, each text moves on
    // by one card, and a card whose text changes loses its selection.
    for (int i = 0; i < wanted; ++i) {
        const HistoryEntry entry = HistoryEntry::from(history[static_cast<std::size_t>(i)]);
        // The cast relies on `refresh` adding nothing but `HistoryCard` to this list.
        static_cast<HistoryCard*>(_cards->card(i))
            ->showEntry(entry, _state.copied(historyCopyMarker(entry.at)), _clock);
    }
}

QCoro::Task<> HistorySection::_confirmClear() {
    // The section can be destroyed while the question is open, and the coroutine would then resume
    // with a dangling `this`. The guard has to be taken before the wait.
    const QPointer<HistorySection> self(this);
    const QString title = QStringLiteral("Очистить журнал?");
    // The number is read before the wait, so the question keeps the total from the moment it was
    // opened.
    const QString body = clearHistoryQuestion(_state.historyTotal());
    const QString confirmText = QStringLiteral("Очистить");
    const ConfirmAnswer answer = co_await confirm(this, title, body, confirmText);
    // `self` is tested before `_state` is used, as the latter is reached through `this`. Any
    // answer other than yes leaves the journal as it is.
    if (!self || answer != ConfirmAnswer::yes)
        co_return;
    // The list changes with the engine's next history event.
    _state.clearHistory();
}

QWidget* buildHistorySection(AppState& state, QWidget* parent) {
    // The clock given here is the one each card's time text is worked out against; the constructor
    // accepts any other `WallClock`.
    return new HistorySection(state, WallClock::system(), parent);
}

} // namespace voxate
