#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "diskimage/create.hpp"
#include "diskimage/kinds.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/sectors.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo {
namespace {

using test::readBytes;
using test::writeBytes;

std::string currentDirectory() { return std::filesystem::current_path().string(); }

class Mount : public test::LibraryTest {
protected:
    int blank(TEmutype kind, const std::string& id) {
        image = dir.file(std::string("disk") + std::string(kindInfo(kind).extension));
        handle = addDevice(1, kind, image);
        EXPECT_TRUE(CreateDiskImage(handle, "VESPARO", id));
        return handle;
    }
    void patchHeader(TEmutype kind, int byte, std::uint8_t value) {
        auto bytes = readBytes(image);
        bytes[static_cast<std::size_t>(Translate2AbsPos(handle, kindInfo(kind).infoTrack, 0) + byte)] = value;
        writeBytes(image, bytes);
    }
    std::string image;
    int handle = 0;
};

// The standard label layout: name padded with $A0 to 16, two $A0, ID, $A0, DOS type.
std::string standardLabel(std::string_view name, std::string_view id, std::string_view dosType) {
    std::string label(name);
    label.resize(18, '\xA0');
    return label + std::string(id) + '\xA0' + std::string(dosType);
}

TEST_F(Mount, LabelDirectoryStartAndVersionOfEveryKind) {
    struct Case {
        TEmutype kind;
        const char* id;
        std::string label;
        int dTrack, dSector;
    };
    const Case cases[] = {
        {Emu1541, "ZK 2A", standardLabel("VESPARO", "ZK", "2A"), 18, 1},
        {Emu4040, "ZK 2A", standardLabel("VESPARO", "ZK", "2A"), 18, 1},
        {Emu1571, "ZK 2A", standardLabel("VESPARO", "ZK", "2A"), 18, 1},
        {Emu1581, "ZK 2D", standardLabel("VESPARO", "ZK", "2D"), 40, 3},
        {Emu8050, "ZK 2C", standardLabel("VESPARO", "ZK", "2C"), 39, 1},
        {Emu8250, "ZK 2C", standardLabel("VESPARO", "ZK", "2C"), 39, 1},
        {EmuD16, "ZK 2R", standardLabel("VESPARO", "ZK", "2R"), 18, 1},
        // The 3040 header keeps only the DOS type (here two spaces) after the name.
        {Emu3040, "ZK   ", standardLabel("VESPARO", "", "").substr(0, 18) + "  " + std::string(3, '\xA0'), 18, 1},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const int h = blank(c.kind, c.id);
        drive(1).DiskStatus = dsNoDirSector;
        drive(1).dNoAccess = true;
        InitDxx(h);
        const std::string name(kindInfo(c.kind).name);
        EXPECT_EQ(drive(1).BAMlabel.size(), 23u) << name;
        EXPECT_EQ(drive(1).BAMlabel.str(), c.label) << name;
        EXPECT_FALSE(drive(1).dNoAccess) << name;
        EXPECT_EQ(drive(1).dTrack, c.dTrack) << name;
        EXPECT_EQ(drive(1).dSector, c.dSector) << name;
        EXPECT_EQ(drive(1).DiskStatus, 0) << name;
        EXPECT_EQ(drive(1).LastTrack, kindInfo(c.kind).infoTrack) << name << ": the header stays in the buffer";
        EXPECT_EQ(drive(1).LastSector, 0) << name;
    }
}

TEST_F(Mount, DiskIdIsCharacters19And20) {
    const int h = blank(Emu1541, "QX 2A");
    InitDxx(h);
    EXPECT_EQ(drive(1).BAMlabel.view().substr(18, 2), "QX");
    EXPECT_EQ(drive(1).BAMlabel.view().substr(0, 7), "VESPARO");
    EXPECT_EQ(drive(1).BAMlabel.view().substr(7, 11), std::string(11, '\xA0'));
}

TEST_F(Mount, AForeignDosVersionDeniesAccessExceptOn3040) {
    const std::pair<TEmutype, const char*> kinds[] = {{Emu1541, "ZK 2A"}, {Emu1571, "ZK 2A"}, {Emu1581, "ZK 2D"},
                                                      {Emu8050, "ZK 2C"}, {EmuD16, "ZK 2R"},  {Emu3040, "ZK   "}};
    for (const auto& [kind, id] : kinds) {
        resetLibrary();
        const int h = blank(kind, id);
        patchHeader(kind, 2, 'B');
        InitDxx(h);
        EXPECT_EQ(drive(1).dNoAccess, kind != Emu3040) << kindInfo(kind).name;
    }
}

TEST_F(Mount, ReadsTheHeaderAgainEvenWhenItIsCached) {
    const int h = blank(Emu1581, "ZK 2D");
    InitDxx(h);
    patchHeader(Emu1581, 4, 'W');
    InitDxx(h);
    EXPECT_EQ(drive(1).BAMlabel.view().substr(0, 7), "WESPARO") << "label from offset 4 of track 40 sector 0";
}

TEST_F(Mount, KindsWithoutHeaderGetAnEmptyLabel) {
    const int h = addDevice(1, EmuInActive);
    drive(1).BAMlabel = "OLD";
    drive(1).dTrack = 5;
    InitDxx(h);
    EXPECT_TRUE(drive(1).BAMlabel.empty());
    EXPECT_EQ(drive(1).dTrack, 0);
    EXPECT_EQ(drive(1).dSector, 0);
}

class MountDirectory : public test::LibraryTest {
protected:
    int served(TEmutype kind, const std::string& path, std::uint8_t dosDrive) {
        const int h = addDevice(1, kind);
        drive(1).sDirPath = path;
        drive(1).DosDrive = dosDrive;
        drive(1).PCfile = "";
        return h;
    }
};

TEST_F(MountDirectory, LabelIsTheServedDirectorysName) {
    struct Case {
        TEmutype kind;
        std::string name;
        std::uint8_t dosDrive;
        std::string label;
    };
    const Case cases[] = {
        {EmuPC, "games", 3, "GAMES             PC C:"},
        {EmuCBM, "Demos 1986", 4, "DEMOS 1986        PC D:"},
        {EmuPC, "abcdefgh.ijk", 4, "ABCDEFGHIJK       PC D:"},
        {EmuPC, "a-very-long-directory-name", 1, "A-VERY-LONG-DIRE  PC A:"},
    };
    for (const Case& c : cases) {
        resetLibrary();
        const std::string path = dir.file(c.name);
        std::filesystem::create_directory(path);
        const int h = served(c.kind, path + "/", c.dosDrive);
        drive(1).DiskStatus = dsFileFound;
        drive(1).dNoAccess = true;
        drive(1).dTrack = 18;
        const std::string cwd = currentDirectory();
        InitDxx(h);
        EXPECT_EQ(currentDirectory(), cwd) << "the working directory stays";
        EXPECT_EQ(drive(1).BAMlabel.str(), c.label) << c.name;
        EXPECT_EQ(drive(1).dTrack, 0);
        EXPECT_EQ(drive(1).dSector, 0);
        EXPECT_EQ(drive(1).DiskStatus, 0);
        EXPECT_FALSE(drive(1).dNoAccess);
    }
}

TEST_F(MountDirectory, RootHasNoName) {
    const int h = served(EmuPC, "/", 3);
    InitDxx(h);
    EXPECT_EQ(drive(1).BAMlabel.str(), std::string(16, ' ') + "  PC C:");
}

TEST_F(MountDirectory, MissingDirectoryIsADosErrorAndChangesNothing) {
    const int h = served(EmuPC, dir.file("gone") + "/", 3);
    drive(1).BAMlabel = "KEEP";
    drive(1).dTrack = 7;
    InitDxx(h);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "47, DOS ERROR, 3, 0\r");
    EXPECT_EQ(lib.Error, 47);
    EXPECT_EQ(drive(1).BAMlabel, "KEEP");
    EXPECT_EQ(drive(1).dTrack, 7);
    EXPECT_EQ(drive(1).DiskStatus, dsErrorOrEnd);

    // A path that names a file is no directory either; the same status is not recorded twice.
    const std::string file = dir.file("plain");
    test::writeText(file, "x");
    lib.Device[1]->dErrorMsg = "00, OK, 00, 00\r";
    drive(1).sDirPath = file;
    InitDxx(h);
    EXPECT_EQ(lib.Device[1]->dErrorMsg, "00, OK, 00, 00\r");
    EXPECT_EQ(drive(1).BAMlabel, "KEEP");
}

}  // namespace
}  // namespace vesparo
