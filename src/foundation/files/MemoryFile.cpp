#include "foundation/files/MemoryFile.h"

#include "foundation/files/File.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace io {

MemoryFile::MemoryFile(const void *bytes, std::size_t n)
{
    if (n == 0 || !bytes)
        return;
    block = static_cast<char *>(std::malloc(n));
    if (!block)
        return;
    std::memcpy(block, bytes, n);
    length = static_cast<long>(n);
    opened = true;
}

MemoryFile::MemoryFile(std::size_t n)
{
    if (n == 0)
        return;
    block = static_cast<char *>(std::calloc(n, 1));
    if (!block)
        return;
    length = static_cast<long>(n);
    opened = true;
}

MemoryFile::MemoryFile(IFile *source)
{
    loadFrom(source);
}

MemoryFile::~MemoryFile()
{
    close();
}

bool MemoryFile::open(const std::string &path, int /*mode*/)
{
    close();
    File file;
    if (!file.open(path, File::Read))
        return false;
    const bool ok = loadFrom(&file);
    file.close();
    return ok;
}

bool MemoryFile::loadFrom(IFile *source)
{
    close();
    if (!source)
        return false;
    const long n = source->size();
    if (n < 0)
        return false;
    if (n == 0) {
        length = 0;
        opened = true;
        return true;
    }
    block = static_cast<char *>(std::malloc(static_cast<std::size_t>(n)));
    if (!block)
        return false;
    length = n;
    if (source->read(block, static_cast<std::size_t>(n)) != n) {
        close();
        return false;
    }
    opened = true;
    return true;
}

long MemoryFile::read(void *buffer, std::size_t n)
{
    if (!block)
        return -1;
    const auto size = static_cast<std::size_t>(length);
    if (position >= size)
        return 0;
    const std::size_t count = n < size - position ? n : size - position;
    std::memcpy(buffer, block + position, count);
    position += count;
    return static_cast<long>(count);
}

long MemoryFile::write(const void *data, std::size_t n)
{
    if (!block)
        return -1;
    const auto size = static_cast<std::size_t>(length);
    constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<long>::max());
    if (n > limit || position > limit - n)
        return -1;
    const std::size_t end = position + n;
    if (end > size) {
        char *grown = static_cast<char *>(std::realloc(block, end));
        if (!grown)
            return -1;
        block = grown;
        // Bytes between the old end and the write position read as zeros.
        if (position > size)
            std::memset(block + size, 0, position - size);
        length = static_cast<long>(end);
    }
    if (n > 0)
        std::memcpy(block + position, data, n);
    position = end;
    return static_cast<long>(n);
}

void MemoryFile::close()
{
    std::free(block);
    block = nullptr;
    opened = false;
    filePath.clear();
    position = 0;
    length = -1;
}

long MemoryFile::size()
{
    return length;
}

long MemoryFile::tell()
{
    return static_cast<long>(position);
}

long MemoryFile::seek(long offset, int whence)
{
    if (length <= 0 || !opened)
        return 0;
    const auto off = static_cast<std::size_t>(static_cast<unsigned long>(offset));
    const auto size = static_cast<std::size_t>(length);
    switch (whence) {
    case SEEK_SET:
        position = off;
        break;
    case SEEK_CUR:
        position = (off > size || position > size - off) ? size : position + off;
        break;
    case SEEK_END:
        position = off > size ? 0 : size - off;
        break;
    default:
        break;
    }
    return static_cast<long>(position);
}

} // namespace io
