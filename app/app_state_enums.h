#pragma once

#include <QString>

namespace voxate {

// The engine's state as the interface sees it.
enum class EngineState { starting, loading, idle, recording, transcribing, error };

// What the one window shows, in this order: the order picks the size and the screen.
enum class PanelMode { dictation, review, settings };

inline QString toString(PanelMode mode) {
    switch (mode) {
    case PanelMode::dictation:
        return QStringLiteral("dictation");
    case PanelMode::review:
        return QStringLiteral("review");
    case PanelMode::settings:
        return QStringLiteral("settings");
    }
    return {};
}

} // namespace voxate
