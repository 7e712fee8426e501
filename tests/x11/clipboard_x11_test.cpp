// The clipboard half of the X11 backend and paste delivery, against real processes: xclip as
// the other clipboard user, a Qt editor of another process as the paste target.

#include "support/test_support.h"
#include "win/text_insert_backend.h"
#include "x11/x11_targets.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <gtest/gtest.h>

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

class ClipboardRoundTrip : public testing::TestWithParam<Sample> {};

TEST_P(ClipboardRoundTrip, ReadsBackWhatWasSetHereAndInOtherProcesses) {
    requireDisplay();
    const auto insert = createTextInsert();
    ASSERT_TRUE(QCoro::waitFor(insert->clipboardSet(GetParam().text)));
    EXPECT_EQ(insert->clipboardGet(), GetParam().text);
    // xclip reports an empty selection as a failure.
    if (!GetParam().text.isEmpty()) {
        EXPECT_EQ(test::clipboardOfOthers(), GetParam().text);
    }
}

TEST_P(ClipboardRoundTrip, ReadsWhatAnotherProcessSet) {
    requireDisplay();
    const auto insert = createTextInsert();
    const test::ClipboardOwner other(GetParam().text.toUtf8());
    EXPECT_EQ(insert->clipboardGet(), GetParam().text);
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
        EXPECT_EQ(insert->clipboardGet(), ours);
        EXPECT_EQ(test::clipboardOfOthers(), ours);
    }
}

TEST(Clipboard, HoldsNoTextWhenAnotherProcessOffersOnlyAnImage) {
    requireDisplay();
    const auto insert = createTextInsert();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    const test::ClipboardOwner other(png, QStringLiteral("image/png"));
    EXPECT_EQ(insert->clipboardGet(), std::nullopt);
}

// --- paste -----------------------------------------------------------------------------------

class Paste : public testing::TestWithParam<Sample> {};

TEST_P(Paste, ArrivesExactlyInAnotherProcessEditor) {
    requireDisplay();
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    ASSERT_TRUE(test::focus(*insert, target));
    ASSERT_TRUE(QCoro::waitFor(insert->paste(GetParam().text, false)));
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
    const auto insert = createTextInsert();
    test::EditorTarget target;
    ASSERT_NE(target.window(), 0u);
    const std::vector<Sample> samples = clipboardSamples();
    for (int run = 0; run < 20; ++run) {
        const QString text = samples[1 + static_cast<std::size_t>(run) % (samples.size() - 1)].text;
        target.clear();
        ASSERT_TRUE(test::focus(*insert, target)) << "run " << run;
        // Without the restore: under load the target can ask for the clipboard after the
        // earlier text is back, and that race is not what this counts.
        ASSERT_TRUE(QCoro::waitFor(insert->paste(text, false))) << "run " << run;
        ASSERT_TRUE(target.waitForText(text)) << "run " << run << ": " << target.text().size();
    }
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
    EXPECT_TRUE(waitUntil([&] { return run.insert->clipboardGet() == earlier; }, 5s));
    EXPECT_EQ(test::clipboardOfOthers(), earlier);
}

TEST(Paste, LeavesThePastedTextWhenAskedTo) {
    requireDisplay();
    const test::ClipboardOwner other(QByteArrayLiteral("earlier"));
    PasteRun run;
    const QString text = QStringLiteral("keep me");
    run.paste(text, false);
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(run.insert->clipboardGet(), text);
}

TEST(Paste, LeavesWhatTheUserCopiedMeanwhile) {
    requireDisplay();
    const test::ClipboardOwner earlier(QByteArrayLiteral("earlier"));
    PasteRun run;
    run.paste(QStringLiteral("pasted"), true);
    const test::ClipboardOwner user(QByteArrayLiteral("copied by the user"));
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(run.insert->clipboardGet(), QStringLiteral("copied by the user"));
}

TEST(Paste, AnImageOnTheClipboardSurvivesAndTheTextIsTypedInstead) {
    requireDisplay();
    PasteRun run;
    QByteArray png;
    {
        QImage image(2, 2, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(image.save(&buffer, "PNG"));
    }
    const test::ClipboardOwner other(png, QStringLiteral("image/png"));
    run.paste(QStringLiteral("no text before"), true);
    waitUntil([] { return false; }, 1200ms);
    EXPECT_EQ(run.insert->clipboardGet(), std::nullopt) << "the image was replaced";
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->formats().contains(QStringLiteral("image/png")));
}

TEST(Paste, ReleasesAHeldModifierFirst) {
    requireDisplay();
    PasteRun run;
    test::holdKey(0xffe9 /* Alt_L */, true);
    run.paste(QStringLiteral("despite Alt"), false);
    EXPECT_EQ(test::keysDown(), std::vector<int>{});
}

} // namespace
} // namespace voxate
