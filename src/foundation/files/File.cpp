#include "foundation/files/File.h"

namespace io {

File::~File()
{
    close();
}

bool File::open(const std::string &path, int mode)
{
    static const char *const modes[] = {"rb", "w+b", "a+b"};
    close();
    if (mode < Read || mode > ReadAppend)
        return false;
    file = std::fopen(path.c_str(), modes[mode]);
    opened = file != nullptr;
    if (opened)
        filePath = path;
    return opened;
}

long File::read(void *buffer, std::size_t length)
{
    if (!file)
        return -1;
    return static_cast<long>(std::fread(buffer, 1, length, file));
}

long File::write(const void *data, std::size_t length)
{
    if (!file)
        return 0;
    const std::size_t n = std::fwrite(data, 1, length, file);
    // The file may have grown: the size is measured again when asked for.
    if (n > 0)
        cachedSize = -1;
    return static_cast<long>(n);
}

void File::close()
{
    if (!file)
        return;
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
    opened = false;
    filePath.clear();
    cachedSize = -1;
}

long File::size()
{
    if (cachedSize >= 0)
        return cachedSize;
    if (!file)
        return -1;
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long end = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    if (end >= 0)
        cachedSize = end;
    return end;
}

long File::tell()
{
    if (!file)
        return -1;
    return std::ftell(file);
}

long File::seek(long offset, int whence)
{
    if (!file || std::fseek(file, offset, whence) != 0)
        return -1;
    return tell();
}

} // namespace io
