/*
 * Stands in for speech recognition: audio fed to an utterance is ignored, and finish() returns
 * what the recogniser's text() gives after a configured pause. Loading is only a pause too. An
 * utterance keeps a reference to its recogniser, which must therefore outlive it.
 */
#include "recognisers/demo_recogniser.h"

#include "recognisers/text_processing.h"
#include "storage/files.h"
#include "system/log.h"

#include <chrono>
#include <thread>

namespace voxate::engine {

namespace {

void pause(double seconds) {
    if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

class DemoUtterance : public Utterance {
public:
    explicit DemoUtterance(const DemoRecogniser& recogniser)
        : _recogniser(recogniser) {}
    void feed(Block) override {}
    std::string finish() override {
        // The pause inside text() counts as work: with recogniseSeconds at 0.5, busySeconds()
        // gives at least 0.5 afterwards, and 0 before.
        const auto started = std::chrono::steady_clock::now();
        std::string text = _recogniser.text();
        _busy = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return text;
    }
    void discard() override {}
    double busySeconds() const override { return _busy; }

private:
    const DemoRecogniser& _recogniser;
    double _busy = 0;
};

} // namespace

DemoRecogniser::DemoRecogniser(DemoSettings settings)
    : _settings(std::move(settings)) {}

void DemoRecogniser::load(const std::filesystem::path&) { pause(_settings.loadSeconds); }

std::unique_ptr<Utterance> DemoRecogniser::begin(const UtteranceSettings&) {
    return std::make_unique<DemoUtterance>(*this);
}

std::string DemoRecogniser::text() const {
    pause(_settings.recogniseSeconds);
    // Asked anew for each text, so a changed path or file shows in the next utterance. No function
    // or an empty path gives the phrase without a warning.
    const std::string path = _settings.textFile ? _settings.textFile() : std::string();
    if (path.empty())
        return kPhrase;
    try {
        const auto data = readFile(utf8Path(path));
        if (!data)
            throw std::runtime_error("no such file");
        const std::string text = withoutBom(*data);
        // Text that validUtf8() would alter is refused whole, and the catch below turns that into
        // the fixed phrase.
        if (validUtf8(text) != text)
            throw std::runtime_error("not UTF-8");
        return trimmed(text);
    } catch (const std::exception& error) {
        logWarning(std::string("demo text file unreadable (") + error.what() +
                   "); using the fixed phrase");
        return kPhrase;
    }
}

} // namespace voxate::engine
