#pragma once
// The text console: the trace and the library's one-line reports go to standard
// output. Every line end flushes, so a pipe sees each line as it is written.
#include <atomic>
#include <string_view>

namespace vesparo::console {

// Set by the Ctrl-C and SIGTERM handlers; the byte transfer checks it at every turn of
// its waits, which costs no system call.
inline std::atomic<bool> interruptRequested{false};

void write(std::string_view text);
void writeln(std::string_view text = {});
void flush();

}  // namespace vesparo::console
