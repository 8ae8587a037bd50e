#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The whole content of a file, read-only: a regular file is mapped into memory, anything else
// (a pipe, a device) is read into a buffer. Nothing is written to the file.
class MappedFile {
  public:
    MappedFile() = default;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    // False when the file cannot be opened or read (a directory among them).
    bool open(const std::string& path);

    std::string_view text() const { return {data, size}; }

  private:
    const char* data = nullptr;
    std::size_t size = 0;
    void* mapping = nullptr;
    std::string buffer;
};
