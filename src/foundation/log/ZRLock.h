// ZRLock: the foundation's recursive mutex, and the small guards over it and
// over a one-byte spin flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>

class ZRLock {
public:
    // Where the lock reports a failing pthread call: through ZRLog as an
    // untagged line, or on standard error (the ZRLog facility's own lock,
    // which must not report through the facility it guards).
    enum class ErrorReport { Log, StandardError };

    explicit ZRLock(ErrorReport report = ErrorReport::Log);
    virtual ~ZRLock();
    ZRLock(const ZRLock &) = delete;
    ZRLock &operator=(const ZRLock &) = delete;

    void lock();
    // True when taken; false when another thread holds it or on an error.
    bool tryLock();
    // Retries every 25 ms until the time limit (measured on the monotonic
    // clock) has passed; a limit of 0 still waits once.
    bool tryLockFor(unsigned long milliseconds);
    void unlock();

private:
    void report(const char *text, int err, int line) const;

    pthread_mutex_t mutex;
    const ErrorReport reportTo;
};

class ZRLockGuard {
public:
    explicit ZRLockGuard(ZRLock *lock) : lk(lock) { lk->lock(); }
    explicit ZRLockGuard(ZRLock &lock) : ZRLockGuard(&lock) {}
    ~ZRLockGuard() { lk->unlock(); }
    ZRLockGuard(const ZRLockGuard &) = delete;
    ZRLockGuard &operator=(const ZRLockGuard &) = delete;

private:
    ZRLock *lk;
};

class ZRUniqueLock {
public:
    // block: lock and own; otherwise own only when tryLock succeeds.
    ZRUniqueLock(ZRLock *lock, bool block) : lk(lock)
    {
        if (block) {
            lk->lock();
            owning = true;
        } else {
            owning = lk->tryLock();
        }
    }
    ZRUniqueLock(ZRLock *lock, unsigned long milliseconds)
        : lk(lock), owning(lock->tryLockFor(milliseconds)) {}
    ~ZRUniqueLock()
    {
        if (owning)
            lk->unlock();
    }
    ZRUniqueLock(const ZRUniqueLock &) = delete;
    ZRUniqueLock &operator=(const ZRUniqueLock &) = delete;

    void lock()
    {
        lk->lock();
        owning = true;
    }
    bool tryLock() { return owning = lk->tryLock(); }
    bool tryLockFor(unsigned long milliseconds) { return owning = lk->tryLockFor(milliseconds); }
    void unlock()
    {
        owning = false;
        lk->unlock();
    }
    bool owns() const { return owning; }

private:
    ZRLock *lk;
    bool owning = false;
};

// Takes over a lock that the caller already holds and releases it.
class ZRAdoptLockGuard {
public:
    explicit ZRAdoptLockGuard(ZRLock *lock) : lk(lock) {}
    ~ZRAdoptLockGuard() { lk->unlock(); }
    ZRAdoptLockGuard(const ZRAdoptLockGuard &) = delete;
    ZRAdoptLockGuard &operator=(const ZRAdoptLockGuard &) = delete;

private:
    ZRLock *lk;
};

// Spins (without yielding) until it has set the flag from 0 to 1.
class ZRSpinLockGuard {
public:
    explicit ZRSpinLockGuard(std::atomic<uint8_t> &flag) : f(flag)
    {
        while (f.exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    ~ZRSpinLockGuard() { f.store(0, std::memory_order_release); }
    ZRSpinLockGuard(const ZRSpinLockGuard &) = delete;
    ZRSpinLockGuard &operator=(const ZRSpinLockGuard &) = delete;

private:
    std::atomic<uint8_t> &f;
};
