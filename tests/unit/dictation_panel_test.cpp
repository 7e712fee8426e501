// The dictation panel on the offscreen platform, driven the way the application drives it: engine
// events fed into a real `AppState` (whose engine echoes every command, so the commands a click
// sends can be read back), the panel following each notification. Also the pieces it is made
// of: text blocks, the progress bar, the shadow beside the panel and the theme cross-fade. With
// VOXATE_PICTURES_DIR set to a folder, the picture cases draw every screen there.

#include "app_state.h"
#include "platform/hotkey_service.h"
#include "platform/tray_service.h"
#include "shell.h"
#include "support/fakes.h"
#include "support/state_fixture.h"
#include "support/test_support.h"
#include "theme/app_colors.h"
#include "theme/app_theme.h"
#include "theme/schemes.h"
#include "ui/cross_fade.h"
#include "ui/dictation_panel.h"
#include "ui/drop_shadow.h"
#include "ui/icon_button.h"
#include "ui/progress_line.h"
#include "ui/soft_button.h"
#include "ui/text_block.h"
#include "ui/text_format.h"
#include "ui/visualizers.h"
#include "ui/widgets.h"
#include "ui_log.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace voxate {
namespace {

// Checks that what the panel shows is decided by the engine events and hotkey calls that went
// before. A panel case starts with makePanel, most then reach a clean state through
// freshDictation, and feed or feedResult push events and wait for the state to take them in, so
// that the expectations read a settled panel. Widgets are looked up by object name through find,
// shown and textOf. The formatting cases and those for the single pieces need no state. Scheme and
// light mode belong to the whole process, so a case that changes them can affect the ones after
// it.
constexpr Icon kDownload = 0xE0B2;
constexpr Icon kRecognition = 0xE412;
constexpr Icon kNoVoice = 0xE119;
constexpr Icon kAlert = 0xE193;

// The hint expected on the loading screen when no download is known, or when its total is zero or
// negative.
const QString kFirstRun =
    QStringLiteral("Первый запуск занимает больше времени: модель уходит в память видеокарты");
// The notice expected for a result event whose reason is "silence", in the screen table and in the
// silence case.
const QString kSilence = QStringLiteral("Тишина — микрофон не слышал голоса");

// The window around the panel as the Shell gives it: 608 × 244 with the dictation margins, a
// transparent background.
std::unique_ptr<QWidget> windowFor(QWidget* screen) {
    auto window = std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(Shell::marginsFor(PanelMode::dictation));
    // Adding the screen to the layout makes it a child of the window, so whoever holds the
    // returned pointer owns the panel too. With margins of 24 left and right, 18 above and 30
    // below, 608 × 244 leaves the panel 560 × 196.
    layout->addWidget(screen);
    window->resize(AppState::kDictationSize.toSize());
    return window;
}

// A state with an engine that echoes every command, a panel in a window of its own, and the
// means to feed engine events and read back the commands sent.
class DictationPanelTest : public test::EchoStateTest {
protected:
    // The base fixture comes first because feed needs its state and event source. The hello event
    // also leaves the engine in the starting state, which the download case relies on.
    void SetUp() override {
        EchoStateTest::SetUp();
        // The review panel is what follows a result; here the dictation panel stays in view.
        feed({{"event", "hello"}, {"config", {{"auto_insert", false}}}});
    }
    // The frame goes first and takes the panel with it, while the state that the panel refers to
    // still exists. The other order would leave a live panel with a reference to torn-down parts.
    void TearDown() override {
        frame.reset();
        EchoStateTest::TearDown();
    }

    // Hands the state one engine event and waits until it has notified.
    void feed(const Json& event) {
        // The spy is connected before the event goes in, so that a notification sent at once is
        // counted too. An event that brings no notification fails here when the wait runs out.
        // ASSERT leaves just this function, so the calling test carries on after such a failure.
        QSignalSpy changes(&state, &AppState::changed);
        events.add(event);
        ASSERT_TRUE(test::waitUntil([&] { return changes.count() > 0; })) << event.dump();
    }
    void feedState(const char* name, Json extra = Json::object()) {
        Json event = {{"event", "state"}, {"state", name}};
        // Merges the extra keys into the event; a key present in both takes the value from extra.
        // For example, "idle" with a model and a device becomes one event with four keys.
        event.update(extra);
        feed(event);
    }
    // A recognised text, with the handling after it finished.
    void feedResult(const std::string& text, const std::string& reason = {}) {
        Json event = {{"event", "result"}, {"text", text}};
        // Without a reason the key is left out altogether, instead of being sent as an empty
        // string.
        if (!reason.empty())
            event["reason"] = reason;
        events.add(event);
        // The text is compared as sent, spaces included, because the state keeps it untrimmed.
        // After a fresh dictation an empty text matches at once, so for silence it is the notice
        // that shows the event has been handled.
        ASSERT_TRUE(test::waitUntil([&] {
            return state.lastText() == QString::fromStdString(text) &&
                   (reason.empty() || state.notice().has_value());
        }));
        QTest::qWait(60); // the review panel's window wakes up, and the state notifies again
    }
    // From whatever went before to a fresh dictation: no text, no notice, recording asked for.
    void freshDictation() {
        // Idle comes first, so the hotkey meets an engine that is neither recording nor
        // transcribing, whatever the test did before. waitFor runs the event loop until the hotkey
        // coroutine has finished. Clearing the journal last means that later look-ups find just
        // the calls made after this point.
        feedState("idle");
        QCoro::waitFor(state.onHotkey());
        journal.clear();
    }

    // Searches the raw JSON lines, so it depends on their being written without spaces around the
    // colon. The closing quote is part of the search, so "record_stop" does not match a longer
    // command that begins the same way.
    bool sentCommand(const std::string& cmd) {
        for (const std::string& line : sent())
            if (line.find("\"cmd\":\"" + cmd + "\"") != std::string::npos)
                return true;
        return false;
    }

    DictationPanel& makePanel() {
        // Made without a parent; the next line hands it to the window, which owns it from then on.
        // A second call would replace the frame and delete the earlier panel with it.
        panel = new DictationPanel(state, window, nullptr);
        frame = windowFor(panel);
        frame->show();
        return *panel;
    }

