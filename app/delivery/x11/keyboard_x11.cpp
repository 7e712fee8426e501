#include "delivery/x11/keyboard_x11.h"

#include "async.h"

#include <QChar>
#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <utility>

// Xlib after every Qt header (its macros clash with Qt's names).
#include "platform/resources_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

namespace voxate::x11 {
namespace {

using namespace std::chrono_literals;

// Keys go to the server in batches of this many characters, with a pause after each, so that
// the target reads them as they come instead of one long burst.
constexpr std::size_t kBatchCharacters = 120;
constexpr std::chrono::milliseconds kBatchPause = 6ms;
// Clients translate a key with the keymap they hold when they read it, and they take in a
// changed keymap lazily: they get this long to take in a new keymap before its keys arrive,
// and to read every key before the keymap changes again.
constexpr std::chrono::milliseconds kKeymapSettle = 50ms;
constexpr std::chrono::milliseconds kModifierPause = 10ms;
// A target busy for a moment reads its keys late, and translates them with the keymap of that
// moment: the spare keys keep their characters this long after the typing (or until the next
// typing needs others), not a settle pause long, or a slow target loses every such letter.
constexpr std::chrono::milliseconds kSpareKeysLinger = 10s;
// Before the spare keys change again in the middle of a text, the target must have handled every
// key typed with them: clients take in a new keymap from the server when they come to its
// notification, and would translate keys still waiting in their queue with it. A target busy
// longer than this is not waited for.
constexpr std::chrono::milliseconds kHandledBound = 10s;
constexpr std::chrono::milliseconds kHandledPoll = 2ms;

struct XkbDescDeleter {
    void operator()(XkbDescPtr desc) const { XkbFreeKeyboard(desc, XkbAllComponentsMask, True); }
};
using XkbDesc = std::unique_ptr<XkbDescRec, XkbDescDeleter>;

XkbDesc fetchKeymap(Display* display) {
    return XkbDesc(
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
}

// A key and the modifiers held while it is pressed.
struct Stroke {
    KeyCode key = 0;
    unsigned modifiers = 0;
};

// The keysym a spare key gets for `character`.
KeySym keysymFor(char32_t character) {
    if (character == U'\n')
        return XK_Return;
    if (character == U'\t')
        return XK_Tab;
    if ((character >= 0x20 && character < 0x7f) || (character >= 0xa0 && character <= 0xff))
        return character;
    return 0x01000000 | character;
}

// Keysyms of function keys, dead keys and the keypad: none of them types its character
// everywhere (a terminal's keypad sends escape sequences).
bool isFunctionKeysym(KeySym keysym) { return keysym >= 0xfe00 && keysym <= 0xffff; }

bool isTypable(char32_t character) {
    return character >= 0x20 && !(character >= 0x7f && character < 0xa0);
}

// Every combination of the `pressable` modifiers, fewest first: a character is typed with the
// fewest modifiers that give it.
std::vector<unsigned> modifierCombinations(unsigned pressable) {
    std::vector<unsigned> combinations;
    for (unsigned mask = 0; mask < 256; ++mask) {
        if ((mask & ~pressable) == 0)
            combinations.push_back(mask);
    }
    std::stable_sort(combinations.begin(), combinations.end(),
                     [](unsigned a, unsigned b) { return std::popcount(a) < std::popcount(b); });
    return combinations;
}

// The keyboard as it is now: which key with which modifiers gives each character in the active
// group, which modifier keys can be pressed, and which keys have nothing on them.
class Layout {
public:
    explicit Layout(Display* display)
        : _keymap(fetchKeymap(display)) {
        if (!_keymap || _keymap->map == nullptr)
            return;
        XkbStateRec state{};
        XkbGetState(display, XkbUseCoreKbd, &state);
        _group = state.group;
        // Caps Lock is off while typing (CapsLockOff); Num Lock stays as it is.
        _locked = state.locked_mods & ~LockMask;
        _findModifierKeys();
        _readCharacters();
        _findSpareKeys();
    }

    bool valid() const { return _keymap && _keymap->map != nullptr; }
    XkbDescPtr keymap() const { return _keymap.get(); }
    unsigned pressableModifiers() const { return _pressable; }
    KeyCode modifierKey(int bit) const { return _modifierKeys[static_cast<std::size_t>(bit)]; }
    const std::vector<KeyCode>& spareKeys() const { return _spare; }

    std::optional<Stroke> find(char32_t character) const {
        if (character == U'\n' || character == U'\t')
            return _lookup(_byKeysym, character == U'\n' ? XK_Return : XK_Tab);
        return _lookup(_byCharacter, character);
    }

private:
    template <class Map, class Key> static std::optional<Stroke> _lookup(const Map& map, Key key) {
        const auto found = map.find(key);
        if (found == map.end())
            return std::nullopt;
        return found->second;
    }

    // Shift and the level shifts (AltGr and the like): the only modifiers that choose a
    // character without also meaning a command to the target.
    void _findModifierKeys() {
        XkbDescPtr keymap = _keymap.get();
        for (int key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
            const unsigned modifiers = keymap->map->modmap[key];
            if (modifiers == 0 || XkbKeyNumSyms(keymap, key) == 0)
                continue;
            const KeySym keysym = XkbKeySymEntry(keymap, key, 0, 0);
            if (keysym != XK_Shift_L && keysym != XK_Shift_R && keysym != XK_ISO_Level3_Shift &&
                keysym != XK_ISO_Level5_Shift)
                continue;
            for (int bit = 0; bit < 8; ++bit) {
                if ((modifiers & (1u << bit)) != 0 && _modifierKeys[bit] == 0) {
                    _modifierKeys[bit] = static_cast<KeyCode>(key);
                    _pressable |= 1u << bit;
                }
            }
        }
    }

    void _readCharacters() {
        XkbDescPtr keymap = _keymap.get();
        for (const unsigned mask : modifierCombinations(_pressable)) {
            for (int key = keymap->min_key_code; key <= keymap->max_key_code; ++key) {
                unsigned consumed = 0;
                KeySym keysym = NoSymbol;
                const unsigned state = XkbBuildCoreState(mask | _locked, _group);
                if (!XkbTranslateKeyCode(keymap, static_cast<KeyCode>(key), state, &consumed,
                                         &keysym) ||
                    keysym == NoSymbol)
                    continue;
                // A modifier that the key ignores would only add noise (and Caps handling).
                if ((mask & ~consumed) != 0)
                    continue;
                const Stroke stroke{static_cast<KeyCode>(key), mask};
                _byKeysym.try_emplace(keysym, stroke);
                if (isFunctionKeysym(keysym))
                    continue;
                const char32_t character = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
                if (isTypable(character))
                    _byCharacter.try_emplace(character, stroke);
            }
        }
    }

    void _findSpareKeys() {
        XkbDescPtr keymap = _keymap.get();
        // The lowest keycode (8) is never a real key; some clients ignore it.
        for (int key = std::max<int>(keymap->min_key_code, 9); key <= keymap->max_key_code; ++key) {
            if (keymap->map->modmap[key] != 0)
                continue;
            const KeySym* symbols = XkbKeySymsPtr(keymap, key);
            const int count = XkbKeyNumSyms(keymap, key);
            if (std::all_of(symbols, symbols + count, [](KeySym s) { return s == NoSymbol; }))
                _spare.push_back(static_cast<KeyCode>(key));
        }
    }

    XkbDesc _keymap;
    int _group = 0;
    unsigned _locked = 0;
    unsigned _pressable = 0;
    std::array<KeyCode, 8> _modifierKeys{};
    std::map<KeySym, Stroke> _byKeysym;
    std::map<char32_t, Stroke> _byCharacter;
    std::vector<KeyCode> _spare;
};

// Characters put on the spare keys, many with one keymap change, each key carrying as many
// characters as a key type with levels chosen by pressable modifiers allows (four with Shift
// and AltGr). The keys are empty again when it ends, on every path.
class SpareKeys {
public:
    SpareKeys(Display* display, const Layout& layout)
        : _display(display)
        , _original(fetchKeymap(display))
        , _working(fetchKeymap(display)) {
        if (!_original || !_working || layout.spareKeys().empty())
            return;
        _keys = layout.spareKeys();
        _chooseType(layout.pressableModifiers());
        // Unmodified slots first: short texts then need no modifier presses.
        for (std::size_t level = 0; level < _levelModifiers.size(); ++level) {
            if (!_levelModifiers[level])
                continue;
            for (const KeyCode key : _keys)
                _slots.push_back({key, static_cast<int>(level), *_levelModifiers[level]});
        }
    }
    ~SpareKeys() { restore(); }
    SpareKeys(const SpareKeys&) = delete;
    SpareKeys& operator=(const SpareKeys&) = delete;

    std::size_t capacity() const { return _slots.size(); }
    bool changed() const { return _changed; }

    // Whether the spare keys still carry what was put on them: nobody else has changed the
    // keymap since (a new layout chosen meanwhile must not be undone by a restore).
    bool intact() const {
        if (!_changed)
            return true;
        const XkbDesc now = fetchKeymap(_display);
        if (!now)
            return false;
        for (const KeyCode key : _keys) {
            const int count = XkbKeyNumSyms(_working.get(), key);
            if (XkbKeyNumSyms(now.get(), key) != count)
                return false;
            for (int i = 0; i < count; ++i)
                if (XkbKeySymsPtr(now.get(), key)[i] != XkbKeySymsPtr(_working.get(), key)[i])
                    return false;
        }
        return true;
    }
    // Lets go without putting the keymap back: someone else has changed it.
    void forget() { _changed = false; }

    bool holds(const std::vector<char32_t>& characters) const {
        return std::all_of(characters.begin(), characters.end(),
                           [&](char32_t c) { return _assigned.contains(c); });
    }

    std::optional<Stroke> find(char32_t character) const {
        const auto found = _assigned.find(character);
        if (found == _assigned.end())
            return std::nullopt;
        return found->second;
    }

    // One keymap change that puts `characters` (at most capacity()) on the spare keys.
    void assign(const std::vector<char32_t>& characters) {
        _assigned.clear();
        XkbDescPtr keymap = _working.get();
        for (const KeyCode key : _keys) {
            KeySym* symbols = XkbResizeKeySyms(keymap, key, _width);
            if (symbols == nullptr)
                return;
            XkbSymMapPtr map = &keymap->map->key_sym_map[key];
            std::fill(std::begin(map->kt_index), std::end(map->kt_index), _type);
            map->group_info = XkbSetNumGroups(0, 1);
            map->width = static_cast<unsigned char>(_width);
            std::fill(symbols, symbols + _width, NoSymbol);
        }
        std::map<char32_t, Stroke> assigned;
        for (std::size_t i = 0; i < characters.size() && i < _slots.size(); ++i) {
            const Slot& slot = _slots[i];
            XkbKeySymsPtr(keymap, slot.key)[slot.level] = keysymFor(characters[i]);
            assigned[characters[i]] = Stroke{slot.key, slot.modifiers};
        }
        _changed = true;
        if (_send(keymap))
            _assigned = std::move(assigned);
        else
            qWarning("x11: the server refused the keymap change; missing characters are skipped");
    }

    void restore() {
        if (!_changed)
            return;
        _changed = false;
        _assigned.clear();
        if (!_send(_original.get()))
            qWarning("x11: the server refused to restore the keymap");
    }

private:
    struct Slot {
        KeyCode key;
        int level;
        unsigned modifiers;
    };

    // The key type with the most levels that pressable modifiers reach.
    void _chooseType(unsigned pressable) {
        XkbClientMapPtr map = _working->map;
        std::size_t best = 0;
        for (int index = 0; index < map->num_types; ++index) {
            const XkbKeyTypeRec& type = map->types[index];
            if ((type.mods.mask & ~pressable) != 0 || type.num_levels == 0)
                continue;
            // The level each combination gives, as the server picks it: the first active entry
            // that matches, else the first level. (Entries of unbound virtual modifiers can
            // repeat a combination; only the first counts.)
            std::vector<std::optional<unsigned>> levels(type.num_levels);
            for (const unsigned mask : modifierCombinations(pressable)) {
                const unsigned effective = mask & type.mods.mask;
                unsigned level = 0;
                for (int e = 0; e < type.map_count; ++e) {
                    const XkbKTMapEntryRec& entry = type.map[e];
                    if (entry.active && entry.mods.mask == effective) {
                        level = entry.level;
                        break;
                    }
                }
                if (level < type.num_levels && !levels[level])
                    levels[level] = mask;
            }
            const auto reachable = static_cast<std::size_t>(
                std::count_if(levels.begin(), levels.end(), [](auto l) { return l.has_value(); }));
            // On a tie the narrower type: fewer symbols to send.
            if (reachable > best || (reachable == best && type.num_levels < _width)) {
                best = reachable;
                _type = static_cast<unsigned char>(index);
                _width = type.num_levels;
                _levelModifiers = levels;
            }
        }
    }

    bool _send(XkbDescPtr keymap) {
        XkbMapChangesRec changes{};
        changes.changed = XkbKeySymsMask;
        changes.first_key_sym = _keys.front();
        changes.num_key_syms = static_cast<unsigned char>(_keys.back() - _keys.front() + 1);
        ErrorTrap trap(_display);
        XkbChangeMap(_display, keymap, &changes);
        return !trap.failed();
    }

    Display* _display;
    XkbDesc _original;
    XkbDesc _working;
    std::vector<KeyCode> _keys;
    unsigned char _type = XkbOneLevelIndex;
    int _width = 1;
    std::vector<std::optional<unsigned>> _levelModifiers{0u};
    std::vector<Slot> _slots;
    std::map<char32_t, Stroke> _assigned;
    bool _changed = false;
};

// Keys pressed through XTest, with the modifiers they need held; whatever is still down is
// released when it ends, on every path.
class Keys {
public:
    Keys(Display* display, const Layout* layout)
        : _display(display)
        , _layout(layout) {}
    ~Keys() {
        releaseAll();
        XSync(_display, False);
    }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    void press(KeyCode key) {
        XTestFakeKeyEvent(_display, key, True, CurrentTime);
        _down.push_back(key);
    }
    void release(KeyCode key) {
        XTestFakeKeyEvent(_display, key, False, CurrentTime);
        _down.erase(std::remove(_down.begin(), _down.end(), key), _down.end());
    }
    void releaseAll() {
        while (!_down.empty())
            release(_down.back());
        _held = 0;
    }

    // One character: its modifiers held (they stay held for the next one that needs them too),
    // its key pressed and released; `beforeKey` runs between the modifiers and the key.
    void type(const Stroke& stroke, const std::function<void()>& beforeKey = {}) {
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned flag = 1u << bit;
            if ((_held & flag) != 0 && (stroke.modifiers & flag) == 0)
                release(_layout->modifierKey(bit));
        }
        for (int bit = 0; bit < 8; ++bit) {
            const unsigned flag = 1u << bit;
            if ((_held & flag) == 0 && (stroke.modifiers & flag) != 0)
                press(_layout->modifierKey(bit));
        }
        _held = stroke.modifiers;
        if (beforeKey)
            beforeKey();
        press(stroke.key);
        release(stroke.key);
    }

private:
    Display* _display;
    const Layout* _layout;
    std::vector<KeyCode> _down;
    unsigned _held = 0;
};

// Caps Lock would turn typed letters into capitals (clients apply it even to keys that do not
// use it): it is unlocked while typing and locked again afterwards.
class CapsLockOff {
public:
    explicit CapsLockOff(Display* display)
        : _display(display) {
        XkbStateRec state{};
        if (XkbGetState(_display, XkbUseCoreKbd, &state) == Success &&
            (state.locked_mods & LockMask) != 0) {
            _wasLocked = true;
            XkbLockModifiers(_display, XkbUseCoreKbd, LockMask, 0);
            XSync(_display, False);
        }
    }
    ~CapsLockOff() {
        if (_wasLocked) {
            XkbLockModifiers(_display, XkbUseCoreKbd, LockMask, LockMask);
            XSync(_display, False);
        }
    }
    CapsLockOff(const CapsLockOff&) = delete;
    CapsLockOff& operator=(const CapsLockOff&) = delete;

private:
    Display* _display;
    bool _wasLocked = false;
};

// Our connection never reads its events; keymap notifications would pile up in its queue.
void discardEvents(Display* display) {
    XEvent event;
    while (XPending(display) > 0)
        XNextEvent(display, &event);
}

// The X server's clock, read through a property change on a window of our own.
class ServerClock final {
public:
    explicit ServerClock(Display* display)
        : _display(display) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        _window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0,
                                CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);
    }
    ~ServerClock() { XDestroyWindow(_display, _window); }
    ServerClock(const ServerClock&) = delete;
    ServerClock& operator=(const ServerClock&) = delete;

