/*
 * Shows the speech models as a column of reusable cards and turns clicks into calls on the state
 * or its engine. A notification from the state goes through `RefreshLater` to `refresh()`, which
 * parses each catalogue entry, derives its flags with `flagsFor()` and hands both to a card's
 * `showModel()`. A click does not alter the card directly: what it shows changes when a later
 * refresh reads the state again. The constructor has to build the header, the language panel and
 * the list before its first `refresh()`, which uses them mostly without null checks.
 */
#include "ui/settings/models_section.h"

#include "app_state.h"
#include "theme/app_colors.h"
#include "ui/icon_button.h"
#include "ui/layouts.h"
#include "ui/progress_line.h"
#include "ui/settings/section_parts.h"
#include "ui/settings/sections.h"
#include "ui/settings/settings_common.h"
#include "ui/settings/settings_controls.h"
#include "ui/text_format.h"
#include "ui/widgets.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace voxate {

using sections::LanguageChip;
using sections::RefreshLater;
using sections::spaced;
using sections::Tag;

namespace {

constexpr int kStatusIconSize = 18;
constexpr int kGap = 16;
constexpr double kBarThickness = 3;

// A function rather than a value, so that it can be passed as a colour source: each time it is
// asked, it reads the accent of the scheme current at that moment.
Color accent() { return AppScheme::now().accent(); }

} // namespace

// --- ModelCard ---------------------------------------------------------------------------------

ModelCard::ModelCard(Actions actions, QWidget* parent)
    : QWidget(parent)
    , _actions(std::move(actions)) {
    setObjectName(QStringLiteral("modelCard"));
    // The height stays at the size hint, so a card takes none of the list's spare height.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* content = new QWidget;
    auto* column = tight<QVBoxLayout>(content);

    // Top row: status mark, the model's lines, its size.
    auto* top = tight<QHBoxLayout>();
    _status = new IconGlyph(icons::circle, kStatusIconSize, AppColors::textMut);
    _status->setObjectName(QStringLiteral("modelStatus"));
    // Level with the middle of the title line.
    const int statusTop =
        std::max(0, static_cast<int>((AppText::h3().lineHeightPx() - kStatusIconSize) / 2));
    // The offset is half of what the title line has over the icon: a 24 px line would give (24 -
    // 18) / 2 = 3. A line lower than the icon gives 0 instead of a negative margin.
    top->addWidget(spaced(_status, statusTop), 0, Qt::AlignTop);
    top->addSpacing(12);

    auto* lines = tight<QVBoxLayout>();
    auto* titleLine = tight<QHBoxLayout>(nullptr, 8);
    _title = new StyledText(QString(), AppText::h3(), AppColors::textPrim);
    _title->setObjectName(QStringLiteral("modelTitle"));
    _title->setElide(true);
    titleLine->addWidget(_title, 0);
    _multilingualTag = new Tag(QStringLiteral("многоязычная"), AppColors::slateInk);
    _punctuationTag = new Tag(QStringLiteral("пунктуация"), AppColors::sageInk);
    _updateTag = new Tag(QStringLiteral("обновление"), accent);
    for (Tag* tag : {_multilingualTag, _punctuationTag, _updateTag}) {
        tag->setObjectName(QStringLiteral("modelTag"));
        titleLine->addWidget(tag, 0, Qt::AlignVCenter);
    }
    // Takes the spare width, so that the tags stay right behind the title.
    titleLine->addStretch(1);
    lines->addLayout(titleLine);
    _langs = new StyledText(QString(), AppText::small(), AppColors::textSec);
    _langs->setObjectName(QStringLiteral("modelLangs"));
    // `showModel()` reaches this box as `_langs->parentWidget()` and hides it together with its
    // gap, so the text must remain a direct child of the box. The same holds for `_note` and
    // `_update`.
    lines->addWidget(spaced(_langs, 3));
    _note = new StyledText(QString(), AppText::small(), AppColors::textMut);
    _note->setObjectName(QStringLiteral("modelNote"));
    lines->addWidget(spaced(_note, 8));
    top->addLayout(lines, 1);

    top->addSpacing(kGap);
    _size = new StyledText(QString(), AppText::caption(), AppColors::textMut);
    _size->setObjectName(QStringLiteral("modelSize"));
    _size->setElide(true);
    _size->setAlignment(Qt::AlignRight);
    top->addWidget(_size, 0, Qt::AlignTop);
    column->addLayout(top);

    // Progress while busy.
    auto* progress = new QWidget;
    auto* progressColumn = tight<QVBoxLayout>(progress, 8);
    _bar = new ProgressLine(kBarThickness);
    _bar->setObjectName(QStringLiteral("modelProgress"));
    progressColumn->addWidget(_bar);
    _progressLabel = new StyledText(QString(), AppText::caption(), AppColors::textSec);
    _progressLabel->setObjectName(QStringLiteral("modelProgressLabel"));
    progressColumn->addWidget(_progressLabel);
    // The outer box is kept, not `progress`, so that hiding it also removes the 12 px above.
    // `showModel()` shows either this block or `_actionRow`, never both.
    _progressBlock = spaced(progress, 12);
    column->addWidget(_progressBlock);

    // Actions otherwise.
    auto* actionRow = new QWidget;
    auto* row = tight<QHBoxLayout>(actionRow);
    // Created empty, because its text, icon and action depend on the flags and are set by
    // `showModel()`.
    _mainAction = new SoftButton({});
    _mainAction->setObjectName(QStringLiteral("modelAction"));
    row->addWidget(_mainAction);
    _update = new SoftButton({.text = QStringLiteral("Обновить"), .icon = icons::refresh});
    _update->setObjectName(QStringLiteral("modelUpdate"));
    row->addWidget(spaced(_update, 0, 8));
    row->addStretch(1);
    _delete =
        new SoftButton({.text = QStringLiteral("Удалить"), .icon = icons::trash, .danger = true});
    _delete->setObjectName(QStringLiteral("modelDelete"));
    row->addWidget(_delete);
    // Shares the right end of the row with `_delete`. The two never show together: this one needs
    // the active flag, the button needs its absence.
    _inUse = new StyledText(QStringLiteral("используется сейчас"), AppText::caption(), accent);
    _inUse->setObjectName(QStringLiteral("modelInUse"));
    _inUse->setElide(true);
    row->addWidget(_inUse, 0, Qt::AlignVCenter);
    _actionRow = spaced(actionRow, 12);
    column->addWidget(_actionRow);

    _panel = new Panel(content, QMargins(16, 14, 16, 14));
    // Reads `_flags` whenever the colour is asked for, so a change of flags needs a repaint of the
    // panel but no new colour function.
    _panel->setColor([this] {
        return _flags.active ? AppScheme::now().surfaceAlt() : AppScheme::now().surface();
    });
    auto* outer = tight<QVBoxLayout>(this);
    outer->addWidget(_panel);
}

