#include "safe_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "stop.h"

namespace quorel {

namespace {

[[noreturn]] void write_error(const std::string& path, const char* what, int error) {
    stop_run("write error: file " + path + " could not be " + what + ": " + std::strerror(error) +
             "\n");
}

// Writes `text` to a new file next to `path`. Returns its name, or an empty name with `error`
// set when it could not be written in full; a partly written file is removed.
std::string write_temporary(const std::string& path, const std::string& text, int& error) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        error = errno;
        return {};
    }
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return {};
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0) {
        error = errno;
        close(fd);
        unlink(temp.c_str());
        return {};
    }
    if (close(fd) != 0) {
        error = errno;
        unlink(temp.c_str());
        return {};
    }
    return temp;
}

// Saves the files as one group: every file is written to its temporary first, and only when
// all are complete do they replace the old files, in order.
}  // namespace

void save_files(const std::vector<FileText>& files, const char* what) {
    std::vector<std::string> temps;
    for (const FileText& file : files) {
        int error = 0;
        std::string temp = write_temporary(file.path, file.text, error);
        if (temp.empty()) {
            for (const std::string& written : temps) {
                unlink(written.c_str());
            }
            write_error(file.path, what, error);
        }
        temps.push_back(std::move(temp));
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (std::rename(temps[i].c_str(), files[i].path.c_str()) != 0) {
            const int error = errno;
            for (std::size_t k = i; k < temps.size(); ++k) {
                unlink(temps[k].c_str());
            }
            write_error(files[i].path, what, error);
        }
    }
}

}  // namespace quorel
