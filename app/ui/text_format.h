#pragma once

// Texts the panels and the settings derive from engine records: sizes in mebibytes, the
// download line, the time of a dictation and its length, the question before clearing.

#include "engine/engine_records.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <optional>

namespace voxate {

// Where "now" and the local time zone come from, so that a time text can be checked against a
// fixed clock in a fixed zone.
struct WallClock {
    std::function<QDateTime()> now;
    QTimeZone zone;

    // The system's clock and time zone.
    static WallClock system();
};

// Bytes as whole mebibytes, rounded half away from zero.
std::int64_t wholeMebibytes(std::int64_t bytes);

// A whole number of bytes in mebibytes, rounded half away from zero, with " МБ"; "" for 0 or
// less.
QString megabytesText(std::int64_t bytes);

// The size on a model card: on disk for an installed model, the download size with "~"
// otherwise; "" when the size is not known.
QString modelSizeText(const ModelEntry& model);

// How far a download has come, 0..1; none while the total is unknown (the bar runs
// indeterminate).
std::optional<double> downloadFraction(const std::optional<DownloadProgress>& progress);

// The line under the progress bar.
QString downloadLabel(const std::optional<DownloadProgress>& progress);

// When a dictation happened, in `clock`'s zone: "сегодня 09:05" on the current day, "03.03 14:30"
// on any other; "" when the time is not given (`at` below 1) or cannot be shown.
QString whenText(std::int64_t at, const WallClock& clock);

// The length of a recording, "13 с"; "" for 0 or less.
QString audioLengthText(double seconds);

// The copy mark of a history entry: "h" and its time. Entries of the same second share it.
QString historyCopyMarker(std::int64_t at);

// The body of the question before the history is cleared, for `total` stored entries: one
// entry reads "Запись будет удалена", more "Все 3 записи будут удалены".
QString clearHistoryQuestion(std::int64_t total);

} // namespace voxate
