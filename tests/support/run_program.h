// Runs a built program from a test, without a shell: fork and exec with the given arguments,
// working folder, environment and limits, standard output and standard error captured through
// pipes (or standard error on a pseudo-terminal), standard input empty (or a file), and the exit
// status (128 + N after signal N).
// The pipes are drained by wait(): a program that writes more than a pipe holds (64 KiB) before
// then waits for it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct ProgramRun {
    std::string program;
    std::vector<std::string> args;  // after the program's name
    std::string cwd;                // "" keeps the test's working folder
    // Changes to the test's environment: a value sets the variable, nullopt removes it.
    std::map<std::string, std::optional<std::string>> env;
    // Standard output to this file instead of the capture (e.g. "/dev/full").
    std::string stdout_path;
    // Standard input from this file instead of an empty one.
    std::string stdin_path;
    // Standard error on a pseudo-terminal (captured all the same).
    bool stderr_terminal = false;
    // RLIMIT_FSIZE in bytes for the program, when set.
    std::optional<rlim_t> file_size_limit;
};

struct ProgramResult {
    int status = -1;  // exit status, or 128 + the signal's number
    std::string out;
    std::string err;
};

// A started program; wait() collects its result.
class Program {
  public:
    explicit Program(const ProgramRun& run) {
        // Everything the child needs is made before fork.
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::size_t eq = entry.find('=');
            if (eq != std::string::npos) {
                env[entry.substr(0, eq)] = entry.substr(eq + 1);
            }
        }
        for (const auto& [name, value] : run.env) {
            if (value) {
                env[name] = *value;
            } else {
                env.erase(name);
            }
        }
        std::vector<std::string> env_text;
        for (const auto& [name, value] : env) {
            env_text.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (std::string& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::vector<std::string> arg_text{run.program};
        arg_text.insert(arg_text.end(), run.args.begin(), run.args.end());
        std::vector<char*> argv;
        for (std::string& a : arg_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        int slave = -1;
        if (run.stderr_terminal && openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        int out_pipe[2] = {-1, -1};
        int err_pipe[2] = {-1, -1};
        int out = -1;
        if (run.stdout_path.empty()) {
            if (pipe2(out_pipe, O_CLOEXEC) != 0) {
                throw std::runtime_error("no pipe");
            }
            out = out_pipe[1];
            out_read_ = out_pipe[0];
        } else {
            out = open(run.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        }
        int err = slave;
        if (!run.stderr_terminal) {
            if (pipe2(err_pipe, O_CLOEXEC) != 0) {
                throw std::runtime_error("no pipe");
            }
            err = err_pipe[1];
            err_read_ = err_pipe[0];
        }
        if (out < 0 || err < 0) {
            throw std::runtime_error("cannot open standard output " + run.stdout_path);
        }
        pid_ = fork();
        if (pid_ == 0) {
            // Standard input is empty (a program that reads it sees its end at once), or the
            // file run.stdin_path.
            const int empty_input =
                open(run.stdin_path.empty() ? "/dev/null" : run.stdin_path.c_str(), O_RDONLY);
            if ((!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) || empty_input < 0 ||
                dup2(empty_input, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
                _exit(126);
            }
            if (empty_input > 2) {
                close(empty_input);
            }
            if (run.file_size_limit) {
                const rlimit limit{*run.file_size_limit, *run.file_size_limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Signals as a shell would leave them for a program it starts.
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(out);
        if (!run.stderr_terminal) {
            close(err);
        }
        slave_ = slave;
        if (pid_ < 0) {
            throw std::runtime_error("cannot start " + run.program);
        }
    }
    ~Program() {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close_terminal();
        for (const int fd : {out_read_, err_read_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    // Sends `signal` to the program.
    void send_signal(int number) const { kill(pid_, number); }

    ProgramResult wait() {
        ProgramResult result;
        drain(result);
        int wstatus = 0;
        while (waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
        }
        waited_ = true;
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        if (master_ >= 0) {
            // The slave end is still open here, so what the program wrote waits in the buffer.
            fcntl(master_, F_SETFL, O_NONBLOCK);
            char buffer[4096];
            for (ssize_t n; (n = read(master_, buffer, sizeof buffer)) > 0;) {
                result.err.append(buffer, static_cast<std::size_t>(n));
            }
            close_terminal();
        }
        return result;
    }

  private:
    // Reads both pipes to their ends.
    void drain(ProgramResult& result) {
        std::vector<pollfd> open_ends;
        for (const int fd : {out_read_, err_read_}) {
            if (fd >= 0) {
                open_ends.push_back({fd, POLLIN, 0});
            }
        }
        char buffer[4096];
        while (!open_ends.empty()) {
            if (poll(open_ends.data(), open_ends.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            for (std::size_t i = open_ends.size(); i-- > 0;) {
                if (open_ends[i].revents == 0) {
                    continue;
                }
                const ssize_t n = read(open_ends[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    (open_ends[i].fd == out_read_ ? result.out : result.err)
                        .append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
    }
    void close_terminal() {
        if (slave_ >= 0) {
            close(slave_);
            slave_ = -1;
        }
        if (master_ >= 0) {
            close(master_);
            master_ = -1;
        }
    }

    int out_read_ = -1;
    int err_read_ = -1;
    pid_t pid_ = -1;
    bool waited_ = false;
    int master_ = -1;
    int slave_ = -1;
};

// Runs the program to its end.
inline ProgramResult run_program(const ProgramRun& run) {
    Program program(run);
    return program.wait();
}

}  // namespace test_support