    Time now() {
        XChangeProperty(_display, _window, XInternAtom(_display, "_VOXATE_TIME", False),
                        XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XEvent event{};
        XWindowEvent(_display, _window, PropertyChangeMask, &event);
        return event.xproperty.time;
    }
    // A time before every event that follows: once the clock has moved past it.
    Time mark() {
        const Time taken = now();
        while (now() == taken) {
        }
        return taken;
    }

private:
    Display* _display;
    Window _window = None;
};

// Where the target's program records the time of the user's last key or click (the window
// manager's user time): the window itself or the window it names for it. Qt, GTK and the
// browsers move it at every key they handle.
class UserTime final {
public:
    explicit UserTime(Display* display)
        : _display(display) {
        const std::optional<unsigned long> active =
            propertyValue(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!active || *active == None)
            return;
        const std::optional<unsigned long> named =
            propertyValue(display, *active, "_NET_WM_USER_TIME_WINDOW", XA_WINDOW);
        _holder = static_cast<Window>(named ? *named : *active);
        if (!read())
            _holder = None;
    }

    std::optional<Time> read() const {
        if (_holder == None)
            return std::nullopt;
        const auto time = propertyValue(_display, _holder, "_NET_WM_USER_TIME", XA_CARDINAL);
        return time ? std::optional<Time>(static_cast<Time>(*time)) : std::nullopt;
    }

private:
    Display* _display;
    Window _holder = None;
};

// Waits until the target has handled the key pressed after `mark`: its user time has moved past
// it. A target that keeps no user time gets the settle pause instead.
QCoro::Task<> keysHandled(const UserTime& userTime, Time mark) {
    if (!userTime.read()) {
        co_await sleepPrecisely(kKeymapSettle);
        co_return;
    }
    const auto deadline = std::chrono::steady_clock::now() + kHandledBound;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<Time> seen = userTime.read();
        // The server's clock wraps around: times are compared by their difference.
        if (seen && static_cast<std::int32_t>(static_cast<std::uint32_t>(*seen - mark)) > 0)
            co_return;
        co_await sleepPrecisely(kHandledPoll);
    }
}

} // namespace

