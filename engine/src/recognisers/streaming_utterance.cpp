/*
 * Runs decoding on a worker thread: feed() queues blocks, work() decodes them in order outside the
 * lock, and a nullopt in the queue stops it. finish() and discard() both queue that mark and join
 * the thread, after which _failure and _detector can be read without the lock. concludeOnce() lets
 * only one of them close the recogniser's utterance. Blocks fed after the mark are never decoded.
 */
#include "recognisers/streaming_utterance.h"

#include "recognisers/text_processing.h"
#include "system/log.h"

#include <chrono>

namespace voxate::engine {

namespace {
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// _thread is declared last, so work() starts only once the queue, lock and flags it uses are
// built.
StreamingUtterance::StreamingUtterance(Decode decode, Conclude conclude)
    : _decode(std::move(decode))
    , _conclude(std::move(conclude))
    , _thread([this] { work(); }) {}

StreamingUtterance::~StreamingUtterance() {
    // An utterance neither finished nor discarded still leaves the recogniser ready.
    discard();
}

void StreamingUtterance::feed(Block block) {
    {
        const std::lock_guard guard(_lock);
        _blocks.emplace_back(std::move(block));
    }
    _changed.notify_one();
}

void StreamingUtterance::endFeeding() {
    {
        const std::lock_guard guard(_lock);
        _blocks.emplace_back(std::nullopt);
    }
    _changed.notify_one();
    if (_thread.joinable())
        _thread.join();
}

std::string StreamingUtterance::concludeOnce() {
    {
        const std::lock_guard guard(_lock);
        if (_concluded)
            return "";
        // Set before the call, so that when _conclude throws, the destructor's discard() does not
        // run it again.
        _concluded = true;
    }
    return _conclude();
}

std::string StreamingUtterance::finish() {
    endFeeding();
    if (_failure) {
        concludeOnce();
        std::rethrow_exception(_failure);
    }
    const auto started = std::chrono::steady_clock::now();
    std::string text = concludeOnce();
    {
        const std::lock_guard guard(_lock);
        _busy += secondsSince(started);
    }
    if (!_detector.heardSpeech()) {
        if (!isBlank(text))
            logInfo("dropped '" + text + "': no voice in the recording");
        return "";
    }
    return text;
}

void StreamingUtterance::discard() {
    {
        const std::lock_guard guard(_lock);
        _dropped = true;
    }
    endFeeding();
    try {
        concludeOnce();
    } catch (const std::exception& error) {
        logError(std::string("closing a dropped utterance failed: ") + error.what());
    }
}

double StreamingUtterance::busySeconds() const {
    const std::lock_guard guard(_lock);
    return _busy;
}

void StreamingUtterance::work() {
    for (;;) {
        std::optional<Block> block;
        {
            std::unique_lock guard(_lock);
            _changed.wait(guard, [&] { return !_blocks.empty(); });
            block = std::move(_blocks.front());
            _blocks.pop_front();
            if (!block)
                return;
            // The block is already off the queue: skipping the rest this way still brings the loop
            // to the end mark, without which the join would never return.
            if (_dropped || _failure)
                continue;
        }
        _detector.add(*block);
        const auto started = std::chrono::steady_clock::now();
        try {
            _decode(*block);
        } catch (...) {
            const std::lock_guard guard(_lock);
            _failure = std::current_exception();
        }
        const std::lock_guard guard(_lock);
        _busy += secondsSince(started);
    }
}

} // namespace voxate::engine
