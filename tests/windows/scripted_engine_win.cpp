// A stand-in for the engine's Python interpreter in the tests of the Windows program, placed
// where the program looks for one (`runtime\python.exe`) and started as `python.exe -u
// engine.py`. It does what `script.json` in the engine folder says, step by step, like the
// scripted engine of the Linux tests:
//   {"out": "text"}            write text to standard output, no line ending added
//   {"err": "text"}            write text to standard error
//   {"sleep": seconds}
//   {"exit": code}             exit at once with that code
//   {"await": "record_start"}  read command lines until one with that `cmd` arrives
//   {"echo": true}             answer every command line with {"event":"echo","line":...}
//                              until "quit" (exit 0, or `quit_code`) or the end of the input

#include <nlohmann/json.hpp>

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <io.h>
#include <iostream>
#include <string>
#include <thread>

namespace {

using json = nlohmann::json;

void write(FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The engine folder: the interpreter lies in its `runtime` folder.
std::wstring engineFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    for (int level = 0; level < 2; ++level)
        folder.erase(folder.find_last_of(L"\\/"));
    return folder;
}

bool readCommand(std::string& line) {
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string commandOf(const std::string& line) {
    const json command = json::parse(line, nullptr, false);
    return command.is_object() && command.value("cmd", json()).is_string()
               ? command["cmd"].get<std::string>()
               : std::string();
}

[[noreturn]] void echo(const json& step) {
    std::string line;
    while (readCommand(line)) {
        write(stdout, json{{"event", "echo"}, {"line", line}}.dump() + "\n");
        if (commandOf(line) == "quit" && !step.value("ignore_quit", false))
            std::exit(step.value("quit_code", 0));
    }
    std::exit(0);
}

void run(const json& step) {
    if (step.contains("out")) {
        write(stdout, step["out"].get<std::string>());
    } else if (step.contains("err")) {
        write(stderr, step["err"].get<std::string>());
    } else if (step.contains("sleep")) {
        std::this_thread::sleep_for(std::chrono::duration<double>(step["sleep"].get<double>()));
    } else if (step.contains("exit")) {
        std::exit(step["exit"].get<int>());
    } else if (step.contains("await")) {
        std::string line;
        while (readCommand(line) && commandOf(line) != step["await"].get<std::string>()) {
        }
    } else if (step.contains("echo")) {
        echo(step);
    }
}

} // namespace

int main() {
    // The protocol is bytes: no CRLF for LF, no code page.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    std::ifstream file(std::filesystem::path(engineFolder()) / "script.json", std::ios::binary);
    const json steps = json::parse(file, nullptr, false);
    if (!steps.is_array()) {
        write(stderr, "script.json: not a list of steps\n");
        return 2;
    }
    for (const json& step : steps)
        run(step);
    return 0;
}
