/*
 * Joins the application state to the desktop: the hotkey, the tray icon and its menu, Enter and
 * Esc become calls on AppState, and its change signal comes back through _onState. That handler
 * first follows the configured hotkey, then keeps, replaces or deletes the one screen widget. The
 * combination in force is held in _bound, from which the tray's texts are built. Construction
 * registers the hotkey before it fills the tray and builds the first screen last. Once _quitting
 * is set, the hotkey and tray handlers do nothing.
 */
#include "shell.h"

#include "engine/engine_records.h"
#include "ui/dictation_panel.h"
#include "ui/review_panel.h"
#include "ui/settings/settings_page.h"
#include "ui_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QShortcut>
#include <QUuid>
#include <QVBoxLayout>

#include <cstdio>
#include <utility>

namespace voxate {

Shell::Shell(AppState& state, Services services, QWidget* parent)
    : QWidget(parent)
    , _state(state)
    , _services(services) {
    // One identifier serves this Shell for its whole life; _register changes only the combination.
    _hotKey.identifier = QUuid::createUuid().toString(QUuid::WithoutBraces);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    setAttribute(Qt::WA_TranslucentBackground);

    // Active while the window has the keyboard focus; a held key repeats its action.
    QWidget* window = parent ? parent->window() : this;
    auto* escape =
        new QShortcut(QKeySequence(Qt::Key_Escape), window, this, [this] { _onEscape(); });
    escape->setContext(Qt::WindowShortcut);
    // Qt gives the main Return key and the keypad's Enter different codes, so each needs its own
    // shortcut.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), window, this, [this] { _onEnter(); });
        enter->setContext(Qt::WindowShortcut);
        _enterKeys.push_back(enter);
    }