// Sets or hides every part that depends on the model, because the card may have shown another
// entry before. `progress` is read only when `flags.busy` is set.
void ModelCard::showModel(const ModelEntry& model, ModelCardFlags flags,
                          const std::optional<DownloadProgress>& progress) {
    const QString id = QString::fromStdString(model.id);
    // Assigning `_flags` repaints nothing by itself, hence the explicit update. It is skipped when
    // neither the id nor a flag has changed, as on most steps of a running download.
    if (id != _id || flags != _flags) {
        _id = id;
        _flags = flags;
        _panel->update();
    }
    setObjectName(QStringLiteral("modelCard_") + id);

    _status->setIcon(flags.active ? icons::circleCheck : icons::circle);
    if (flags.active)
        _status->setColor(accent);
    else
        _status->setColor(AppColors::textMut);

    _title->setText(QString::fromStdString(model.title.empty() ? model.id : model.title));
    _multilingualTag->setVisible(model.multilingual());
    _punctuationTag->setVisible(model.punct);
    _updateTag->setVisible(flags.hasUpdate);
    const QString langs = QString::fromStdString(model.langs);
    _langs->setText(langs);
    _langs->parentWidget()->setVisible(!langs.isEmpty());
    const QString note =
        flags.failure.isEmpty() ? QString::fromStdString(model.note) : flags.failure;
    _note->setText(note);
    _note->parentWidget()->setVisible(!note.isEmpty());
    const QString size = modelSizeText(model);
    _size->setText(size);
    _size->setVisible(!size.isEmpty());

    _progressBlock->setVisible(flags.busy);
    _actionRow->setVisible(!flags.busy);
    if (flags.busy) {
        // Whichever model it names: the engine runs one download at a time.
        _bar->setValue(downloadFraction(progress));
        _progressLabel->setText(downloadLabel(progress));
    }

    // The click actions name the model they were made for, not whatever the card shows later.
    const Actions actions = _actions;
    // Two lifetimes meet here. The outer lambda borrows `id` and is used only during this call,
    // while the inner one is stored in a button and so copies both the action and the id;
    // references there would dangle.
    const auto on = [&id](const std::function<void(const QString&)>& action) {
        return std::function<void()>([action, id] {
            // An action left unset makes the click do nothing; calling an empty `std::function`
            // would throw.
            if (action)
                action(id);
        });
    };
    SoftButton::Options main;
    // The order matters: the multilingual case must precede the plain "not installed" one, which
    // would otherwise catch it. A multilingual model that is not installed gets `switchTo`, while
    // any other missing model gets `download` and no switch.
    if (flags.installed && !flags.active)
        main = {.text = QStringLiteral("Сделать активной"),
                .onTap = on(actions.switchTo),
                .icon = icons::check,
                .primary = true};
    else if (!flags.installed && model.multilingual())
        main = {.text = QStringLiteral("Скачать и включить"),
                .onTap = on(actions.switchTo),
                .icon = icons::download,
                .primary = true};
    else if (!flags.installed)
        main = {.text = QStringLiteral("Скачать"),
                .onTap = on(actions.download),
                .icon = icons::download,
                .primary = true};
    // The text is empty only for a model both installed and active, which has nothing left to
    // offer here.
    _mainAction->setVisible(!main.text.isEmpty());
    if (!main.text.isEmpty())
        _mainAction->setOptions(std::move(main));

    _update->parentWidget()->setVisible(flags.hasUpdate);
    // An update runs the same action as a first download, with the id of the installed model.
    _update->setOptions({.text = QStringLiteral("Обновить"),
                         .onTap = on(actions.download),
                         .icon = icons::refresh});
    _delete->setVisible(flags.installed && !flags.active);
    _delete->setOptions({.text = QStringLiteral("Удалить"),
                         .onTap = on(actions.remove),
                         .icon = icons::trash,
                         .danger = true});
    _inUse->setVisible(flags.active);
}

