#include <gtest/gtest.h>

#include <filesystem>

#include "link/port_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

TEST(PortTable, HardwareTableComesFromTheParportBaseAddresses) {
    test::TempDir proc;
    const auto put = [&](int n, const char* text) {
        const std::string folder = proc.path() + "/sys/dev/parport/parport" + std::to_string(n);
        std::filesystem::create_directories(folder);
        test::writeText(folder + "/base-addr", text);
    };
    put(0, "888\t1912\n");  // base and the ECP registers: the first number counts
    put(2, "632");
    put(3, "junk\n");
    EXPECT_EQ(hardwarePortTable(proc.path()), (PortTable{888, 0, 632, 0}));
}

TEST(PortTable, NoParportSupportMeansNoPorts) {
    test::TempDir proc;
    EXPECT_EQ(hardwarePortTable(proc.path()), (PortTable{0, 0, 0, 0}));
}

TEST(PortTable, EntriesAreNumberedOneToFour) {
    const PortTable table{0x378, 0x278, 0x3BC, 0};
    EXPECT_EQ(portTableEntry(table, 1), 0x378);
    EXPECT_EQ(portTableEntry(table, 3), 0x3BC);
    EXPECT_EQ(portTableEntry(table, 4), 0);
    EXPECT_EQ(portTableEntry(table, 0), 0);
    EXPECT_EQ(portTableEntry(table, 5), 0);
}

}  // namespace
}  // namespace vesparo