    connect(&_state, &AppState::changed, this, &Shell::_onState);
    connect(&_state, &AppState::hotkeyRequested, this, &Shell::_onHotkeyRequested);
    _services.window.onMoveEnded([this] { onWindowMoved(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &Shell::_onLifecycle);
    // The default is registered first, and _onState below then switches to a stored combination.
    // With nothing stored, it finds no difference from the empty _storedHotkey and the default
    // stays.
    _setupHotkey();
    _setupTray();
    _onState();
}

Shell::~Shell() {
    // The handler captures this Shell, while the window service is only referenced and may live
    // longer, so the handler is emptied here.
    _services.window.onMoveEnded({});
    _services.hotkeys.unregisterAll();
}

// The keys must match the branches of onTrayMenuItemClick: one renamed only here gives an item
// that does nothing. An empty pair of braces has an empty key and so makes a separator.
std::vector<TrayMenuItem> Shell::trayMenu(const QString& hotkey) {
    return {
        {QStringLiteral("voxate"), hotkey.isEmpty()
                                       ? QStringLiteral("Диктовать")
                                       : QStringLiteral("Диктовать  (%1)").arg(hotkey)},
        {},
        {QStringLiteral("last"), QStringLiteral("Последний текст")},
        {QStringLiteral("history"), QStringLiteral("Журнал диктовок")},
        {},
        {QStringLiteral("settings"), QStringLiteral("Настройки")},
        {},
        {QStringLiteral("quit"), QStringLiteral("Выход")},
    };
}

QMargins Shell::marginsFor(PanelMode mode) {
    switch (mode) {
    case PanelMode::dictation:
        return {24, 18, 24, 30};
    case PanelMode::review:
        return {8, 8, 8, 8};
    case PanelMode::settings:
        return {};
    }
    return {};
}

void Shell::_setupHotkey() { _bindHotkey(kDefaultHotkey); }

// Returns the service's error text, empty on success. _hotKey keeps the last combination tried,
// even a refused one, so what is in force must be read from _bound.
QString Shell::_register(QKeyCombination combination) {
    _hotKey.combination = combination;
    return _services.hotkeys.registerHotKey(_hotKey, [this] { _onHotkeyPressed(); });
}

// With Alt+Space in force and a refused Ctrl+Alt+D wanted, Alt+Space is released, the new one
// fails, Alt+Space is registered again, and the state receives Alt+Space together with the problem
// text.
bool Shell::_bindHotkey(QKeyCombination wanted) {
    const QString wantedText = hotkeyText(wanted);
    // Nothing is registered again here, but the status is still sent, without a problem text, so
    // that an earlier refusal does not linger.
    if (_bound == wanted) {
        _state.setHotkeyStatus(wantedText, std::nullopt);
        return true;
    }
    _services.hotkeys.unregisterAll();
    const QString error = _register(wanted);
    if (error.isEmpty()) {
        _bound = wanted;
        _state.setHotkeyStatus(wantedText, std::nullopt);
        _updateTray();
        return true;
    }
    // The application stays reachable through the tray icon.
    std::printf("не удалось занять %s: %s\n", qUtf8Printable(wantedText), qUtf8Printable(error));
    std::fflush(stdout);
    // Getting the old combination back can fail too; then _bound is emptied, and the status and
    // the tray show that no hotkey is in force.
    if (_bound && !_register(*_bound).isEmpty())
        _bound.reset();
    // The texts go into one arg call, which fills all places in a single pass: a percent sign
    // inside the error is not taken for a placeholder.
    const QString problem =
        _bound ? QStringLiteral("Не удалось занять %1: %2. Действует %3.")
                     .arg(wantedText, error, hotkeyText(*_bound))
               : QStringLiteral("Не удалось занять %1: %2. Выберите другое сочетание.")
                     .arg(wantedText, error);
    _state.setHotkeyStatus(_bound ? hotkeyText(*_bound) : QString(), problem);
    _updateTray();
    return false;
}

void Shell::_followConfiguredHotkey() {
    if (_quitting)
        return;
    // The state notifies at every level of a recording: only a changed text is read anew.
    std::optional<std::string> stored = config::hotkey(_state.config());
    if (stored == _storedHotkey)
        return;
    // Stored before binding, so a change signal raised while binding finds the text already known
    // and stops above. It also means a refused combination is not tried again at every change.
    _storedHotkey = std::move(stored);
    const std::optional<std::string>& text = _storedHotkey;
    // A stored text that can't be parsed counts as none and gives the default.
    _bindHotkey(text ? parseHotkey(QString::fromStdString(*text)).value_or(kDefaultHotkey)
                     : kDefaultHotkey);
}

void Shell::_onHotkeyRequested(const QString& combination) {
    if (_quitting)
        return;
    const std::optional<QKeyCombination> wanted = parseHotkey(combination);
    if (!wanted) {
        _state.setHotkeyStatus(_bound ? hotkeyText(*_bound) : QString(),
                               QStringLiteral("%1 не подойдёт: нужна клавиша вместе с Ctrl, Alt "
                                              "или Win.")
                                   .arg(combination));
        return;
    }
    // Only a combination that is in force reaches the configuration. When the saved text comes
    // back through _followConfiguredHotkey, it meets the early return for an unchanged
    // combination.
    if (!_bindHotkey(*wanted))
        return;
    _state.setConfig(std::string(keys::hotkey), hotkeyText(*wanted).toStdString());
}

void Shell::_onHotkeyPressed() {
    if (_quitting)
        return;
    // The settings wait for a new combination, and the one in force was pressed: it stays.
    if (_state.capturingHotkey()) {
        _state.setCapturingHotkey(false);
        return;
    }
    _state.onHotkey();
}

void Shell::_setupTray() {
    TrayService& tray = _services.tray;
    tray.onLeftPress([this] {
        if (!_quitting)
            _state.onHotkey();
    });
    tray.onMenuItem([this](const QString& key) { onTrayMenuItemClick(key); });
    if (const auto icon = _trayIconPath())
        tray.setIcon(*icon);
    // Until this is set, _updateTray returns at once, which covers the call made while the
    // constructor binds the first hotkey.
    _trayReady = true;
    _updateTray();
}

void Shell::_updateTray() {
    if (!_trayReady || _quitting)
        return;
    const QString hotkey = _bound ? hotkeyText(*_bound) : QString();
    _services.tray.setToolTip(
        hotkey.isEmpty()
            ? QStringLiteral("Воксата — горячая клавиша не задана: выберите её в настройках, "
                             "раздел «Ввод»")
            : QStringLiteral("Воксата — %1").arg(hotkey));
    _services.tray.setMenu(trayMenu(hotkey));
}

std::optional<QString> Shell::_trayIconPath() const {
    const QString beside =
        QCoreApplication::applicationDirPath() + QStringLiteral("/data/resources/assets/tray.ico");
    const QString working = QDir::current().filePath(QStringLiteral("assets/tray.ico"));
    // The file beside the program wins over one in the working folder; with neither, setIcon is
    // not called.
    for (const QString& path : {beside, working})
        if (QFileInfo::exists(path))
            return path;
    return std::nullopt;
}

void Shell::onTrayMenuItemClick(const QString& key) {
    if (_quitting)
        return;
    if (key == QLatin1String("voxate"))
        _state.onHotkey();
    else if (key == QLatin1String("last"))
        _state.showLast();
    else if (key == QLatin1String("history"))
        _state.openSettings(1);
    else if (key == QLatin1String("settings"))
        _state.openSettings();
    else if (key == QLatin1String("quit"))
        quit();
}

void Shell::onWindowMoved() { _state.rememberPanelPosition(); }

void Shell::_onLifecycle(Qt::ApplicationState state) {
    const QString name =
        QString::fromLatin1(QMetaEnum::fromType<Qt::ApplicationState>().valueToKey(state));
    UiLog::setLifecycle(name);
    UiLog::line(QStringLiteral("жизненный цикл: ") + name);
}

void Shell::_onEscape() {
    if (_state.panelMode() == PanelMode::settings)
        _state.closeSettings();
    else
        _state.cancel();
}

// A running recording comes first, even when an earlier text exists; with no recording and no
// text, Enter does nothing.
void Shell::_onEnter() {
    if (_state.engineState() == EngineState::recording)
        _state.finishRecording();
    else if (!_state.lastText().isEmpty())
        _state.insertLast();
}

void Shell::_onState() {
    _followConfiguredHotkey();
    const PanelMode mode = _state.panelMode();
    // In the settings Enter belongs to the page; there it must never paste the last dictation
    // into another window.
    for (QShortcut* enter : _enterKeys)
        enter->setEnabled(mode != PanelMode::settings);
    // A hidden panel holds no screen: built anew at each show, it costs no memory meanwhile.
    if (!_state.panelVisible()) {
        _dropScreen();
        return;
    }
    // The section counts only in the settings. Elsewhere it is fixed at 0, so a changed section
    // does not rebuild the other screens.
    const std::pair<PanelMode, int> wanted{
        mode, mode == PanelMode::settings ? _state.settingsSection() : 0};
    if (_screenFor != wanted || !_screen) {
        _dropScreen();
        // Must follow _dropScreen, which has just noted the section of a closed settings page:
        // going on to another panel forgets it, while merely hiding the window keeps it.
        if (mode != PanelMode::settings)
            _settingsLeft.reset();
        _screen = _buildScreen(mode);
        layout()->addWidget(_screen);
        _screenFor = wanted;
    }
    // The screens follow the state themselves, each repainting only what changed.
    layout()->setContentsMargins(marginsFor(mode));
}

QWidget* Shell::_buildScreen(PanelMode mode) {
    switch (mode) {
    case PanelMode::review:
        return new ReviewPanel(_state, _services.window, this);
    case PanelMode::settings: {
        const int opening = _state.settingsSection();
        // Opened at 1, moved to 3 and hidden, the settings show 3 when opened at 1 again, but 0
        // when opened at 0.
        const int shown =
            _settingsLeft && _settingsLeft->openedAt == opening ? _settingsLeft->shown : opening;
        return new SettingsPage(_state, _services.window, shown, this);
    }
    case PanelMode::dictation:
        break;
    }
    return new DictationPanel(_state, _services.window, this);
}

void Shell::_dropScreen() {
    // The page is asked for its section before it is deleted, and _screenFor still holds the
    // section it was opened at. With no screen left, a repeated call keeps what was noted earlier.
    if (const auto* page = qobject_cast<SettingsPage*>(_screen.data()); page && _screenFor)
        _settingsLeft = SettingsLeft{_screenFor->second, page->section()};
    // Deleted at once, which also takes the widget out of the layout, so the old and new screens
    // never share it.
    delete _screen.data();
    _screenFor.reset();
}

// Everything up to the co_await runs within the caller's click; the rest resumes when the engine
// has stopped.
QCoro::Task<> Shell::quit() {
    // Final from the first click: the icon, the window and the hotkey go at once, while the
    // engine is given its few seconds to leave.
    if (std::exchange(_quitting, true))
        co_return;
    _state.shutDown();
    _services.hotkeys.unregisterAll();
    _services.tray.remove();
    _services.window.hide();
    // The Shell may be destroyed during the wait; the guarded pointer then turns null and the
    // event loop is left alone.
    const QPointer<Shell> self(this);
    co_await _state.engine().stop();
    if (!self)
        co_return;
    QCoreApplication::exit(0);
}

} // namespace voxate
