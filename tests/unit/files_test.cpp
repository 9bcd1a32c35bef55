#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::host {
namespace {

using test::TempDir;
using test::writeText;

TEST(Files, NamesResolveIgnoringCase) {
    TempDir dir;
    writeText(dir.file("games.d64"), "x");
    ::mkdir(dir.file("Sub").c_str(), 0777);
    writeText(dir.file("Sub/Inner.D64"), "y");
    EXPECT_EQ(resolveName(dir.file("GAMES.D64")), dir.file("games.d64"));
    EXPECT_EQ(resolveName(dir.file("SUB/INNER.d64")), dir.file("Sub/Inner.D64"));
    EXPECT_EQ(resolveName(dir.file("NEW.D64")), dir.file("NEW.D64")) << "nothing matches: unchanged";
    EXPECT_EQ(resolveName(dir.file("SUB/NEW.D64")), dir.file("Sub/NEW.D64")) << "the folder found, the new name kept";
    EXPECT_EQ(resolveName(dir.file("SUB/NEW/X")), dir.file("Sub/NEW/X"));
    File f = File::open(dir.file("GAMES.D64"), Access::Read);
    EXPECT_TRUE(f.isOpen());
}

TEST(Files, NamesTakenExactlyNeverReachACaseVariant) {
    TempDir dir;
    writeText(dir.file("games.d64"), "keep");
    takeNamesExactly(true);
    EXPECT_EQ(resolveName(dir.file("GAMES.D64")), dir.file("GAMES.D64"));
    EXPECT_FALSE(File::open(dir.file("GAMES.D64"), Access::Read).isOpen());
    EXPECT_FALSE(entryExists(dir.file("GAMES.D64")));
    EXPECT_EQ(describeEntry(dir.file("GAMES.D64")).type, EntryType::missing);
    File made = File::create(dir.file("GAMES.D64"));
    EXPECT_TRUE(made.isOpen());
    made.close();
    takeNamesExactly(false);
    EXPECT_EQ(test::readText(dir.file("games.d64")), "keep");
    EXPECT_EQ(describeEntry(dir.file("GAMES.D64")).size, 0u) << "the new file, found as written";
}

TEST(Files, AFileWithoutTheOwnersReadPermissionCannotBeRead) {
    TempDir dir;
    writeText(dir.file("a.d64"), "x");
    ASSERT_EQ(::chmod(dir.file("a.d64").c_str(), 0200), 0);
    EXPECT_EQ(File::open(dir.file("a.d64"), Access::Read).status().dosError, dosAccessDenied) << "also for root";
    EXPECT_FALSE(exists(dir.file("a.d64")));
    EXPECT_EQ(describeEntry(dir.file("a.d64")).type, EntryType::file);
    EXPECT_EQ(describeEntry(dir.file("a.d64")).size, 1u);
}

TEST(Files, ExistsAsDosAnswersIt) {
    TempDir dir;
    writeText(dir.file("a.d64"), "x");
    EXPECT_TRUE(exists(dir.file("A.D64")));
    EXPECT_FALSE(exists(dir.file("b.d64")));
    EXPECT_FALSE(exists(dir.path()));
    EXPECT_TRUE(exists(""));
}

TEST(Files, AnyEntryExistsReadableOrNot) {
    TempDir dir;
    writeText(dir.file("a.d64"), "x");
    ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), dir.file("dangling.d64").c_str()), 0);
    EXPECT_TRUE(entryExists(dir.file("A.D64")));
    EXPECT_TRUE(entryExists(dir.file("DANGLING.D64"))) << "a link that leads nowhere";
    EXPECT_FALSE(exists(dir.file("dangling.d64")));
    EXPECT_TRUE(entryExists(dir.path()));
    EXPECT_FALSE(entryExists(dir.file("b.d64")));
    EXPECT_FALSE(entryExists(""));
}

