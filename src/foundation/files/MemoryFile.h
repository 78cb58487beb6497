// io::MemoryFile: an io::IFile over a growable block of memory.
#pragma once

#include "foundation/files/IFile.h"

namespace io {

class MemoryFile : public IFile {
public:
    MemoryFile() = default;
    // A copy of the bytes; with n = 0 the file stays closed.
    MemoryFile(const void *bytes, std::size_t n);
    // n zero bytes; with n = 0 the file stays closed.
    explicit MemoryFile(std::size_t n);
    // The whole content of an open source.
    explicit MemoryFile(IFile *source);
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;
    ~MemoryFile() override;

    // Loads the file at path (read-only, whatever the mode); the path is not kept.
    bool open(const std::string &path, int mode) override;
    bool loadFrom(IFile *source);

    long read(void *buffer, std::size_t length) override;
    // Writes at the position, growing the block when needed; a gap between
    // the old end and the position is zero-filled. -1 without a block.
    long write(const void *data, std::size_t length) override;
    void close() override;
    long size() override;
    long tell() override;
    // Offsets are taken as unsigned: SEEK_SET is not bounded, SEEK_CUR stops
    // at the end, SEEK_END counts back from the end and stops at 0.
    long seek(long offset, int whence) override;

    const char *data() const { return block; }

private:
    char *block = nullptr;
    std::size_t position = 0;
    long length = -1;
};

} // namespace io
