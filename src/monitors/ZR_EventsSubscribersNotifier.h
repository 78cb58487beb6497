// ZR_EventsSubscribersNotifier<L>: the listeners of one monitor or monitors
// manager (held by weak pointer), a queue of pending events and one thread of
// its own that delivers them, oldest first. Producers queue an event with
// addEvent and return at once; no lock of the producer or of the notifier is
// held while a listener runs, so a listener may subscribe, unsubscribe or
// queue further events from inside an event.
//
// A listener that throws is logged (ZRLog) and delivery goes on with the next
// listener and the next event. Destroying the notifier stops its thread: an
// event that is running finishes first, the events still queued are dropped.
// When the owner is destroyed on the notifier's own thread (the last
// reference to it dropped inside an event), the thread cannot join itself: it
// is detached and ends on its own once the running event has returned.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace zr::detail {

// The queue and delivery thread behind every notifier (not a template).
class NotifierThread {
public:
    NotifierThread();
    ~NotifierThread();
    NotifierThread(const NotifierThread &) = delete;
    NotifierThread &operator=(const NotifierThread &) = delete;

    // Appends the event and wakes the thread; never waits for listeners.
    void post(std::function<void()> event);
    // Stops the thread: joins it, or detaches it when called on it.
    void stop();
    std::thread::id id() const { return m_id; }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::thread::id m_id;
};

// Writes the record of a listener that let an exception escape.
void reportListenerException(const std::exception_ptr &error);

} // namespace zr::detail

template <typename L>
class ZR_EventsSubscribersNotifier {
public:
    ZR_EventsSubscribersNotifier() = default;
    ~ZR_EventsSubscribersNotifier() { m_thread.stop(); }
    ZR_EventsSubscribersNotifier(const ZR_EventsSubscribersNotifier &) = delete;
    ZR_EventsSubscribersNotifier &operator=(const ZR_EventsSubscribersNotifier &) = delete;

    // A second subscription of the same object (same owner) is ignored; an
    // expired pointer is dropped at the next delivery.
    void subscribe(std::weak_ptr<L> listener)
    {
        std::lock_guard<std::mutex> lock(m_subscribersMutex);
        m_subscribers.insert(std::move(listener));
    }

    // Removes the entry with the same owner, if any (also an expired one).
    void unsubscribe(std::weak_ptr<L> listener)
    {
        std::lock_guard<std::mutex> lock(m_subscribersMutex);
        m_subscribers.erase(listener);
    }

    // Queues a call of the member function with copies of the arguments
    // (decayed: strings and geometries by value, a shared pointer as a shared
    // pointer, converted to the parameter type at each call).
    template <typename... Params, typename... Args>
    void addEvent(void (L::*event)(Params...), Args &&...args)
    {
        m_thread.post([this, event, stored = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() {
            deliver(event, stored);
        });
    }

    // The delivery thread (for checks that a call runs on it).
    std::thread::id threadId() const { return m_thread.id(); }

private:
    template <typename Event, typename Tuple>
    void deliver(Event event, const Tuple &args)
    {
        std::vector<std::shared_ptr<L>> live;
        {
            std::lock_guard<std::mutex> lock(m_subscribersMutex);
            if (m_subscribers.empty())
                return;
            live.reserve(m_subscribers.size());
            for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
                if (auto listener = it->lock()) {
                    live.push_back(std::move(listener));
                    ++it;
                } else {
                    it = m_subscribers.erase(it);
                }
            }
        }
        // From here on nothing of the notifier is touched: a listener may
        // destroy the notifier's owner (and the notifier) from in here.
        for (const auto &listener : live) {
            try {
                std::apply([&](const auto &...a) { (listener.get()->*event)(a...); }, args);
            } catch (...) {
                zr::detail::reportListenerException(std::current_exception());
            }
        }
    }

    std::set<std::weak_ptr<L>, std::owner_less<std::weak_ptr<L>>> m_subscribers;
    std::mutex m_subscribersMutex;
    // Last, so that it is set up after the listener set and stopped before it
    // goes (the destructor stops it first in any case).
    zr::detail::NotifierThread m_thread;
};
