#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "link/cable.hpp"
#include "link/port_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

using test::TempDir;

TEST(CableFile, MissingFileIsCreatedWithTheNewCableLayout) {
    TempDir dir;
    const std::string path = dir.file("cable");
    PortError error;
    {
        const auto cable = CableFile::open(path, CableSide::pc, error);
        ASSERT_TRUE(cable) << error.message;
    }
    const auto bytes = test::readBytes(path);
    ASSERT_EQ(bytes.size(), 4096u);
    std::vector<std::uint8_t> expected(4096, 0);
    const char magic[] = "VCABLE1";
    std::copy(magic, magic + 8, expected.begin());
    expected[0x08] = 0x78;
    expected[0x09] = 0x03;
    expected[0x14] = 0x0F;
    EXPECT_EQ(bytes, expected);  // the pid field was cleared again on close
    // Nothing but the cable is left in the folder (the temporary name is gone).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(CableFile, ExistingFileIsUsedAsItIs) {
    TempDir dir;
    const std::string path = dir.file("cable");
    auto image = newCableImage();
    image[0x08] = 0xBC;  // port 1 at 3BCh, port 3 at 278h
    image[0x09] = 0x03;
    image[0x0C] = 0x78;
    image[0x0D] = 0x02;
    image[0x14] = 0x05;  // the drive holds Data and Error low
    test::writeBytes(path, image);
    PortError error;
    const auto cable = CableFile::open(path, CableSide::pc, error);
    ASSERT_TRUE(cable) << error.message;
    EXPECT_EQ(cable->lptBase(), (PortTable{0x3BC, 0, 0x278, 0}));
    EXPECT_EQ(cable->load(cableField::driveLines), 0x05);
    const auto table = cablePortTable(path, error);
    ASSERT_TRUE(table) << error.message;
    EXPECT_EQ(*table, (PortTable{0x3BC, 0, 0x278, 0}));
}

TEST(CableFile, FilesThatAreNoCableAreRefused) {
    TempDir dir;
    auto wrongMagic = newCableImage();
    wrongMagic[6] = '2';
    const struct {
        const char* name;
        std::vector<std::uint8_t> content;
        const char* says;
    } cases[] = {
        {"short", std::vector<std::uint8_t>(4095, 0), "4096 bytes"},
        {"empty", {}, "4096 bytes"},
        {"long", std::vector<std::uint8_t>(8192, 0), "4096 bytes"},
        {"magic", wrongMagic, "signature"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.file(c.name);
        test::writeBytes(path, c.content);
        PortError error;
        EXPECT_FALSE(CableFile::open(path, CableSide::drive, error)) << c.name;
        EXPECT_NE(error.message.find(path), std::string::npos) << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        EXPECT_EQ(test::readBytes(path), c.content) << "a refused file is left untouched";
    }
    PortError error;
    EXPECT_FALSE(CableFile::open(dir.path(), CableSide::pc, error));
    EXPECT_FALSE(error.message.empty());
    EXPECT_FALSE(CableFile::open(dir.file("no/such/folder/cable"), CableSide::pc, error));
    EXPECT_NE(error.message.find("folder"), std::string::npos) << error.message;
}

TEST(CableFile, EachSideRecordsItsPidWhileAttached) {
    TempDir dir;
    const std::string path = dir.file("cable");
    PortError error;
    auto pc = CableFile::open(path, CableSide::pc, error);
    ASSERT_TRUE(pc) << error.message;
    EXPECT_EQ(pc->pid(CableSide::pc), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(pc->pid(CableSide::drive), 0u);
    {
        auto drive = CableFile::open(path, CableSide::drive, error);
        ASSERT_TRUE(drive) << error.message;
        EXPECT_EQ(pc->pid(CableSide::drive), static_cast<std::uint32_t>(::getpid()));
    }
    EXPECT_EQ(pc->pid(CableSide::drive), 0u);
    ASSERT_TRUE(cablePortTable(path, error)) << error.message;
    EXPECT_EQ(pc->pid(CableSide::pc), static_cast<std::uint32_t>(::getpid())) << "a look at the table attaches nothing";
    const auto bytes = test::readBytes(path);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    EXPECT_EQ(bytes[0x18], pid & 0xFF);  // little-endian
    EXPECT_EQ(bytes[0x19], (pid >> 8) & 0xFF);
}

TEST(CableFile, SidesCreatingTheCableAtOnceShareOneFile) {
    TempDir dir;
    const std::string path = dir.file("cable");
    constexpr int sides = 8;
    std::vector<std::unique_ptr<CableFile>> cables(sides);
    std::vector<std::string> errors(sides);
    std::vector<std::thread> threads;
    for (int i = 0; i < sides; ++i)
        threads.emplace_back([&, i] {
            PortError error;
            const CableSide side = i == 0 ? CableSide::pc : i == 1 ? CableSide::drive : CableSide::none;
            cables[i] = CableFile::open(path, side, error);
            errors[i] = error.message;
        });
    for (auto& t : threads) t.join();
    for (int i = 0; i < sides; ++i) ASSERT_TRUE(cables[i]) << errors[i];
    for (int i = 0; i < sides; ++i) {
        cables[i]->store(cableField::pcData, static_cast<std::uint8_t>(i + 1));
        for (const auto& other : cables) EXPECT_EQ(other->load(cableField::pcData), i + 1);
    }
}

TEST(CableFile, AnEndHeldByAnotherProgramIsRefused) {
    TempDir dir;
    const std::string path = dir.file("cable");
    PortError error;
    auto pc = CableFile::open(path, CableSide::pc, error);
    ASSERT_TRUE(pc) << error.message;
    auto drive = CableFile::open(path, CableSide::drive, error);
    ASSERT_TRUE(drive) << "the other end is free: " << error.message;
    for (const CableSide side : {CableSide::pc, CableSide::drive}) {
        PortError second;
        EXPECT_FALSE(CableFile::open(path, side, second));
        EXPECT_NE(second.message.find("in use by"), std::string::npos) << second.message;
        EXPECT_NE(second.message.find("process " + std::to_string(::getpid())), std::string::npos) << second.message;
    }
    EXPECT_TRUE(CableFile::open(path, CableSide::none, error)) << "a look at the port table takes no end";
    pc.reset();
    EXPECT_TRUE(CableFile::open(path, CableSide::pc, error)) << "given back when closed: " << error.message;
}

}  // namespace
}  // namespace vesparo
