// Handles and results of the process layer: the handle of a started process,
// the decoded end of a process and the value-or-error result of the process
// operations (ZR_PosixAPI).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace low_level {

// Bookkeeping of one child that this process started through ZR_PosixAPI. It
// is shared by every copy of the child's handle, so that once the child has
// been reaped (by whichever wait) no copy signals its pid again: the kernel
// hands a reaped pid to the next new process.
struct ChildRecord {
    explicit ChildRecord(std::int64_t pid) : pid(pid) {}

    const std::int64_t pid;
    // Held while the pid is signalled, inspected or reaped, so that the child
    // cannot be reaped (and its pid recycled) in the middle of such a call.
    std::mutex mutex;
    bool reaped = false;                // guarded by mutex
    std::optional<int> waitStatus;      // guarded by mutex; set when reaped and known
    int execError = 0;                  // guarded by mutex; the errno of an exec that failed
};

// Handle of a process: its pid (sign-extended) and, for children started by
// this process, the shared record of the child.
struct ProcessInfo {
    ProcessInfo() = default;
    explicit ProcessInfo(std::int64_t pid) : pid(pid) {}
    ProcessInfo(std::int64_t pid, std::shared_ptr<ChildRecord> child)
        : pid(pid), child(std::move(child))
    {
    }

    // True once this process has reaped the child; always false for handles
    // of processes that are not children started through ZR_PosixAPI.
    bool hasEnded() const
    {
        if (!child)
            return false;
        std::lock_guard<std::mutex> guard(child->mutex);
        return child->reaped;
    }
    // The wait status with which the child ended, once it has been reaped.
    std::optional<int> endStatus() const
    {
        if (!child)
            return std::nullopt;
        std::lock_guard<std::mutex> guard(child->mutex);
        return child->reaped ? child->waitStatus : std::nullopt;
    }

    // The errno with which the child's exec failed (it then ends with exit
    // status 127), or 0: it was exec'd, or it is not known (a child started
    // under another account, or a process that is not a child).
    int execError() const
    {
        if (!child)
            return 0;
        std::lock_guard<std::mutex> guard(child->mutex);
        return child->execError;
    }

    std::int64_t pid = 0;
    std::shared_ptr<ChildRecord> child;
};

inline bool operator==(const ProcessInfo &a, const ProcessInfo &b) { return a.pid == b.pid; }
inline bool operator!=(const ProcessInfo &a, const ProcessInfo &b) { return a.pid != b.pid; }
inline bool operator<(const ProcessInfo &a, const ProcessInfo &b) { return a.pid < b.pid; }

// Decoded wait status.
enum ProcessState : int {
    Undefined = 0,
    Finished = 1,
    Failed = 2,
    Stopped = 3,
    Continued = 4,
};

struct ProcessStateInfo {
    ProcessState state = Undefined;
    std::string description;
    // The raw wait status that was decoded (the exit code or the signal that
    // ended the process can be read from it with the W* macros).
    int waitStatus = 0;
};

struct EndedProcess {
    ProcessInfo process;
    ProcessStateInfo state;
};

// Either the value of an operation or its error text, never both.
template <class T>
class Result {
public:
    Result(T value) : data(std::in_place_index<0>, std::move(value)) {}
    static Result failure(std::string errorText)
    {
        return Result(std::in_place_index<1>, std::move(errorText));
    }

    bool hasValue() const { return data.index() == 0; }
    explicit operator bool() const { return hasValue(); }
    T &value() { return std::get<0>(data); }
    const T &value() const { return std::get<0>(data); }
    const std::string &error() const { return std::get<1>(data); }

private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> index, V &&v) : data(index, std::forward<V>(v))
    {
    }
    std::variant<T, std::string> data;
};

} // namespace low_level
