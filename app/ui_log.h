#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTime>

#include <functional>

namespace voxate {

// The interface's diagnostic log, `ui.log` in the engine folder: when the window was shown or
// hidden, dragged positions that were not kept, lifecycle changes. Each line also tells how many
// frames were drawn since the line before. Where the engine folder cannot be written (a copy
// installed by a system package), the log goes to the user's own Voxate data folder, where such
// an engine keeps its data too. Never read back by the application, and never allowed to disturb
// it: every file error is swallowed.
class UiLog {
public:
    // What the lifecycle column shows until the first lifecycle change.
    static constexpr const char* kInitialLifecycle = "start";
    // A log larger than this at start is deleted; the run begins a new one.
    static constexpr qint64 kMaxBytesAtStart = 1048576;

    // Opens `folder`/ui.log once per run and starts counting frames; later calls do nothing.
    static void start(const QString& folder);
    // Closes the log; a later `start` opens one again. For tests, which need a log per case.
    static void stop();
    // Appends one line; does nothing while the log is off.
    static void line(const QString& message);
    static void setLifecycle(const QString& name);
    // One frame has been drawn.
    static void countFrame();

    // The text of one line, line feed included.
    static QString format(const QTime& time, qint64 frames, const QString& lifecycle,
                          const QString& message);
    // `number` with at least two digits.
    static QString twoDigits(int number);

    // `voxate` in the user's data folder (`~/.local/share/voxate`, `%LOCALAPPDATA%\voxate`).
    static QString userFolder();

    // The log of one run. The static interface above uses one of these for the whole process;
    // tests make their own.
    class Writer {
    public:
        using Clock = std::function<QTime()>;
        explicit Writer(Clock clock = &QTime::currentTime, QString fallbackFolder = userFolder());
        ~Writer();

        bool on() const { return !_path.isEmpty(); }
        void start(const QString& folder);
        void stop();
        void line(const QString& message);
        void setLifecycle(const QString& name) { _lifecycle = name; }
        void countFrame() { ++_frameCount; }

    private:
        Clock _clock;
        QString _fallbackFolder;
        QString _path; // empty while off
        qint64 _frameCount = 0;
        qint64 _frameCountAtLastLine = 0;
        QString _lifecycle = QString::fromLatin1(kInitialLifecycle);
        QPointer<QObject> _frameCounter; // owned by the application object
    };

private:
    static Writer& _writer();
};

} // namespace voxate