// --- ModelsSection -----------------------------------------------------------------------------

const std::vector<ModelsSection::Language>& ModelsSection::languages() {
    // Built once at the first call, so the returned reference stays valid. The order is that of
    // the chips, and `refresh()` matches chip i with entry i.
    static const std::vector<Language> all = {
        {QStringLiteral("Русский"), QStringLiteral("ru")},
        {QStringLiteral("Английский"), QStringLiteral("en")},
        {QStringLiteral("Определять сам"), QStringLiteral("auto")},
    };
    return all;
}

ModelCardFlags ModelsSection::flagsFor(const AppState& state, const ModelEntry& model) {
    const QString id = QString::fromStdString(model.id);
    const auto& progress = state.downloadProgress();
    const auto& updates = state.updates();
    ModelCardFlags flags;
    flags.installed = model.installed;
    // During a switch from "a" to "b", card "a" loses its active flag because a switch is pending,
    // and card "b" becomes busy. Neither is active until the pending model is cleared.
    flags.active = state.activeModel() == id && !state.pendingModel();
    flags.busy = state.pendingModel() == id || (progress && progress->model == model.id);
    flags.hasUpdate = std::find(updates.begin(), updates.end(), id) != updates.end();
    // Needs `flags.busy` to be set already: while the awaited model is being fetched again, its
    // earlier failure is not shown.
    if (const auto awaited = state.awaitedDefault();
        awaited && awaited->id == model.id && !flags.busy)
        if (const auto failure = state.defaultFailure())
            flags.failure = *failure;
    return flags;
}

// False also when the catalogue is empty or does not list the active model, which keeps the
// language panel hidden until the entry is there.
bool ModelsSection::activeIsWhisper(const AppState& state) {
    const std::string active = state.activeModel().toStdString();
    return std::any_of(state.models().begin(), state.models().end(), [&](const Json& entry) {
        const ModelEntry model = ModelEntry::from(entry);
        return model.id == active && model.family == "whisper";
    });
}

