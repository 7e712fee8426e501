// The whole Windows program, deployed as a user receives it, run under Wine on a desktop with a
// tray host: it starts into the tray with no window shown; Alt+Space opens the dictation panel
// (translucent, above other windows, out of the taskbar); a dictation is pasted and another
// typed into the EDIT control of another process, whose window gets the focus back while the
// earlier clipboard comes back; the review panel shows without taking the focus; the tray menu
// opens the settings and "Выход" ends the program with exit code 0; a second start hands over to
// the first; an Alt+Space held by another program is reported on the program's output; the
// panel keeps its logical size at 125 % and 150 % display density. The
// engine is the scripted stand-in, where the program looks for Python.

#include "delivery/windows/clipboard_win.h"
#include "hotkeys_win.h"
#include "program_win.h"
#include "test_support_win.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace voxate::win::test {
namespace {

using namespace std::chrono_literals;

// An engine that is idle at once, with a small catalogue, and then answers every command line.
constexpr char kIdleEngine[] = R"([
    {"out": "{\"event\":\"hello\",\"config\":{}}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"en-us\"}\n"},
    {"out": "{\"event\":\"models\",\"active\":\"en-us\",\"models\":[{\"id\":\"en-us\",\"title\":\"PocketSphinx, английский\",\"installed\":true,\"langs\":\"English\",\"note\":\"Распознаёт, пока вы говорите\",\"size\":41943040},{\"id\":\"whisper-small\",\"title\":\"Whisper small\",\"family\":\"whisper\",\"installed\":false,\"punct\":true,\"langs\":\"русский, English и ещё 97\",\"note\":\"Точнее, но медленнее\",\"remote_size\":483000000}]}\n"},
    {"echo": true}
])";

// Two dictations: the first pasted, the second typed (the engine's configuration changes in
// between, as when the user switches the option).
constexpr char kTwoDictations[] = R"([
    {"out": "{\"event\":\"hello\",\"config\":{}}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"},
    {"await": "record_start"},
    {"out": "{\"event\":\"state\",\"state\":\"recording\"}\n{\"event\":\"level\",\"level\":0.6,\"seconds\":1.2}\n"},
    {"await": "record_stop"},
    {"out": "{\"event\":\"state\",\"state\":\"transcribing\"}\n{\"event\":\"result\",\"text\":\"Привет из Воксаты.\"}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"},
    {"await": "record_start"},
    {"out": "{\"event\":\"config\",\"config\":{\"insert_mode\":\"type\"}}\n{\"event\":\"state\",\"state\":\"recording\"}\n"},
    {"await": "record_stop"},
    {"out": "{\"event\":\"state\",\"state\":\"transcribing\"}\n{\"event\":\"result\",\"text\":\" Напечатано 😀\"}\n{\"event\":\"state\",\"state\":\"idle\",\"model\":\"m\"}\n"},
    {"echo": true}
])";

constexpr wchar_t kFirstText[] = L"Привет из Воксаты.";
constexpr wchar_t kSecondText[] = L" Напечатано 😀";
constexpr wchar_t kEarlierClipboard[] = L"было на буфере";

LONG_PTR extendedStyle(HWND window) { return GetWindowLongPtrW(window, GWL_EXSTYLE); }

// The size in physical pixels of a panel of `width` × `height` logical pixels on this display.
std::pair<int, int> physical(int width, int height) {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return {MulDiv(width, dpi, 96), MulDiv(height, dpi, 96)};
}

class WindowsProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Screen coordinates in physical pixels whatever density a window has, as the program
        // itself sees them (its manifest makes it aware of each monitor's density).
        SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
    }

    // Started, with its icon in the tray: start-up has completed.
    [[nodiscard]] static bool startedInTray(const Program& voxate) {
        return voxate.started() && waitFor([] { return trayIcon() != nullptr; });
    }

    // Opens the tray menu with a right click on the icon; the menu's window, or null when it
    // did not open. The menu is the window that was not shown before: a count would miss it when
    // a panel that was showing (the review panel, say) hides as the menu opens.
    static HWND openTrayMenu(const Program& voxate) {
        const std::vector<HWND> before = voxate.shownWindows();
        rightClick(trayIcon());
        HWND menu = nullptr;
        waitFor([&] {
            for (HWND window : voxate.shownWindows())
                if (std::find(before.begin(), before.end(), window) == before.end())
                    menu = window;
            return menu != nullptr;
        });
        return menu;
    }

    // Opens the tray menu and picks the item `fromBottom` places above its end (0 is "Выход");
    // false when the menu did not open.
    [[nodiscard]] static bool pickFromTrayMenu(const Program& voxate, int fromBottom) {
        if (!openTrayMenu(voxate))
            return false;
        // The pointer goes off the menu, so that no item is chosen by resting on it: the first Up
        // then takes the last item. Keys pressed while the menu is still coming up would be lost.
        SetCursorPos(0, 0);
        waitFor([] { return false; }, 500ms);
        for (int i = 0; i <= fromBottom; ++i)
            pressKeys({VK_UP});
        pressKeys({VK_RETURN});
        return true;
    }

    // Ends the program through its tray menu, "Выход" chosen with the mouse as most users do;
    // its exit code.
    static std::optional<DWORD> quit(Program& voxate) {
        const HWND menu = openTrayMenu(voxate);
        if (!menu)
            return std::nullopt;
        waitFor([] { return false; }, 500ms);
        // "Выход" is the last item: just above the menu's bottom edge, at any density.
        RECT rect{};
        GetWindowRect(menu, &rect);
        const int aboveTheEdge = MulDiv(12, static_cast<int>(GetDpiForWindow(menu)), 96);
        leftClick({(rect.left + rect.right) / 2, rect.bottom - aboveTheEdge});
        return voxate.exitCode(15s);
    }
};

TEST_F(WindowsProgram, StartsIntoTheTrayWithNoWindowAndItsMenuOpensTheSettingsAndQuits) {
    EngineFolder engine(kIdleEngine);
    Program voxate(engine);
    ASSERT_TRUE(voxate.started());
    // Looked at all along the start, so that a window flashing up is seen too.
    bool shown = false;
    const auto watchUntil = [&](const std::function<bool()>& done,
                                std::chrono::milliseconds timeout = 20s) {
        return waitFor(
            [&] {
                shown = shown || !voxate.shownWindows().empty();
                return done();
            },
            timeout);
    };
    ASSERT_TRUE(watchUntil([] { return trayIcon() != nullptr; })) << "no icon in the tray";
    EXPECT_TRUE(watchUntil([&] { return !engine.uiLog().empty(); })) << "no interface log";
    watchUntil([] { return false; }, 1s); // a window shown late would be shown by now
    EXPECT_FALSE(shown) << "a window showed at start";

    ASSERT_TRUE(pickFromTrayMenu(voxate, 1)) << "the tray menu did not open"; // "Настройки"
    ASSERT_TRUE(waitFor([&] { return engine.logged("панель показана: settings"); }))
        << engine.uiLog();
    ASSERT_TRUE(waitFor([&] { return voxate.panel() != nullptr; }));
    const HWND settings = voxate.panel();
    EXPECT_EQ(sizeOf(settings), physical(920, 660));
    waitFor([] { return false; }, 1s); // the opening fade
    screenshot(settings, "windows-settings");

    EXPECT_EQ(quit(voxate), DWORD{0});
    EXPECT_TRUE(waitFor([] { return trayIcon() == nullptr; }, 5s)) << "the icon stayed in the tray";
}

