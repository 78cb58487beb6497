/*
 * Copies a command line into strings this object owns, and keeps a separate pointer array that a
 * caller may rearrange while each owned copy is still freed once.
 */
#include "foundation/process/ArgvBuffer.h"

#include <cstring>

ArgvBuffer::ArgvBuffer(int count, const char *const *args)
{
    if (count <= 0)
        return;
    m_args.reserve(static_cast<std::size_t>(count));
    m_owned.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const char *arg = args[i];
        const std::size_t length = std::strlen(arg);
        std::unique_ptr<char[]> copy(new char[length + 1]);
        // Copying length + 1 bytes takes the terminating null along.
        std::memcpy(copy.get(), arg, length + 1);
        m_args.push_back(copy.get());
        m_owned.push_back(std::move(copy));
    }
}

// The owned copies go first, then the array that pointed at them.
ArgvBuffer::~ArgvBuffer()
{
    m_owned.clear();
    m_args.clear();
}
