// The clipboard half of the X11 backend and paste delivery, against real processes: xclip as
// the other clipboard user, a Qt editor of another process as the paste target.

#include "delivery/text_insert_backend.h"
#include "support/test_support.h"
#include "x11/targets_x11.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTimer>

#include <gtest/gtest.h>

// Xlib after every Qt header (its macros clash with Qt's names).
#include <X11/Xlib.h>

namespace voxate {
namespace {

using test::waitUntil;
using namespace std::chrono_literals;

struct Sample {
    const char* name;
    QString text;
};

std::vector<Sample> clipboardSamples() {
    return {
        {"Empty", QString()},
        {"Latin", QStringLiteral("Hello, World! ~`!@#$%^&*()_+{}|:\"<>?")},
        {"Cyrillic", QStringLiteral("Съешь же ещё этих мягких французских булок, да выпей чаю.")},
        {"Emoji", QStringLiteral("smile \U0001F600 thumbs \U0001F44D\U0001F3FD")},
        {"Newlines", QStringLiteral("first line\nsecond line\n\n\tfourth\n")},
        {"TwoThousandUnits", test::mixedText(2000)},
    };
}

std::string sampleName(const testing::TestParamInfo<Sample>& info) { return info.param.name; }

void requireDisplay() { ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs X"; }

// A small image of one colour, as a PNG file holds it.
QByteArray pngOf(Qt::GlobalColor colour) {
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class ClipboardRoundTrip : public testing::TestWithParam<Sample> {};

TEST_P(ClipboardRoundTrip, ReadsBackWhatWasSetHereAndInOtherProcesses) {
    requireDisplay();
    const auto insert = createTextInsert();
    ASSERT_TRUE(QCoro::waitFor(insert->clipboardSet(GetParam().text)));
    EXPECT_EQ(QCoro::waitFor(insert->clipboardGet()), GetParam().text);
    // xclip reports an empty selection as a failure.
    if (!GetParam().text.isEmpty()) {
        EXPECT_EQ(test::clipboardOfOthers(), GetParam().text);
    }
}

TEST_P(ClipboardRoundTrip, ReadsWhatAnotherProcessSet) {
    requireDisplay();
    const auto insert = createTextInsert();
    const test::ClipboardOwner other(GetParam().text.toUtf8());
    EXPECT_EQ(QCoro::waitFor(insert->clipboardGet()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, ClipboardRoundTrip, testing::ValuesIn(clipboardSamples()),
                         sampleName);

TEST(Clipboard, TakesTheClipboardRightAfterAnotherProcessDid) {
    requireDisplay();
    const auto insert = createTextInsert();
    for (int run = 0; run < 5; ++run) {
        // The other owner took the selection while our event loop was not running.
        const test::ClipboardOwner other(QByteArrayLiteral("theirs"));
        const QString ours = QStringLiteral("ours %1").arg(run);
        ASSERT_TRUE(QCoro::waitFor(insert->clipboardSet(ours))) << "run " << run;
        EXPECT_EQ(QCoro::waitFor(insert->clipboardGet()), ours);
        EXPECT_EQ(test::clipboardOfOthers(), ours);
    }
}

TEST(Clipboard, HoldsNoTextWhenAnotherProcessOffersOnlyAnImage) {
    requireDisplay();
    const auto insert = createTextInsert();
    const test::ClipboardOwner other(pngOf(Qt::red), QStringLiteral("image/png"));
    EXPECT_EQ(QCoro::waitFor(insert->clipboardGet()), std::nullopt);
}

// --- paste -----------------------------------------------------------------------------------

class Paste : public testing::TestWithParam<Sample> {};

TEST_P(Paste, ArrivesExactlyInAnotherProcessEditor) {
    requireDisplay();
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    ASSERT_TRUE(test::focus(*insert, target));
    ASSERT_TRUE(QCoro::waitFor(insert->paste(GetParam().text, true)));
    EXPECT_TRUE(target.waitForText(GetParam().text));
    EXPECT_EQ(target.text(), GetParam().text);
    EXPECT_EQ(test::keysDown(), std::vector<int>{});
}

std::vector<Sample> pasteSamples() {
    std::vector<Sample> samples = clipboardSamples();
    samples.erase(samples.begin()); // nothing to see of an empty paste
    return samples;
}

INSTANTIATE_TEST_SUITE_P(Texts, Paste, testing::ValuesIn(pasteSamples()), sampleName);

// Terminals take no Ctrl+V (xterm would turn it into a control character): the text reaches
// them whole all the same.
TEST(Paste, ReachesTerminalsWhole) {
    requireDisplay();
    const auto insert = createTextInsert();
    const QString text = QStringLiteral("ls -la ~/Документы && echo «готово»");
    for (const char* program : {"xterm", "st"}) {
        SCOPED_TRACE(program);
        test::TerminalTarget target{QString::fromLatin1(program)};
        ASSERT_NE(target.window(), 0u);
        ASSERT_TRUE(test::focus(*insert, target));
        EXPECT_TRUE(QCoro::waitFor(insert->paste(text, true)));
        EXPECT_TRUE(target.waitForText(text)) << target.text().toStdString();
        EXPECT_EQ(test::keysDown(), std::vector<int>{});
    }
}

TEST(Paste, TwentyRunsInARowArriveExactly) {
    requireDisplay();
    const QString usersOwn = QStringLiteral("what the user had copied");
    const test::ClipboardOwner other(usersOwn.toUtf8());
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    const std::vector<Sample> samples = clipboardSamples();
    for (int run = 0; run < 20; ++run) {
        const QString text = samples[1 + static_cast<std::size_t>(run) % (samples.size() - 1)].text;
        target.clear();
        ASSERT_TRUE(test::focus(*insert, target)) << "run " << run;
        // The earlier clipboard comes back after each, often only once the next has begun:
        // each run's target must read that run's text all the same.
        ASSERT_TRUE(QCoro::waitFor(insert->paste(text, true))) << "run " << run;
        ASSERT_TRUE(target.waitForText(text)) << "run " << run << ": " << target.text().size();
    }
    // What the user had, not one of the dictations, is what stays.
    EXPECT_TRUE(
        waitUntil([&] { return QCoro::waitFor(insert->clipboardGet()) == usersOwn; }, 15s))
        << QCoro::waitFor(insert->clipboardGet()).value_or(QStringLiteral("<none>")).left(40).toStdString();
}

// A pasted text, with the earlier clipboard as another process left it.
struct PasteRun {
    std::unique_ptr<TextInsert> insert = createTextInsert();
    test::EditorTarget target;

    void paste(const QString& text, bool restoreClipboard) {
        ASSERT_NE(target.window(), 0u);
        ASSERT_TRUE(test::focus(*insert, target));
        ASSERT_TRUE(QCoro::waitFor(insert->paste(text, restoreClipboard)));
        ASSERT_TRUE(target.waitForText(text));
    }
};

TEST(Paste, PutsTheEarlierClipboardTextBack) {
    requireDisplay();
    const QString earlier = QStringLiteral("раньше скопировано \U0001F4CB");
    const test::ClipboardOwner other(earlier.toUtf8());
    PasteRun run;
    run.paste(QStringLiteral("распознанный текст"), true);
    EXPECT_TRUE(
        waitUntil([&] { return QCoro::waitFor(run.insert->clipboardGet()) == earlier; }, 5s));
    EXPECT_EQ(test::clipboardOfOthers(), earlier);
}

TEST(Paste, LeavesThePastedTextWhenAskedTo) {
    requireDisplay();
    const test::ClipboardOwner other(QByteArrayLiteral("earlier"));
    PasteRun run;
    const QString text = QStringLiteral("keep me");
    run.paste(text, false);
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(QCoro::waitFor(run.insert->clipboardGet()), text);
}

TEST(Paste, LeavesWhatTheUserCopiedMeanwhile) {
    requireDisplay();
    const test::ClipboardOwner earlier(QByteArrayLiteral("earlier"));
    PasteRun run;
    run.paste(QStringLiteral("pasted"), true);
    const test::ClipboardOwner user(QByteArrayLiteral("copied by the user"));
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(QCoro::waitFor(run.insert->clipboardGet()), QStringLiteral("copied by the user"));
}

TEST(Paste, AnImageOnTheClipboardComesBackAfterThePaste) {
    requireDisplay();
    PasteRun run;
    const test::ClipboardOwner other(pngOf(Qt::blue), QStringLiteral("image/png"));
    run.paste(QStringLiteral("no text before"), true);
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(QCoro::waitFor(run.insert->clipboardGet()), std::nullopt) << "the image was replaced";
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->formats().contains(QStringLiteral("image/png")));
}

// A target busy for a while when the paste key arrives reads the clipboard late: it gets the
// dictation all the same, never the earlier clipboard, which comes back only after it has read.
// A clipboard manager that copies the new content at once is not the target's read.
struct BusyCase {
    const char* name;
    std::chrono::milliseconds busy;
    bool managerReadsFirst;
};

class BusyTarget : public testing::TestWithParam<BusyCase> {};

TEST_P(BusyTarget, GetsTheDictationAndTheEarlierClipboardComesBackAfter) {
    requireDisplay();
    const QString earlier = QStringLiteral("пароль, скопированный минуту назад");
    const test::ClipboardOwner other(earlier.toUtf8());
    PasteRun run;
    ASSERT_NE(run.target.window(), 0u);
    ASSERT_TRUE(test::focus(*run.insert, run.target));
    const QString text = QStringLiteral("надиктованный текст");
    run.target.stall(GetParam().busy);
    ASSERT_TRUE(QCoro::waitFor(run.insert->paste(text, true)));
    if (GetParam().managerReadsFirst) {
        EXPECT_EQ(test::clipboardOfOthers(), text);
    }
    EXPECT_TRUE(run.target.waitForText(text)) << run.target.text().toStdString();
    EXPECT_EQ(run.target.text(), text);
    EXPECT_TRUE(
        waitUntil([&] { return QCoro::waitFor(run.insert->clipboardGet()) == earlier; }, 15s));
}

INSTANTIATE_TEST_SUITE_P(
    Delays, BusyTarget,
    testing::Values(BusyCase{"Busy1500ms", 1500ms, false}, BusyCase{"Busy3000ms", 3000ms, false},
                    BusyCase{"Busy1500msWithAClipboardManager", 1500ms, true}),
    [](const testing::TestParamInfo<BusyCase>& info) { return std::string(info.param.name); });

// Two dictations back to back while the first one's target is still busy: its paste key, handled
// late, must still read the first one, and the second must reach its own target once. Into the
// same target the texts arrive in order; into another one, the busy target keeps the first.
// Busy past the unread bound, the first dictation left on the clipboard is still what the late
// paste key reads (the second is typed after it).
struct BackToBackCase {
    const char* name;
    bool sameTarget;
    bool restoreClipboard;
    std::chrono::milliseconds busy = 1500ms;
};

void PrintTo(const BackToBackCase& backToBack, std::ostream* out) { *out << backToBack.name; }

class BackToBack : public testing::TestWithParam<BackToBackCase> {};

TEST_P(BackToBack, EachDictationArrivesOnceInOrder) {
    requireDisplay();
    const QString earlier = QStringLiteral("пароль, скопированный минуту назад");
    const test::ClipboardOwner other(earlier.toUtf8());
    const auto insert = createTextInsert();
    test::EditorTarget busy;
    ASSERT_NE(busy.window(), 0u);
    std::optional<test::EditorTarget> second;
    if (!GetParam().sameTarget) {
        second.emplace();
        ASSERT_NE(second->window(), 0u);
    }
    test::EditorTarget& secondTarget = second ? *second : busy;
    const QString first = QStringLiteral("первая диктовка. ");
    const QString next = QStringLiteral("вторая диктовка.");

    ASSERT_TRUE(test::focus(*insert, busy));
    busy.stall(GetParam().busy);
    ASSERT_TRUE(QCoro::waitFor(insert->paste(first, GetParam().restoreClipboard)));
    // Each delivery gives its target the focus first, as the application does.
    ASSERT_TRUE(QCoro::waitFor(insert->restoreFocus(secondTarget.window())));
    ASSERT_TRUE(QCoro::waitFor(insert->paste(next, GetParam().restoreClipboard)));

    if (GetParam().sameTarget) {
        EXPECT_TRUE(busy.waitForText(first + next)) << busy.text().toStdString();
    } else {
        EXPECT_TRUE(busy.waitForText(first)) << busy.text().toStdString();
        EXPECT_TRUE(second->waitForText(next)) << second->text().toStdString();
    }
    // Nothing more arrives late.
    waitUntil([] { return false; }, 1000ms);
    EXPECT_EQ(busy.text(), GetParam().sameTarget ? first + next : first);
    if (second) {
        EXPECT_EQ(second->text(), next);
    }
    // Pasted only after the first one's read; typed into another target or past the bound.
    const bool secondPasted = GetParam().sameTarget && GetParam().busy < 10s;
    const QString remains = GetParam().restoreClipboard ? earlier : secondPasted ? next : first;
    EXPECT_TRUE(waitUntil([&] { return QCoro::waitFor(insert->clipboardGet()) == remains; }, 15s))
        << QCoro::waitFor(insert->clipboardGet()).value_or(QStringLiteral("<none>")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Targets, BackToBack,
    testing::Values(BackToBackCase{"SameTarget", true, true},
                    BackToBackCase{"SameTargetKeepingTheDictation", true, false},
                    BackToBackCase{"AnotherTarget", false, true},
                    BackToBackCase{"SameTargetBusyPastTheBound", true, false, 11s}),
    [](const testing::TestParamInfo<BackToBackCase>& info) {
        return std::string(info.param.name);
    });

// Rich text, an image and data too large for one answer, copied in the target itself: all of it
// is there again after the paste, byte for byte.
TEST(Paste, EveryFormatOfTheEarlierClipboardComesBack) {
    requireDisplay();
    PasteRun run;
    ASSERT_NE(run.target.window(), 0u);
    const QByteArray png = pngOf(Qt::green);
    QByteArray large(1'500'000, '\0');
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) % 251);
    const std::vector<std::pair<QString, QByteArray>> formats = {
        {QStringLiteral("text/plain"), QByteArrayLiteral("earlier text")},
        {QStringLiteral("text/html"), QByteArrayLiteral("<b>earlier</b> text")},
        {QStringLiteral("image/png"), png},
        {QStringLiteral("application/x-voxate-sample"), large},
    };
    ASSERT_TRUE(run.target.own(formats));
    run.paste(QStringLiteral("dictated over rich content"), true);
    ASSERT_TRUE(waitUntil(
        [&] { return QCoro::waitFor(run.insert->clipboardGet()) == QStringLiteral("earlier text"); },
        15s));
    for (const auto& [name, data] : formats) {
        const QString target = name == QStringLiteral("text/plain") ? QStringLiteral("UTF8_STRING")
                                                                    : name;
        const std::optional<QByteArray> offered = test::clipboardOfOthers(target);
        ASSERT_TRUE(offered.has_value()) << name.toStdString();
        EXPECT_TRUE(*offered == data) << name.toStdString() << ": " << offered->size() << " bytes";
    }
}

TEST(Paste, ReleasesAHeldModifierFirst) {
    requireDisplay();
    PasteRun run;
    test::holdKey(0xffe9 /* Alt_L */, true);
    run.paste(QStringLiteral("despite Alt"), true);
    EXPECT_EQ(test::keysDown(), std::vector<int>{});
}

// A clipboard owner that never answers, like a program that hangs: a connection of its own that
// takes the selection and never reads a request.
class SilentOwner {
public:
    SilentOwner()
        : _display(XOpenDisplay(nullptr)) {
        if (_display == nullptr)
            return;
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(_display, clipboard(), _window, CurrentTime);
        XSync(_display, False);
    }
    ~SilentOwner() {
        if (_display != nullptr)
            XCloseDisplay(_display);
    }
    SilentOwner(const SilentOwner&) = delete;
    SilentOwner& operator=(const SilentOwner&) = delete;

    bool owns() const {
        return _display != nullptr && XGetSelectionOwner(_display, clipboard()) == _window;
    }

private:
    Atom clipboard() const { return XInternAtom(_display, "CLIPBOARD", False); }

    Display* _display = nullptr;
    Window _window = 0;
};

// Its content cannot be saved, so the text is typed and the clipboard stays its; and the wait for
// its answer is bounded, with the event loop running meanwhile (reading through Qt would block
// the program for seconds).
TEST(Paste, AnOwnerThatNeverAnswersStallsNothingAndKeepsItsClipboard) {
    requireDisplay();
    PasteRun run;
    const SilentOwner silent;
    ASSERT_TRUE(silent.owns());
    EXPECT_EQ(QCoro::waitFor(run.insert->clipboardGet()), std::nullopt);

    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10ms);
    const QString text = QStringLiteral("мимо молчащего владельца");
    ASSERT_NE(run.target.window(), 0u);
    ASSERT_TRUE(test::focus(*run.insert, run.target));
    ticks = 0;
    ASSERT_TRUE(QCoro::waitFor(run.insert->paste(text, true)));
    EXPECT_GT(ticks, 5) << "the event loop ran while the owner was waited for";
    EXPECT_TRUE(run.target.waitForText(text)) << run.target.text().toStdString();
    EXPECT_TRUE(silent.owns()) << "its clipboard was taken";
}

} // namespace
} // namespace voxate
