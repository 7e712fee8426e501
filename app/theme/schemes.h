#pragma once

// The seven colour schemes, light or dark mode, and the two process-wide holders that say which
// ones are in use. Every token is computed from the holders at the moment it is asked for, so a
// screen never keeps a colour and a change of either holder restyles everything at its next
// build.

#include <QColor>
#include <QLinearGradient>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace voxate {

// A colour with real channels from 0 to 1. Derived colours are mixed in real numbers and only
// rounded to bytes (a half up) when shown, so chains such as "deepen, then replace the alpha"
// round once, not at every step.
struct Color {
    double a = 0;
    double r = 0;
    double g = 0;
    double b = 0;

    // From 0xAARRGGBB, channel = byte / 255.
    static constexpr Color fromArgb(std::uint32_t argb) {
        return {((argb >> 24) & 0xFF) / 255.0, ((argb >> 16) & 0xFF) / 255.0,
                ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0};
    }

    // Linear interpolation of all four channels, a × (1 − t) + b × t, clamped to 0..1.
    static Color mix(Color from, Color to, double t);

    // The channels rounded to the nearest byte, a half up, as 0xAARRGGBB.
    std::uint32_t argb() const;
    // What a screen shows: the rounded bytes.
    QColor toQColor() const { return QColor::fromRgba(argb()); }
    operator QColor() const { return toQColor(); }

    // The same colour channels with the alpha replaced.
    Color withAlpha(double alpha) const { return {alpha, r, g, b}; }

    bool operator==(const Color&) const = default;
};

inline constexpr Color white = Color::fromArgb(0xFFFFFFFF);
inline constexpr Color black = Color::fromArgb(0xFF000000);

// Announces each real change of a holder; listeners read the new value from the holder.
class NotifierBase : public QObject {
    Q_OBJECT

signals:
    void changed();

protected:
    NotifierBase() = default;
};

// A change-notifying value: setting the value it already has notifies nobody, setting another
// value notifies every listener once.
template <typename T> class Notifier final : public NotifierBase {
public:
    explicit Notifier(T initial)
        : _value(std::move(initial)) {}

    const T& value() const { return _value; }
    void set(T value) {
        if (value == _value)
            return;
        _value = std::move(value);
        emit changed();
    }

private:
    T _value;
};

// Light or dark mode. Dark until someone says otherwise.
class AppMode final {
public:
    // Process-wide, created on first use; false (dark) at first.
    static Notifier<bool>& isLight();
    // The value of `isLight`.
    static bool light();
};

// One of the seven colour schemes. The palettes and accents are constants; the tokens below
// them depend on the mode and read `AppMode::isLight` each time they are called.
class AppScheme final {
public:
    // In the order the settings page lists them; the position is the index.
    enum Value : int { warm, ocean, forest, silver, plum, rose, terracotta };
    static constexpr int count = 7;
    using Palette = std::array<Color, 3>;

    constexpr AppScheme(Value value = warm)
        : _value(value) {}

    static const std::array<AppScheme, count>& values();

    constexpr Value value() const { return _value; }
    constexpr int index() const { return _value; }
    // The configuration value (`scheme`), e.g. "ocean".
    std::string_view name() const;
    // The Russian label of the settings page.
    QString displayName() const;
    // Window background, the base every surface is mixed from, far end of the background
    // gradient.
    Palette lightPalette() const;
    Palette darkPalette() const;
    // The accent and the soft accent as used in dark mode.
    Color baseAccent() const;
    Color softAccent() const;

    // --- tokens of the current mode ---
    Palette bg() const;
    Color surface() const;
    Color surfaceAlt() const;
    Color surfaceDeep() const;
    Color accent() const;
    // Light mode darkens the accent instead of using the stored soft accent, which is made for
    // a dark background.
    Color accentSoft() const;
    Color accentEdge() const;
    Color accentBg() const;
    // Top-left to bottom-right through the three colours of `bg`, in the painted object's own
    // coordinates.
    QLinearGradient gradient() const;

    // The first scheme whose name equals `name` exactly; warm when none does or there is none.
    static AppScheme byName(std::optional<std::string_view> name);

    // Process-wide, created on first use; warm at first.
    static Notifier<AppScheme>& current();
    // The value of `current`.
    static AppScheme now();

    bool operator==(const AppScheme&) const = default;

private:
    Value _value;
};

} // namespace voxate