std::vector<char32_t> typedCharacters(const QString& text) {
    std::vector<char32_t> characters;
    characters.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        char32_t character = unit;
        if (QChar::isHighSurrogate(unit)) {
            if (i + 1 >= text.size() || !QChar::isLowSurrogate(text[i + 1].unicode()))
                continue;
            character = QChar::surrogateToUcs4(unit, text[i + 1].unicode());
            ++i;
        } else if (QChar::isLowSurrogate(unit)) {
            continue;
        }
        if (character == U'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                continue;
            character = U'\n';
        }
        if (character == U'\n' || character == U'\t' || isTypable(character))
            characters.push_back(character);
    }
    return characters;
}

std::vector<TypingChunk> planChunks(const std::vector<char32_t>& characters,
                                    const std::function<bool(char32_t)>& onLayout,
                                    std::size_t capacity) {
    std::vector<TypingChunk> chunks;
    TypingChunk current;
    std::set<char32_t> missing;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const char32_t character = characters[i];
        if (capacity == 0 || missing.contains(character) || onLayout(character))
            continue;
        if (missing.size() == capacity) {
            current.end = i;
            chunks.push_back(std::move(current));
            current = TypingChunk{i, i, {}};
            missing.clear();
        }
        missing.insert(character);
        current.missing.push_back(character);
    }
    current.end = characters.size();
    if (current.end > current.begin)
        chunks.push_back(std::move(current));
    return chunks;
}

