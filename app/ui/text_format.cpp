/*
 * Turns the raw numbers of models, downloads and history records into the Russian captions shown
 * on screen. Sizes, percentages and lengths are rounded by one helper, so equal values read the
 * same everywhere. A size, time or length that is missing or makes no sense gives an empty string,
 * which a caller can test for. The current time and the zone come in through a clock argument.
 */
#include "ui/text_format.h"

#include "russian_plural.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace voxate {

namespace {

constexpr double kMebibyte = 1048576.0;

// Half away from zero, as the texts round; held inside the range of the result, since a record
// may carry any number.
std::int64_t nearest(double value) {
    constexpr auto lowest = static_cast<double>(std::numeric_limits<std::int64_t>::min());
    // The largest 64-bit integer has no exact double and becomes 2^63, one above the range. Hence
    // the >= below: casting that value would overflow.
    constexpr auto highest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    const double rounded = std::round(value);
    // NaN fails both range comparisons and would reach the cast, whose result is then undefined.
    if (std::isnan(rounded))
        return 0;
    if (rounded <= lowest)
        return std::numeric_limits<std::int64_t>::min();
    if (rounded >= highest)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

QString twoDigits(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

} // namespace

WallClock WallClock::system() {
    // The time is read anew at each call of now, but the zone is fixed when the clock is made.
    return {[] { return QDateTime::currentDateTimeUtc(); }, QTimeZone::systemTimeZone()};
}

std::int64_t wholeMebibytes(std::int64_t bytes) {
    return nearest(static_cast<double>(bytes) / kMebibyte);
}

QString megabytesText(std::int64_t bytes) {
    // Zero or less counts as an unknown size. A small real size still gets a text: 400000 bytes
    // round to "0 МБ".
    if (bytes <= 0)
        return {};
    return QString::number(wholeMebibytes(bytes)) + QStringLiteral(" МБ");
}

QString modelSizeText(const ModelEntry& model) {
    if (model.installed)
        return megabytesText(model.size);
    const QString remote = megabytesText(model.remoteSize);
    // A lone "~" would say nothing.
    return remote.isEmpty() ? QString() : QStringLiteral("~") + remote;
}

std::optional<double> downloadFraction(const std::optional<DownloadProgress>& progress) {
    if (!progress || progress->total < 1)
        return std::nullopt;
    // The cast comes before the division, which would otherwise drop the fraction: 1 of 4 gives
    // 0.25, not 0.
    const double fraction = static_cast<double>(progress->done) / progress->total;
    return std::clamp(fraction, 0.0, 1.0);
}

QString downloadLabel(const std::optional<DownloadProgress>& progress) {
    if (!progress || progress->total <= 0)
        return QStringLiteral("Скачиваю и готовлю модель — это надолго, окно можно закрыть");
    const auto done = static_cast<double>(progress->done);
    const auto total = static_cast<double>(progress->total);
    // 52428800 of 209715200 bytes reads as 50 из 200 МБ and 25%. The last percent sign has no
    // digit after it, so arg() leaves it alone.
    return QStringLiteral("Скачано %1 из %2 МБ  ·  %3%")
        .arg(nearest(done / kMebibyte))
        .arg(nearest(total / kMebibyte))
        .arg(nearest(done / total * 100));
}

QString whenText(std::int64_t at, const WallClock& clock) {
    if (at < 1 || !clock.now)
        return {};
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(at, clock.zone);
    // Both moments are put in the same zone before their dates are compared: 23:30 UTC is already
    // the next day at UTC+3.
    const QDateTime now = clock.now().toTimeZone(clock.zone);
    if (!moment.isValid() || !now.isValid())
        return {};
    const QDate day = moment.date();
    const QTime time = moment.time();
    const QString hm = twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute());
    // The calendar day decides, not the hours passed: a record from 23:50 seen at 00:10 shows its
    // date, as in "05.03 23:50".
    if (day == now.date())
        return QStringLiteral("сегодня ") + hm;
    return twoDigits(day.day()) + QLatin1Char('.') + twoDigits(day.month()) + QLatin1Char(' ') + hm;
}

QString audioLengthText(double seconds) {
    // Written as a negation so that NaN, which fails every comparison, is turned away too; the
    // second test stops infinity.
    if (!(seconds > 0) || !std::isfinite(seconds))
        return {};
    return QString::number(nearest(seconds)) + QStringLiteral(" с");
}

QString historyCopyMarker(std::int64_t at) { return QStringLiteral("h") + QString::number(at); }

QString clearHistoryQuestion(std::int64_t total) {
    const QString cannotUndo = QStringLiteral(" Отменить это будет нельзя.");
    // A single record needs its own sentence, since "Все" and the plural verb do not suit it.
    if (total == 1)
        return QStringLiteral("Запись будет удалена.") + cannotUndo;
    // The forms go with 1, 2 and 5, so a total of 3 gives "Все 3 записи будут удалены."
    static const RussianNoun entries{QStringLiteral("запись"), QStringLiteral("записи"),
                                     QStringLiteral("записей")};
    return QStringLiteral("Все %1 %2 будут удалены.")
               .arg(total)
               .arg(russianPlural(total, entries)) +
           cannotUndo;
}

} // namespace voxate
