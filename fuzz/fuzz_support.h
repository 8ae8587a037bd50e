// Helpers shared by the trainer's fuzz targets: a private scratch folder and input splitting.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// A folder of this process in memory-backed /dev/shm when there is one, made once.
inline const std::string& scratchDir() {
    static const std::string dir = [] {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string templ = base + "/quorel-fuzz-XXXXXX";
        if (mkdtemp(templ.data()) == nullptr)
            std::abort();
        return templ;
    }();
    return dir;
}

inline void writeFile(const std::string& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out)
        std::abort();
}

// Splits the input at each occurrence of the separator line "%%\n" into at most n parts.
inline std::vector<std::string_view> splitInput(const std::uint8_t* data, std::size_t size,
                                                std::size_t n) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        const std::size_t at = all.find("%%\n");
        if (at == std::string_view::npos)
            break;
        parts.push_back(all.substr(0, at));
        all.remove_prefix(at + 3);
    }
    parts.push_back(all);
    while (parts.size() < n)
        parts.emplace_back();
    return parts;
}

// Inputs that name device or kernel files could make a read endless; the harness skips them.
inline bool namesSpecialFiles(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    return all.find("/dev") != std::string_view::npos ||
           all.find("/proc") != std::string_view::npos ||
           all.find("/sys") != std::string_view::npos;
}

// The trainer's messages and warnings are of no use while fuzzing: standard output and standard
// error of the C++ streams go nowhere (libFuzzer's own reports are not written through them).
inline void discardStreams() {
    struct Discard : std::streambuf {
        int overflow(int c) override { return c; }
        std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
    };
    static Discard discard;
    static const bool done = [] {
        std::cout.rdbuf(&discard);
        std::cerr.rdbuf(&discard);
        return true;
    }();
    (void)done;
}
