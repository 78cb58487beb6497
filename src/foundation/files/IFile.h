// The byte-stream abstraction of the foundation library: a file on disk
// (io::File) or a growable block of memory (io::MemoryFile). Failures are
// reported by -1 or false, never thrown.
#pragma once

#include <cstddef>
#include <string>

namespace io {

class IFile {
public:
    virtual ~IFile() = default;

    virtual bool open(const std::string &path, int mode) = 0;
    // Bytes read, -1 when the file cannot be read.
    virtual long read(void *buffer, std::size_t length) = 0;
    // Bytes written; a read-only stream writes nothing.
    virtual long write(const void * /*data*/, std::size_t /*length*/) { return 0; }
    virtual void close() = 0;
    virtual long size() = 0;
    virtual long tell() = 0;
    virtual long seek(long offset, int whence) = 0;

    bool isOpen() const { return opened; }
    const std::string &path() const { return filePath; }

protected:
    bool opened = false;
    std::string filePath;
};

} // namespace io
