#include "common/console.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vesparo::console {
namespace {

termios savedTerminal{};
bool terminalChanged = false;
bool inputEnded = false;  // end of a piped input: no more keys will come
bool keyWaiting = false;  // a key read to see that it was there, not yet discarded
bool lineFlush = true;
char waitingKey = 0;

void onInterrupt(int) { interruptRequested.store(true); }

void restoreTerminal() {
    if (terminalChanged) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalChanged = false;
}

}  // namespace

void write(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void writeln(std::string_view text) {
    write(text);
    std::fputc('\n', stdout);
    if (lineFlush) flush();
}

void flush() { std::fflush(stdout); }

void flushEveryLine(bool on) { lineFlush = on; }

void start() {
    // Every way a user or the system asks the program to stop ends it the same way.
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
    // A closed pipe on standard output (the trace piped into a pager) is no reason to die.
    ::signal(SIGPIPE, SIG_IGN);
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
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
            terminalChanged = true;
            std::atexit(restoreTerminal);
        }
    }
}

void stop() {
    flush();
    restoreTerminal();
}

bool keyPressed() {
    if (keyWaiting) return true;
    if (inputEnded) return false;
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