TEST_F(WindowsProgram, DictationsArePastedAndTypedIntoAnotherProgramsEditControl) {
    EngineFolder engine(kTwoDictations);
    ProcessTarget target(L"voxate target editor");
    ASSERT_NE(target.frame(), nullptr);
    ASSERT_TRUE(setClipboardText(kEarlierClipboard));
    Program voxate(engine);
    ASSERT_TRUE(startedInTray(voxate)) << "no icon in the tray";
    SetForegroundWindow(target.frame());
    ASSERT_TRUE(waitFor([&] { return GetForegroundWindow() == target.frame(); }));

    // The panel: translucent (a layered window), above the others, a tool window that has no
    // taskbar button, shown with the focus.
    pressKeys({VK_MENU, VK_SPACE});
    ASSERT_TRUE(waitFor([&] { return engine.logged("панель показана: dictation"); }))
        << engine.uiLog();
    ASSERT_TRUE(waitFor([&] { return voxate.panel() != nullptr; }));
    const HWND panel = voxate.panel();
    const LONG_PTR style = extendedStyle(panel);
    EXPECT_TRUE(style & WS_EX_LAYERED) << "drawn on an opaque rectangle";
    EXPECT_TRUE(style & WS_EX_TOPMOST);
    EXPECT_TRUE(style & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(style & WS_EX_APPWINDOW);
    EXPECT_EQ(sizeOf(panel), physical(608, 244));
    waitFor([] { return false; }, 1s); // listening, with the level shown
    screenshot(panel, "windows-dictation-panel");

    // Pasted: the text in the editor, the editor in front again, the clipboard as it was.
    pressKeys({VK_MENU, VK_SPACE});
    EXPECT_TRUE(waitFor([&] { return editText(target.frame()) == kFirstText; }))
        << "the editor holds " << editText(target.frame()).size() << " units";
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == target.frame(); }));
    EXPECT_TRUE(waitFor([] { return clipboardText() == kEarlierClipboard; }))
        << "the earlier clipboard did not come back";

    // The review panel shows the text without taking the focus from the editor.
    ASSERT_TRUE(waitFor([&] { return engine.logged("панель показана: review"); }))
        << engine.uiLog();
    EXPECT_TRUE(engine.logged("фокус=нет")) << engine.uiLog();
    ASSERT_TRUE(waitFor([&] { return voxate.panel() != nullptr; }));
    EXPECT_EQ(sizeOf(voxate.panel()), physical(700, 440));
    waitFor([] { return false; }, 1s);
    EXPECT_EQ(GetForegroundWindow(), target.frame()) << "the review panel took the focus";
    screenshot(voxate.panel(), "windows-review-panel");

    // Typed: the second text after the first, the clipboard untouched.
    pressKeys({VK_MENU, VK_SPACE});
    ASSERT_TRUE(waitFor([&] { return engine.logged("панель показана: dictation", 2); }))
        << engine.uiLog();
    waitFor([] { return false; }, 500ms);
    pressKeys({VK_MENU, VK_SPACE});
    const std::wstring both = std::wstring(kFirstText) + kSecondText;
    EXPECT_TRUE(waitFor([&] { return editText(target.frame()) == both; }))
        << "the editor holds " << editText(target.frame()).size() << " units";
    EXPECT_TRUE(waitFor([&] { return GetForegroundWindow() == target.frame(); }));
    EXPECT_EQ(clipboardText(), std::wstring(kEarlierClipboard));

    // The review panel of the typed text shows before the user goes to the tray.
    EXPECT_TRUE(waitFor([&] { return engine.logged("панель показана: review", 2); }))
        << engine.uiLog();
    EXPECT_EQ(quit(voxate), DWORD{0}) << engine.uiLog();
}

// The user's display density (125 %, 150 %), which each program reads as it starts; the
// earlier setting comes back when this goes.
class DisplayDensity {
public:
    explicit DisplayDensity(DWORD dpi) {
        DWORD value = 0;
        DWORD size = sizeof value;
        if (RegGetValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", RRF_RT_REG_DWORD, nullptr,
                         &value, &size) == ERROR_SUCCESS)
            _earlier = value;
        RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &dpi, sizeof dpi);
    }
    ~DisplayDensity() {
        if (_earlier)
            RegSetKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels", REG_DWORD, &*_earlier,
                            sizeof *_earlier);
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, kDesktop, L"LogPixels");
    }
    DisplayDensity(const DisplayDensity&) = delete;
    DisplayDensity& operator=(const DisplayDensity&) = delete;

private:
    static constexpr const wchar_t* kDesktop = L"Control Panel\\Desktop";
    std::optional<DWORD> _earlier;
};

