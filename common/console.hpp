#pragma once
// The text console. The trace and the library's one-line reports go to the console's
// stream, standard output unless a program chooses standard error (a tool whose
// standard output carries only what was asked for); every line end flushes, so a pipe
// sees each line as it is written (unless the caller asks for fewer flushes while it
// works in a burst). With a log file, every line is also appended there
// with the local time it began. Key presses are bytes arriving on standard input: on a
// terminal, which is put into non-canonical mode without echo (Ctrl-C stays a signal)
// while the program is the terminal's foreground process, or on a pipe. Ctrl-C,
// SIGTERM, SIGHUP and SIGQUIT only set a flag that the program's waits check.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace vesparo::console {

// Set by the handlers of those signals; the waits check it at every turn, which costs
// no system call.
inline std::atomic<bool> interruptRequested{false};

void write(std::string_view text);
void writeln(std::string_view text = {});
// A line that ends the program: on the console (and the log) and on standard error,
// so that `2>err` keeps why; once when both streams are the same file (a terminal,
// or one file for both).
void writelnFatal(std::string_view text);
void flush();
// Whether a line end flushes (it does unless turned off). The job loop turns it off
// while it serves and flushes once the drive is idle: a burst of jobs then costs no
// system call per trace line. A terminal still sees each line at its end.
void flushEveryLine(bool on);

// Every line, once it ends, is also handed to `listener` (null: to none), on the
// thread that writes it.
void setLineListener(void (*listener)(std::string_view line));

// Where the console's lines go from now on (stdout or stderr).
void setStream(std::FILE* stream);
// Appends every line from now on to `path` as "YYYY-MM-DD HH:MM:SS.mmm text". False
// (and `error` says why) when the file cannot be opened for appending.
bool openLog(const std::string& path, std::string& error);

// The local date and time now, to the millisecond: "2026-12-24 04:30:12.345".
std::string localTime();

// Installs the signal handlers; a terminal on standard input is switched to single
// keys without echo while the program is its foreground process (at once, or when a
// job control shell brings it to the front). Background use never stops on terminal
// access. stop() (also run at exit) gives the terminal back as it was.
void start();
void stop();

// A key is waiting: a byte on standard input. End of input is no key, and neither is
// anything typed on a terminal while the program runs in the background.
bool keyPressed();
// Reads and drops every key that is waiting.
void discardKeys();

// A terminal offers no 80x50 text mode to switch to.
bool IsVGA();
// Writes the text (cut to 80 characters) starting at column (width - length) div 2 of
// a fresh line, then ends the line; a column of 0 or outside the width is not moved to.
void MWriteln(std::string_view pst, std::uint8_t width);

}  // namespace vesparo::console
