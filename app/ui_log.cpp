/*
 * Keeps an append-only text log in which each line carries the time, the frames drawn since the
 * previous line and the current lifecycle name. Starting picks a folder, sets the path and hooks
 * an event filter into the application; the filter raises a counter that the next line turns into
 * a difference. The path doubles as the on/off switch, so lines sent before a start or after a
 * stop are dropped. The static functions at the end forward to one writer shared by the whole
 * process.
 */
#include "ui_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

namespace voxate {

namespace {

// Counts a frame whenever a window of the application handles a repaint request: each one is a
// frame drawn and put on the screen.
class FrameCounter final : public QObject {
public:
    explicit FrameCounter(UiLog::Writer& writer)
        : QObject(QCoreApplication::instance())
        , _writer(writer) {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Child widgets can receive this event too; counting windows alone keeps one repaint from
        // being counted for several widgets.
        if (event->type() == QEvent::UpdateRequest && isWindow(watched))
            _writer.countFrame();
        // False lets the event travel on to its receiver; true would swallow the repaint itself.
        return false;
    }

    static bool isWindow(QObject* object) {
        return object->isWindowType() ||
               (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow());
    }

private:
    UiLog::Writer& _writer;
};

// Whether `folder`/ui.log can be appended to (it is created when missing).
bool writableLogIn(const QString& folder) {
    QFile file(folder + QStringLiteral("/ui.log"));
    // Append mode keeps existing content, so probing a folder leaves an earlier log intact.
    return file.open(QIODevice::WriteOnly | QIODevice::Append);
}

} // namespace

QString UiLog::twoDigits(int number) {
    return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0'));
}

QString UiLog::format(const QTime& time, qint64 frames, const QString& lifecycle,
                      const QString& message) {
    // For example 9:05:03.007 with 12 frames begins "09:05:03.007  кадров:  12". The message is
    // concatenated, not passed through arg(), so a percent sign in it stays literal.
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
           twoDigits(time.second()) + QLatin1Char('.') +
           QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')) +
           QStringLiteral("  кадров:") + QStringLiteral("%1").arg(frames, 4) +
           QStringLiteral("  ") + lifecycle + QStringLiteral("  ") + message + QLatin1Char('\n');
}

QString UiLog::userFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/voxate");
}

UiLog::Writer::Writer(Clock clock, QString fallbackFolder)
    : _clock(std::move(clock))
    , _fallbackFolder(std::move(fallbackFolder)) {}

// The pointer is already null if the application object destroyed the counter first; otherwise
// deleting it here keeps the filter from calling a dead writer.
UiLog::Writer::~Writer() { delete _frameCounter.data(); }

void UiLog::Writer::start(const QString& folder) {
    if (on())
        return;
    QString logFolder = folder;
    if (!writableLogIn(logFolder)) {
        logFolder = _fallbackFolder;
        QDir().mkpath(logFolder);
    }
    const QString path = logFolder + QStringLiteral("/ui.log");
    const QFileInfo existing(path);
    if (existing.exists() && existing.size() > kMaxBytesAtStart)
        QFile::remove(path);
    // Must precede the opening line below, which is dropped while the path is empty.
    _path = path;
    if (QCoreApplication::instance())
        _frameCounter = new FrameCounter(*this);
    line(QStringLiteral("журнал интерфейса открыт"));
}

void UiLog::Writer::stop() {
    delete _frameCounter.data();
    _path.clear();
    _frameCount = 0;
    _frameCountAtLastLine = 0;
    _lifecycle = QString::fromLatin1(kInitialLifecycle);
}

void UiLog::Writer::line(const QString& message) {
    if (!on())
        return;
    // With 5 frames at the last line and 12 now, this line reports 7.
    const qint64 frames = _frameCount - _frameCountAtLastLine;
    _frameCountAtLastLine = _frameCount;
    // Lines are rare: open, append and close each time, so every line is on disk at once and a
    // crash loses nothing.
    QFile file(_path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(format(_clock(), frames, _lifecycle, message).toUtf8());
    file.flush();
}

UiLog::Writer& UiLog::_writer() {
    // Built on first use, which is also when the fallback folder is determined.
    static Writer writer;
    return writer;
}

void UiLog::start(const QString& folder) { _writer().start(folder); }
void UiLog::stop() { _writer().stop(); }
void UiLog::line(const QString& message) { _writer().line(message); }
void UiLog::setLifecycle(const QString& name) { _writer().setLifecycle(name); }
void UiLog::countFrame() { _writer().countFrame(); }

} // namespace voxate
