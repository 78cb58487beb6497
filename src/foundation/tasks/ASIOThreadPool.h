// zr::ASIOThreadPool: a named group of worker threads that all run one
// Boost.Asio io_context. Workers are named "<name> <index>" (at most 15
// characters, the index never cut).
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zr {

class ASIOThreadPool {
public:
    // How long Stop lets the workers drain outstanding work (handlers and
    // timer waits) before it stops the io_context.
    static constexpr std::chrono::milliseconds kDefaultStopGrace{1000};

    // A count of 0 takes the hardware's thread count; a pool always has at
    // least one thread. An empty name becomes "ASIO". No thread starts yet.
    ASIOThreadPool(unsigned threadCount, std::string_view name);
    virtual ~ASIOThreadPool();
    ASIOThreadPool(const ASIOThreadPool &) = delete;
    ASIOThreadPool &operator=(const ASIOThreadPool &) = delete;

    void Start();
    // Releases the work guard and joins the workers once they ran out of
    // work, or once the grace period has passed (then the io_context is
    // stopped: pending timer waits do not keep it running).
    void Stop();

    boost::asio::io_context &ioContext() { return *context; }
    // The io_context as a shared reference: users whose objects (timers)
    // live on it may keep it, not the pool, alive.
    std::shared_ptr<boost::asio::io_context> sharedIoContext() const { return context; }

    unsigned threadCount() const { return count; }
    const std::string &name() const { return poolName; }
    void setStopGrace(std::chrono::milliseconds grace) { stopGrace = grace; }

    // The thread count a pool gets for a requested count on a machine that
    // reports the given number of hardware threads.
    static unsigned resolveThreadCount(unsigned requested, unsigned hardware);
    // The name of worker `index` of a pool with `count` threads.
    static std::string threadName(const std::string &poolName, unsigned count, unsigned index);

protected:
    // Run on every worker before and after it serves the io_context.
    virtual void onThreadStart() {}
    virtual void onThreadStop() {}

private:
    void run(unsigned index);

    const unsigned count;
    const std::string poolName;
    std::shared_ptr<boost::asio::io_context> context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
    std::vector<std::thread> threads;
    std::chrono::milliseconds stopGrace = kDefaultStopGrace;

    std::mutex runningMutex;
    std::condition_variable runningChanged;
    unsigned running = 0;
};

} // namespace zr
