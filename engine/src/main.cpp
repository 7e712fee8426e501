// Voxate's speech engine: talks to the app in JSON lines, commands on stdin and events on
// stdout. It records from the microphone, recognises speech offline, downloads models over
// HTTP(S), and keeps the configuration and the history of dictations. Demo mode
// (VOXATE_ENGINE_DEMO=1) swaps the microphone and the recogniser for stand-ins that hear a
// given text, for tests that need one.

#include "protocol/command_lines.h"
#include "protocol/engine.h"
#include "protocol/event_writer.h"
#include "protocol/job_queue.h"
#include "recognisers/text_processing.h"
#include "storage/config_store.h"
#include "storage/files.h"
#include "system/log.h"
#include "system/platform.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>

namespace fs = std::filesystem;
using namespace voxate::engine;

namespace {

// Settings, history and models: `userdata` beside the engine, unless the engine was installed
// where its user cannot write (a system package), which keeps them in the user's own data
// folder instead.
fs::path dataFolder() {
    if (const auto home = environment("VOXATE_ENGINE_HOME"); home && !home->empty())
        return utf8Path(*home);
    const fs::path beside = executableFolder() / "userdata";
    std::error_code error;
    if (isWritable(fs::exists(beside, error) ? beside : beside.parent_path()))
        return beside;
    return userDataHome() / "voxate";
}

// The data folder's lock, or nullptr when another engine holds it. A folder where no lock can
// be made at all (read-only) is used without one: there is nothing to overwrite there.
std::unique_ptr<FolderLock> holdDataFolder(const fs::path& home) {
    std::error_code error;
    fs::create_directories(home, error);
    try {
        if (auto lock = lockFolder(home))
            return lock;
        return nullptr;
    } catch (const std::system_error& failure) {
        logWarning(std::string("data folder not locked: ") + failure.what());
        return std::make_unique<FolderLock>();
    }
}

// What `quit` waits at most for the commands sent before it.
constexpr auto kLongestQuitWait = std::chrono::seconds(2);

bool demoMode() { return trimmed(environment("VOXATE_ENGINE_DEMO").value_or("")) == "1"; }

// VOXATE_ENGINE_SPEED multiplies every simulated delay; tests set it low.
double speedFromEnvironment() {
    const std::string text = trimmed(environment("VOXATE_ENGINE_SPEED").value_or(""));
    if (text.empty())
        return 1.0;
    double speed = NAN;
    try {
        std::size_t used = 0;
        speed = std::stod(text, &used);
        if (used != text.size())
            speed = NAN;
    } catch (const std::exception&) {
    }
    if (!(std::isfinite(speed) && speed >= 0)) {
        logWarning("VOXATE_ENGINE_SPEED='" + text + "' is not a number >= 0; using 1.0");
        return 1.0;
    }
    return speed;
}

} // namespace

int main() {
    useBinaryStdio();
    EventWriter writer;
    const fs::path home = dataFolder();
    // One engine per data folder: two would overwrite each other's settings and history.
    const auto lock = holdDataFolder(home);
    if (!lock) {
        writer.error("startup", "Воксата уже работает с этой папкой данных (" + utf8Text(home) +
                                    "): второй движок не запускается");
        std::fflush(stdout);
        std::_Exit(1);
    }
    ConfigStore config(home / "config.json");
    // Before anything slow: the app shows its settings as soon as it has them.
    writer.emit("hello", Json{{"config", config.snapshot()}});
    logInfo("data folder: " + utf8Text(home));
    if (const std::string problem = config.unreadable(); !problem.empty())
        writer.error("config", "Не удалось прочитать настройки (config.json): " + problem +
                                   ". Файл оставлен как есть, изменения не сохраняются");

    EngineParts parts;
    parts.home = home;
    parts.demo = demoMode();
    parts.speed = speedFromEnvironment();
    parts.http = createHttpClient();
    parts.recorder = parts.demo ? createDemoRecorder() : createSystemRecorder();
    // Deliberately never destroyed: at quit the process ends at once, whatever a worker
    // thread is in the middle of (a model load, a stalled download).
    auto* engine = new Engine(writer, config, std::move(parts));
    engine->begin();

    // The commands run in order on a thread of their own, so that this one only reads: `quit`
    // is heard whatever a command is held up by. Never destroyed, as the engine.
    auto* commands = new JobQueue;
    // Whatever one line holds or one command's handling meets, the engine reads on: only
    // `quit` and the end of input end it.
    bool quitting = false;
    LineSplitter lines(
        [&](std::string& line) {
            try {
                auto command = parseCommand(line);
                line = std::string(); // the line's memory goes before the command runs
                if (!command)
                    return;
                if ((*command)["cmd"] == "quit") {
                    quitting = true;
                    return;
                }
                commands->submit([engine, command = std::move(*command)] {
                    try {
                        engine->handle(command);
                    } catch (const BadCommand& problem) {
                        logWarning(std::string("ignored command: ") + problem.what());
                    } catch (const std::exception& error) {
                        logError(std::string("command failed: ") + error.what());
                    } catch (...) {
                        logError("command failed");
                    }
                });
            } catch (const std::exception& error) {
                logError(std::string("input line failed: ") + error.what());
            }
        },
        [](std::size_t bytes) {
            logWarning("ignored input line (longer than " +
                       std::to_string(kMaxCommandLineBytes / (1024 * 1024)) + " MiB: " +
                       std::to_string(bytes) + " bytes)");
        });
    // Byte by byte from stdio's buffer: a command is handled as soon as its newline arrives,
    // however little follows it.
    std::string chunk;
    constexpr std::size_t kChunk = 64 * 1024;
    chunk.reserve(kChunk);
    while (!quitting) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            lines.push(chunk);
            if (!quitting)
                lines.finish();
            break;
        }
        chunk.push_back(static_cast<char>(c));
        if (c == '\n' || chunk.size() == kChunk) {
            lines.push(chunk);
            chunk.clear();
        }
    }
    // The commands sent before `quit` are carried out (a setting changed just before is kept),
    // unless one of them is held up: then the engine ends anyway.
    auto drained = std::make_shared<std::promise<void>>();
    std::future<void> done = drained->get_future();
    commands->submit([drained] { drained->set_value(); });
    if (done.wait_for(kLongestQuitWait) != std::future_status::ready)
        logWarning("ending with a command still under way");
    engine->shutdown();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
}