TEST(Files, FifoIsRefusedWithoutWaiting) {
    TempDir dir;
    const std::string fifo = dir.file("pipe.d64");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    EXPECT_FALSE(exists(fifo));
    EXPECT_EQ(File::open(fifo, Access::Read).status().dosError, dosAccessDenied);
    EXPECT_EQ(File::open(fifo, Access::ReadWrite).status().dosError, dosAccessDenied);
    EXPECT_EQ(File::create(fifo).status().dosError, dosAccessDenied);
    EXPECT_EQ(File::open(dir.path(), Access::Read).status().dosError, dosAccessDenied);
}

TEST(Files, LinksAreReportedAsThemselves) {
    TempDir dir;
    TempDir outside;
    const std::string target = outside.file("target.prg");
    writeText(target, "data");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const std::string link = dir.file("link.prg");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

    std::uint8_t attributes = 0;
    EXPECT_EQ(getAttributes(link, attributes).dosError, dosAccessDenied);
    EXPECT_EQ(setReadOnly(link, false).dosError, dosAccessDenied);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "the target keeps its mode";

    std::vector<DirEntry> found;
    ASSERT_TRUE(findFiles(dir.path(), "*.*", attrReadOnly | attrArchive, found).ok());
    EXPECT_TRUE(found.empty()) << "a link is a system file";
    ASSERT_TRUE(findFiles(dir.path(), "*.*", attrSystem, found).ok());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].attributes, attrArchive | attrSystem);
    EXPECT_EQ(found[0].size, 0u);
    EXPECT_TRUE(File::open(link, Access::Read).isOpen()) << "a linked file still opens";
}

TEST(Files, ErrorsCarryDosNumbers) {
    TempDir dir;
    EXPECT_EQ(File::open(dir.file("missing"), Access::Read).status().dosError, dosFileNotFound);
    EXPECT_EQ(File::create(dir.file("no/such/dir/x")).status().dosError, dosPathNotFound);
    EXPECT_EQ(File::open(dir.file("no/x"), Access::Read).status().dosError, dosPathNotFound);
    EXPECT_EQ(deleteFile(dir.file("no/x")).dosError, dosPathNotFound);
    writeText(dir.file("plain"), "x");
    EXPECT_EQ(File::open(dir.file("plain/x"), Access::Read).status().dosError, dosPathNotFound);
    EXPECT_EQ(dosErrorFromErrno(ENOSPC), dosDiskWriteError);
    EXPECT_EQ(dosErrorFromErrno(EROFS), dosWriteProtected);
    EXPECT_FALSE(File::open(dir.file("missing"), Access::Read).status().text.empty());
}

TEST(Files, ReadOnlyAttributeIsTheOwnersWritePermission) {
    TempDir dir;
    const std::string name = dir.file("locked.seq");
    writeText(name, "data");
    ASSERT_TRUE(setReadOnly(name, true).ok());
    std::uint8_t attributes = 0;
    ASSERT_TRUE(getAttributes(name, attributes).ok());
    EXPECT_EQ(attributes, attrReadOnly | attrArchive);
    EXPECT_EQ(File::open(name, Access::ReadWrite).status().dosError, dosAccessDenied) << "also for root";
    EXPECT_EQ(File::create(name).status().dosError, dosAccessDenied);
    EXPECT_TRUE(File::open(name, Access::Read).isOpen());
    ASSERT_TRUE(setReadOnly(name, false).ok());
    EXPECT_TRUE(File::open(name, Access::ReadWrite).isOpen());
    ASSERT_TRUE(deleteFile(name).ok());
    EXPECT_FALSE(exists(name));
    EXPECT_EQ(deleteFile(name).dosError, dosFileNotFound);
}