    // Looks the widget up by object name and by type, so a widget of another type counts as not
    // found. A miss is recorded as a failure but the test goes on with a null pointer, which shown
    // and textOf tolerate and a direct dereference does not.
    template <typename T = QWidget> T* find(const char* name) const {
        T* found = panel->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    bool shown(const char* name) const {
        const QWidget* widget = find(name);
        // isVisibleTo asks whether the widget would be visible if the panel were, so the answer
        // does not depend on the frame being on screen. A widget on a hidden page counts as not
        // shown, even when it was not hidden itself.
        return widget && widget->isVisibleTo(panel);
    }
    // Tries the three kinds of widget that carry text here. A missing widget or one of another
    // kind gives an empty string, so an empty answer alone does not prove that the right widget
    // was read.
    QString textOf(const char* name) const {
        const QWidget* widget = find(name);
        if (const auto* block = qobject_cast<const TextBlock*>(widget))
            return block->text();
        if (const auto* tabular = qobject_cast<const TabularText*>(widget))
            return tabular->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
            return button->text();
        return {};
    }
    StatusOrb* orb() const { return find<StatusOrb>("dictationOrb"); }

    // Borrowed: null until makePanel, then owned by the frame through the layout, so it must not
    // be deleted here.
    DictationPanel* panel = nullptr;
    std::unique_ptr<QWidget> frame;
};

// --- formatting ----------------------------------------------------------------------------------

TEST(DictationFormat, TimeIsMinutesAndSecondsOfTheWholeSecondsElapsed) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The fraction is cut off, not rounded: 75.9 becomes 75 seconds and reads 01:15, and 3599.7
    // stays at 59:59. Minutes do not roll over into hours, so 6000 seconds read 100:00. Negative,
    // infinite and NaN values all read 00:00.
    const struct {
        double seconds;
        const char* shown;
    } cases[] = {
        {0, "00:00"},      {0.99, "00:00"},     {59.999, "00:59"},    {75.9, "01:15"},
        {3599.7, "59:59"}, {3600, "60:00"},     {6000, "100:00"},     {-5, "00:00"},
        {nan, "00:00"},    {infinity, "00:00"}, {-infinity, "00:00"}, {600000, "10000:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictationPanel::elapsedText(c.seconds), QString::fromLatin1(c.shown))
            << c.seconds;
    // Absurdly long recordings still give a clock, not a crash.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:[0-5]\\d$"))
                    .match(DictationPanel::elapsedText(1e300))
                    .hasMatch());
}

TEST(DictationFormat, MegabytesRoundHalvesAwayFromZero) {
    // One mebibyte is 1048576 bytes, so 524287 falls just short of a half and gives 0, while
    // 1572864 is one and a half and gives 2. Negative values mirror this, -1572864 giving -2. The
    // largest value guards against overflow: adding half a mebibyte to it before dividing would
    // leave the 64-bit range.
    const struct {
        std::int64_t bytes;
        std::int64_t megabytes;
    } cases[] = {
        {0, 0},
        {524287, 0},
        {524288, 1}, // exactly a half
        {1572864, 2},
        {1048576, 1},
        {1048576LL * 1500, 1500},
        {-1572864, -2},
        {std::numeric_limits<std::int64_t>::max(), 8796093022208},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wholeMebibytes(c.bytes), c.megabytes) << c.bytes;
}

TEST(DictationFormat, TheLoadingHintNamesTheDownloadOnlyWhenItsSizeIsKnown) {
    const struct {
        const char* name;
        // Model id, bytes done and bytes in total. A total of zero or less counts as unknown, and
        // then even a megabyte already done does not bring up the figures.
        std::optional<DownloadProgress> progress;
        // Both figures go through the same rounding: 1572864 bytes done show as 2, and 314572800
        // in total show as 300. The id is put in untouched, trailing space included. The id m%2%3
        // shows why the figures must not be filled in after it: its own placeholders would be
        // replaced by them.
        QString hint;
    } cases[] = {
        {"no download", std::nullopt, kFirstRun},
        {"unknown size", DownloadProgress{"small", 1048576, 0}, kFirstRun},
        {"negative size", DownloadProgress{"small", 1048576, -1}, kFirstRun},
        {"known size", DownloadProgress{"large-v3", 1572864, 3145728 * 100},
         QStringLiteral("Скачиваю веса large-v3: 2 из 300 МБ")},
        {"nothing yet", DownloadProgress{"tiny", 524287, 1048576},
         QStringLiteral("Скачиваю веса tiny: 0 из 1 МБ")},
        {"no model id", DownloadProgress{"", 0, 1048576},
         QStringLiteral("Скачиваю веса : 0 из 1 МБ")},
        {"model id as given", DownloadProgress{"Модель/v2 ", 0, 1048576},
         QStringLiteral("Скачиваю веса Модель/v2 : 0 из 1 МБ")},
        {"placeholders in the id", DownloadProgress{"m%2%3", 0, 1048576},
         QStringLiteral("Скачиваю веса m%2%3: 0 из 1 МБ")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictationPanel::loadingHint(c.progress), c.hint) << c.name;
}

// --- which screen, with what ---------------------------------------------------------------------

struct ScreenCase {
    // Becomes part of the test's name with everything but letters and digits turned into
    // underscores, so two cases must differ in more than punctuation or their names collide.
    const char* name;
    bool afterResult;         // a dictation with a result went before
    std::vector<Json> events; // after a fresh dictation (idle, no text, recording asked for)
    std::string result;       // a recognised text fed after the events, when not empty
    // Sent along with the result. When both this and the text are empty, no result event is fed at
    // all, which is how the cases without a result are written.
    std::string reason;
    DictationScreen screen;
    // The object name of the one page that must be visible; the test expects the other four to be
    // hidden.
    const char* page;
    // The widget whose text is compared with the title. On the result page this is resultText when
    // there is something to read, and resultNotice for silence and for a text of spaces.
    const char* titleName;
    QString title;
    Icon icon;
};

// Most rows differ from a neighbour in one thing, so that a failure points at one rule. Two rows
// settle precedence: a text that arrives while the engine is still transcribing leaves the
// recognising page up, and an engine exit during recording shows the error page over the listening
// one.
std::vector<ScreenCase> screenCases() {
    const Json recording = {{"event", "state"}, {"state", "recording"}};
    const Json transcribing = {{"event", "state"}, {"state", "transcribing"}};
    return {
        {"preparing",
         false,
         {},
         "",
         "",
         DictationScreen::listening,
         "listeningScreen",
         "listeningTitle",
         "Готовлю микрофон",
         icons::mic},
        {"starting",
         false,
         {{{"event", "started"}}},
         "",
         "",
         DictationScreen::loading,
         "loadingScreen",
         "loadingTitle",
         "Запускаю движок",
         kDownload},
        {"loading",
         false,
         {{{"event", "state"}, {"state", "loading"}}},
         "",
         "",
         DictationScreen::loading,
         "loadingScreen",
         "loadingTitle",
         "Загружаю модель",
         kDownload},
        {"recording",
         false,
         {recording},
         "",
         "",
         DictationScreen::listening,
         "listeningScreen",
         "listeningTitle",
         "Слушаю",
         icons::mic},
        {"transcribing",
         false,
         {recording, transcribing},
         "",
         "",
         DictationScreen::recognising,
         "recognisingScreen",
         "recognisingTitle",
         "Распознаю",
         kRecognition},
        {"a text",
         false,
         {},
         "Привет",
         "",
         DictationScreen::result,
         "resultScreen",
         "resultText",
         "Привет",
         icons::check},
        {"silence",
         false,
         {},
         "",
         "silence",
         DictationScreen::result,
         "resultScreen",
         "resultNotice",
         kSilence,
         kNoVoice},
        {"only spaces",
         false,
         {},
         "   ",
         "",
         DictationScreen::result,
         "resultScreen",
         "resultNotice",
         "Ничего не разобрал — попробуй ещё раз",
         kNoVoice},
        {"recording after a result",
         true,
         {recording},
         "",
         "",
         DictationScreen::listening,
         "listeningScreen",
         "listeningTitle",
         "Слушаю",
         icons::mic},
        {"a text while recognising",
         false,
         {recording, transcribing},
         "текст",
         "",
         DictationScreen::recognising,
         "recognisingScreen",
         "recognisingTitle",
         "Распознаю",
         kRecognition},
        {"an error above everything",
         false,
         {recording, {{"event", "engine_exit"}, {"code", 3}}},
         "",
         "",
         DictationScreen::error,
         "errorScreen",
         "errorTitle",
         "Движок не отвечает",
         kAlert},
    };
}

// The fixture already derives from the gtest base class, so just the parameter interface is added.
// TestWithParam would bring in that base a second time.
class DictationScreens : public DictationPanelTest,
                         public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(DictationScreens, TheStatePicksTheScreenItsTitleAndItsOrb) {
    const ScreenCase& c = GetParam();
    makePanel();
    freshDictation();
    // Leaves an old text behind and then starts over. The recording that follows has to show the
    // listening page, so the earlier result must not decide the screen any more.
    if (c.afterResult) {
        feedResult("старый текст");
        freshDictation();
    }
    for (const Json& event : c.events)
        feed(event);
    // A reason alone is enough to feed a result, so the silence case sends an empty text with its
    // reason.
    if (!c.result.empty() || !c.reason.empty())
        feedResult(c.result, c.reason);

    // The first check is the choice made from the state, the second is what the panel switched to.
    // Together they tell a wrong choice from a panel that did not follow its state.
    EXPECT_EQ(DictationPanel::screenFor(state), c.screen);
    EXPECT_EQ(panel->screen(), c.screen);
    for (const char* page :
         {"loadingScreen", "listeningScreen", "recognisingScreen", "resultScreen", "errorScreen"})
        EXPECT_EQ(shown(page), std::string(page) == c.page) << page;
    EXPECT_TRUE(shown(c.titleName));
    EXPECT_EQ(textOf(c.titleName), c.title);
    EXPECT_EQ(orb()->icon(), c.icon);
    // The close button and the settings button are there on every screen.
    EXPECT_TRUE(shown("closeButton"));
    EXPECT_TRUE(shown("settingsButton"));
}

INSTANTIATE_TEST_SUITE_P(, DictationScreens, ::testing::ValuesIn(screenCases()),
                         [](const auto& info) {
                             // gtest takes letters, digits and underscores in a parameter name, so
                             // "a text" becomes a_text. The cast matters because isalnum is
                             // undefined for a negative char. The empty prefix above leaves the
                             // suite name on its own.
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST_F(DictationPanelTest, StartingWithADownloadShowsItsFiguresAndAFillingBar) {
    makePanel();
    // A precondition: the title expected below belongs to an engine that is still starting. In the
    // loading state the same download would stand under another title.
    ASSERT_EQ(state.engineState(), EngineState::starting);
    // 1572864 of 6291456 bytes is exactly a quarter. The hint rounds 1.5 to 2 of 6 megabytes, but
    // the bar works from the bytes and must stand at 0.25, not at a third.
    feed({{"event", "progress"}, {"model", "large-v3"}, {"done", 1572864}, {"total", 6291456}});
    EXPECT_EQ(panel->screen(), DictationScreen::loading);
    EXPECT_EQ(textOf("loadingTitle"), "Запускаю движок");
    EXPECT_EQ(textOf("loadingHint"), "Скачиваю веса large-v3: 2 из 6 МБ");
    auto* bar = find<ProgressLine>("loadingProgress");
    ASSERT_TRUE(bar->value().has_value());
    EXPECT_DOUBLE_EQ(*bar->value(), 0.25);
    EXPECT_FALSE(bar->sweeping());
    EXPECT_EQ(orb()->level(), 0);

    // A download of unknown size: the first-run hint and the sweep.
    feed({{"event", "progress"}, {"model", "large-v3"}, {"done", 10}, {"total", 0}});
    EXPECT_EQ(textOf("loadingHint"), kFirstRun);
    EXPECT_TRUE(bar->indeterminate());
    // Being indeterminate means having no value, while sweeping also needs the bar to be on
    // screen, so the two are checked apart.
    EXPECT_TRUE(bar->sweeping());
}

TEST_F(DictationPanelTest, PreparingTheMicrophoneIsQuietAndGrey) {
    makePanel();
    freshDictation();
    EXPECT_EQ(panel->screen(), DictationScreen::listening);
    EXPECT_EQ(textOf("listeningTitle"), "Готовлю микрофон");
    EXPECT_FALSE(shown("recordingTime"));
    ASSERT_NE(panel->visualizer(), nullptr);
    // Not live, but still ticking: the visualizer keeps its animation going while the microphone
    // is being prepared, and just does not present itself as hearing anything.
    EXPECT_FALSE(panel->visualizer()->live());
    EXPECT_TRUE(panel->visualizer()->ticking());
    EXPECT_EQ(orb()->level(), 0);
    // Only the way out is offered.
    EXPECT_TRUE(shown("hintEsc"));
    EXPECT_FALSE(shown("hintEnter"));
    EXPECT_FALSE(shown("finishButton"));
    EXPECT_FALSE(shown("cancelButton"));
    EXPECT_FALSE(shown("hintAltSpace"));
}

// A first start: the English model serves while the default Whisper model arrives, and the
// listening screen says so; a failed download is offered again with one click.
TEST_F(DictationPanelTest, TheDefaultOnItsWaySaysWhatServesMeanwhileAndAFailureIsRetried) {
    // The catalogue as the engine sends it: the installed model is the one that serves, and the
    // one marked as default is not there yet. The arrival row needs both, the id of the one and
    // the title of the other.
    const Json models = Json::array({
        {{"id", "en-us"},
         {"title", "Английская (PocketSphinx)"},
         {"family", "pocketsphinx"},
         {"installed", true}},
        {{"id", "whisper-base"},
         {"title", "Whisper Base"},
         {"family", "whisper"},
         {"installed", false},
         {"default", true}},
    });
    makePanel();
    freshDictation();
    EXPECT_FALSE(shown("arrivalRow")); // nothing on its way yet

    // The engine fetches it before anything asked for the catalogue: the state asks, once.
    sent();
    feed({{"event", "progress"},
          {"model", "whisper-base"},
          {"done", 12582912},
          {"total", 290403936}});
    // The same report a second time, still without a catalogue. Both give the state cause to ask
    // for the models, and the count below has to stay at one.
    feed({{"event", "progress"},
          {"model", "whisper-base"},
          {"done", 12582912},
          {"total", 290403936}});
    const std::vector<std::string> asked = sent();
    EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                            [](const std::string& line) {
                                return line.find(R"("cmd":"models")") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(asked);
    // Progress alone does not bring up the row; it appears once the catalogue has arrived.
    EXPECT_FALSE(shown("arrivalRow"));
    feed({{"event", "models"}, {"models", models}, {"active", "en-us"}});
    EXPECT_EQ(panel->screen(), DictationScreen::listening);
    // 12582912 bytes are exactly 12 megabytes, and 290403936 are about 276.95, shown as 277.
    EXPECT_EQ(
        textOf("arrivalText"),
        "Скачиваю веса whisper-base: 12 из 277 МБ. Пока работает «Английская (PocketSphinx)»");
    EXPECT_FALSE(shown("retryDefaultButton"));

    feed({{"event", "error"},
          {"where", "download"},
          {"model", "whisper-base"},
          {"message", "Не удалось скачать модель «whisper-base»: нет сети"}});
    feedState("idle", {{"model", "en-us"}}); // clears the message of the moment, not this
    EXPECT_EQ(textOf("arrivalText"),
              "Модель whisper-base не скачалась. Пока работает «Английская (PocketSphinx)»");
    ASSERT_TRUE(shown("retryDefaultButton"));
    sent();
    find<QAbstractButton>("retryDefaultButton")->click();
    // The action runs once the click has been handled.
    QCoreApplication::processEvents();
    const std::vector<std::string> commands = sent();
    // Command and model are looked for in the same line, so a download of some other model would
    // not pass.
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const std::string& line) {
        return line.find(R"("cmd":"download")") != std::string::npos &&
               line.find(R"("model":"whisper-base")") != std::string::npos;
    })) << ::testing::PrintToString(commands);

    // The user's own choice of a model ends the wait for the default.
    feed({{"event", "progress"}, {"model", "whisper-base"}, {"done", 1}, {"total", 290403936}});
    // New progress has put the row back after the failure. Without this check, the row being
    // hidden further down would prove nothing.
    ASSERT_TRUE(shown("arrivalRow"));
    // The model named here is the one already serving, so it is the choice itself that ends the
    // wait and not a change of model.
    feed({{"event", "config"}, {"config", {{"auto_insert", false}, {"model", "en-us"}}}});
    EXPECT_FALSE(shown("arrivalRow"));
}

TEST_F(DictationPanelTest, RecordingShowsTheClockTheLiveVisualizerAndTheRecordingActions) {
    makePanel();
    freshDictation();
    feedState("recording", {{"model", "large-v3"}, {"device", "cuda"}});
    // Level and time arrive in one event: the level goes to the orb as it is, and 75.9 seconds
    // lose their fraction and read 01:15.
    feed({{"event", "level"}, {"level", 0.6}, {"seconds", 75.9}});
    EXPECT_EQ(textOf("listeningTitle"), "Слушаю");
    EXPECT_TRUE(shown("recordingTime"));
    EXPECT_EQ(textOf("recordingTime"), "01:15");
    EXPECT_TRUE(panel->visualizer()->live());
    EXPECT_DOUBLE_EQ(orb()->level(), 0.6);

    for (const char* name : {"finishButton", "cancelButton"}) {
        EXPECT_TRUE(shown(name)) << name;
        EXPECT_TRUE(find(name)->isEnabled()) << name;
    }
    EXPECT_EQ(textOf("finishButton"), "Готово");
    EXPECT_EQ(textOf("cancelButton"), "Отмена");
    EXPECT_TRUE(find<SoftButton>("finishButton")->options().primary);
    EXPECT_FALSE(find<SoftButton>("cancelButton")->options().primary);
    // While recording, the Alt+Space hint takes the place of the Esc hint that was offered during
    // preparation.
    EXPECT_TRUE(shown("hintAltSpace"));
    EXPECT_EQ(find<KeyHint>("hintAltSpace")->keys(), "Alt+Space");
    EXPECT_EQ(find<KeyHint>("hintAltSpace")->description(), "готово");
    EXPECT_FALSE(shown("hintEsc"));
    EXPECT_FALSE(shown("hintEnter"));
    EXPECT_EQ(textOf("modelCaption"), "large-v3 · CUDA");

    // The clock follows the seconds; the same widgets take the new values.
    auto* clock = find<TabularText>("recordingTime");
    feed({{"event", "level"}, {"level", 0.1}, {"seconds", 3599.7}});
    // The same pointer as before: the clock is updated in place and not rebuilt with each level
    // event.
    EXPECT_EQ(find<TabularText>("recordingTime"), clock);
    EXPECT_EQ(textOf("recordingTime"), "59:59");
    EXPECT_DOUBLE_EQ(orb()->level(), 0.1);
}

TEST_F(DictationPanelTest, TheModelCaptionNeedsAModel) {
    makePanel();
    // Without a model the device is not shown either, and the caption is hidden instead of
    // standing there empty. With both, the device is put in capitals after a middle dot, so
    // "small" and "cpu" read "small · CPU".
    const struct {
        const char* model;
        const char* device;
        const char* caption;
    } cases[] = {
        {"", "cuda", ""},
        {"small", "", "small"},
        {"small", "cpu", "small · CPU"},
    };
    for (const auto& c : cases) {
        feedState("idle", {{"model", c.model}, {"device", c.device}});
        EXPECT_EQ(DictationPanel::modelCaption(state), QString::fromUtf8(c.caption)) << c.model;
        EXPECT_EQ(textOf("modelCaption"), QString::fromUtf8(c.caption));
        EXPECT_EQ(shown("modelCaption"), *c.caption != 0);
    }
}

TEST_F(DictationPanelTest, AResultOffersInsertAndCopyAndCutsLongTextAfterTwoLines) {
    makePanel();
    freshDictation();
    // The spaces around the text stay in the state, where feedResult waits for them, and are
    // trimmed for display.
    feedResult("  Привет, мир  ");
    EXPECT_EQ(panel->screen(), DictationScreen::result);
    EXPECT_EQ(textOf("resultText"), "Привет, мир");
    EXPECT_FALSE(shown("resultNotice"));
    EXPECT_EQ(orb()->icon(), icons::check);
    for (const char* name : {"insertButton", "copyButton"}) {
        EXPECT_TRUE(shown(name)) << name;
        EXPECT_TRUE(find(name)->isEnabled()) << name;
    }
    EXPECT_EQ(textOf("insertButton"), "Вставить");
    EXPECT_TRUE(find<SoftButton>("insertButton")->options().compact);
    EXPECT_TRUE(find<SoftButton>("copyButton")->options().compact);
    // Enter inserts, Esc closes.
    EXPECT_TRUE(shown("hintEnter"));
    EXPECT_TRUE(shown("hintEsc"));
    EXPECT_FALSE(shown("finishButton"));

    freshDictation();
    QString longText;
    // Forty different words, far more than two lines of the panel can hold, so the text has to be
    // cut.
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("слово%1 ").arg(i);
    feedResult(longText.toStdString());
    auto* block = find<TextBlock>("resultText");
    const QStringList lines = block->shownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.back().endsWith(QStringLiteral("…")));
    // The line height may be fractional while a widget's height is whole, so the limit for two
    // lines is rounded up.
    EXPECT_LE(block->height(), std::ceil(2 * AppText::voxated().lineHeightPx()));
}

TEST_F(DictationPanelTest, SilenceShowsTheNoticeWithoutButtons) {
    makePanel();
    freshDictation();
    feedResult("", "silence");
    EXPECT_EQ(panel->screen(), DictationScreen::result);
    EXPECT_EQ(orb()->icon(), kNoVoice);
    EXPECT_FALSE(shown("resultText"));
    EXPECT_TRUE(shown("resultNotice"));
    EXPECT_EQ(textOf("resultNotice"), kSilence);
    EXPECT_FALSE(shown("insertButton"));
    EXPECT_FALSE(shown("copyButton"));
    EXPECT_TRUE(shown("hintEsc"));
    EXPECT_FALSE(shown("hintEnter"));
}

TEST_F(DictationPanelTest, SpacesOnlyOfferEnterButNoButtons) {
    makePanel();
    freshDictation();
    feedResult("   ");
    EXPECT_EQ(panel->screen(), DictationScreen::result);
    EXPECT_EQ(orb()->icon(), kNoVoice);
    EXPECT_FALSE(shown("resultText"));
    EXPECT_FALSE(shown("insertButton"));
    EXPECT_FALSE(shown("copyButton"));
    // Here spaces differ from silence, where the text is empty: the Enter hint stays up although
    // there is no text on the page and neither button is offered.
    EXPECT_TRUE(shown("hintEnter"));
}

TEST_F(DictationPanelTest, AnErrorShowsItsMessageOrSaysItIsUnknown) {
    makePanel();
    // An error event without any message key, unlike the empty and blank messages tried further
    // down.
    feed({{"event", "error"}, {"where", "startup"}});
    EXPECT_EQ(panel->screen(), DictationScreen::error);
    EXPECT_EQ(textOf("errorMessage"), "Неизвестная ошибка");
    EXPECT_EQ(orb()->icon(), kAlert);
    EXPECT_TRUE(shown("openSettingsButton"));
    EXPECT_TRUE(find("openSettingsButton")->isEnabled());
    EXPECT_EQ(textOf("openSettingsButton"), "Открыть настройки");

    // A message with nothing in it to read is no message either.
    for (const char* blank : {"", "  \n\t "}) {
        SCOPED_TRACE(blank);
        // A readable message goes first in each round, so that the fallback expected afterwards
        // must have replaced it and cannot be left over from the round before.
        feed({{"event", "error"}, {"where", "load"}, {"message", "нет файла"}});
        EXPECT_EQ(textOf("errorMessage"), "нет файла");
        feed({{"event", "error"}, {"where", "load"}, {"message", blank}});
        EXPECT_EQ(textOf("errorMessage"), "Неизвестная ошибка");
    }

    feed({{"event", "engine_exit"}, {"code", 7}});
    EXPECT_EQ(textOf("errorMessage"),
              "Движок завершился (код 7). Подробности — в журнале настроек.");
    EXPECT_LE(find<TextBlock>("errorMessage")->shownLines().size(), 2);
    // Only a later state leaves it.
    feedState("idle");
    EXPECT_EQ(panel->screen(), DictationScreen::listening);
}

// --- following the state -------------------------------------------------------------------------

TEST_F(DictationPanelTest, OneDictationKeepsTheSameWidgetsAndTheVisualizersHistory) {
    makePanel();
    freshDictation();
    LevelVisualizer* visualizer = panel->visualizer();
    // The cast serves as the check of the default kind and also gives access to the history that
    // is read later.
    auto* waveform = qobject_cast<Waveform*>(visualizer);
    ASSERT_NE(waveform, nullptr) << "bars unless the configuration asks for particles";
    StatusOrb* theOrb = orb();

    feedState("recording");
    EXPECT_TRUE(visualizer->live());
    feed({{"event", "level"}, {"level", 0.8}, {"seconds", 1}});
    // A level takes a moment to show up in the history, so the test waits until the newest sample
    // has passed 0.3. The last check in this test looks for that sample again.
    ASSERT_TRUE(test::waitUntil([&] { return waveform->model().history.back() > 0.3; }));

    feedState("transcribing");
    EXPECT_EQ(panel->screen(), DictationScreen::recognising);
    EXPECT_FALSE(visualizer->live());
    // Out of sight it rests; the recognising bar sweeps instead.
    EXPECT_FALSE(visualizer->ticking());
    EXPECT_TRUE(find<ProgressLine>("recognisingProgress")->sweeping());

    feedResult("Готово и сказано");
    // Leaving the transcribing state is what brings up the result page; the text alone does not.
    feedState("idle");
    EXPECT_EQ(panel->screen(), DictationScreen::result);
    EXPECT_EQ(panel->visualizer(), visualizer);
    EXPECT_EQ(orb(), theOrb);
    EXPECT_FALSE(find<ProgressLine>("recognisingProgress")->sweeping());

    // The next dictation continues the same history.
    freshDictation();
    EXPECT_EQ(panel->visualizer(), visualizer);
    EXPECT_TRUE(visualizer->ticking());
    const auto& history = waveform->model().history;
    // Looks through the whole history and not just at its end, because quieter samples have
    // followed the loud one by now. A history begun afresh would hold nothing above 0.3.
    EXPECT_TRUE(std::any_of(history.begin(), history.end(), [](double s) { return s > 0.3; }));
}

TEST_F(DictationPanelTest, SwitchingToParticlesStartsAFreshField) {
    makePanel();
    freshDictation();
    LevelVisualizer* bars = panel->visualizer();
    feed({{"event", "config"}, {"config", {{"auto_insert", false}, {"visualizer", "particles"}}}});
    auto* field = qobject_cast<ParticleField*>(panel->visualizer());
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->model().motes.size(), static_cast<std::size_t>(620));
    EXPECT_EQ(field->height(), 52);
    EXPECT_TRUE(field->isVisibleTo(panel));
    // Counts the children instead of touching the old pointer, which may refer to a deleted widget
    // after the switch.
    EXPECT_EQ(panel->findChildren<LevelVisualizer*>().size(), 1) << "the bars are gone";
    (void)bars;
}

TEST_F(DictationPanelTest, AHiddenPanelRunsNothing) {
    makePanel();
    freshDictation();
    feedState("recording");
    feed({{"event", "level"}, {"level", 0.5}, {"seconds", 1}});
    ASSERT_TRUE(panel->visualizer()->ticking());
    frame->hide();
    EXPECT_FALSE(panel->visualizer()->ticking());
    // Waits a little longer than the orb's level transition, so that an animation which was merely
    // finishing has had time to end. What still runs afterwards was not stopped by hiding.
    QTest::qWait(StatusOrb::kLevelTransitionMs + 50);
    for (const QVariantAnimation* animation : frame->findChildren<QVariantAnimation*>())
        EXPECT_NE(animation->state(), QAbstractAnimation::Running)
            << animation->parent()->objectName().toStdString();

    // The sweep of the recognising screen stops too.
    feedState("transcribing");
    EXPECT_FALSE(find<ProgressLine>("recognisingProgress")->sweeping());
    frame->show();
    EXPECT_TRUE(find<ProgressLine>("recognisingProgress")->sweeping());
}

// --- what the controls do ------------------------------------------------------------------------

TEST_F(DictationPanelTest, TheButtonsCallTheirOperations) {
    makePanel();
    // The assertions leave just the lambda, so a missing or hidden button is reported and the test
    // goes on. The click lands in the middle of the button, in the button's own coordinates.
    const auto click = [&](const char* name) {
        QWidget* button = find(name);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(panel)) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        // The action runs once the click has been handled.
        QCoreApplication::processEvents();
    };

