// io::File: an io::IFile over a C stdio file.
#pragma once

#include "foundation/files/IFile.h"

#include <cstdio>

namespace io {

class File : public IFile {
public:
    // Open modes: 0 "rb", 1 "w+b" (truncates), 2 "a+b".
    enum Mode : int { Read = 0, ReadWriteTruncate = 1, ReadAppend = 2 };

    File() = default;
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    ~File() override;

    bool open(const std::string &path, int mode) override;
    long read(void *buffer, std::size_t length) override;
    long write(const void *data, std::size_t length) override;
    void close() override;
    long size() override;
    long tell() override;
    long seek(long offset, int whence) override;

private:
    std::FILE *file = nullptr;
    long cachedSize = -1;
};

} // namespace io
