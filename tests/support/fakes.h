/*
 * Stands in for the window, displays, text insertion, hotkeys and tray with plain in-memory
 * objects. A test sets public fields to choose the answers, runs the code under test, then reads
 * the fields and the journal. The window and text fakes hold the journal by reference, so it must
 * outlive them; giving both the same one yields a single order across the two services. Handlers
 * are stored in public members, and the test calls them to play the user or the system.
 */
#pragma once

// Recording fakes of the system services: each keeps the state a real one would and writes
// every call into a shared journal, so a test can check what happened and in which order.

#include "async.h"
#include "hotkey_text.h"
#include "platform/display_service.h"
#include "platform/hotkey_service.h"
#include "platform/text_insert.h"
#include "platform/tray_service.h"
#include "platform/window_service.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace voxate::test {

// The calls of all fakes of one test, in order, as short texts such as "window.show(true)".
struct Journal {
    QStringList calls;
    void add(const QString& call) { calls.append(call); }
    // The calls that start with `prefix`.
    QStringList matching(const QString& prefix) const {
        // Escaping matters because call texts contain dots and parentheses: "window.show(" taken
        // as a raw pattern would have an unclosed group and match nothing.
        return calls.filter(QRegularExpression("^" + QRegularExpression::escape(prefix)));
    }
    void clear() { calls.clear(); }
};

// Reading the size or position and setting the move handler leave no trace in the journal, so
// tests can compare it without counting queries.
class FakeWindow final : public WindowService {
public:
    explicit FakeWindow(Journal& journal)
        : _journal(journal) {}

    void preparePanel(const QString& title) override {
        _journal.add(QStringLiteral("window.preparePanel(%1)").arg(title));
    }
    QSizeF size() const override { return currentSize; }
    void setSize(QSizeF size) override {
        currentSize = size;
        // Numbers are written with up to six significant digits: 1280 by 720 gives
        // "window.setSize(1280,720)", while a width of 1234.567 appears as 1234.57. The field
        // keeps the exact value.
        _journal.add(QStringLiteral("window.setSize(%1,%2)").arg(size.width()).arg(size.height()));
    }
    QPointF position() const override { return currentPosition; }
    void setPosition(QPointF position) override {
        currentPosition = position;
        _journal.add(
            QStringLiteral("window.setPosition(%1,%2)").arg(position.x()).arg(position.y()));
    }
    // Whether the focus was asked for shows only in the journal; `visible` becomes true either
    // way.
    void show(bool activate) override {
        visible = true;
        _journal.add(QStringLiteral("window.show(%1)").arg(activate ? "true" : "false"));
    }
    void focus() override { _journal.add(QStringLiteral("window.focus")); }
    void hide() override {
        visible = false;
        _journal.add(QStringLiteral("window.hide"));
    }
    // Moves nothing. To play a whole drag, a test sets currentPosition and then calls moveEnded
    // itself.
    void startDrag() override { _journal.add(QStringLiteral("window.startDrag")); }
    void onMoveEnded(std::function<void()> handler) override { moveEnded = std::move(handler); }

    QSizeF currentSize{1280, 720};
    QPointF currentPosition{10, 10};
    bool visible = false;
    // Empty until onMoveEnded is called; calling it before that throws std::bad_function_call.
    std::function<void()> moveEnded;

private:
    Journal& _journal;
};

class FakeDisplays final : public DisplayService {
public:
    QPointF cursor() const override { return cursorAt; }
    std::vector<DisplayInfo> displays() const override { return all; }
    // The first entry counts as the primary display, so the order of `all` matters. An empty list
    // gives a default DisplayInfo.
    DisplayInfo primary() const override { return all.empty() ? DisplayInfo{} : all.front(); }

    QPointF cursorAt{100, 100};
    std::vector<DisplayInfo> all{{QSizeF(1920, 1080), QPointF(0, 0), QSizeF(1920, 1040)}};
};

class FakeTextInsert final : public TextInsert {
public:
    explicit FakeTextInsert(Journal& journal)
        : _journal(journal) {}

