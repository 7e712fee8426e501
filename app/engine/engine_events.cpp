/*
 * Queues events and hands them to listeners from the event loop. `add` numbers an event and posts
 * `_deliver`, which works through the queue in batches and posts itself again while events are
 * left; `_deliveryPosted` keeps a second call from being posted meanwhile. Nothing here is locked,
 * so all calls belong on this object's thread.
 */
#include "engine/engine_events.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <exception>

namespace voxate {

namespace {
// Events handed out per turn of the event loop, so that a flood from the engine leaves room for
// input and painting in between.
constexpr int kEventsPerTurn = 512;
} // namespace

// Leaves the source empty, so its destructor removes nothing. Ids start at 1, which frees 0 to
// mean none.
EngineEvents::Subscription::Subscription(Subscription&& other) noexcept
    : _events(std::exchange(other._events, nullptr))
    , _id(std::exchange(other._id, 0)) {}

EngineEvents::Subscription& EngineEvents::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        _events = std::exchange(other._events, nullptr);
        _id = std::exchange(other._id, 0);
    }
    return *this;
}

EngineEvents::Subscription::~Subscription() { reset(); }

void EngineEvents::Subscription::reset() {
    // The QPointer turns null when the stream is destroyed, so a subscription may outlive it.
    if (_events)
        _events->_unlisten(_id);
    _events = nullptr;
    _id = 0;
}

EngineEvents::EngineEvents(QObject* parent)
    : QObject(parent) {}

EngineEvents::Subscription EngineEvents::listen(Listener listener) {
    const std::uint64_t id = _nextId++;
    // If events 0 to 4 have been added, the listener starts at 5, and those still queued pass it
    // by.
    _listeners.push_back({id, _nextSequence, std::move(listener)});
    return Subscription(this, id);
}

void EngineEvents::add(Json event) {
    _queue.push_back({_nextSequence++, std::move(event)});
    if (!_deliveryPosted) {
        _deliveryPosted = true;
        QMetaObject::invokeMethod(this, &EngineEvents::_deliver, Qt::QueuedConnection);
    }
}

void EngineEvents::_unlisten(std::uint64_t id) {
    std::erase_if(_listeners, [id](const Entry& entry) { return entry.id == id; });
}

void EngineEvents::_deliver() {
    // Cleared before the loop, so that an `add` made by a listener posts the next call itself; the
    // check at the end then sees the flag and posts no second one.
    _deliveryPosted = false;
    for (int handed = 0; handed < kEventsPerTurn && !_queue.empty(); ++handed) {
        const Queued queued = std::move(_queue.front());
        _queue.pop_front();
        // Listeners may subscribe or unsubscribe while handling an event: walk a snapshot of the
        // ids and look each one up again before calling it.
        std::vector<std::uint64_t> ids;
        ids.reserve(_listeners.size());
        for (const Entry& entry : _listeners)
            if (entry.firstEvent <= queued.sequence)
                ids.push_back(entry.id);
        for (const std::uint64_t id : ids) {
            const auto it = std::find_if(_listeners.begin(), _listeners.end(),
                                         [id](const Entry& entry) { return entry.id == id; });
            if (it == _listeners.end())
                continue;
            // A copy, because the listener may unsubscribe itself or add others, which would
            // destroy or move the stored function while it runs.
            const Listener listener = it->listener;
            try {
                listener(queued.event);
            } catch (const std::exception& error) {
                qWarning("engine event listener failed: %s", error.what());
            }
        }
    }
    if (!_queue.empty() && !_deliveryPosted) {
        _deliveryPosted = true;
        QMetaObject::invokeMethod(this, &EngineEvents::_deliver, Qt::QueuedConnection);
    }
}

} // namespace voxate
