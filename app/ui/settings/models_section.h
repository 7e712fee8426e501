#pragma once

// The models section of the settings page: the engine's model catalogue as cards, with
// download, switch, update and delete, the progress of a running download, the update check
// and, while a "whisper" model is active, the choice of the recognition language. It keeps no
// data of its own and follows the state in place.

#include "engine/engine_records.h"

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace voxate {

class AppState;
class CardList;
class IconGlyph;
class Panel;
class ProgressLine;
class SoftButton;
class StyledText;

namespace sections {
class LanguageChip;
class RefreshLater;
class Tag;
} // namespace sections

// What a model card shows, derived from the state for one catalogue entry.
struct ModelCardFlags {
    bool installed = false;
    // The active model, with no switch under way: while one is, no card is active.
    bool active = false;
    // Its download runs, or the engine is switching to it.
    bool busy = false;
    bool hasUpdate = false;
    // Why the default model, fetched at a first start, did not arrive; shown in place of its
    // note while another model stands in for it.
    QString failure;
    bool operator==(const ModelCardFlags&) const = default;
};

// One card of the catalogue. Cards are reused in place: a card shows whichever entry the
// section gives it.
class ModelCard final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const QString&)> switchTo;
        std::function<void(const QString&)> download;
        std::function<void(const QString&)> remove;
    };

    ModelCard(Actions actions, QWidget* parent = nullptr);

    void showModel(const ModelEntry& model, ModelCardFlags flags,
                   const std::optional<DownloadProgress>& progress);
    const QString& modelId() const { return _id; }
    const ModelCardFlags& flags() const { return _flags; }

private:
    Actions _actions;
    QString _id;
    ModelCardFlags _flags;
    Panel* _panel;
    IconGlyph* _status;
    StyledText* _title;
    sections::Tag* _multilingualTag;
    sections::Tag* _punctuationTag;
    sections::Tag* _updateTag;
    StyledText* _langs;
    StyledText* _note;
    StyledText* _size;
    QWidget* _progressBlock;
    ProgressLine* _bar;
    StyledText* _progressLabel;
    QWidget* _actionRow;
    SoftButton* _mainAction;
    SoftButton* _update;
    SoftButton* _delete;
    StyledText* _inUse;
};

class ModelsSection final : public QWidget {
    Q_OBJECT

public:
    // The recognition languages the chips offer: label and configuration value.
    struct Language {
        QString label;
        QString code;
    };
    static const std::vector<Language>& languages();

    static ModelCardFlags flagsFor(const AppState& state, const ModelEntry& model);
    // Some catalogue entry is the active model and belongs to the "whisper" family.
    static bool activeIsWhisper(const AppState& state);
    static QString subtitleFor(const AppState& state);

    explicit ModelsSection(AppState& state, QWidget* parent = nullptr);

    // Shows the state as it is now. Runs by itself after the state notifies.
    void refresh();

private:
    QWidget* _buildHeader();
    QWidget* _buildLanguagePanel();
    QCoro::Task<> _confirmDelete(QString id);

    AppState& _state;
    sections::RefreshLater* _later;
    StyledText* _subtitle = nullptr;
    SoftButton* _check = nullptr;
    QWidget* _languageBox = nullptr;
    std::vector<sections::LanguageChip*> _chips;
    CardList* _cards = nullptr;
    QWidget* _loading = nullptr;
};

} // namespace voxate
