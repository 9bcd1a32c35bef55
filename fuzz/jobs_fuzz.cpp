// The server's job loop fed arbitrary drive traffic through a fake port: jobs with
// arbitrary codes and bytes, one after another, against a served folder holding
// images, a link to an image outside it and a directory image that is a link out of
// it. No crash, no hang; no image changes but by jobs 4 and 6 (job 11 makes the
// directory image), and then only the image served, whose size never shrinks; nothing
// outside the served folder changes.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diskimage/create.hpp"
#include "diskimage/mount.hpp"
#include "fuzz/support.hpp"
#include "link/lines.hpp"
#include "link/port.hpp"
#include "main/browse.hpp"
#include "main/imagedir.hpp"
#include "main/jobs.hpp"
#include "main/startup.hpp"
#include "main/state.hpp"

namespace {

using namespace vesparo;
using namespace vesparo::fuzz;
namespace fs = std::filesystem;

constexpr const char* servedImage = "DISK.D64";

// The drive's side of the cable, answering every wait at once: its Data line changes
// at each look, a job is always requested, and the bytes it offers are those of one
// job's request. A byte counts as taken when the PC pulls its Data line low while
// reading; the drive is gone (PortFailure) once every byte has been taken.
class FakeDrive : public Port {
public:
    void offer(const std::uint8_t* bytes, std::size_t size) {
        bytes_ = bytes;
        size_ = size;
        taken_ = 0;
    }
    std::uint8_t readData() override {
        if (taken_ >= size_) throw PortFailure("the drive has nothing more to send");
        return bytes_[taken_];
    }
    void writeData(std::uint8_t) override {}
    std::uint8_t readStatus() override {
        dataLow_ = !dataLow_;
        return static_cast<std::uint8_t>(bitErrorIn | (dataLow_ ? 0 : bitDataIn));
    }
    void writeControl(std::uint8_t value) override {
        const bool reading = (value & bitBiDir) != 0;
        const bool pcDataHigh = (value & bitDataOut) != 0;
        if (reading && pcDataWasHigh_ && !pcDataHigh) ++taken_;
        pcDataWasHigh_ = pcDataHigh;
    }

private:
    const std::uint8_t* bytes_ = nullptr;
    std::size_t size_ = 0;
    std::size_t taken_ = 0;
    bool dataLow_ = false;
    bool pcDataWasHigh_ = true;
};

FakeDrive drive;

struct Folders {
    fs::path root;
    fs::path served;
    fs::path outside;
};

const Folders& folders() {
    static const Folders f{scratchFolder(), fs::path(scratchFolder()) / "served", fs::path(scratchFolder()) / "outside"};
    return f;
}

// What a folder entry is: a file by its size, inode and time of last change (every
// write moves it), a link by its target.
struct Entry {
    std::uintmax_t size = 0;
    std::uintmax_t inode = 0;
    std::int64_t changed = 0;
    std::string linkTarget;
    bool operator==(const Entry&) const = default;
};
using Snapshot = std::map<std::string, Entry>;

// Every entry of a folder tree below `top`.
Snapshot snapshot(const fs::path& top) {
    Snapshot files;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(top, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        const std::string name = fs::relative(it->path(), top).string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        Entry entry{static_cast<std::uintmax_t>(st.st_size), st.st_ino,
                    st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, {}};
        if (S_ISLNK(st.st_mode)) entry.linkTarget = fs::read_symlink(it->path(), ignored).string();
        files[name] = entry;
    }
    return files;
}

Snapshot pristineServed;
Snapshot pristineOutside;

// A blank 1541 image, made once.
const std::vector<std::uint8_t>& blankImage() {
    static const std::vector<std::uint8_t> bytes = [] {
        const std::string path = scratchFolder() + "/blank.d64";
        {
            Session session(path, Emu1541);
            CreateDiskImage(handleNumber, "FUZZ", "ZK 2A");
        }
        return readFile(path);
    }();
    return bytes;
}

// The served folder as each run starts: two images, a link to one outside, a
// directory image that is a link to a file outside, and a link that leads nowhere.
void layOutFolders() {
    const Folders& f = folders();
    fs::remove_all(f.served);
    fs::remove_all(f.outside);
    fs::create_directories(f.served);
    fs::create_directories(f.outside);
    for (const fs::path& image : {f.served / servedImage, f.served / "OTHER.D64", f.outside / "OUT.D64"})
        writeFile(image.string(), blankImage());
    writeFile((f.outside / "NOTES.TXT").string(), {'k', 'e', 'e', 'p'});
    fs::create_symlink("../outside/OUT.D64", f.served / "LINK.D64");
    fs::create_symlink("../outside/NOTES.TXT", f.served / "DIRIMAGE.D64");
    fs::create_symlink("../outside/MISSING.D64", f.served / "GONE.D64");
    // The server works in the served folder: the new one, the old having gone.
    if (::chdir(f.served.c_str()) != 0) fail("cannot enter the served folder");
    pristineServed = snapshot(f.served);
    pristineOutside = snapshot(f.root);
}

// The served folder back as it started, only where a run changed it.
void restoreFolders() {
    const Folders& f = folders();
    if (snapshot(f.served) != pristineServed || snapshot(f.root) != pristineOutside) layOutFolders();
}

// The server as its start-up leaves it serving DISK.D64 on a 1541, without the banner
// and the port selection; the fake drive on the line routines.
void startServer() {
    resetLibrary();
    server = ServerState{};
    makeServerDevices();
    server.sDrive = "1541";
    server.sImage = servedImage;
    lib.DriveHandles[server.disk1.handle()].hFilename = servedImage;
    server.disk1.reattach(Emu1541, servedImage);
    if (!startBrowsingAtRoot()) fail("the served folder has no real path");
    setUpDirectoryImageDevice();
    InitDxx(server.disk1.handle());
    server.sBAMlabel = DriveOf(server.disk1.handle()).BAMlabel.view();
    attachPort(drive);
    bLPTctrl = 0xFF;
    ParallelInput();
}

// The bytes of a job's request after its code.
std::size_t requestLength(std::uint8_t code, const std::uint8_t* rest, std::size_t left) {
    switch (code) {
        case 1: return 2;
        case 2: case 5: return 1;
        case 4: return 256;
        case 6: return 3;
        case 7: return 11;
        case 10: return left == 0 ? 1 : 1 + rest[0];
        default: return 0;
    }
}

// Job 11 makes the directory image, whatever stood under its name.
bool isDirectoryImage(const std::string& name) { return name == "DIRIMAGE.D64" || name == "link DIRIMAGE.D64"; }

void checkJob(std::uint8_t code, const Snapshot& before, const std::string& imageServed) {
    const Folders& f = folders();
    const Snapshot outside = snapshot(f.root);
    for (const auto& [name, entry] : pristineOutside)
        if (name.rfind("served", 0) != 0 && (outside.count(name) == 0 || outside.at(name) != entry))
            fail("job " + std::to_string(code) + " changed " + name + " outside the served folder");
    for (const auto& [name, entry] : outside)
        if (name.rfind("served", 0) != 0 && pristineOutside.count(name) == 0)
            fail("job " + std::to_string(code) + " made " + name + " outside the served folder");
    const Snapshot after = snapshot(f.served);
    for (const auto& [name, entry] : before) {
        const auto now = after.find(name);
        const bool same = now != after.end() && now->second == entry;
        if (same || (code == 11 && isDirectoryImage(name))) continue;
        if ((code == 4 || code == 6) && name == imageServed) {
            if (now == after.end() || now->second.size < entry.size) fail("the served image shrank");
            continue;
        }
        fail("job " + std::to_string(code) + " changed " + name);
    }
    for (const auto& [name, entry] : after)
        if (before.count(name) == 0 && !(code == 11 && isDirectoryImage(name)))
            fail("job " + std::to_string(code) + " made " + name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    layOutFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    restoreFolders();
    startServer();
    for (std::size_t at = 0; at < size;) {
        const std::uint8_t code = data[at];
        const std::size_t length = 1 + requestLength(code, data + at + 1, size - at - 1);
        const std::size_t end = std::min(size, at + length);
        const Snapshot before = snapshot(folders().served);
        const std::string imageServed = DriveOf(server.disk1.handle()).PCfile.str();
        drive.offer(data + at, end - at);
        LoopEnd loopEnd = LoopEnd::Reconnect;
        try {
            loopEnd = jobLoop();
        } catch (const PortFailure&) {
            // The drive sent all it had: the job is over, or cut short.
        } catch (const ProgramExit&) {
            fail("the job loop ended the program");
        }
        checkJob(code, before, imageServed);
        if (loopEnd == LoopEnd::Quit) break;
        at = end;
    }
    return 0;
}
