#include "common/console.hpp"

#include <cstdio>

namespace vesparo::console {

void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void writeln(std::string_view text) {
    write(text);
    std::fputc('\n', stdout);
    flush();
}

void flush() { std::fflush(stdout); }

}  // namespace vesparo::console