// The unchecked case comes first, since an empty update list before any check would otherwise read
// as "everything is up to date".
QString ModelsSection::subtitleFor(const AppState& state) {
    if (!state.updatesChecked())
        return QStringLiteral("Веса хранятся локально, обновления проверяются вручную");
    if (state.updates().empty())
        return QStringLiteral("Все установленные модели актуальны");
    return QStringLiteral("Обновлений: %1").arg(state.updates().size());
}

ModelsSection::ModelsSection(AppState& state, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _later(new RefreshLater([this] { refresh(); }, this)) {
    setObjectName(QStringLiteral("modelsSection"));
    auto* column = tight<QVBoxLayout>(this);
    column->addWidget(_buildHeader());
    _languageBox = spaced(_buildLanguagePanel(), kGap);
    column->addWidget(_languageBox);

    auto* listBox = new QWidget;
    auto* list = new QVBoxLayout(listBox);
    list->setContentsMargins(0, kGap, 0, 0);
    list->setSpacing(0);
    _cards = new CardList;
    _cards->setObjectName(QStringLiteral("modelCards"));
    list->addWidget(_cards, 1);
    auto* loadingText = new StyledText(QStringLiteral("Каталог загружается…"), AppText::small(),
                                       AppColors::textMut);
    loadingText->setObjectName(QStringLiteral("modelsLoading"));
    loadingText->setAlignment(Qt::AlignHCenter);
    // Shares the list's area with `_cards`; `refresh()` shows one of the two. The stretches above
    // and below the text centre it vertically.
    _loading = new QWidget;
    auto* loadingColumn = new QVBoxLayout(_loading);
    loadingColumn->setContentsMargins(0, 0, 0, 0);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(loadingText);
    loadingColumn->addStretch(1);
    list->addWidget(_loading, 1);
    column->addWidget(listBox, 1);

    // `refresh()` gives the buttons new click actions. Run straight from a notification raised
    // inside a click, it could replace the action still being executed, so the request is
    // deferred.
    connect(&_state, &AppState::changed, _later, &RefreshLater::request);
    refresh();
}

QWidget* ModelsSection::_buildHeader() {
    auto* header = new QWidget;
    auto* row = tight<QHBoxLayout>(header, kGap);
    QWidget* heading = sectionHeading(QStringLiteral("Модели распознавания"), subtitleFor(_state));
    // Relies on the object name given inside `sectionHeading()`. Without a match the pointer is
    // null, and `refresh()` then leaves the subtitle alone.
    _subtitle = heading->findChild<StyledText*>(QStringLiteral("headingSubtitle"));
    if (_subtitle) {
        _subtitle->setObjectName(QStringLiteral("modelsSubtitle"));
        // Read at paint time, so the tone follows the list without a rebuild.
        _subtitle->setColor([state = QPointer<AppState>(&_state)] {
            // The pointer turns null if the state is destroyed first, and the tone then falls back
            // to the muted one.
            return state && !state->updates().empty() ? AppScheme::now().accent()
                                                      : AppColors::textMut();
        });
    }
    row->addWidget(heading, 1);
    _check = new SoftButton({});
    _check->setObjectName(QStringLiteral("checkUpdates"));
    row->addWidget(_check, 0, Qt::AlignVCenter);
    return header;
}

QWidget* ModelsSection::_buildLanguagePanel() {
    auto* content = new QWidget;
    auto* row = tight<QHBoxLayout>(content);
    row->addWidget(new IconGlyph(icons::languages, 16, AppColors::textSec), 0, Qt::AlignVCenter);
    row->addSpacing(10);
    auto* label =
        new StyledText(QStringLiteral("Язык диктовки"), AppText::bodyMedium(), AppColors::textPrim);
    label->setElide(true);
    row->addWidget(label, 0, Qt::AlignVCenter);
    row->addStretch(1);
    for (const Language& language : languages()) {
        auto* chip = new LanguageChip(
            language.label, false, [state = QPointer<AppState>(&_state), code = language.code] {
                // The click only writes the setting; the chosen mark is moved by `refresh()`,
                // which compares the configured code with each chip's.
                if (state)
                    state->setConfig(std::string(keys::whisperLanguage), code.toStdString());
            });
        chip->setObjectName(QStringLiteral("languageChip_") + language.code);
        row->addWidget(chip, 0, Qt::AlignVCenter);
        row->addSpacing(8);
        _chips.push_back(chip);
    }
    // The last chip's gap of 8 and this padding make the same 16 as on the left.
    auto* panel = new Panel(content, QMargins(16, 10, 8, 10));
    panel->setObjectName(QStringLiteral("languagePanel"));
    return panel;
}

void ModelsSection::refresh() {
    // Header.
    if (_subtitle) {
        _subtitle->setText(subtitleFor(_state));
        // The tone comes from the state's update list, of whose changes the label knows nothing,
        // so a repaint is requested even if the text is the same.
        _subtitle->update();
    }
    _check->setOptions({.text = QStringLiteral("Проверить обновления"),
                        .onTap =
                            [state = QPointer<AppState>(&_state)] {
                                if (state)
                                    state->checkUpdates();
                            },
                        .icon = icons::refresh,
                        .busy = _state.checkingUpdates()});

    // Language.
    _languageBox->setVisible(activeIsWhisper(_state));
    // If this gives a code outside `languages()`, no chip is marked.
    const QString chosen = QString::fromStdString(config::whisperLanguage(_state.config()));
    for (std::size_t i = 0; i < _chips.size(); ++i)
        _chips[i]->setChosen(languages()[i].code == chosen);

    // Cards, reused in place so that the list keeps its scroll position.
    const std::vector<Json>& models = _state.models();
    // An empty catalogue counts as one still loading.
    _cards->setVisible(!models.empty());
    _loading->setVisible(models.empty());
    const int wanted = static_cast<int>(models.size());
    _cards->trimTo(wanted);
    const QPointer<ModelsSection> self(this);
    const QPointer<AppState> state(&_state);
    // Only the shortfall is created: with 2 cards and 4 models, two are added. The actions carry
    // no model, as each receives its id from `showModel()`, so a card can later serve another
    // entry.
    while (_cards->count() < wanted) {
        ModelCard::Actions actions;
        actions.switchTo = [state](const QString& id) {
            if (state)
                state->switchModel(id);
        };
        actions.download = [state](const QString& id) {
            if (state)
                state->engine().download(id);
        };
        actions.remove = [self](const QString& id) {
            // The returned task is dropped on purpose: a QCoro task starts at once and carries on
            // without its handle.
            if (self)
                self->_confirmDelete(id);
        };
        _cards->addCard(new ModelCard(std::move(actions)));
    }
    for (int i = 0; i < wanted; ++i) {
        const ModelEntry model = ModelEntry::from(models[static_cast<std::size_t>(i)]);
        // The cast holds because the loop above is what fills this list, and it adds nothing but
        // `ModelCard`.
        static_cast<ModelCard*>(_cards->card(i))
            ->showModel(model, flagsFor(_state, model), _state.downloadProgress());
    }
}

// `id` is taken by value so that it lives in the coroutine frame; a reference to the caller's
// string could dangle once the dialog suspends the coroutine.
QCoro::Task<> ModelsSection::_confirmDelete(QString id) {
    const QPointer<ModelsSection> self(this);
    // Named locals stay in the frame across the `co_await`, so the texts last as long as the
    // dialog may need them.
    const QString title = QStringLiteral("Удалить веса модели?");
    const QString body =
        QStringLiteral("Файл %1.ckpt будет удалён с диска. Скачать заново можно в любой момент.")
            .arg(id);
    const QString confirmText = QStringLiteral("Удалить");
    const ConfirmAnswer answer = co_await confirm(this, title, body, confirmText);
    // The section can be destroyed while the dialog is open, for instance when the page moves to
    // another section. `self` must therefore be tested before `_state`, which is reached through
    // `this`.
    if (!self || answer != ConfirmAnswer::yes)
        co_return;
    // Nothing changes here: the card follows the engine's next events.
    _state.engine().deleteModel(id);
}

// With a parent given, Qt deletes the section along with it; with a null one, the caller owns the
// result.
QWidget* buildModelsSection(AppState& state, QWidget* parent) {
    return new ModelsSection(state, parent);
}

} // namespace voxate
