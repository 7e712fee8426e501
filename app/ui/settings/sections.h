#pragma once

// The seven sections of the settings page, one builder each. A builder returns the section's
// widget, made from the state as it is now; the widget follows the state by itself afterwards:
// it brings itself up to date in place whenever `state` notifies, and repaints when the scheme
// or the mode changes. The page keeps a section only while it is shown and builds it afresh
// when the rail comes back to it.

class QWidget;

namespace voxate {

class AppState;

QWidget* buildModelsSection(AppState& state, QWidget* parent);
QWidget* buildHistorySection(AppState& state, QWidget* parent);
QWidget* buildSoundSection(AppState& state, QWidget* parent);
QWidget* buildInputSection(AppState& state, QWidget* parent);
QWidget* buildLookSection(AppState& state, QWidget* parent);
QWidget* buildReplacementsSection(AppState& state, QWidget* parent);
QWidget* buildAboutSection(AppState& state, QWidget* parent);

} // namespace voxate