    freshDictation();
    feedState("recording");
    click("finishButton");
    EXPECT_TRUE(test::waitUntil([&] { return sentCommand("record_stop"); }));

    // Stopping was just asked for, but no transcribing event has been fed, so the recording page
    // is still up and its cancel button can be clicked.
    click("cancelButton");
    EXPECT_TRUE(test::waitUntil([&] { return !state.panelVisible(); }));
    EXPECT_TRUE(sentCommand("record_cancel"));

    freshDictation();
    // Closing while the microphone is still being prepared sends the same cancel command as the
    // cancel button does during a recording.
    click("closeButton");
    EXPECT_TRUE(test::waitUntil([&] { return !state.panelVisible(); }));
    EXPECT_TRUE(sentCommand("record_cancel"));

    freshDictation();
    feedResult("вставь меня");
    click("copyButton");
    EXPECT_EQ(text.clipboard, QStringLiteral("вставь меня"));
    click("insertButton");
    // The search text leaves the call's bracket open, so whatever follows the pasted text in the
    // journal entry does not matter.
    EXPECT_TRUE(
        test::waitUntil([&] { return !journal.matching("text.paste(вставь меня").isEmpty(); }));

    freshDictation();
    click("settingsButton");
    EXPECT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::settings; }));
    EXPECT_EQ(state.settingsSection(), 0);

    freshDictation();
    feed({{"event", "error"}, {"where", "startup"}, {"message", "нет Python"}});
    click("openSettingsButton");
    EXPECT_TRUE(test::waitUntil([&] { return state.panelMode() == PanelMode::settings; }));
}

