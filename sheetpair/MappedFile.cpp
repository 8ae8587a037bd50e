/*
 * Gives a file's bytes as one contiguous view, however they were obtained. open tries a mapping
 * first and falls back to a growing read buffer; data and size describe the result either way,
 * while mapping is set only for a mapped file and tells the destructor whether to unmap. The view
 * from text() lasts no longer than the object.
 */
#include "sheetpair/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

MappedFile::~MappedFile() {
    if (mapping != nullptr) {
        ::munmap(mapping, size);
    }
}

bool MappedFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return false;
    }
    // A zero-length mapping is an error, so a file that reports size 0 is read instead.
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        void* m = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ,
                         MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (m != MAP_FAILED) {
            ::close(fd);
            mapping = m;
            data = static_cast<const char*>(m);
            size = static_cast<std::size_t>(info.st_size);
            return true;
        }
    }
    // Not mappable: read until the end.
    bool ok = true;
    std::size_t got = 0;
    buffer.resize(65536);
    for (;;) {
        // Growing first keeps the requested length above zero; a read of 0 bytes would return 0
        // and pass for the end of the file.
        if (got == buffer.size()) {
            buffer.resize(2 * buffer.size());
        }
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buffer.resize(got);
    data = buffer.data();
    size = got;
    return ok;
}
