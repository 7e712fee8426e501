/*
 * Copies the deployed program into a temporary folder, runs it there and lets a test drive and
 * observe it from outside. An EngineFolder has to exist before the Program that starts in it and
 * should outlive it, because its destructor deletes the files the process runs from. While the
 * process lives, a test looks at its log file, its exit code and its windows, usually by polling
 * through waitFor, and acts on it with synthesized mouse input. Screenshots take a separate path:
 * screen pixels are copied to RGB rows, encoded as PNG in memory and written to a folder of the
 * build machine.
 */
#include "program_win.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace voxate::win::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

fs::path ownFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return fs::path(self).parent_path();
}

// A path of the build machine, as Wine shows it: its root is drive Z:.
fs::path fromBuildMachine(std::string_view path) {
    std::wstring windows = L"Z:";
    // "/src/app" becomes "Z:\src\app". The step through unsigned char keeps a byte of 0x80 or more
    // from being sign-extended into an unrelated wide character.
    for (const char c : path)
        windows += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return fs::path(windows);
}

void writeFile(const fs::path& path, std::string_view content) {
    // Binary mode keeps each LF byte as it is, which PNG data depends on. The temporary stream
    // closes at the end of the statement, so the file is complete before the next step uses it.
    std::ofstream(path, std::ios::binary).write(content.data(), std::streamsize(content.size()));
}

} // namespace

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the clock, so it runs at least once even with a zero timeout,
    // and a success found after the last sleep still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MSG message;
        // Windows owned by this thread must keep answering while it waits, or another process
        // sending them a message could block.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&message);
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

EngineFolder::EngineFolder(std::optional<std::string_view> script) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running side by side apart; the tick count tells apart
    // folders made at different times by one process.
    _program = fs::path(temp) / (L"voxate-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(GetTickCount64()));
    _engine = _program / "engine";
    fs::create_directories(_program);
    const fs::path deployed = deployedProgram();
    for (const fs::directory_entry& entry : fs::directory_iterator(deployed))
        if (!script || entry.path().filename() != "engine")
            fs::copy(entry.path(), _program / entry.path().filename(),
                     fs::copy_options::recursive);
    if (!script)
        return;
    // Creates the engine folder and its runtime folder in one call; it comes first because opening
    // an output file does not create missing folders.
    fs::create_directories(_engine / "runtime");
    writeFile(_engine / "engine.py", "# the scripted engine reads script.json\n");
    writeFile(_engine / "script.json", *script);
    fs::copy_file(ownFolder() / "voxate_scripted_engine_win.exe", _engine / "runtime" / "python.exe");
}

EngineFolder::~EngineFolder() {
    // The error_code overload keeps a failed removal, such as a file still in use, from throwing
    // out of the destructor.
    std::error_code ignored;
    fs::remove_all(_program, ignored);
}

std::string EngineFolder::uiLog() const {
    // A log that does not exist yet reads as an empty string, so a test can poll before the
    // program has written anything.
    std::ifstream file(_engine / "ui.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

bool EngineFolder::logged(std::string_view text, int count) const {
    const std::string log = uiLog();
    int found = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++found;
    return found >= count;
}

fs::path deployedProgram() { return fromBuildMachine(VOXATE_WINDOWS_APP_DIR); }

Program::Program(const EngineFolder& folder, const fs::path& output) {
    const fs::path program = folder.program() / "voxate.exe";
    const fs::path& workingFolder = folder.path();
    // The quotes keep a path with spaces as one argument. The string is not const because
    // CreateProcessW may modify the command line buffer.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!output.empty()) {
        // The child can use the handle only if it is marked inheritable here and inheritance is
        // also switched on in CreateProcessW. The sharing flags let a test read the output while
        // the program is still writing.
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = file;
        startup.hStdError = file;
    }
    const BOOL created = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr,
                                        file != INVALID_HANDLE_VALUE, 0, nullptr,
                                        workingFolder.c_str(), &startup, &_process);
    // The child has its own inherited copy, so closing this one does not cut off its output.
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (!created) {
        // Cleared so that started() is false and the destructor has nothing to end or close.
        _process = {};
        return;
    }
    CloseHandle(_process.hThread);
    _process.hThread = nullptr;
}

