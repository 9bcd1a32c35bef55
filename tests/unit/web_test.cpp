#include <gtest/gtest.h>

#include <string>

#include "main/web.hpp"

namespace vesparo {
namespace {

TEST(Web, AddressesAreAPortWithAnAddressBeforeItOrNone) {
    const struct {
        const char* text;
        bool valid;
        const char* address;
        int port;
    } cases[] = {
        {"8080", true, "127.0.0.1", 8080},      {"0", true, "127.0.0.1", 0},
        {"0.0.0.0:80", true, "0.0.0.0", 80},    {"[::1]:8080", true, "::1", 8080},
        {"[::]:8080", true, "::", 8080},        {"localhost:8080", true, "127.0.0.1", 8080},
        {"192.168.1.5:65535", true, "192.168.1.5", 65535},
        {"", false, "", 0},                     {"65536", false, "", 0},
        {"-1", false, "", 0},                   {"http", false, "", 0},
        {"board.local:8080", false, "", 0},     {"1.2.3.4:", false, "", 0},
        {"8080x", false, "", 0},
    };
    for (const auto& c : cases) {
        WebAddress where;
        std::string why;
        EXPECT_EQ(parseWebAddress(c.text, where, why), c.valid) << c.text;
        EXPECT_EQ(why.empty(), c.valid) << c.text << ": " << why;
        if (!c.valid) continue;
        EXPECT_EQ(where.address, c.address) << c.text;
        EXPECT_EQ(where.port, c.port) << c.text;
    }
}

TEST(Web, OnlyTheLoopbackIsKeptToThisMachine) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(isLoopback(address)) << address;
    for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "::ffff:127.0.0.1", "10.0.0.1"})
        EXPECT_FALSE(isLoopback(address)) << address;
}

}  // namespace
}  // namespace vesparo
