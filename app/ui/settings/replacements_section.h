#pragma once

// The replacements section of the settings page: pairs of a phrase as the model hears it and
// the text to write instead, one row of two borderless fields each. A field commits only on
// Enter; every edit sends the whole map, in order, as one config patch.

#include "engine/json.h"

#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

namespace voxate {

class AppState;
class CardList;
class IconGlyph;

namespace sections {
class RefreshLater;
} // namespace sections

// The edits of the replacements map. Each takes the map as stored and gives the map to store,
// or none when the edit changes nothing and nothing is to be sent.
struct ReplacementEdits {
    // The stored map, or an empty one when the key is absent or holds no object.
    static Json workingCopy(const Json& config);
    // "новое слово", or the first of "новое слово 1", "новое слово 2", … that is free.
    static std::string newName(const Json& map);
    // A new member with the first free name and an empty value, at the end.
    static Json add(const Json& map);
    // The member under `name` moves to the end under `typed` trimmed, or, when that is another
    // member's name, gives that member its value in its place. Nothing for a blank `typed`, for
    // `typed` equal to the name as it stands, or for a member that is gone.
    static std::optional<Json> rename(const Json& map, const std::string& name,
                                      const QString& typed);
    // The member's value becomes `typed` exactly, in its place.
    static std::optional<Json> setValue(const Json& map, const std::string& name,
                                        const QString& typed);
    static std::optional<Json> remove(const Json& map, const std::string& name);
    // A value as its field shows it: null as empty text, text as it is, anything else as JSON.
    static QString shownValue(const Json& value);
};

// A single-line field without a border that commits only when Enter submits it. It is known by
// its hint and the text it was given: given another text it starts anew with it; given the same
// text it keeps what the user is typing. Losing the focus commits nothing.
class ReplacementField final : public QLineEdit {
    Q_OBJECT

public:
    ReplacementField(QString hint, std::function<void(const QString&)> onSubmit,
                     QWidget* parent = nullptr);
    ~ReplacementField() override;

    void setStored(const QString& text);
    const QString& stored() const { return _stored; }
    // Shows the stored text again, dropping what was typed.
    void restore();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void _syncPalette();
    void _restartBlink();

    QString _stored;
    std::function<void(const QString&)> _onSubmit;
    // The caret is drawn here, in the accent, instead of by the field in the text colour.
    QTimer _blink;
    bool _caretOn = false;
    // After a submit the stored text is shown again at the next refresh, even if it is the same.
    bool _submitted = false;
};

// One pair. Rows are reused in place: a row shows whichever member the section gives it.
class ReplacementRow final : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<bool(const std::string& name, const QString& typed)> rename;
        std::function<bool(const std::string& name, const QString& typed)> setValue;
        std::function<void(const std::string& name)> remove;
    };

    ReplacementRow(Actions actions, QWidget* parent = nullptr);

    void showMember(const std::string& name, const QString& value);
    const std::string& name() const { return _name; }
    ReplacementField* nameField() const { return _nameField; }
    ReplacementField* valueField() const { return _valueField; }

private:
    Actions _actions;
    std::string _name;
    ReplacementField* _nameField;
    ReplacementField* _valueField;
};

class ReplacementsSection final : public QWidget {
    Q_OBJECT

public:
    explicit ReplacementsSection(AppState& state, QWidget* parent = nullptr);

    // Shows the state as it is now. Runs by itself after the state notifies.
    void refresh();

private:
    // Stores `map` and sends it whole.
    void _store(Json map);

    AppState& _state;
    sections::RefreshLater* _later;
    CardList* _rows = nullptr;
};

} // namespace voxate
