// The Windows program as a newcomer receives it, hearing a person: the deployed folder, unzipped
// anywhere, with its own engine and model and nothing else; Wine's Notepad in front; Alt+Space,
// a recording of a person played into the microphone (a private sound server whose default
// source hears what is played into it, Wine's microphone too), Alt+Space again, and the words
// arrive in Notepad's text, with Notepad in front and the clipboard as the user had it.

#include "delivery/windows/clipboard_win.h"
#include "notepad_win.h"
#include "program_win.h"
#include "test_support_win.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace voxate::win::test {
namespace {

using namespace std::chrono_literals;

constexpr char kSpeech[] = "/usr/share/pocketsphinx/test/data/goforward.raw";
constexpr wchar_t kEarlierClipboard[] = L"пароль, скопированный минуту назад";

// Whether a program records from the microphone right now.
bool someoneRecords() {
    const auto listed = hostShell("pactl list short source-outputs");
    return listed && listed->find_first_not_of(" \n") != std::string::npos;
}

TEST(WindowsProgramHears, APersonsWordsArriveInNotepad) {
    if (!std::getenv("PULSE_SERVER"))
        GTEST_SKIP() << "needs the private microphone (tests/windows/with_microphone.sh)";
    const UnzippedProgram folder;
    Notepad notepad;
    ASSERT_NE(notepad.text, nullptr) << "Notepad did not show its window";
    ASSERT_TRUE(setClipboardText(kEarlierClipboard));

    Program voxate(folder.path(), folder.path() / "output.txt", folder.path());
    ASSERT_TRUE(voxate.started());
    ASSERT_TRUE(waitFor([] { return trayIcon() != nullptr; })) << "no icon in the tray";
    EXPECT_TRUE(waitFor([&] { return folder.logged("движок запущен: встроенный"); }))
        << folder.uiLog();
    SetForegroundWindow(notepad.window);
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == notepad.window; }));

    pressKeys({VK_MENU, VK_SPACE});
    ASSERT_TRUE(waitFor([&] { return folder.logged("панель показана: dictation"); }))
        << folder.uiLog();
    // Spoken once the microphone is open: the engine opens it when its model has loaded.
    ASSERT_TRUE(waitFor(someoneRecords, 30s)) << "the engine never opened the microphone";
    const auto played = hostShell(std::string("paplay --device=vx_mic --raw --format=s16le "
                                              "--rate=16000 --channels=1 ") + kSpeech);
    ASSERT_TRUE(played) << "the recording did not play";
    EXPECT_EQ(*played, "");
    screenshot(voxate.panel(), "windows-listening-to-a-person");

    pressKeys({VK_MENU, VK_SPACE});
    EXPECT_TRUE(waitFor([&] { return notepad.typed() == L"Go forward ten meters "; }, 30s))
        << "Notepad holds " << notepad.typed().size() << " units; the log:\n"
        << folder.uiLog();
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == notepad.window; }))
        << "Notepad did not get the focus back";
    EXPECT_TRUE(waitFor([] { return clipboardText() == kEarlierClipboard; }))
        << "the earlier clipboard did not come back";
    EXPECT_FALSE(notepad.inMenuMode());
}

} // namespace
} // namespace voxate::win::test