TEST_F(DictationPanelTest, IconButtonsCarryTooltipsThatWaitHalfASecond) {
    // The tooltip delay is read from the application's style at the end, so the theme has to be
    // applied first.
    applyTheme(buildTheme());
    makePanel();
    const struct {
        const char* name;
        Icon icon;
        const char* tooltip;
    } cases[] = {{"closeButton", icons::cross, "Закрыть"},
                 {"settingsButton", icons::settings, "Настройки"}};
    for (const auto& c : cases) {
        auto* button = find<IconButton>(c.name);
        EXPECT_EQ(button->icon(), c.icon);
        EXPECT_EQ(button->toolTip(), QString::fromUtf8(c.tooltip));
        EXPECT_EQ(button->sizeHint(), QSize(23, 23));
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
    }
    EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
}

TEST_F(DictationPanelTest, TheCardFitsTheWindowMarginsAndTheCloseButtonSitsOnItsCorner) {
    makePanel();
    frame->show();
    QCoreApplication::processEvents();
    // 608 less 24 on either side is 560, and 244 less 18 above and 30 below is 196.
    EXPECT_EQ(panel->geometry(), QRect(24, 18, 560, 196));
    auto* card = find("dictationCard");
    EXPECT_EQ(card->size(), QSize(560, 196));
    // 4 pixels above and right of the padded area's top-right corner.
    auto* close = find("closeButton");
    // The padding is 16, so the button's right edge lies at 560 - 16 + 4 = 548 and its left edge
    // 23 pixels before that, at 525. Its top is 16 - 4 = 12.
    EXPECT_EQ(close->geometry(), QRect(560 - 16 + 4 - 23, 16 - 4, 23, 23));
    // Body and footer keep 20 pixels clear on the right, above the footer's 8 pixels of space.
    auto* footer = find("dictationFooter");
    auto* body = find("dictationBody");
    // QRect gives the last pixel inside as its right and bottom, hence the final -1 here and
    // below: a right edge at 524 reads as 523.
    EXPECT_EQ(footer->geometry().right(), 560 - 16 - 20 - 1);
    EXPECT_EQ(body->geometry().left(), 16);
    EXPECT_EQ(footer->geometry().bottom(), 196 - 12 - 1);
    // The rows strictly between the body's last and the footer's first; the -1 keeps the footer's
    // own first row out of the count.
    EXPECT_EQ(footer->geometry().top() - body->geometry().bottom() - 1, 8);

    // The footer keeps its height whatever it shows, so the screen above never moves.
    const QRect before = body->geometry();
    freshDictation();
    feedState("recording");
    QCoreApplication::processEvents();
    EXPECT_EQ(body->geometry(), before);
    feedResult("текст");
    QCoreApplication::processEvents();
    EXPECT_EQ(body->geometry(), before);

    // The shadow lies beside the panel, under it, reaching into the margins.
    auto* shadow = frame->findChild<DropShadow*>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_TRUE(shadow->geometry().contains(panel->geometry()));
    // The order of a widget's children is their stacking order, and those that come earlier are
    // painted first. Children that are not widgets, such as the layout, are left out.
    const QWidgetList order = [&] {
        QWidgetList widgets;
        for (QObject* child : frame->children())
            if (child->isWidgetType())
                widgets.append(static_cast<QWidget*>(child));
        return widgets;
    }();
    EXPECT_LT(order.indexOf(shadow), order.indexOf(panel)) << "painted first, so underneath";
}