// Sizes are logical pixels: on a denser display the panel has more pixels, in proportion.
TEST_F(WindowsProgram, ThePanelKeepsItsSizeOnDenserDisplays) {
    for (const int dpi : {120, 144}) {
        SCOPED_TRACE(dpi);
        const DisplayDensity density(dpi);
        EngineFolder engine(kIdleEngine);
        Program voxate(engine);
        ASSERT_TRUE(startedInTray(voxate)) << "no icon in the tray";
        pressKeys({VK_MENU, VK_SPACE});
        ASSERT_TRUE(waitFor([&] { return voxate.panel() != nullptr; })) << engine.uiLog();
        EXPECT_EQ(sizeOf(voxate.panel()), std::pair(MulDiv(608, dpi, 96), MulDiv(244, dpi, 96)));
        EXPECT_EQ(quit(voxate), DWORD{0});
    }
}

TEST_F(WindowsProgram, ASecondStartHandsOverToTheFirstWhichOpensItsSettings) {
    EngineFolder engine(kIdleEngine);
    Program first(engine);
    ASSERT_TRUE(startedInTray(first)) << "no icon in the tray";

    Program second(engine);
    ASSERT_TRUE(second.started());
    EXPECT_EQ(second.exitCode(15s), DWORD{0});
    EXPECT_TRUE(waitFor([&] { return engine.logged("панель показана: settings"); }))
        << engine.uiLog();

    EXPECT_EQ(quit(first), DWORD{0});
}

// The deployed executable itself carries what the resource script gives: the icon group the
// window class and Explorer use, the manifest, the version block.
TEST(WindowsProgramFiles, TheDeployedExecutableCarriesItsIconManifestAndVersion) {
    const auto program = deployedProgram() / "voxate.exe";
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)), nullptr)
        << "no icon group 101";
    const HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                           SizeofResource(module, manifest));
    EXPECT_NE(text.find(">PerMonitorV2<"), std::string::npos);
    FreeLibrary(module);

    DWORD ignored = 0;
    std::vector<char> block(GetFileVersionInfoSizeW(program.c_str(), &ignored));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, DWORD(block.size()), block.data()));
    wchar_t* description = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\FileDescription",
                               reinterpret_cast<void**>(&description), &length));
    EXPECT_EQ(std::wstring(description), L"Воксата");
}

// The engine carries whisper.cpp inside, built twice (for any processor, and for AVX2): both
// programs and the library's MIT notice ship in the engine folder, as on Linux.
TEST(WindowsProgramFiles, TheEngineFolderCarriesBothEngineBuildsAndTheLicenceOfTheLibraryInside) {
    const auto engine = deployedProgram() / "engine";
    EXPECT_TRUE(std::filesystem::is_regular_file(engine / "voxate-engine.exe"));
    EXPECT_TRUE(std::filesystem::is_regular_file(engine / "voxate-engine-avx2.exe"));
    std::ifstream notice(engine / "LICENSE-whisper.cpp.txt");
    ASSERT_TRUE(notice.is_open()) << "no LICENSE-whisper.cpp.txt beside the engine";
    const std::string text{std::istreambuf_iterator<char>(notice), {}};
    EXPECT_NE(text.find("MIT License"), std::string::npos);
    EXPECT_NE(text.find("The ggml authors"), std::string::npos);
}

TEST_F(WindowsProgram, AnAltSpaceHeldByAnotherProgramIsReportedAndTheTrayStaysUsable) {
    host::HotkeyRegistry other;
    const auto held = other.add(MOD_ALT, VK_SPACE);
    ASSERT_TRUE(held) << "error " << held.error;
    EngineFolder engine(kIdleEngine);
    const auto output = engine.path() / "output.txt";
    Program voxate(engine, output);
    ASSERT_TRUE(startedInTray(voxate)) << "no icon in the tray";
    const auto printed = [&] {
        std::ifstream file(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    EXPECT_TRUE(waitFor([&] { return printed().find("не удалось занять Alt+Space: ") == 0; }))
        << printed();

    ASSERT_TRUE(pickFromTrayMenu(voxate, 1)) << "the tray menu did not open"; // "Настройки"
    EXPECT_TRUE(waitFor([&] { return engine.logged("панель показана: settings"); }))
        << engine.uiLog();
    EXPECT_EQ(quit(voxate), DWORD{0});
}

} // namespace
} // namespace voxate::win::test