void releaseStuckModifiers(Display* display) {
    std::array<char, 32> down{};
    XQueryKeymap(display, down.data());
    const std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> modifiers(
        XGetModifierMapping(display), &XFreeModifiermap);
    if (!modifiers)
        return;
    std::set<KeyCode> released;
    for (int i = 0; i < 8 * modifiers->max_keypermod; ++i) {
        const KeyCode key = modifiers->modifiermap[i];
        if (key == 0 || released.contains(key) || (down[key / 8] & (1 << (key % 8))) == 0)
            continue;
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        released.insert(key);
    }
    if (released.empty())
        return;
    XSync(display, False);
    // A blocking pause, as the behaviour asks: the target sees the releases before what follows.
    std::this_thread::sleep_for(kModifierPause);
}

void sendPasteKeys(Display* display) {
    discardEvents(display);
    // The V key of the first group: applications match Ctrl+V there whatever group is active.
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode v = XKeysymToKeycode(display, XK_v);
    if (control == 0 || v == 0)
        return;
    Keys keys(display, nullptr);
    keys.press(control);
    keys.press(v);
    keys.release(v);
    keys.release(control);
}

namespace {

// The spare keys of the last typing, still carrying their characters (see kSpareKeysLinger).
struct Lingering {
    DisplayPtr display;
    std::unique_ptr<SpareKeys> spare;
    QTimer* timer = nullptr;
    // The spare keys of a typing under way: a program that leaves in the middle of one never
    // resumes it, and its keys must go back all the same.
    SpareKeys* typing = nullptr;
};

Lingering& lingering() {
    // Never destroyed: at exit the program puts the keymap back while its connection is open.
    static auto* held = new Lingering;
    return *held;
}

// Names the spare keys of the typing under way while it lives.
class TypingInProgress final {
public:
    explicit TypingInProgress(SpareKeys* spare) { lingering().typing = spare; }
    ~TypingInProgress() { lingering().typing = nullptr; }
    TypingInProgress(const TypingInProgress&) = delete;
    TypingInProgress& operator=(const TypingInProgress&) = delete;
};

void putBack(std::unique_ptr<SpareKeys> spare) {
    if (!spare)
        return;
    if (spare->intact())
        spare->restore();
    else
        spare->forget();
}

// The lingering spare keys of `display`, if any and still as they were left.
std::unique_ptr<SpareKeys> takeLingering(const DisplayPtr& display) {
    Lingering& held = lingering();
    if (held.timer)
        held.timer->stop();
    std::unique_ptr<SpareKeys> spare = std::move(held.spare);
    const DisplayPtr owner = std::exchange(held.display, nullptr);
    if (spare && owner != display) {
        putBack(std::move(spare));
        return nullptr;
    }
    if (spare && !spare->intact()) {
        spare->forget();
        return nullptr;
    }
    return spare;
}

void linger(DisplayPtr display, std::unique_ptr<SpareKeys> spare) {
    Lingering& held = lingering();
    held.display = std::move(display);
    held.spare = std::move(spare);
    if (!held.timer) {
        held.timer = new QTimer(QCoreApplication::instance());
        held.timer->setSingleShot(true);
        QObject::connect(held.timer, &QTimer::timeout, [] { restoreLingeringKeymap(); });
    }
    held.timer->start(kSpareKeysLinger);
}

} // namespace

