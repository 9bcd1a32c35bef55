#include "common/dump.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vesparo {
namespace {

SectorDumpBytes counting() {
    SectorDumpBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

TEST(SectorDump, RowsShowOffsetBytesAndTextAndReadBack) {
    const std::vector<std::string> rows = sectorDump(counting());
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[4], "40: 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F  @ABCDEFGHIJKLMNO");
    EXPECT_EQ(rows[15], "F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  ................");
    // A text column that looks like bytes ("AB CD ...") is skipped all the same.
    std::string text = "# a note\n";
    for (const std::string& row : rows) text += row + "\n";
    std::istringstream in(text);
    SectorDumpBytes back{};
    std::string error;
    ASSERT_TRUE(parseSectorDump(in, back, error)) << error;
    EXPECT_EQ(back, counting());
}

// Bytes in hex on one line, as a plain hex file holds them.
std::string manyBytes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "5A ";
    return text + "\n";
}

TEST(SectorDump, BytesAloneOnLongLinesAreRead) {
    std::istringstream in(manyBytes(256));
    SectorDumpBytes bytes{};
    std::string error;
    ASSERT_TRUE(parseSectorDump(in, bytes, error)) << error;
    EXPECT_EQ(bytes[255], 0x5A);
}

TEST(SectorDump, BadDumpsAreRefusedWithTheLine) {
    const std::string row = " 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
    struct Case {
        std::string text;
        std::string reason;
    };
    for (const Case& c : {Case{"10:" + row, "line 1: the row '10:' does not follow the bytes before it"},
                          Case{"00: 01 02\n", "line 1: a row holds 16 bytes"},
                          Case{"00:" + row + "ZZ\n", "line 2: 'ZZ' is not a byte in hex"},
                          Case{"00:" + row, "holds 16 bytes, not 256"},
                          Case{manyBytes(257), "line 1: more than 256 bytes"}}) {
        std::istringstream in(c.text);
        SectorDumpBytes bytes{};
        std::string error;
        EXPECT_FALSE(parseSectorDump(in, bytes, error)) << c.text;
        EXPECT_EQ(error, c.reason);
    }
}

}  // namespace
}  // namespace vesparo
