#pragma once
// Running the project's binaries from tests: to completion, or in the background
// with a pipe to their standard input.
#include <chrono>
#include <string>
#include <vector>

namespace vesparo::test {

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when killed by a signal
    std::string out;
    std::string err;
    bool timedOut = false;
};

std::string binary(const std::string& name);  // path of build/bin/<name>
// The program's path along PATH, or empty when it is not installed.
std::string findProgram(const std::string& name);

class Child {
public:
    // Starts argv[0] with the rest as arguments; cwd empty keeps ours. With
    // `pipeInput` its standard input is a pipe that send() feeds; otherwise /dev/null.
    Child(const std::vector<std::string>& argv, const std::string& cwd = {}, bool pipeInput = true);
    // The same with `inputFd` as its standard input (the caller keeps its own copy).
    Child(const std::vector<std::string>& argv, const std::string& cwd, int inputFd);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void send(const std::string& bytes);
    void closeInput();
    void signal(int sig);
    bool running();
    // Waits for the end; kills the child when it takes longer than `timeout`.
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The standard output collected so far (waits up to `timeout` for `needle`).
    bool waitForOutput(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::string& outputSoFar();
    int pid() const { return pid_; }

private:
    void start(const std::vector<std::string>& argv, const std::string& cwd, bool pipeInput, int inputFd);
    void drain(int timeoutMs);
    int pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool reaped_ = false;
    ProcessResult result_;
};

ProcessResult run(const std::vector<std::string>& argv, const std::string& input = {},
                  const std::string& cwd = {}, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace vesparo::test
