#include "common/console.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
    flush();
}

void flush() { std::fflush(stdout); }

void start() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &savedTerminal) == 0) {
        termios keys = savedTerminal;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_lflag |= ISIG;
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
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
    // One byte at a time: a read never waits for keys that are not there.
    while (keyPressed()) keyWaiting = false;
}

bool IsVGA() { return false; }

void MWriteln(std::string_view pst, std::uint8_t width) {
    if (pst.size() > 80) pst = pst.substr(0, 80);
    const int column = (static_cast<int>(width) - static_cast<int>(pst.size())) / 2;
    if (column >= 1 && column <= width) write(std::string(static_cast<std::size_t>(column - 1), ' '));
    writeln(pst);
}

}  // namespace vesparo::console
