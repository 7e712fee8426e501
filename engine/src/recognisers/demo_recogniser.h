// Hears no audio: the text of a file, or a fixed phrase. For trying Voxate out and for tests.
#pragma once

#include "recognisers/recogniser.h"

namespace voxate::engine {

class DemoRecogniser : public Recogniser {
public:
    static constexpr const char* kPhrase = "Привет! Это пробная диктовка Воксаты.";

    explicit DemoRecogniser(DemoSettings settings);
    void load(const std::filesystem::path& folder) override;
    std::unique_ptr<Utterance> begin(const UtteranceSettings& settings) override;

    // What is "heard": after the pretended work.
    std::string text() const;

private:
    DemoSettings _settings;
};

} // namespace voxate::engine