void restoreLingeringKeymap() {
    Lingering& held = lingering();
    if (held.timer)
        held.timer->stop();
    putBack(std::move(held.spare));
    if (held.typing != nullptr) {
        if (held.typing->intact())
            held.typing->restore();
        else
            held.typing->forget();
    }
    if (held.display)
        XSync(held.display.get(), False);
    held.display = nullptr;
}

QCoro::Task<bool> typeText(DisplayPtr connection, QString text) {
    Display* display = connection.get();
    discardEvents(display);
    releaseStuckModifiers(display);
    const std::vector<char32_t> characters = typedCharacters(text);
    if (characters.empty())
        co_return true;

    const CapsLockOff capsLock(display);
    std::unique_ptr<SpareKeys> earlier = takeLingering(connection);
    std::optional<Layout> layout(std::in_place, display);
    if (!layout->valid())
        co_return false;
    // The keys of the last typing may hold every character this one needs: no keymap change.
    const bool reuse =
        earlier && std::all_of(characters.begin(), characters.end(),
                               [&](char32_t c) { return layout->find(c).has_value(); });
    if (earlier && !reuse) {
        // Others are needed: the keymap goes back first, and the layout is read without them.
        putBack(std::move(earlier));
        co_await sleepPrecisely(kKeymapSettle);
        layout.emplace(display);
        if (!layout->valid())
            co_return false;
    }
    auto spare = reuse ? std::move(earlier) : std::make_unique<SpareKeys>(display, *layout);
    const TypingInProgress underWay(spare.get());
    bool vouched = true;
    {
        Keys keys(display, &*layout);
        const std::vector<TypingChunk> chunks = planChunks(
            characters, [&](char32_t c) { return layout->find(c).has_value(); },
            reuse ? 0 : spare->capacity());
        // Only a text that needs the spare keys to change in the middle looks at the target's
        // user time, and at the server time just before the last key typed with them as they are.
        std::optional<UserTime> userTime;
        std::optional<ServerClock> clock;
        if (chunks.size() > 1) {
            userTime.emplace(display);
            clock.emplace(display);
        }
        std::optional<Time> lastKey;
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            const TypingChunk& chunk = chunks[c];
            if (!chunk.missing.empty() && !spare->holds(chunk.missing)) {
                if (spare->changed())
                    co_await keysHandled(*userTime, lastKey.value_or(0));
                spare->assign(chunk.missing);
                vouched = vouched && spare->holds(chunk.missing);
                co_await sleepPrecisely(kKeymapSettle);
            }
            const bool remapFollows = c + 1 < chunks.size();
            for (std::size_t start = chunk.begin; start < chunk.end; start += kBatchCharacters) {
                const std::size_t stop = std::min(chunk.end, start + kBatchCharacters);
                for (std::size_t i = start; i < stop; ++i) {
                    std::optional<Stroke> stroke = layout->find(characters[i]);
                    if (!stroke)
                        stroke = spare->find(characters[i]);
                    if (!stroke) {
                        vouched = false; // no key could give it
                        continue;
                    }
                    if (remapFollows && i + 1 == chunk.end) {
                        keys.type(*stroke, [&] {
                            XSync(display, False);
                            lastKey = clock->mark();
                        });
                    } else {
                        keys.type(*stroke);
                    }
                }
                keys.releaseAll();
                XSync(display, False);
                co_await sleepPrecisely(kBatchPause);
            }
        }
    }
    discardEvents(display);
    if (spare->changed())
        linger(std::move(connection), std::move(spare));
    co_return vouched;
}

} // namespace voxate::x11
