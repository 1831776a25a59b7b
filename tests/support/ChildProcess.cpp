/*
 * Runs a program with its standard output led into a pipe and gathers that output as lines.
 * Reading goes through ReadSome, which the two waiting methods call with the time left until one
 * fixed deadline. The descriptor and the process id each turn to -1 once closed or reaped, which
 * tells later calls what is left to do. There is no locking, so an object is for one thread at a
 * time.
 */
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env)
{
    int fds[2];
    // Both pipe ends close on exec; the copy that dup2 puts on standard output does not inherit
    // the flag and stays open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork");
    if (pid_ == 0) {
        dup2(fds[1], STDOUT_FILENO);
        for (const auto& [key, value] : env)
            setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        // The pointers refer to the strings in argv, and execv needs a null at the end. It does
        // not search PATH, so the first argument must be a path.
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    // While the parent held this end open, reading would never reach the end of output.
    close(fds[1]);
    out_ = fds[0];
}

ChildProcess::~ChildProcess()
{
    Kill();
    if (out_ >= 0)
        close(out_);
}

bool ChildProcess::ReadSome(std::chrono::milliseconds timeout)
{
    if (out_ < 0)
        return false;
    pollfd p{out_, POLLIN, 0};
    // A time-out also returns true, since the output has not ended; callers check their own
    // deadline.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
    char buf[4096];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) {
        close(out_);
        out_ = -1;
        // Keeps a last line that has no newline.
        if (!partial_.empty())
            lines_.push_back(partial_);
        partial_.clear();
        return false;
    }
    partial_.append(buf, static_cast<size_t>(n));
    // With "ab" held over and "c\nde" read, "abc" becomes a line and "de" waits for more.
    for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        lines_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
    }
    return true;
}

bool ChildProcess::WaitForLine(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts with the lines already gathered, so text that arrived before the call is found at
    // once.
    size_t seen = 0;
    while (true) {
        for (; seen < lines_.size(); ++seen)
            if (lines_[seen].find(text) != std::string::npos)
                return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadSome(left))
            return false;
    }
}

int ChildProcess::Wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Output is drained before the exit is awaited, because a child blocked on a full pipe could
    // not finish.
    while (out_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            Kill();
            return -1;
        }
        ReadSome(left);
    }
    if (pid_ < 0)
        return -1;
    int status = 0;
    while (true) {
        // waitpid has no time limit of its own, so it is polled every 10 ms against the same
        // deadline.
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            Kill();
            return -1;
        }
        usleep(10000);
    }
    // Once reaped, the id may be given to another process, so Kill must not use it again.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChildProcess::Kill()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int status = 0;
        // Collects the killed child so that no zombie remains.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

std::string ChildProcess::Output() const
{
    std::string all;
    for (const std::string& line : lines_)
        all += line + "\n";
    return all;
}
