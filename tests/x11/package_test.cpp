// The Debian package as people get it: built by CPack from this build tree, unpacked the way dpkg
// unpacks it (without installing it), checked for what it holds and what it depends on, and its
// program started from the unpacked tree as far as its tray icon and its engine.

#include "support/test_support.h"
#include "x11/installed_program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace voxate::test {
namespace {

struct Finished {
    int exitCode = -1;
    QString output;
};

// Runs `program` to its end (at most `timeout`), its two output streams merged.
Finished run(const QString& program, const QStringList& arguments,
             std::chrono::milliseconds timeout = 60s) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(static_cast<int>(timeout.count())))
        return {-1, QStringLiteral("did not finish: ") + program};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

class DebianPackage : public ::testing::Test {
protected:
    // Builds the package into the scratch folder and unpacks it into `root`.
    void SetUp() override {
        const Finished cpack =
            run(QStringLiteral(VOXATE_CPACK),
                {"-G", "DEB", "--config", VOXATE_CPACK_CONFIG, "-B", scratch.path()}, 300s);
        ASSERT_EQ(cpack.exitCode, 0) << cpack.output.toStdString();
        const QStringList built = QDir(scratch.path()).entryList({"voxate_*.deb"}, QDir::Files);
        ASSERT_EQ(built.size(), 1) << cpack.output.toStdString();
        package = scratch.filePath(built.first());
        root = scratch.filePath(QStringLiteral("root"));
        const Finished unpack = run(QStringLiteral("dpkg"), {"-x", package, root});
        ASSERT_EQ(unpack.exitCode, 0) << unpack.output.toStdString();
    }

    QString field(const char* name) const {
        return run(QStringLiteral("dpkg-deb"), {"-f", package, name}).output.trimmed();
    }
    QString unpacked(const QString& path) const { return root + "/" + path; }

    QTemporaryDir scratch;
    QString package;
    QString root;
};

TEST_F(DebianPackage, BringsWhatTheProgramNeedsAndStartsIntoTheTray) {
    EXPECT_EQ(field("Package"), "voxate");
    // Qt and the engine's recogniser and history store through the libraries they link, the
    // rest by name: the X11 platform plug-in, the model, the sound server's and the network's
    // libraries the engine opens when it needs them.
    const QString depends = field("Depends");
    for (const char* needed : {"libqt6widgets6", "libqt6gui6", "libpocketsphinx3", "libsphinxbase3",
                               "libsqlite3-0", "libasound2", "qt6-qpa-plugins",
                               "pocketsphinx-en-us", "libpulse0", "libcurl4 | libcurl3-gnutls",
                               "ca-certificates"})
        EXPECT_TRUE(depends.contains(QLatin1String(needed)))
            << needed << " in " << depends.toStdString();
    // The engine is a program of its own: no interpreter, no recording programs.
    for (const char* unneeded : {"python3", "pulseaudio-utils", "alsa-utils"})
        EXPECT_FALSE(depends.contains(QLatin1String(unneeded)))
            << unneeded << " in " << depends.toStdString();

    // The program's folder as the build lays it out, and the command on the PATH leading there.
    const QString folder = QStringLiteral("usr/lib/voxate/");
    for (const QString& file :
         QStringList{folder + "voxate", folder + "data/libapp.so",
                     folder + "data/resources/assets/tray.ico",
                     folder + "data/resources/fonts/Manrope-Regular.ttf",
                     folder + "data/resources/fonts/lucide.ttf",
                     folder + "data/resources/translations/qtbase_ru.qm",
                     folder + "engine/voxate-engine", "usr/share/applications/voxate.desktop",
                     "usr/share/icons/hicolor/48x48/apps/voxate.png",
                     "usr/share/icons/hicolor/256x256/apps/voxate.png"})
        EXPECT_TRUE(QFileInfo(unpacked(file)).isFile()) << file.toStdString();
    const QFileInfo command(unpacked("usr/bin/voxate"));
    EXPECT_TRUE(command.isSymLink());
    EXPECT_EQ(command.canonicalFilePath(),
              QFileInfo(unpacked(folder + "voxate")).canonicalFilePath());
    // The engine folder holds the engine and the licence of the library it carries inside, and
    // nothing of a Python engine.
    EXPECT_EQ(QDir(unpacked(folder + "engine")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"LICENSE-whisper.cpp.txt", "voxate-engine"}));
    QFile notice(unpacked(folder + "engine/LICENSE-whisper.cpp.txt"));
    EXPECT_TRUE(notice.open(QIODevice::ReadOnly));
    EXPECT_TRUE(notice.readAll().contains("The ggml authors"));

    // What dpkg shows as the installed size, in KiB: the package's own files, a few megabytes.
    qint64 bytes = 0;
    for (QDirIterator files(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
         files.hasNext();) {
        const QFileInfo file(files.next());
        if (!file.isSymLink())
            bytes += file.size();
    }
    const qint64 installedSize = field("Installed-Size").toLongLong();
    EXPECT_GE(installedSize, bytes / 1024);
    EXPECT_LE(installedSize, bytes / 1024 + 512) << bytes;
    QFile entry(unpacked("usr/share/applications/voxate.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray desktopEntry = entry.readAll();
    for (const char* line : {"[Desktop Entry]", "\nType=Application\n", "\nExec=voxate\n",
                             "\nIcon=voxate\n", "\nName[ru]=Воксата\n"})
        EXPECT_TRUE(desktopEntry.contains(line)) << line;

    // Started as a user starts it, by the command, from the unpacked tree: it finds its data and
    // its engine beside its real self, and settles in the tray.
    QTemporaryDir home;
    QProcess voxate;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("VOXATE_ENGINE_HOME"), home.filePath("engine-data"));
    voxate.setProcessEnvironment(environment);
    voxate.setWorkingDirectory(home.path());
    voxate.setProcessChannelMode(QProcess::MergedChannels);
    voxate.start(unpacked("usr/bin/voxate"), {});
    ASSERT_TRUE(voxate.waitForStarted());
    Desktop desktop;
    ASSERT_TRUE(desktop.open());
    unsigned long icon = 0;
    EXPECT_TRUE(
        waitUntil([&] { return (icon = desktop.trayIcon()) != 0 && desktop.viewable(icon); }, 20s))
        << QString::fromUtf8(voxate.readAll()).toStdString();
    std::optional<qint64> engine;
    EXPECT_TRUE(waitUntil([&] { return (engine = engineOf(voxate.processId())).has_value(); }));
    if (engine) {
        // The engine beside the program, started without arguments and in its folder.
        const QString proc = QStringLiteral("/proc/%1/").arg(*engine);
        EXPECT_EQ(QFileInfo(proc + "exe").canonicalFilePath(),
                  QFileInfo(unpacked(folder + "engine/voxate-engine")).canonicalFilePath());
        EXPECT_EQ(QFileInfo(proc + "cwd").canonicalFilePath(),
                  QFileInfo(unpacked(folder + "engine")).canonicalFilePath());
        QFile commandLine(proc + "cmdline");
        ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
        EXPECT_EQ(commandLine.readAll().split('\0').size(), 2) << "a program name and no argument";
    }
    voxate.terminate();
    EXPECT_TRUE(voxate.waitForFinished(10000));
    if (engine) {
        EXPECT_TRUE(waitUntil([&] { return !alive(*engine); }))
            << "the engine outlived the program";
    }
}

} // namespace
} // namespace voxate::test
