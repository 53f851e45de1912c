#pragma once

// A program run in the background for tests: its standard output and error
// collected, its standard input from /dev/null, /dev/zero, closed or a pipe the
// test writes to, and signals sent at chosen moments.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace quelto::test {

class ChildProgram {
public:
    enum class Input { kClosed, kNull, kZero, kPipe };

    // `environment`: "NAME=value" items added to this program's environment.
    ChildProgram(const std::string& program, const std::vector<std::string>& args, Input input = Input::kNull,
                 const std::vector<std::string>& environment = {})
    {
        int out[2];
        int in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || (input == Input::kPipe && pipe2(in, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe");
        }
        // Everything the child needs is made before the fork.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        const char* inputFile = input == Input::kZero ? "/dev/zero" : "/dev/null";

        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(out[1], 2);
            if (input == Input::kClosed) {
                close(0);
            } else if (input == Input::kPipe) {
                dup2(in[0], 0);
            } else {
                dup2(open(inputFile, O_RDONLY), 0);
            }
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        if (input == Input::kPipe) {
            close(in[0]);
            in_ = in[1];
        }
    }
    ~ChildProgram()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        closeInput();
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    // Waits (up to a generous bound) until the output from `from` on holds
    // `text`; where it begins, or nothing.
    std::optional<std::size_t> waitFor(const std::string& text, std::size_t from = 0,
                                       std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t at = output_.find(text, from);
            if (at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() > end || !readSome(100)) return std::nullopt;
        }
    }

    // Writes to the standard input (Input::kPipe).
    bool write(const std::string& text)
    {
        std::size_t done = 0;
        while (in_ >= 0 && done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return done == text.size();
    }
    void closeInput()
    {
        if (in_ >= 0) close(in_);
        in_ = -1;
    }

    void signal(int number) { kill(pid_, number); }

    // Waits for the end, up to `limit`; the time it took, or nothing.
    std::optional<std::chrono::milliseconds> waitForExit(std::chrono::milliseconds limit)
    {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < limit) {
            readSome(10);
            int status = 0;
            if (wait4(pid_, &status, WNOHANG, &usage_) == pid_) {
                exited_ = true;
                status_ = status;
                while (readSome(0)) {
                }
                return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            }
        }
        return std::nullopt;
    }

    int exitStatus() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_); }
    const std::string& output() const { return output_; }
    double cpuSeconds() const
    {
        auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        return s(usage_.ru_utime) + s(usage_.ru_stime);
    }

private:
    // Reads what has come within `ms`; false at the end of the output.
    bool readSome(int ms)
    {
        pollfd fd{out_, POLLIN, 0};
        if (poll(&fd, 1, ms) <= 0) return true;
        char buffer[4096];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool exited_ = false;
    int status_ = 0;
    rusage usage_{};
    std::string output_;
};

}  // namespace quelto::test
