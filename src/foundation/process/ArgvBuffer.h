// An owned copy of a command line for a toolkit application object, which takes
// the argument count by reference and may rearrange the array it is given.
#pragma once

#include <memory>
#include <vector>

class ArgvBuffer {
public:
    // Copies the first count strings of args, in order (none when count <= 0).
    ArgvBuffer(int count, const char *const *args);
    ~ArgvBuffer();
    ArgvBuffer(const ArgvBuffer &) = delete;
    ArgvBuffer &operator=(const ArgvBuffer &) = delete;

    // The argument count. The toolkit keeps a reference to an int of its own
    // that it lowers when it consumes its options; this count never changes.
    int size() const { return static_cast<int>(m_args.size()); }
    // The pointer array, one entry per argument and no terminating null entry.
    // Entries may be moved or cleared by the caller; every copy is still
    // released exactly once.
    char **data() { return m_args.data(); }

    int count() const { return size(); }
    char **argv() { return data(); }

private:
    std::vector<char *> m_args;
    // What construction allocated, kept apart from the array handed out.
    std::vector<std::unique_ptr<char[]>> m_owned;
};