TEST(Files, DirectorySearchMatchesIgnoringCaseInNameOrder) {
    TempDir dir;
    for (const char* name : {"b.D64", "A.d64", "c.txt", ".hidden.d64", "DIRIMAGE.D64"}) writeText(dir.file(name), "x");
    ::mkdir(dir.file("folder.d64").c_str(), 0777);
    std::vector<DirEntry> found;
    ASSERT_TRUE(findFiles(dir.path(), "*.D64", 0x27, found).ok());
    std::vector<std::string> names;
    for (const auto& e : found) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden.d64", "A.d64", "b.D64", "DIRIMAGE.D64"}));
    ASSERT_TRUE(findFiles(dir.path(), "*.*", 0x21, found).ok());
    EXPECT_EQ(found.size(), 4u) << "no hidden file, no folder";
    ASSERT_TRUE(findFiles(dir.path(), "*.*", 0x37, found).ok());
    EXPECT_EQ(found.size(), 8u) << "hidden files and folders, '.' and '..' among them";
    EXPECT_EQ(findFiles(dir.file("nope"), "*", 0x37, found).dosError, dosFileNotFound);
}

TEST(Files, PatternMatching) {
    EXPECT_TRUE(matchesIgnoringCase("GAMES.D64", "*.d64"));
    EXPECT_TRUE(matchesIgnoringCase("noext", "*.*"));
    EXPECT_TRUE(matchesIgnoringCase("abc", "a?c"));
    EXPECT_FALSE(matchesIgnoringCase("abc.d64x", "*.d64"));
    EXPECT_TRUE(matchesIgnoringCase("a.b.d64", "*.D64"));
}

TEST(Files, PositionedTransfers) {
    TempDir dir;
    const std::string name = dir.file("blocks");
    {
        File f = File::create(name);
        ASSERT_TRUE(f.isOpen());
        const char block[4] = {1, 2, 3, 4};
        EXPECT_EQ(f.write(block, 4), 4u);
        EXPECT_EQ(f.write(block, 4), 4u);
        EXPECT_TRUE(f.close());
    }
    File f = File::open(name, Access::ReadWrite);
    char byte = 9;
    EXPECT_EQ(f.writeAt(10, &byte, 1), 1u);
    char back[16] = {};
    EXPECT_EQ(f.readAt(0, back, 16), 11u) << "a read past the end stops there";
    EXPECT_EQ(back[4], 1);
    EXPECT_EQ(back[8], 0) << "the gap reads as zeros";
    EXPECT_EQ(back[10], 9);
}

TEST(Files, APathLiesUnderAFolderOnlyAtASeparator) {
    EXPECT_TRUE(liesUnder("/srv/d64", "/srv/d64"));
    EXPECT_TRUE(liesUnder("/srv/d64/GAMES/X.D64", "/srv/d64"));
    EXPECT_FALSE(liesUnder("/srv/d64x/X.D64", "/srv/d64")) << "a longer name that starts alike";
    EXPECT_FALSE(liesUnder("/srv", "/srv/d64"));
    EXPECT_FALSE(liesUnder("", "/srv/d64")) << "a path that could not be resolved";
    EXPECT_TRUE(liesUnder("/anything", "/"));
}

TEST(Files, CreatingWithoutFollowingNeverWritesThroughALink) {
    TempDir dir;
    writeText(dir.file("target"), "keep");
    std::filesystem::create_symlink(dir.file("target"), dir.file("link"));
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("dangling"));
    for (const char* name : {"link", "dangling"}) {
        File file = File::createNoFollow(dir.file(name));
        EXPECT_FALSE(file.isOpen()) << name;
        EXPECT_EQ(file.status().dosError, dosAccessDenied) << name;
    }
    EXPECT_EQ(test::readText(dir.file("target")), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));

    writeText(dir.file("old"), "a longer old content");
    File file = File::createNoFollow(dir.file("old"));
    ASSERT_TRUE(file.isOpen());
    EXPECT_EQ(file.write("new", 3), 3u);
    EXPECT_TRUE(file.close());
    EXPECT_EQ(test::readText(dir.file("old")), "new") << "an existing file is emptied first";
}

