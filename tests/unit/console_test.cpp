#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/console.hpp"

namespace vesparo {
namespace {

std::vector<std::string> heard;

TEST(Console, AListenerHearsEveryLineWholeOnceItEnds) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    console::setStream(sink);
    heard.clear();
    console::setLineListener([](std::string_view line) { heard.emplace_back(line); });
    console::write("  3  ");
    console::write("Sending sector.... ");
    EXPECT_TRUE(heard.empty()) << "a line is handed on once it ends";
    console::writeln(" done");
    console::writeln();
    console::writeln("Waiting for connection....");
    console::setLineListener(nullptr);
    console::writeln("not heard");
    console::setStream(stdout);
    std::fclose(sink);
    EXPECT_EQ(heard, (std::vector<std::string>{"  3  Sending sector....  done", "", "Waiting for connection...."}));
}

}  // namespace
}  // namespace vesparo
