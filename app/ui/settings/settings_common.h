#pragma once

// What the settings sections share: the section heading and the in-window confirmation dialog.

#include <QCoroTask>
#include <QString>
#include <QWidget>

#include <optional>

namespace voxate {

// The section's title, and under it its subtitle where it has one.
QWidget* sectionHeading(const QString& title, const std::optional<QString>& subtitle = {},
                        QWidget* parent = nullptr);

// How a confirmation ended: the confirming button, "Отмена" or Esc, or a click outside the
// dialog.
enum class ConfirmAnswer { yes, no, none };

// Shows a modal confirmation over `over`'s window content, with "Отмена" and the confirming
// button `confirmText` (in the error tone). Callers act only on `yes`; a dialog whose window
// goes away answers `none`.
QCoro::Task<ConfirmAnswer> confirm(QWidget* over, QString title, QString body, QString confirmText);

} // namespace voxate
