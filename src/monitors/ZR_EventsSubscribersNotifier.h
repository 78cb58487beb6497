// ZR_EventsSubscribersNotifier<L>: the listeners of one monitor or monitors
// manager (held by weak pointer), a queue of pending events and one thread of
// its own that delivers them, oldest first. Producers queue an event with
// addEvent and return at once; no lock of the producer or of the notifier is
// held while a listener runs, so a listener may subscribe, unsubscribe or
// queue further events from inside an event.
//
// Once unsubscribe has returned, the listener is not called again: a call
// already running on the delivery thread is waited for (unless unsubscribe is
// called on that thread, from inside an event), and a listener taken for an
// event that is being delivered is skipped. So an object may unsubscribe and
// then free what its callbacks use. Never unsubscribe while holding a lock
// that a listener of the same notifier takes: that waits for ever.
//
// A listener that throws is logged (ZRLog) and delivery goes on with the next
// listener and the next event. Destroying the notifier stops its thread: an
// event that is running finishes first, the events still queued are dropped.
// When the owner is destroyed on the notifier's own thread (the last
// reference to it dropped inside an event), the thread cannot join itself: it
// is detached and ends on its own once the running event has returned.
#pragma once

#include <condition_variable>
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

// The name every notifier thread carries.
constexpr const char *kNotifierThreadName = "zr-notifier";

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

template <typename L> class ZR_EventsSubscribersNotifier {
public:
    ZR_EventsSubscribersNotifier() = default;
    ~ZR_EventsSubscribersNotifier() { m_thread.stop(); }
    ZR_EventsSubscribersNotifier(const ZR_EventsSubscribersNotifier &) = delete;
    ZR_EventsSubscribersNotifier &operator=(const ZR_EventsSubscribersNotifier &) = delete;

    // A second subscription of the same object (same owner) is ignored; an
    // expired pointer is dropped at the next delivery.
    void subscribe(std::weak_ptr<L> listener)
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->subscribers.insert(std::move(listener));
    }

    // Removes the entry with the same owner, if any (also an expired one),
    // and waits until a call of it that is running on the delivery thread has
    // returned (not when called on that thread).
    void unsubscribe(std::weak_ptr<L> listener)
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->subscribers.erase(listener);
        if (std::this_thread::get_id() == m_thread.id())
            return;
        m_state->idle.wait(lock, [&] { return !m_state->isDelivering(listener); });
    }

    // Queues a call of the member function with copies of the arguments
    // (decayed: strings and geometries by value, a shared pointer as a shared
    // pointer, converted to the parameter type at each call).
    template <typename... Params, typename... Args> void addEvent(void (L::*event)(Params...), Args &&...args)
    {
        m_thread.post([state = m_state, event,
                       stored = std::make_tuple(std::decay_t<Args>(std::forward<Args>(args))...)]() {
            deliver(state, event, stored);
        });
    }

    // The delivery thread (for checks that a call runs on it).
    std::thread::id threadId() const { return m_thread.id(); }

private:
    using WeakSet = std::set<std::weak_ptr<L>, std::owner_less<std::weak_ptr<L>>>;

    // The listener set and the listener being called. Shared with the queued
    // events, so that an event still running after the notifier was destroyed
    // (from inside that event) touches nothing that is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        WeakSet subscribers;
        // Set while its call runs; empty between calls.
        std::weak_ptr<L> delivering;
        bool hasDelivering = false;

        bool isDelivering(const std::weak_ptr<L> &listener) const
        {
            const std::owner_less<std::weak_ptr<L>> less;
            return hasDelivering && !less(delivering, listener) && !less(listener, delivering);
        }
    };

    template <typename Event, typename Tuple>
    static void deliver(const std::shared_ptr<State> &state, Event event, const Tuple &args)
    {
        std::vector<std::shared_ptr<L>> live;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->subscribers.empty())
                return;
            live.reserve(state->subscribers.size());
            for (auto it = state->subscribers.begin(); it != state->subscribers.end();) {
                if (auto listener = it->lock()) {
                    live.push_back(std::move(listener));
                    ++it;
                } else {
                    it = state->subscribers.erase(it);
                }
            }
        }
        // Nothing of the notifier itself is touched from here on (only the
        // shared state): a listener may destroy the notifier's owner (and the
        // notifier) from in here.
        for (const auto &listener : live) {
            {
                // Unsubscribed by an earlier listener of this event, or by
                // another thread since the set was read: not called.
                std::lock_guard<std::mutex> lock(state->mutex);
                if (state->subscribers.count(listener) == 0)
                    continue;
                state->delivering = listener;
                state->hasDelivering = true;
            }
            try {
                std::apply([&](const auto &...a) { (listener.get()->*event)(a...); }, args);
            } catch (...) {
                zr::detail::reportListenerException(std::current_exception());
            }
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->delivering.reset();
                state->hasDelivering = false;
            }
            state->idle.notify_all();
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
    // Last, so that it is set up after the listener set and stopped before it
    // goes (the destructor stops it first in any case).
    zr::detail::NotifierThread m_thread;
};
