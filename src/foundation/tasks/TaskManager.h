// The task manager: periodic and one-shot jobs on the two process-wide thread
// pools ("light pool" and "heavy pool"). A manager keeps one timetable and one
// timer and runs all of its jobs one at a time, through a serial queue, on its
// pool's threads.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace task_manager {

class Task {
public:
    virtual ~Task() = default;
    // Takes the task off the timetable; with cancel, runs already queued do
    // nothing (and a run in progress is waited for).
    virtual void stop(bool cancel) = 0;
    // Clears the cancel mark and schedules one run after the delay (0: queued
    // at once). A periodic task is scheduled again one period after the end
    // of each run whose function returned true.
    virtual void start(std::chrono::nanoseconds delay) = 0;
    virtual void restart(bool cancel, std::chrono::nanoseconds delay) = 0;
};

class Manager {
public:
    virtual ~Manager() = default;
    // A task that is periodic when the period is greater than 0; not scheduled
    // until started.
    virtual std::shared_ptr<Task> createTask(std::function<bool()> function,
                                             std::chrono::nanoseconds period) = 0;
    // Runs the function once, in order with this manager's other jobs.
    virtual void post(std::function<void()> function) = 0;
    // Runs the function once after the delay; the manager keeps the task alive
    // until then, and a manager that goes first takes it along unrun.
    virtual void createOneShotTask(std::function<bool()> function,
                                   std::chrono::nanoseconds delay) = 0;
};

enum PoolIndex : unsigned { LightPool = 0, HeavyPool = 1 };

// Creates and starts both pools the first time; later calls do nothing.
void initThreadPools();
// A manager on the pool; empty for a bad index or a pool that does not exist.
std::shared_ptr<Manager> createManager(unsigned poolIndex);
// Posts the function straight to the pool (no serial queue).
void post(unsigned poolIndex, std::function<void()> function);

// Thread counts of the pools for a machine with that many hardware threads.
unsigned lightPoolThreads(unsigned hardwareThreads);
unsigned heavyPoolThreads(unsigned hardwareThreads);

} // namespace task_manager