    // The attempt is recorded even when it is set to fail; the clipboard then keeps its earlier
    // content.
    QCoro::Task<bool> clipboardSet(QString text) override {
        _journal.add(QStringLiteral("text.clipboardSet(%1)").arg(text));
        if (clipboardSucceeds)
            clipboard = text;
        co_return clipboardSucceeds;
    }
    QCoro::Task<std::optional<QString>> clipboardGet() override { co_return clipboard; }
    // Leaves `clipboard` alone: the restore choice is only written down, as "restore" or "keep".
    QCoro::Task<bool> paste(QString text, bool restoreClipboard) override {
        // Both values go into one arg call, so a "%2" inside the pasted text stays as it is
        // instead of being taken for the second placeholder.
        _journal.add(
            QStringLiteral("text.paste(%1,%2)").arg(text, restoreClipboard ? "restore" : "keep"));
        co_return insertSucceeds;
    }
    QCoro::Task<bool> type(QString text) override {
        _journal.add(QStringLiteral("text.type(%1)").arg(text));
        co_return insertSucceeds;
    }
    QCoro::Task<bool> restoreFocus(WindowHandle window) override {
        _journal.add(QStringLiteral("text.restoreFocus(%1)").arg(window));
        // With the default of zero the task finishes without suspending. With a positive time the
        // journal entry is already there while the caller waits, and focusSucceeds is read only
        // afterwards, so a test can change the outcome during the wait.
        if (focusTakes.count() > 0)
            co_await sleepPrecisely(focusTakes); // as the real one polls for the focus
        // Handle 0 means no window and fails whatever focusSucceeds says. Success does not change
        // `foreground`; a test that needs that sets it.
        const bool focused = focusSucceeds && window != 0;
        co_return focused;
    }
    WindowHandle foregroundWindow() override { return foreground; }
    bool isOwnWindow(WindowHandle window) override { return ownWindows.count(window) > 0; }
    bool runsElevated(WindowHandle window) override { return elevatedWindows.count(window) > 0; }

    std::optional<QString> clipboard;
    WindowHandle foreground = 0;
    std::set<WindowHandle> ownWindows;
    std::set<WindowHandle> elevatedWindows;
    bool focusSucceeds = true;
    bool clipboardSucceeds = true;
    bool insertSucceeds = true;
    std::chrono::milliseconds focusTakes{0};

private:
    Journal& _journal;
};

// Global hotkeys as a system keeps them: a combination another program holds is refused.
class FakeHotkeys final : public HotkeyService {
public:
    // An empty string means success, any other text is the reason for the refusal. Combinations
    // are compared by their text form, and registering one again replaces its handler. Adding to
    // takenByOthers later does not withdraw a combination already held.
    QString registerHotKey(const HotKey& hotKey, std::function<void()> onKeyDown) override {
        const QString combination = hotkeyText(hotKey.combination);
        if (takenByOthers.count(combination) > 0)
            return QStringLiteral("сочетание занято");
        registered[combination] = std::move(onKeyDown);
        return {};
    }
    void unregisterAll() override { registered.clear(); }

    // A press of `combination`, if this application holds it; false when it does not.
    bool press(const QString& combination) {
        const auto found = registered.find(combination);
        if (found == registered.end())
            return false;
        found->second();
        return true;
    }
    // Comes in the map's sorted order, not in the order of registration.
    QStringList held() const {
        QStringList combinations;
        for (const auto& entry : registered)
            combinations.append(entry.first);
        return combinations;
    }

    std::set<QString> takenByOthers;
    std::map<QString, std::function<void()>> registered;
};

// Keeps the latest value of each setting and has no journal, so it can't tell how often or in
// which order it was called. Removal only raises a flag; icon, menu and handlers stay readable.
class FakeTray final : public TrayService {
public:
    void setIcon(const QString& path) override { icon = path; }
    void setToolTip(const QString& text) override { toolTip = text; }
    void setMenu(std::vector<TrayMenuItem> items) override { menu = std::move(items); }
    void onLeftPress(std::function<void()> handler) override { leftPress = std::move(handler); }
    void onMenuItem(std::function<void(const QString&)> handler) override {
        menuItem = std::move(handler);
    }
    void remove() override { removed = true; }

    QString icon;
    QString toolTip;
    std::vector<TrayMenuItem> menu;
    std::function<void()> leftPress;
    std::function<void(const QString&)> menuItem;
    bool removed = false;
};

} // namespace voxate::test
