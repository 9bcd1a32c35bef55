#pragma once
// The text console. The trace and the library's one-line reports go to standard
// output; every line end flushes, so a pipe sees each line as it is written (unless
// the caller asks for fewer flushes while it works in a burst). Key
// presses are bytes arriving on standard input: on a terminal, which start() puts into
// non-canonical mode without echo (Ctrl-C stays a signal), or on a pipe. Ctrl-C,
// SIGTERM, SIGHUP and SIGQUIT only set a flag that the program's waits check.
#include <atomic>
#include <cstdint>
#include <string_view>

namespace vesparo::console {

// Set by the handlers of those signals; the waits check it at every turn, which costs
// no system call.
inline std::atomic<bool> interruptRequested{false};

void write(std::string_view text);
void writeln(std::string_view text = {});
void flush();
// Whether a line end flushes (it does unless turned off). The job loop turns it off
// while it serves and flushes once the drive is idle: a burst of jobs then costs no
// system call per trace line. A terminal still sees each line at its end.
void flushEveryLine(bool on);

// Installs the signal handlers and, on a terminal, switches it to single keys without
// echo; stop() (also run at exit) gives the terminal back as it was.
void start();
void stop();

// A key is waiting: a byte on standard input (end of input is no key).
bool keyPressed();
// Reads and drops every key that is waiting.
void discardKeys();

// A terminal offers no 80x50 text mode to switch to.
bool IsVGA();
// Writes the text (cut to 80 characters) starting at column (width - length) div 2 of
// a fresh line, then ends the line; a column of 0 or outside the width is not moved to.
void MWriteln(std::string_view pst, std::uint8_t width);

}  // namespace vesparo::console