// Opening beneath a folder, by the kernel's rule and by the check of the descriptor
// that stands in for it: the same answers either way.
TEST(Files, OpensBeneathAFolderOnlyWhatLiesInIt) {
    TempDir dir;
    const std::string root = dir.file("root");
    std::filesystem::create_directories(root + "/in");
    std::filesystem::create_directories(dir.file("out"));
    writeText(root + "/in/a.d64", "inside");
    writeText(dir.file("out/b.d64"), "outside");
    std::filesystem::create_symlink(dir.file("out"), root + "/away");                // absolute, out
    std::filesystem::create_symlink(dir.file("out/b.d64"), root + "/b.d64");         // absolute, out
    std::filesystem::create_symlink("in/a.d64", root + "/alias.d64");                // relative, in
    std::filesystem::create_symlink(root + "/in/a.d64", root + "/absolute.d64");     // absolute, in
    struct Case {
        const char* path;
        bool opens;
    };
    const Case cases[] = {
        {"in/a.d64", true},      {"alias.d64", true},    {"absolute.d64", true}, {"away/b.d64", false},
        {"b.d64", false},        {"../out/b.d64", false}, {"in/../../out/b.d64", false},
    };
    for (const bool kernel : {true, false}) {
        File::resolveInKernel(kernel);
        for (const Case& c : cases) {
            File file = File::openBeneath(std::filesystem::canonical(root).string(), c.path, Access::Read);
            EXPECT_EQ(file.isOpen(), c.opens) << c.path << (kernel ? " (kernel)" : " (check)");
            if (file.isOpen()) {
                EXPECT_EQ(file.resolvedPath(), std::filesystem::canonical(root + "/in/a.d64").string());
            } else {
                EXPECT_EQ(file.status().dosError, dosAccessDenied) << c.path;
            }
        }
        const Status folder = checkFolderBeneath(std::filesystem::canonical(root).string(), "away");
        EXPECT_EQ(folder.dosError, dosAccessDenied) << folder.text;
        EXPECT_TRUE(checkFolderBeneath(std::filesystem::canonical(root).string(), "in").ok());
    }
    File::resolveInKernel(true);
}

// A file opened again at its real path: the file there now, but never through a link
// that has taken the place of it or of one of its folders.
TEST(Files, AReopenNeverFollowsALinkPutInPlace) {
    for (const bool kernel : {true, false}) {
        File::resolveInKernel(kernel);
        TempDir dir;
        std::filesystem::create_directories(dir.file("games"));
        std::filesystem::create_directories(dir.file("out"));
        writeText(dir.file("games/x.d64"), "first");
        writeText(dir.file("out/x.d64"), "outside");
        const File first = File::open(dir.file("games/x.d64"), Access::Read);
        const std::string real = first.resolvedPath();
        ASSERT_EQ(real, std::filesystem::canonical(dir.file("games/x.d64")).string());

        writeText(dir.file("fresh"), "second");
        std::filesystem::rename(dir.file("fresh"), dir.file("games/x.d64"));
        File again = File::reopen(real, Access::Read);
        ASSERT_TRUE(again.isOpen()) << "a file put in its place";
        EXPECT_NE(again.id(), first.id());

        std::filesystem::rename(dir.file("games/x.d64"), dir.file("games/x.old"));
        std::filesystem::create_symlink(dir.file("out/x.d64"), dir.file("games/x.d64"));
        EXPECT_FALSE(File::reopen(real, Access::Read).isOpen()) << "the file replaced by a link";
        std::filesystem::remove(dir.file("games/x.d64"));
        std::filesystem::rename(dir.file("games/x.old"), dir.file("games/x.d64"));

        std::filesystem::rename(dir.file("games"), dir.file("games.old"));
        std::filesystem::create_symlink(dir.file("out"), dir.file("games"));
        const File linked = File::reopen(real, Access::Read);
        EXPECT_FALSE(linked.isOpen()) << "its folder replaced by a link";
        EXPECT_EQ(linked.status().text, "a link stands in its place now") << (kernel ? "kernel" : "check");
    }
    File::resolveInKernel(true);
}

}  // namespace
}  // namespace vesparo::host
