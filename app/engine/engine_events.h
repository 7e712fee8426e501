#pragma once

#include "engine/json.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace voxate {

// A broadcast stream of event maps. Delivery is asynchronous and in order: a listener receives
// an event in a later turn of the event loop, never inside the `add` that queued it, and only
// events added after it started listening.
class EngineEvents final : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(const Json& event)>;

    // Stops its listener when destroyed or reset.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription();
        void reset();
        bool active() const { return _events && _id != 0; }

    private:
        friend class EngineEvents;
        Subscription(EngineEvents* events, std::uint64_t id)
            : _events(events)
            , _id(id) {}
        QPointer<EngineEvents> _events;
        std::uint64_t _id = 0;
    };

    explicit EngineEvents(QObject* parent = nullptr);

    [[nodiscard]] Subscription listen(Listener listener);
    void add(Json event);

private:
    struct Entry {
        std::uint64_t id;
        std::uint64_t firstEvent; // sequence number of the first event this listener sees
        Listener listener;
    };
    struct Queued {
        std::uint64_t sequence;
        Json event;
    };

    void _unlisten(std::uint64_t id);
    void _deliver();

    std::vector<Entry> _listeners;
    std::deque<Queued> _queue;
    std::uint64_t _nextSequence = 0;
    std::uint64_t _nextId = 1;
    bool _deliveryPosted = false;
};

} // namespace voxate
