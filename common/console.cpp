#include "common/console.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace vesparo::console {
namespace {

std::FILE* output = stdout;
std::FILE* logFile = nullptr;
std::string logLine;          // the line being written, for the log
std::string logLineStarted;   // the local time its first text came

bool started = false;
termios savedTerminal{};
bool terminalChanged = false;
bool inputEnded = false;  // end of a piped input: no more keys will come
bool keyWaiting = false;  // a key read to see that it was there, not yet discarded
bool lineFlush = true;
void (*lineListener)(std::string_view) = nullptr;
std::string listenedLine;  // the line being written, for the listener
char waitingKey = 0;

void onInterrupt(int) { interruptRequested.store(true); }

void restoreTerminal() {
    if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = false;
}

bool stdinIsTerminal() {
    static const bool terminal = ::isatty(STDIN_FILENO) != 0;
    return terminal;
}

// The terminal on standard input, when this process is its foreground process, or
// when it is not our controlling terminal (no job control then stops us on it).
bool terminalInFront() {
    if (!stdinIsTerminal()) return false;
    const pid_t front = ::tcgetpgrp(STDIN_FILENO);
    if (front == -1) return errno == ENOTTY;
    return front == ::getpgrp();
}

// Single keys without echo, once, and only from the front: a change from the
// background would stop the program (SIGTTOU) or change a terminal someone else uses.
void takeTerminal() {
    if (terminalChanged || !started || !terminalInFront()) return;
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    termios keys = savedTerminal;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_lflag |= ISIG;
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Ctrl-Z and Ctrl-\ are keys like any other: no stop or core dump with the
    // terminal left in single-key mode.
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    keys.c_cc[VQUIT] = _POSIX_VDISABLE;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
        static bool restoreAtExit = false;
        if (!restoreAtExit) std::atexit(restoreTerminal);
        restoreAtExit = true;
        terminalChanged = true;
    }
}

// Keys come from a terminal or from a pipe (or socket) that someone feeds on purpose;
// a plain file or a device such as /dev/null holds no keys, whatever it contains.
bool inputCanHoldKeys() {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) != 0) return false;
    return stdinIsTerminal() || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

bool sameFile(std::FILE* a, std::FILE* b) {
    struct stat first {}, second {};
    return ::fstat(::fileno(a), &first) == 0 && ::fstat(::fileno(b), &second) == 0 &&
           first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// Ends the log's current line: its start time, its text.
void writeLogLine() {
    std::fprintf(logFile, "%s %s\n", logLineStarted.c_str(), logLine.c_str());
    logLine.clear();
    logLineStarted.clear();
}

}  // namespace

std::string localTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

void write(std::string_view text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), output);
    if (lineListener != nullptr) listenedLine += text;
    if (logFile != nullptr) {
        if (logLineStarted.empty()) logLineStarted = localTime();
        logLine += text;
    }
}

void writeln(std::string_view text) {
    write(text);
    std::fputc('\n', output);
    if (lineListener != nullptr) {
        lineListener(listenedLine);
        listenedLine.clear();
    }
    if (logFile != nullptr) {
        if (logLineStarted.empty()) logLineStarted = localTime();
        writeLogLine();
    }
    if (lineFlush) flush();
}

void writelnFatal(std::string_view text) {
    writeln(text);
    flush();
    if (sameFile(output, stderr)) return;
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void flush() {
    std::fflush(output);
    if (logFile != nullptr) std::fflush(logFile);
}

void setStream(std::FILE* stream) {
    std::fflush(output);
    output = stream;
}

bool openLog(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
    if (file == nullptr) {
        error = "cannot open the log file " + path + " for appending: " + std::strerror(errno);
        return false;
    }
    if (logFile != nullptr) std::fclose(logFile);
    logFile = file;
    return true;
}

void flushEveryLine(bool on) { lineFlush = on; }

void setLineListener(void (*listener)(std::string_view line)) {
    lineListener = listener;
    listenedLine.clear();
}

void start() {
    // Every way a user or the system asks the program to stop ends it the same way.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
    // A closed pipe on standard output (the trace piped into a pager) is no reason to die,
    // and neither is writing to (or restoring) the terminal from the background.
    for (int sig : {SIGPIPE, SIGTTOU, SIGTTIN}) ::signal(sig, SIG_IGN);
    started = true;
    takeTerminal();
}

void stop() {
    // A line the program ended in the middle of (the quit job's code) is part of the log.
    if (logFile != nullptr && !logLine.empty()) writeLogLine();
    flush();
    restoreTerminal();
}

bool keyPressed() {
    static const bool keysPossible = inputCanHoldKeys();
    if (!keysPossible) inputEnded = true;
    if (keyWaiting) return true;
    if (inputEnded) return false;
    if (stdinIsTerminal()) {
        // Keys typed while we are in the background belong to the shell in front.
        if (!terminalInFront()) return false;
        takeTerminal();
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (::poll(&input, 1, 0) <= 0) return false;
    if ((input.revents & POLLIN) == 0) {
        // No data: a closed pipe (POLLHUP) or no standard input at all (POLLNVAL).
        if ((input.revents & (POLLHUP | POLLNVAL | POLLERR)) != 0) inputEnded = true;
        return false;
    }
    // Readable does not block here; the byte is kept until the keys are discarded.
    const ssize_t n = ::read(STDIN_FILENO, &waitingKey, 1);
    if (n == 1) {
        keyWaiting = true;
        return true;
    }
    if (n == 0) inputEnded = true;
    return false;
}

void discardKeys() {
    // What is waiting now, not what a writer that never stops sends later.
    int waiting = 0;
    if (::ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0) waiting = 0;
    keyWaiting = false;
    char buffer[256];
    while (waiting > 0 && !interruptRequested.load(std::memory_order_relaxed)) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, std::min<std::size_t>(sizeof buffer, static_cast<std::size_t>(waiting)));
        if (n <= 0) break;
        waiting -= static_cast<int>(n);
    }
}

bool IsVGA() { return false; }

void MWriteln(std::string_view pst, std::uint8_t width) {
    if (pst.size() > 80) pst = pst.substr(0, 80);
    const int column = (static_cast<int>(width) - static_cast<int>(pst.size())) / 2;
    if (column >= 1 && column <= width) write(std::string(static_cast<std::size_t>(column - 1), ' '));
    writeln(pst);
}

}  // namespace vesparo::console
