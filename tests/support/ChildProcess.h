#pragma once
// Starts a program with extra environment variables and reads its standard
// output line by line, with time limits. The process is killed when the
// object goes away while it still runs.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads until a line containing `text` arrives; false on time-out or end of output.
    bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout);
    // Reads to the end and waits for the exit; the exit code, or -1 when the
    // process had to be killed after the time-out or died from a signal.
    int Wait(std::chrono::milliseconds timeout);
    void Kill();

    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Output() const;

private:
    // Reads what is available within the time-out; false at end of output.
    bool ReadSome(std::chrono::milliseconds timeout);

    int pid_ = -1;
    int out_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};