TEST_F(DictationPanelTest, TheShellShowsThePanelInItsMarginsWithItsShadow) {
    test::FakeHotkeys hotkeys;
    test::FakeTray tray;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell = new Shell(state, {hotkeys, tray, window}, &host);
    layout->addWidget(shell);
    host.resize(AppState::kDictationSize.toSize());
    host.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(shell->screen(), nullptr) << "a hidden panel holds no screen";
    QCoro::waitFor(state.onHotkey());
    QCoreApplication::processEvents();

    auto* screen = qobject_cast<DictationPanel*>(shell->screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->geometry(), QRect(24, 18, 560, 196));
    auto* shadow = shell->findChild<DropShadow*>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_TRUE(shadow->isVisible());
    EXPECT_EQ(shadow->parentWidget(), shell);

    // Another mode replaces the panel, and its shadow goes with it.
    QCoro::waitFor(state.openSettings());
    // No panel is found at all, so it has been deleted and not just hidden. The same goes for its
    // shadow.
    EXPECT_EQ(shell->findChild<DictationPanel*>(), nullptr);
    EXPECT_EQ(shell->findChild<DropShadow*>(), nullptr);
    // Deleting a child takes it out of its parent, so the host's destructor does not free the
    // shell a second time.
    delete shell;
}