Program::~Program() {
    if (_process.hProcess == nullptr)
        return;
    if (WaitForSingleObject(_process.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(_process.hProcess, 99);
        // TerminateProcess only begins the ending; the wait gives the process time to release its
        // files before the folder is removed.
        WaitForSingleObject(_process.hProcess, 5'000);
    }
    CloseHandle(_process.hProcess);
}

std::optional<DWORD> Program::exitCode(std::chrono::milliseconds timeout) {
    // The code is read only after the process has ended, so the "still active" value is never
    // taken for a result. A failed wait, as for a program that did not start, also gives none.
    if (WaitForSingleObject(_process.hProcess, static_cast<DWORD>(timeout.count())) !=
        WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(_process.hProcess, &code);
    return code;
}

std::vector<HWND> Program::shownWindows() const {
    struct Search {
        DWORD process;
        std::vector<HWND> found;
    } search{_process.dwProcessId, {}};
    // The callback is a plain function pointer and cannot capture, so the search state travels
    // through LPARAM. EnumWindows returns only when the enumeration is over, so the local stays
    // valid.
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& search = *reinterpret_cast<Search*>(data);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == search.process && IsWindowVisible(window))
                search.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND Program::panel() const {
    for (HWND window : shownWindows()) {
        wchar_t title[64] = {};
        // For another process's window this reads the stored caption without sending it a message,
        // so a busy program does not block the test.
        GetWindowTextW(window, title, static_cast<int>(std::size(title)));
        if (std::wstring_view(title) == L"Воксата")
            return window;
    }
    return nullptr;
}

HWND trayIcon() {
    // Wine docks each icon into the X tray host, as a window inside the host's panel.
    HWND found = nullptr;
    const WNDENUMPROC check = [](HWND window, LPARAM data) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, static_cast<int>(std::size(name)));
        if (std::wstring_view(name) != L"__winex11_tray_icon" || !IsWindowVisible(window))
            return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    };
    struct Search {
        WNDENUMPROC check;
        HWND* found;
    } search{check, &found};
    EnumWindows(
        [](HWND top, LPARAM data) -> BOOL {
            const auto& search = *reinterpret_cast<Search*>(data);
            EnumChildWindows(top, search.check, reinterpret_cast<LPARAM>(search.found));
            // The inner enumeration reports only through the shared handle, so that handle decides
            // whether to go on to the next top-level window.
            return *search.found == nullptr;
        },
        reinterpret_cast<LPARAM>(&search));
    return found;
}

namespace {

// A press and release of a mouse button at `point`, the pointer resting there first and the
// button held a moment, as a user's hand makes them.
void click(POINT point, DWORD down, DWORD up, std::chrono::milliseconds rest,
           std::chrono::milliseconds hold) {
    SetCursorPos(point.x, point.y);
    std::this_thread::sleep_for(rest);
    INPUT button{};
    button.type = INPUT_MOUSE;
    // No move flag or coordinates are set: the button acts wherever SetCursorPos left the pointer.
    button.mi.dwFlags = down;
    SendInput(1, &button, sizeof button);
    std::this_thread::sleep_for(hold);
    button.mi.dwFlags = up;
    SendInput(1, &button, sizeof button);
}

} // namespace

void rightClick(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    // WORKAROUND: Wine's docked tray icon ignores a click that comes at once with the pointer,
    // or a quick one; the pointer rests on it first and the button is held a moment.
    click({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}, MOUSEEVENTF_RIGHTDOWN,
          MOUSEEVENTF_RIGHTUP, 500ms, 200ms);
}

void leftClick(POINT point) { click(point, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP, 300ms, 100ms); }

std::pair<int, int> sizeOf(HWND window) {
    RECT rect{};
    GetWindowRect(window, &rect);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

namespace {

// A PNG of 8-bit RGB rows, compressed with stored deflate blocks: small code, plain files.
class PngWriter {
public:
    static std::string encode(int width, int height, const std::vector<uint8_t>& rgb) {
        std::string raw;
        for (int y = 0; y < height; ++y) {
            raw += '\0'; // no filter
            // The rows must be packed, three bytes a pixel without padding. Widening y first keeps
            // the offset from being computed in int.
            raw.append(reinterpret_cast<const char*>(&rgb[size_t(y) * width * 3]),
                       size_t(width) * 3);
        }
        std::string png("\x89PNG\r\n\x1a\n", 8);
        std::string header;
        appendBig(header, uint32_t(width));
        appendBig(header, uint32_t(height));
        // The explicit length is needed because the text holds zero bytes; without it the string
        // would end after two.
        header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
        chunk(png, "IHDR", header);
        chunk(png, "IDAT", zlibStored(raw));
        chunk(png, "IEND", {});
        return png;
    }

private:
    static void appendBig(std::string& out, uint32_t value) {
        // PNG numbers are big-endian: 300 is written as 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    }
    static uint32_t crc32(std::string_view data) {
        uint32_t crc = 0xFFFFFFFFu;
        for (const char c : data) {
            crc ^= static_cast<uint8_t>(c);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }
    static void chunk(std::string& png, const char* type, const std::string& data) {
        // The length counts the data alone, while the checksum also covers the four type letters.
        // IEND therefore has length 0 but still a checksum over its name.
        appendBig(png, uint32_t(data.size()));
        const std::string body = std::string(type, 4) + data;
        png += body;
        appendBig(png, crc32(body));
    }
    // The rows are never empty: at least one filter byte.
    static std::string zlibStored(const std::string& data) {
        std::string out("\x78\x01", 2);
        // A stored block's length field has 16 bits. 70000 bytes become a block of 65535 with flag
        // 0 and one of 4465 with flag 1.
        constexpr size_t kBlock = 65535;
        for (size_t at = 0; at < data.size(); at += kBlock) {
            const size_t length = std::min(kBlock, data.size() - at);
            out += static_cast<char>(at + length == data.size() ? 1 : 0); // the last block
            // The length goes low byte first, then its complement: 4465 (0x1171) gives 71 11 8E
            // EE.
            out += static_cast<char>(length & 0xFF);
            out += static_cast<char>(length >> 8);
            out += static_cast<char>(~length & 0xFF);
            out += static_cast<char>((~length >> 8) & 0xFF);
            out.append(data, at, length);
        }
        // Adler-32 over the uncompressed bytes, which ends a zlib stream. Reducing after each byte
        // keeps both sums far from overflow.
        uint32_t a = 1, b = 0;
        for (const char c : data) {
            a = (a + static_cast<uint8_t>(c)) % 65521;
            b = (b + a) % 65521;
        }
        appendBig(out, (b << 16) | a);
        return out;
    }
};

// The screen's pixels in a rectangle, as RGB rows from the top.
std::vector<uint8_t> captureScreen(int left, int top, int width, int height) {
    // The whole screen is the source rather than the window, so the shadow and anything lying over
    // the window are captured too.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so the loop below can treat the bitmap as one
    // flat array.
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, left, top, SRCCOPY);
    std::vector<uint8_t> rgb(size_t(width) * height * 3);
    const auto* bgra = static_cast<const uint8_t*>(bits);
    for (size_t pixel = 0; pixel < size_t(width) * height; ++pixel) {
        // The bitmap stores blue, green, red and an unused byte; PNG wants red first.
        rgb[pixel * 3] = bgra[pixel * 4 + 2];
        rgb[pixel * 3 + 1] = bgra[pixel * 4 + 1];
        rgb[pixel * 3 + 2] = bgra[pixel * 4];
    }
    // A bitmap cannot be deleted while it is selected into a device context, so the previous one
    // is put back first.
    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return rgb;
}

} // namespace

void screenshot(HWND window, const std::string& name) {
    const char* folder = std::getenv("VOXATE_PICTURES_DIR");
    if (folder == nullptr || *folder == '\0' || window == nullptr)
        return;
    RECT rect{};
    GetWindowRect(window, &rect);
    constexpr int kMargin = 24; // room for the shadow and a strip of what lies behind
    const int left = std::max<int>(0, rect.left - kMargin);
    const int top = std::max<int>(0, rect.top - kMargin);
    // Measured from the clamped edge: a window from 10 to 210 gives left 0 and width 234, not 248.
    const int width = rect.right + kMargin - left;
    const int height = rect.bottom + kMargin - top;
    writeFile(fromBuildMachine(folder) / (name + ".png"),
              PngWriter::encode(width, height, captureScreen(left, top, width, height)));
}

} // namespace voxate::win::test
