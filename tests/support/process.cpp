#include "tests/support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <cstring>
#include <stdexcept>

namespace vesparo::test {

std::string binary(const std::string& name) { return std::string(VESPARO_BIN_DIR) + "/" + name; }

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, bool pipeInput) {
    start(argv, cwd, pipeInput, -1);
}

Child::Child(const std::vector<std::string>& argv, const std::string& cwd, int inputFd) {
    start(argv, cwd, false, inputFd);
}

void Child::start(const std::vector<std::string>& argv, const std::string& cwd, bool pipeInput, int inputFd) {
    int inPipe[2] = {-1, -1}, outPipe[2], errPipe[2];
    if ((pipeInput && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
        ::pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        const int input = pipeInput ? inPipe[0] : inputFd >= 0 ? inputFd : ::open("/dev/null", O_RDONLY);
        ::dup2(input, 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    if (pipeInput) {
        ::close(inPipe[0]);
        in_ = inPipe[1];
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    ::signal(SIGPIPE, SIG_IGN);
}

Child::~Child() {
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
    for (int fd : {in_, out_, err_})
        if (fd >= 0) ::close(fd);
}

void Child::send(const std::string& bytes) {
    if (in_ >= 0 && !bytes.empty() && ::write(in_, bytes.data(), bytes.size()) < 0) closeInput();
}

void Child::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

void Child::signal(int sig) {
    if (!reaped_) ::kill(pid_, sig);
}

bool Child::running() {
    if (reaped_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void Child::drain(int timeoutMs) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].revents == 0 || fds[i].fd < 0) continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) (i == 0 ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(n));
        if (n == 0) {
            ::close(fds[i].fd);
            (i == 0 ? out_ : err_) = -1;
        }
    }
}

ProcessResult Child::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_ >= 0 || err_ >= 0 || running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            result_.timedOut = true;
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            reaped_ = true;
            result_.exitCode = 128 + SIGKILL;
            break;
        }
        if (out_ >= 0 || err_ >= 0)
            drain(20);
        else
            ::usleep(2000);
    }
    return result_;
}

bool Child::waitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.out.find(needle) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || out_ < 0) return false;
        drain(20);
    }
    return true;
}

const std::string& Child::outputSoFar() {
    drain(0);
    return result_.out;
}

ProcessResult run(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd,
                  std::chrono::milliseconds timeout) {
    Child child(argv, cwd, true);
    child.send(input);
    child.closeInput();
    return child.wait(timeout);
}

}  // namespace vesparo::test