// --- the pieces ----------------------------------------------------------------------------------

TEST(TextBlock, StopsAfterItsLinesWithAnEllipsis) {
    const struct {
        const char* name;
        QString text;
        // Zero means no limit. Hard line breaks use up lines like wrapped ones do: three short
        // lines with a limit of two end in an ellipsis.
        int maxLines;
        int height; // 0: as tall as it asks
        int lines;
        bool ellipsis;
    } cases[] = {
        {"short", "Привет", 2, 0, 1, false},
        {"long, two lines", QString("очень длинный текст ").repeated(20), 2, 0, 2, true},
        {"long, no limit", QString("очень длинный текст ").repeated(20), 0, 0, 7, false},
        {"hard breaks", "первая\nвторая\nтретья", 2, 0, 2, true},
        {"squeezed to one line", QString("очень длинный текст ").repeated(20), 2, 30, 1, true},
        {"empty", "", 2, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextBlock block(AppText::voxated(), AppColors::textPrim, c.maxLines);
        block.setText(c.text);
        const int width = 300;
        // A given height stands for a layout with less room than the text asks for. At 30 pixels
        // just one line fits, and the ellipsis moves up to it although two lines are allowed.
        const int height = c.height > 0 ? c.height : block.heightForWidth(width);
        block.resize(width, height);
        const QStringList lines = block.shownLines();
        // How many lines an unlimited text takes depends on the font, so the test asks just for
        // more than two.
        if (c.maxLines == 0) {
            EXPECT_GT(lines.size(), 2);
        } else {
            EXPECT_EQ(lines.size(), c.lines);
        }
        // The check for an empty list comes first, because an empty text gives no lines and back()
        // on an empty list is undefined.
        EXPECT_EQ(!lines.isEmpty() && lines.back().endsWith(QStringLiteral("…")), c.ellipsis);
        const QFontMetricsF metrics(AppText::voxated().font);
        // A space at the point of wrapping may hang over the edge, so it is trimmed before
        // measuring. The half pixel allows for rounding in the font metrics.
        for (const QString& line : lines)
            EXPECT_LE(metrics.horizontalAdvance(line.trimmed()), width + 0.5) << line.toStdString();
    }
}

TEST(TabularText, DigitsKeepTheWidthWhateverTheyAre) {
    const QFont& font = AppText::small().font;
    const double width = TabularText::widthOf(font, "00:00");
    // In a proportional font a 1 is often narrower than other digits, so 11:11 is the case most
    // likely to give a different width. Equal widths keep the clock from shifting as it counts.
    for (const char* time : {"11:11", "18:47", "59:59", "01:10"})
        EXPECT_DOUBLE_EQ(TabularText::widthOf(font, time), width) << time;
    EXPECT_GT(TabularText::widthOf(font, "100:00"), width);
}

TEST(ProgressLine, TheSweepStaysOnTheTrackAndRunsOnlyWhenShownAndUnknown) {
    for (int step = 0; step <= 100; ++step) {
        // The argument is the phase of the sweep from 0 to 1, and the two segments are given as
        // fractions of the track. The small tolerance below allows a segment of no length whose
        // ends differ by rounding.
        const auto [first, second] = ProgressLine::sweepAt(step / 100.0);
        for (const auto& segment : {first, second}) {
            EXPECT_GE(segment.start, 0);
            EXPECT_LE(segment.end, 1);
            EXPECT_LE(segment.start, segment.end + 1e-9) << step;
        }
    }
    // At phase 0 the first segment has no length, and by 0.3 it covers more than a tenth of the
    // track. Without this, a sweep that stays empty would pass the range checks above.
    const auto start = ProgressLine::sweepAt(0);
    EXPECT_EQ(start.first.end - start.first.start, 0);
    const auto middle = ProgressLine::sweepAt(0.3);
    EXPECT_GT(middle.first.end - middle.first.start, 0.1);

    ProgressLine bar;
    EXPECT_FALSE(bar.sweeping()) << "not on screen";
    bar.show();
    EXPECT_TRUE(bar.sweeping());
    bar.setValue(0.4);
    EXPECT_FALSE(bar.sweeping());
    // Values are brought into the range 0 to 1: 7 becomes 1, and NaN becomes 0. Neither is taken
    // for an unknown value, which is what nullopt means.
    bar.setValue(7);
    EXPECT_EQ(bar.value(), 1.0);
    bar.setValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(bar.value(), 0.0);
    bar.setValue(std::nullopt);
    EXPECT_TRUE(bar.sweeping());
    bar.hide();
    EXPECT_FALSE(bar.sweeping());
}

TEST(DropShadow, FollowsItsTargetAndGoesWithIt) {
    QWidget parent;
    parent.resize(400, 300);
    auto* target = new QWidget(&parent);
    target->setGeometry(50, 40, 200, 100);
    // The last value, -2, draws the shadow's shape in by 2 pixels on each side, so a target of 200
    // × 100 casts one of 196 × 96. The offset moves it down by 6.
    const DropShadow::Shape shape{20, {0, 6}, 18, -2};
    auto* shadow = new DropShadow(*target, shape, AppColors::shadow);
    parent.show();
    QPointer<DropShadow> alive(shadow);

    const int padding = DropShadow::paddingFor(shape);
    // The image reaches past the shape by the padding on all four sides. Its left edge is 50 + 2
    // less the padding, and its top is 40 + 6 + 2 less the padding.
    EXPECT_EQ(shadow->geometry(),
              QRect(50 + 2 - padding, 40 + 6 + 2 - padding, 196 + 2 * padding, 96 + 2 * padding));
    target->setGeometry(60, 50, 100, 80);
    // Size and position change together. Drawing in and padding are the same on opposite sides, so
    // the centre is that of the target moved down by 6.
    EXPECT_EQ(shadow->geometry().center(), QRect(60, 56, 100, 80).center());
    target->hide();
    EXPECT_FALSE(shadow->isVisible());
    target->show();
    EXPECT_TRUE(shadow->isVisible());

    // A soft edge: opaque in the middle, nothing at the image's border, and the blur of the
    // corners symmetrical.
    const QImage mask = DropShadow::mask(QSize(200, 100), shape, padding);
    EXPECT_EQ(mask.size(), QSize(196 + 2 * padding, 96 + 2 * padding));
    EXPECT_GT(qAlpha(mask.pixel(mask.width() / 2, mask.height() / 2)), 250);
    EXPECT_EQ(qAlpha(mask.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(mask.pixel(mask.width() - 1, mask.height() / 2)), 0);
    // The two pixels mirror each other across the middle column, so their opacity should agree; 2
    // steps of 255 are allowed for rounding.
    EXPECT_NEAR(qAlpha(mask.pixel(padding, mask.height() / 2)),
                qAlpha(mask.pixel(mask.width() - 1 - padding, mask.height() / 2)), 2);

    delete target;
    // The shadow belongs to the parent, which still exists, so it must have gone because of its
    // target. The guarded pointer turns null on deletion and can be asked without touching freed
    // memory.
    EXPECT_TRUE(alive.isNull());
}

// --- the theme cross-fade ------------------------------------------------------------------------

// A window that notes the scheme and mode of every paint.
class Probe final : public QWidget {
public:
    // In the order of painting, each entry holding the scheme and whether light mode was on. Tests
    // clear the list so that its first entry belongs to the step they look at.
    std::vector<std::pair<AppScheme, bool>> paints;

protected:
    void paintEvent(QPaintEvent*) override {
        paints.emplace_back(AppScheme::now(), AppMode::light());
        QPainter(this).fillRect(rect(), QColor(AppColors::bg()));
    }
};

TEST(ThemeCrossFade, PicturesTheOldLookAndFadesItOut) {
    Probe window;
    window.resize(200, 120);
    window.show();
    ThemeCrossFade fade(window);
    QSignalSpy schemeChanges(&AppScheme::current(), &NotifierBase::changed);
    QSignalSpy modeChanges(&AppMode::isLight(), &NotifierBase::changed);

    // Drops the paints from showing the window, so that the first entry left is the one made for
    // the picture.
    window.paints.clear();
    // The change comes before begin, so the fade has to know the earlier look by itself and bring
    // it back for as long as it takes the picture.
    AppScheme::current().set(AppScheme::ocean);
    fade.begin();
    ASSERT_FALSE(window.paints.empty());
    EXPECT_EQ(window.paints.front(), std::make_pair(AppScheme(AppScheme::warm), false))
        << "the picture shows the look before the change";
    EXPECT_EQ(AppScheme::now(), AppScheme::ocean) << "and the new one is back";
    // The one change is the call to set above. Switching back to the old look and forward again
    // must not notify, or listeners would restyle themselves for nothing.
    EXPECT_EQ(schemeChanges.count(), 1) << "nobody heard of the detour";
    EXPECT_EQ(modeChanges.count(), 0);

    QPointer<CrossFade> overlay = fade.running();
    ASSERT_FALSE(overlay.isNull());
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The picture is measured in device pixels and so stays sharp on a scaled screen: at a ratio
    // of 2, a window of 200 × 120 gives 400 × 240.
    EXPECT_EQ(overlay->picture().size(), window.size() * window.devicePixelRatio());
    EXPECT_TRUE(test::waitUntil([&] { return overlay.isNull(); }, std::chrono::seconds(2)));

    // Nothing changed since: nothing to fade. Hidden: nothing pictured.
    fade.begin();
    EXPECT_EQ(fade.running(), nullptr);
    window.hide();
    AppMode::isLight().set(true);
    window.paints.clear();
    fade.begin();
    EXPECT_EQ(fade.running(), nullptr);
    EXPECT_TRUE(window.paints.empty());

    // Scheme and mode are shared by the whole process, so they are put back for the tests that
    // follow.
    AppScheme::current().set(AppScheme::warm);
    AppMode::isLight().set(false);
}

TEST(ThemeCrossFade, AFadeEndsWhenTheWindowChangesSizeOrHides) {
    Probe window;
    window.resize(200, 120);
    window.show();
    ThemeCrossFade fade(window);
    AppMode::isLight().set(true);
    fade.begin();
    QPointer<CrossFade> overlay = fade.running();
    ASSERT_FALSE(overlay.isNull());
    // The picture was taken at the old size and no longer matches the window, so the fade ends
    // early.
    window.resize(300, 200);
    EXPECT_TRUE(test::waitUntil([&] { return overlay.isNull(); }));

    // Does two jobs: it gives the second fade a change to work with, and it puts the shared mode
    // back to dark.
    AppMode::isLight().set(false);
    fade.begin();
    overlay = fade.running();
    ASSERT_FALSE(overlay.isNull());
    window.hide();
    EXPECT_TRUE(test::waitUntil([&] { return overlay.isNull(); }));
}

// --- pictures for people -------------------------------------------------------------------------

class DictationPanelPictures : public DictationPanelTest {
protected:
    void SetUp() override {
        _folder = test::picturesFolder();
        // Skipping returns from SetUp before the state is prepared, and the test body does not
        // run. gtest still calls TearDown, so that has to cope with a frame that was never made.
        if (_folder.isEmpty())
            GTEST_SKIP() << test::kNoPicturesFolder;
        DictationPanelTest::SetUp();
    }

    // The window as the desktop shows it: the panel with its shadow in the transparent margins,
    // over a plain grey.
    void draw(const QString& name) {
        QCoreApplication::processEvents();
        const qreal ratio = 2;
        // The image has twice as many pixels each way, so a window of 608 × 244 gives 1216 × 488.
        // Setting the ratio on the image lets the window be drawn in its own coordinates at that
        // sharpness.
        QImage image(frame->size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(AppMode::light() ? QColor(0xC9, 0xCB, 0xCE) : QColor(0x4A, 0x4D, 0x52));
        // Just the children are drawn and not the window's own background, so the grey stays
        // visible in the margins and under the shadow.
        frame->render(&image, {}, {}, QWidget::DrawChildren);
        const QString path = _folder + "/dictation_" + name + ".png";
        EXPECT_TRUE(image.save(path)) << path.toStdString();
    }
    void drawBothModes(const QString& name) {
        for (const bool light : {false, true}) {
            AppMode::isLight().set(light);
            draw(name + (light ? "_light" : "_dark"));
        }
        // The loop ends in light mode; going back to dark lets the steps between two pictures
        // start from the same look.
        AppMode::isLight().set(false);
    }
    // Some voice, so that the visualizer has something to show.
    void speak(double seconds) {
        for (int i = 0; i < 12; ++i) {
            // The levels swing between 0.05 and 0.65, so the bars come out uneven. With a pause of
            // 40 ms after each, the twelve events take about half a second, while the clock stays
            // at the seconds given.
            const double level = 0.35 + 0.3 * std::sin(i * 0.9);
            feed({{"event", "level"}, {"level", level}, {"seconds", seconds}});
            QTest::qWait(40);
        }
    }

private:
    QString _folder;
};

TEST_F(DictationPanelPictures, EveryScreenInBothModes) {
    makePanel();
    feedState("idle", {{"model", "large-v3-turbo"}, {"device", "cuda"}});
    feedState("loading");
    // 1572864 bytes are one and a half megabytes, so the picture shows 300 of 810.
    feed({{"event", "progress"},
          {"model", "large-v3-turbo"},
          {"done", 1572864 * 200},
          {"total", 1572864 * 540}});
    drawBothModes("loading_download");
    feed({{"event", "downloaded"}, {"model", "large-v3-turbo"}});
    QTest::qWait(400); // into the sweep
    drawBothModes("loading");

    freshDictation();
    drawBothModes("preparing");

    feedState("recording");
    speak(7.4);
    drawBothModes("listening");

    feedState("transcribing");
    QTest::qWait(500);
    drawBothModes("recognising");

    feedResult("Встреча перенесена на четверг, в три часа дня. Захвати, пожалуйста, распечатки "
               "отчёта и ноутбук с презентацией, чтобы мы успели всё обсудить до выходных.");
    // Needed for the picture: until the engine leaves the transcribing state, the recognising page
    // stays up even though the text is there.
    feedState("idle");
    drawBothModes("result");

    freshDictation();
    feedResult("", "silence");
    drawBothModes("notice");

    feed({{"event", "engine_exit"}, {"code", 1}});
    drawBothModes("error");

    feed({{"event", "config"}, {"config", {{"auto_insert", false}, {"visualizer", "particles"}}}});
    // The particles are chosen before this dictation starts, and speaking to them afterwards gives
    // the new field some levels to show.
    freshDictation();
    feedState("recording");
    speak(12);
    drawBothModes("listening_particles");

    // Another program holds Alt+Space and no other combination is chosen yet.
    state.setHotkeyStatus(QString(), QStringLiteral("Не удалось занять Alt+Space."));
    drawBothModes("listening_without_hotkey");
}

// A first start: the English model hears while the default Whisper model arrives, and after
// the download failed.
TEST_F(DictationPanelPictures, TheDefaultModelArriving) {
    makePanel();
    // The catalogue comes first here, so the arrival row can appear with the first progress
    // report.
    feed({{"event", "models"},
          {"models",
           Json::array(
               {{{"id", "en-us"}, {"title", "Английская (PocketSphinx)"}, {"installed", true}},
                {{"id", "whisper-base"}, {"installed", false}, {"default", true}}})},
          {"active", "en-us"}});
    feedState("idle", {{"model", "en-us"}, {"device", "cpu"}});
    freshDictation();
    // 96468992 bytes are exactly 92 megabytes, shown out of 277, about a third of the way.
    feed({{"event", "progress"},
          {"model", "whisper-base"},
          {"done", 96468992},
          {"total", 290403936}});
    feedState("recording");
    speak(2.5);
    drawBothModes("listening_default_arriving");
    feed({{"event", "error"},
          {"where", "download"},
          {"model", "whisper-base"},
          {"message", "нет сети"}});
    // The failure of the download has to outlast a new dictation, because the second picture shows
    // it while the microphone is being prepared.
    freshDictation();
    drawBothModes("preparing_default_failed");
}

TEST_F(DictationPanelPictures, ListeningInEveryScheme) {
    makePanel();
    feedState("idle", {{"model", "small"}, {"device", "cpu"}});
    freshDictation();
    feedState("recording");
    speak(3);
    for (const AppScheme scheme : AppScheme::values()) {
        // The panel is not rebuilt between the schemes, so the pictures also show that it takes on
        // a new one while in use. The scheme's name goes into the file name, which keeps the
        // pictures apart.
        AppScheme::current().set(scheme);
        const std::string name(scheme.name());
        drawBothModes(QStringLiteral("listening_") + QString::fromStdString(name));
    }
}

} // namespace
} // namespace voxate
