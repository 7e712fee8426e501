// The Windows program as a newcomer receives it, hearing a person: the deployed folder, unzipped
// anywhere, with its own engine and model and nothing else; Wine's Notepad in front; Alt+Space,
// a recording of a person played into the microphone (a private sound server whose default
// source hears what is played into it, Wine's microphone too), Alt+Space again, and the words
// arrive in Notepad's text, with Notepad in front and the clipboard as the user had it.

// Winsock before anything that brings windows.h.
#include "microphones_win.h"

#include "delivery/windows/clipboard_win.h"
#include "notepad_win.h"
#include "program_win.h"
#include "test_support_win.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace voxate::win::test {
namespace {

using namespace std::chrono_literals;

constexpr char kSpeech[] = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr wchar_t kEarlierClipboard[] = L"пароль, скопированный минуту назад";

// The program's own folder and microphone, with Wine's Notepad to dictate into.
class WindowsProgramHears : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine's data folder beside it, of a user who chose the English model: a first
        // start would otherwise fetch the default Whisper model and hand over to it mid-case.
        const std::filesystem::path data = folder.path() / "userdata";
        std::filesystem::create_directories(data);
        std::ofstream(data / "config.json") << R"({"model": "en-us"})";
        ASSERT_TRUE(microphones.connected()) << "run it through tests/windows/with_microphone.py";
        ASSERT_EQ(microphones.wait(), "ok");
        ASSERT_NE(notepad.text, nullptr) << "Notepad did not show its window";
    }

    // Starts the program into the tray and puts Notepad in front.
    void startBesideNotepad() {
        voxate.emplace(folder, folder.path() / "output.txt");
        ASSERT_TRUE(voxate->started());
        ASSERT_TRUE(waitFor([] { return trayIcon() != nullptr; })) << "no icon in the tray";
    }
    void bringNotepadToFront() {
        SetForegroundWindow(notepad.window);
        ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == notepad.window; }));
    }

    Microphones microphones;
    const EngineFolder folder; // the program's own engine
    Notepad notepad;
    std::optional<Program> voxate;
};

TEST_F(WindowsProgramHears, APersonsWordsArriveInNotepad) {
    ASSERT_TRUE(setClipboardText(kEarlierClipboard));
    ASSERT_NO_FATAL_FAILURE(startBesideNotepad());
    EXPECT_TRUE(waitFor([&] { return folder.logged("движок запущен: встроенный"); }))
        << folder.uiLog();
    ASSERT_NO_FATAL_FAILURE(bringNotepadToFront());

    pressKeys({VK_MENU, VK_SPACE});
    ASSERT_TRUE(waitFor([&] { return folder.logged("панель показана: dictation"); }))
        << folder.uiLog();
    // Spoken once the microphone is open: the engine opens it when its model has loaded.
    ASSERT_EQ(microphones.recording(30), "ok") << folder.uiLog();
    ASSERT_EQ(microphones.play("vx_mic", kSpeech), "ok");
    screenshot(voxate->panel(), "windows-listening-to-a-person");

    pressKeys({VK_MENU, VK_SPACE});
    EXPECT_TRUE(waitFor([&] { return notepad.typed() == L"Go forward ten meters "; }, 30s))
        << "Notepad holds " << notepad.typed().size() << " units; the log:\n"
        << folder.uiLog();
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == notepad.window; }))
        << "Notepad did not get the focus back";
    EXPECT_TRUE(waitFor([] { return clipboardText() == kEarlierClipboard; }))
        << "the earlier clipboard did not come back";
    EXPECT_FALSE(notepad.inMenuMode());
    screenshot(notepad.window, "windows-notepad-after-a-dictation");
}

// Left alone for a while after start and between dictations, as people are: Wine ends idle
// thread-pool workers after some seconds, and the program must still hear its engine.
TEST_F(WindowsProgramHears, DictationsAfterIdleSpellsArrive) {
    ASSERT_NO_FATAL_FAILURE(startBesideNotepad());
    ASSERT_TRUE(waitFor([&] { return folder.logged("движок запущен: встроенный"); }))
        << folder.uiLog();
    ASSERT_NO_FATAL_FAILURE(bringNotepadToFront());

    std::wstring expected;
    for (int dictation = 1; dictation <= 2; ++dictation) {
        SCOPED_TRACE(dictation);
        waitFor([] { return false; }, dictation == 1 ? 15s : 10s); // nobody touches anything
        pressKeys({VK_MENU, VK_SPACE});
        ASSERT_TRUE(waitFor([&] { return folder.logged("панель показана: dictation", dictation); }))
            << folder.uiLog();
        ASSERT_EQ(microphones.recording(30), "ok") << folder.uiLog();
        ASSERT_EQ(microphones.play("vx_mic", kSpeech), "ok");
        pressKeys({VK_MENU, VK_SPACE});
        expected += L"Go forward ten meters ";
        EXPECT_TRUE(waitFor([&] { return notepad.typed() == expected; }, 30s))
            << "Notepad holds " << notepad.typed().size() << " units; the log:\n"
            << folder.uiLog();
        ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == notepad.window; }))
            << "Notepad did not get the focus back";
    }
}

} // namespace
} // namespace voxate::win::test
