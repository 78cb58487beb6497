/*
 * Runs a fixed number of workers on one shared io_context. Start installs a work guard, counts the
 * workers as running and launches them; each runs the context until it runs out of work or is
 * stopped, then uncounts itself and notifies. Stop releases the guard, waits up to the grace
 * period for the count to reach zero, otherwise stops the context, then joins.
 */
#include "foundation/tasks/ASIOThreadPool.h"

#include <cstdio>
#include <pthread.h>

namespace zr {

namespace {

int decimalDigits(unsigned value)
{
    int digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

} // namespace

unsigned ASIOThreadPool::resolveThreadCount(unsigned requested, unsigned hardware)
{
    const unsigned n = requested != 0 ? requested : hardware;
    return n != 0 ? n : 1;
}

std::string ASIOThreadPool::threadName(const std::string &poolName, unsigned count, unsigned index)
{
    char buffer[16];
    // Names are limited to 15 characters, and an index never has more digits than count; with
    // count 8 the pool name keeps 13 characters, plus " 7" makes 15.
    const int precision = 14 - decimalDigits(count);
    std::snprintf(buffer, sizeof buffer, "%.*s %u", precision < 0 ? 0 : precision, poolName.c_str(),
                  index);
    return buffer;
}

ASIOThreadPool::ASIOThreadPool(unsigned threadCount, std::string_view name)
    : count(resolveThreadCount(threadCount, std::thread::hardware_concurrency())),
      poolName(name.empty() ? std::string("ASIO") : std::string(name)),
      context(std::make_shared<boost::asio::io_context>(static_cast<int>(count)))
{
}

ASIOThreadPool::~ASIOThreadPool()
{
    Stop();
    // Handlers still queued are destroyed with the io_context, without
    // running, once its last user lets it go.
    context.reset();
}

void ASIOThreadPool::Start()
{
    // A context that ran out of work or was stopped does not run again without restart.
    context->restart();
    guard.reset();
    guard.emplace(context->get_executor());
    {
        std::lock_guard<std::mutex> lock(runningMutex);
        // The count is raised before any worker starts, so Stop cannot see zero while workers are
        // still starting.
        running += count;
    }
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i)
        threads.emplace_back([this, i] { run(i); });
}

void ASIOThreadPool::run(unsigned index)
{
    const std::string name = threadName(poolName, count, index);
    pthread_setname_np(pthread_self(), name.c_str());
    onThreadStart();
    context->run();
    onThreadStop();
    std::lock_guard<std::mutex> lock(runningMutex);
    --running;
    runningChanged.notify_all();
}

void ASIOThreadPool::Stop()
{
    if (!guard)
        return;
    guard->reset();
    guard.reset();
    {
        std::unique_lock<std::mutex> lock(runningMutex);
        // On timeout, stop makes every blocked run return, so the joins below cannot hang on
        // pending timer waits.
        if (!runningChanged.wait_for(lock, stopGrace, [this] { return running == 0; }))
            context->stop();
    }
    for (std::thread &t : threads)
        t.join();
    threads.clear();
}

} // namespace zr
