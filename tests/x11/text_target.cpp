// A window of another process for text to arrive in: a plain-text editor titled with the first
// argument. It answers commands on its standard input, one a line:
//   text       -> "text <the editor's text, UTF-8, base64>"
//   clear      -> empties the editor, then "ok"
//   expect N   -> "reached <steady clock, ns>" as soon as the editor holds N UTF-16 units
//   focus      -> "focus 1" when the editor has the keyboard focus in an active window, else 0
//   own F:D .. -> owns the clipboard with data D for format F (both base64), then "ok"
//   stall N    -> "ok", then handles nothing for N ms, as a busy program does
// and says "ready <window id>" once its window is active (or has not become so for a while).

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include <xcb/xcb.h>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Waits until the X server has handled every request sent so far on Qt's connection.
void syncWithServer() {
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    QPlainTextEdit editor;
    editor.setWindowTitle(arguments.value(1, QStringLiteral("voxate text target")));
    editor.resize(480, 320);
    editor.show();
    editor.activateWindow();
    editor.setFocus();

    qsizetype expected = -1;
    const auto checkExpected = [&] {
        if (expected >= 0 && editor.toPlainText().size() >= expected) {
            expected = -1;
            say("reached " + QByteArray::number(steadyNanoseconds()));
        }
    };
    QObject::connect(&editor, &QPlainTextEdit::textChanged, &editor, checkExpected);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &editor, [&] {
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<qsizetype>(count));
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (command == "text") {
                say("text " + editor.toPlainText().toUtf8().toBase64());
            } else if (command == "clear") {
                editor.clear();
                say("ok");
            } else if (command == "focus") {
                const bool focused = editor.isActiveWindow() && editor.hasFocus();
                say(focused ? "focus 1" : "focus 0");
            } else if (command.startsWith("own ")) {
                auto* data = new QMimeData;
                for (const QByteArray& pair : command.mid(4).split(' ')) {
                    const QList<QByteArray> parts = pair.split(':');
                    if (parts.size() == 2)
                        data->setData(QString::fromUtf8(QByteArray::fromBase64(parts[0])),
                                      QByteArray::fromBase64(parts[1]));
                }
                QGuiApplication::clipboard()->setMimeData(data);
                say("ok");
            } else if (command.startsWith("stall ")) {
                say("ok");
                std::this_thread::sleep_for(std::chrono::milliseconds(command.mid(6).toInt()));
            } else if (command.startsWith("expect ")) {
                expected = command.mid(7).toLongLong();
                checkExpected();
            }
        }
    });

    // Ready once the window is active, and the server has passed on the request for that which
    // Qt makes when the window gets mapped: said earlier, that request could reach the window
    // manager after the test had moved the focus on, and take it back.
    QTimer ready;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&ready, &QTimer::timeout, &editor, [&] {
        if (!editor.isActiveWindow() && waited.elapsed() < 5000)
            return;
        ready.stop();
        syncWithServer();
        say("ready " + QByteArray::number(editor.winId()));
    });
    ready.start(5);
    return QApplication::exec();
}
