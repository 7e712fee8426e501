#pragma once

// Button actions on the state, run once the click that asked for them has been handled.

#include "app_state.h"

#include <QMetaObject>
#include <QPointer>

#include <functional>

namespace voxate {

// An action for a button of a panel. Many of them change the panel mode, and with it the Shell
// replaces the panel, buttons and all: that must not happen inside the button's own click. The
// state outlives every screen, so the action waits on it.
template <typename Action> std::function<void()> later(AppState& state, Action action) {
    return [state = QPointer<AppState>(&state), action] {
        if (state)
            QMetaObject::invokeMethod(
                state,
                [state, action] {
                    if (state)
                        action(*state);
                },
                Qt::QueuedConnection);
    };
}

} // namespace voxate
