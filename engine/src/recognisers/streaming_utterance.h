// Feeds blocks to a decoding function on a thread of its own, so capture never waits.
#pragma once

#include "recognisers/recogniser.h"
#include "recognisers/speech_detector.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

namespace voxate::engine {

class StreamingUtterance : public Utterance {
public:
    using Decode = std::function<void(const Block&)>;
    // Ends the recogniser's utterance and returns its words; called exactly once.
    using Conclude = std::function<std::string()>;

    StreamingUtterance(Decode decode, Conclude conclude);
    ~StreamingUtterance() override;

    void feed(Block block) override;
    std::string finish() override;
    void discard() override;
    double busySeconds() const override;

private:
    void work();
    void endFeeding();
    std::string concludeOnce();

    Decode _decode;
    Conclude _conclude;
    SpeechDetector _detector;
    mutable std::mutex _lock;
    std::condition_variable _changed;
    std::deque<std::optional<Block>> _blocks; // nullopt ends the stream
    bool _dropped = false;
    bool _concluded = false;
    std::exception_ptr _failure;
    double _busy = 0;
    std::thread _thread;
};

} // namespace voxate::engine
