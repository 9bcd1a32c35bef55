// AddDirEntry, ScratchDxx and WriteChain on arbitrary images, checked against a
// reading of the image bytes of its own: the image keeps its size; only the map, the
// directory and one new directory sector change; every entry listed before stays (but
// the one replaced or scratched); no system block (header, map, directory chain) and
// no block of another listed file is freed; only a sector free before becomes the new
// directory sector; a track's free count never grows past its sectors; a refused or
// failed operation changes nothing; a read-only image is never changed and never
// hangs. A file written takes only blocks of the image that the map called free and
// that are no system block, changes no other sector but the map's, and on success its
// chain holds the data.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "diskimage/addentry.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/chains.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/sectors.hpp"
#include "fuzz/support.hpp"

namespace {

using namespace vesparo;
using namespace vesparo::fuzz;

using Block = int;  // track * 256 + sector
Block block(int t, int s) { return t * 256 + s; }

struct Slot {
    Block sector;
    int slot;
    std::vector<std::uint8_t> bytes;  // the 30 bytes of the entry
};

// The image bytes read without the library's walks: positions come from the
// library's addressing and map layout, links and bits from the bytes.
class Reading {
public:
    Reading(const std::vector<std::uint8_t>& bytes, const KindInfo& info) : bytes_(bytes), info_(info) {
        const TEmuDrive& drive = DriveOf(handleNumber);
        dirTrack_ = drive.dTrack;
        lastTrack_ = MaxTracks(handleNumber);
        system.insert(block(info.infoTrack, 0));
        for (int t = 1; t <= lastTrack_; ++t) {
            MapSpot spot{};
            if (!locateInMap(info, dirTrack_, lastTrack_, t, 0, spot)) continue;
            mapSectors.insert(block(spot.bit.Track, spot.bit.Sector));
            if (spot.hasCount) mapSectors.insert(block(spot.countTrack, spot.countSector));
        }
        system.insert(mapSectors.begin(), mapSectors.end());
        // A directory link into the header or a map sector ends the directory, as it
        // ends a drive's walk: those sectors hold no entries.
        directory = chain(drive.dTrack, drive.dSector, &system);
        system.insert(directory.begin(), directory.end());
        for (Block d : directory)
            for (int k = 0; k < 8; ++k) {
                const std::uint8_t* at = sector(d / 256, d % 256);
                if (at != nullptr && at[32 * k + 2] != 0) slots.push_back({d, k, {at + 32 * k + 2, at + 32 * k + 32}});
            }
    }

    const std::uint8_t* sector(int t, int s) const {
        const std::int32_t pos = Translate2AbsPos(handleNumber, t, s);
        if (pos < 0 || static_cast<std::size_t>(pos) + 256 > bytes_.size()) return nullptr;
        return bytes_.data() + pos;
    }

    // The chain from t/s; a link to a block in `endsAt` ends it.
    std::vector<Block> chain(int t, int s, const std::set<Block>* endsAt = nullptr) const {
        std::vector<Block> blocks;
        std::set<Block> seen;
        while (t != 0 && Translate2AbsPos(handleNumber, t, s) >= 0 && seen.insert(block(t, s)).second) {
            if (endsAt != nullptr && !blocks.empty() && endsAt->count(block(t, s)) != 0) break;
            blocks.push_back(block(t, s));
            const std::uint8_t* at = sector(t, s);
            if (at == nullptr) break;
            t = at[0];
            s = at[1];
        }
        return blocks;
    }

    // The blocks of every listed file but the one in `skip`.
    std::set<Block> filesBut(const Slot* skip) const {
        std::set<Block> blocks;
        for (const Slot& entry : slots) {
            if (skip != nullptr && entry.sector == skip->sector && entry.slot == skip->slot) continue;
            for (Block b : chain(entry.bytes[1], entry.bytes[2])) blocks.insert(b);
            if ((entry.bytes[0] & 7) == 4)
                for (Block b : chain(entry.bytes[19], entry.bytes[20])) blocks.insert(b);
        }
        return blocks;
    }

    bool isFree(int t, int s) const {
        MapSpot spot{};
        if (!locateInMap(info_, dirTrack_, lastTrack_, t, s, spot)) return false;
        const std::uint8_t* at = sector(spot.bit.Track, spot.bit.Sector);
        return at != nullptr && (at[spot.bit.bByt] & spot.bit.bBit) != 0;
    }

    int freeCount(int t) const {
        MapSpot spot{};
        if (!locateInMap(info_, dirTrack_, lastTrack_, t, 0, spot) || !spot.hasCount) return -1;
        const std::uint8_t* at = sector(spot.countTrack, spot.countSector);
        return at == nullptr ? -1 : at[spot.countByte];
    }

    int lastTrack() const { return lastTrack_; }

    std::set<Block> system;
    std::set<Block> mapSectors;
    std::vector<Block> directory;
    std::vector<Slot> slots;

private:
    const std::vector<std::uint8_t>& bytes_;
    const KindInfo& info_;
    int dirTrack_ = 0;
    int lastTrack_ = 0;
};

std::string at(Block b) { return std::to_string(b / 256) + "/" + std::to_string(b % 256); }

// The sectors whose bytes differ.
std::set<Block> changedSectors(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                               const KindInfo& info) {
    std::set<Block> changed;
    for (int t = 1; t <= info.maxTracks; ++t)
        for (int s = 0; s < sectorCount(info, t); ++s) {
            const std::int32_t pos = Translate2AbsPos(handleNumber, t, s);
            if (pos < 0 || static_cast<std::size_t>(pos) >= before.size()) continue;
            const std::size_t end = std::min<std::size_t>(pos + 256, before.size());
            if (!std::equal(before.begin() + pos, before.begin() + static_cast<std::ptrdiff_t>(end),
                            after.begin() + pos))
                changed.insert(block(t, s));
        }
    return changed;
}

enum class Operation { add, addReplacing, scratch, scratchForced };

void check(const Reading& before, const Reading& after, const std::vector<std::uint8_t>& oldBytes,
           const std::vector<std::uint8_t>& newBytes, const KindInfo& info, Operation op, const Slot* target,
           bool succeeded) {
    if (newBytes.size() != oldBytes.size()) fail("the image changed its size");
    if (!succeeded && newBytes != oldBytes) fail("a refused or failed operation changed the image");
    const bool adding = op == Operation::add || op == Operation::addReplacing;
    // The new directory sector: a sector of the new chain that was no system block.
    std::set<Block> added;
    for (Block d : after.directory)
        if (before.system.count(d) == 0) added.insert(d);
    if (!adding && !added.empty()) fail("a scratch extended the directory");
    if (added.size() > 1) fail("more than one new directory sector");
    for (Block d : added)
        if (!before.isFree(d / 256, d % 256)) fail("the new directory sector " + at(d) + " was in use");
    for (Block c : changedSectors(oldBytes, newBytes, info)) {
        const bool allowed = before.mapSectors.count(c) != 0 || added.count(c) != 0 ||
                             (adding ? std::count(before.directory.begin(), before.directory.end(), c) != 0
                                     : target != nullptr && c == target->sector);
        if (!allowed) fail("sector " + at(c) + " changed");
    }
    // Entries listed before stay, but the one replaced or scratched.
    const Slot* changedSlot = nullptr;
    for (const Slot& old : before.slots) {
        const std::uint8_t* now = after.sector(old.sector / 256, old.sector % 256);
        if (now == nullptr) fail("a directory sector vanished");
        if (std::equal(old.bytes.begin(), old.bytes.end(), now + 32 * old.slot + 2)) continue;
        const std::string where = "the entry in " + at(old.sector) + " slot " + std::to_string(old.slot);
        if (changedSlot != nullptr || op == Operation::add) fail(where + " changed");
        if (!adding && (&old != target || !std::equal(old.bytes.begin() + 1, old.bytes.end(), now + 32 * old.slot + 3)))
            fail(where + " changed by a scratch of another entry, or in more than its type byte");
        changedSlot = &old;
    }
    if (!adding && succeeded && target != nullptr && changedSlot != target && target->bytes[0] != 0)
        fail("a scratch reported success but kept the entry");
    // Blocks freed or taken.
    const std::set<Block> others = before.filesBut(changedSlot);
    for (int t = 1; t <= before.lastTrack(); ++t) {
        bool freedHere = false;
        for (int s = 0; s < sectorCount(info, t); ++s) {
            const bool wasFree = before.isFree(t, s);
            const bool isFree = after.isFree(t, s);
            if (!wasFree && isFree && (before.system.count(block(t, s)) != 0 || others.count(block(t, s)) != 0))
                fail("block " + at(block(t, s)) + " of the system or of another file was freed");
            if (wasFree && !isFree && added.count(block(t, s)) == 0)
                fail("block " + at(block(t, s)) + " was taken");
            freedHere = freedHere || (!wasFree && isFree);
        }
        // Freeing a block in use raises the count by one: a count within the track's
        // sectors stays within. (A count already past them, or an allocation on a map
        // whose count says 0, which wraps it to 255 as a drive does, is the map's own
        // damage.)
        const int count = after.freeCount(t);
        const int sectors = sectorCount(info, t);
        if (freedHere && count > sectors && before.freeCount(t) <= sectors)
            fail("track " + std::to_string(t) + " counts more free sectors than it has");
    }
}

// A file of `data` written with WriteChain; `first` and `blocks` as it left them.
void checkWrite(const Reading& before, const Reading& after, const std::vector<std::uint8_t>& oldBytes,
                const std::vector<std::uint8_t>& newBytes, const KindInfo& info, const std::vector<std::uint8_t>& data,
                BlockPlace first, std::size_t blocks, bool succeeded) {
    if (newBytes.size() != oldBytes.size()) fail("a write changed the image's size");
    std::set<Block> taken;
    for (int t = 1; t <= before.lastTrack(); ++t)
        for (int s = 0; s < sectorCount(info, t); ++s)
            if (before.isFree(t, s) && !after.isFree(t, s)) taken.insert(block(t, s));
    for (Block b : taken) {
        if (before.system.count(b) != 0) fail("the write took system block " + at(b));
        if (Translate2AbsPos(handleNumber, b / 256, b % 256) < 0) fail("the write took " + at(b) + ", off the disk");
    }
    for (Block c : changedSectors(oldBytes, newBytes, info)) {
        if (before.mapSectors.count(c) != 0) continue;
        if (before.system.count(c) != 0) fail("the write changed system block " + at(c));
        if (!before.isFree(c / 256, c % 256)) fail("the write changed " + at(c) + ", a block in use");
    }
    if (!succeeded) return;
    const std::vector<Block> chain = after.chain(first.track, first.sector);
    if (chain.size() != blocks || blocks != BlocksForBytes(data.size()))
        fail("the chain holds " + std::to_string(chain.size()) + " blocks, the write reported " +
             std::to_string(blocks));
    std::vector<std::uint8_t> read;
    for (Block b : chain) {
        if (taken.count(b) == 0) fail("block " + at(b) + " of the file was not taken from the map");
        const std::uint8_t* sector = after.sector(b / 256, b % 256);
        if (sector == nullptr) fail("block " + at(b) + " of the file lies past the image's end");
        const std::size_t end = sector[0] != 0 ? 256 : std::max<std::size_t>(2, sector[1] + 1u);
        read.insert(read.end(), sector + 2, sector + end);
    }
    if (read != data) fail("the file's chain does not hold its data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    // The last byte chooses the operation (bits 0-1), a read-only image (bit 2) and the
    // new name's length (bits 3-7, up to 16 bytes taken from before it) or the entry.
    // The byte before it asks for a file to be written instead (bits 0-1 both set),
    // its length in units of 97 bytes in bits 2-7, the data taken from the input.
    const std::uint8_t choice = data[size - 1];
    const auto op = static_cast<Operation>(choice & 3);
    const bool readOnly = (choice & 4) != 0;
    const std::size_t nameLength = std::min<std::size_t>((choice >> 3) % 17, size - 5);
    const std::string newName(reinterpret_cast<const char*>(data + size - 2 - nameLength), nameLength);
    const std::uint8_t writing = data[size - 2];
    const bool write = (writing & 3) == 3;
    const std::size_t fileLength = std::min<std::size_t>((writing >> 2) * 97u, size - 2);
    const std::vector<std::uint8_t> file(data, data + fileLength);
    // Images of their kind's full size: a short one grows where a sector past its end
    // is written, which this target does not look at; so no D16, whose images the
    // inputs keep short.
    std::vector<std::uint8_t> image(data, data + size - 2);
    image[0] &= static_cast<std::uint8_t>(~8);
    const ImageInput input = imageFromInput(image.data(), image.size());
    if (input.kind == nullptr || input.kind->kind == EmuD16) return 0;
    const std::string path = scratchFolder() + "/change" + std::string(input.kind->extension);
    if (!writeFile(path, input.bytes)) fail("cannot write " + path);
    ::chmod(path.c_str(), readOnly ? 0444 : 0644);

    Session session(path, input.kind->kind);
    const auto h = handleNumber;
    InitDxx(h);
    const Reading before(input.bytes, *input.kind);
    const Slot* target = nullptr;
    bool succeeded = true;
    if (write) {
        BlockPlace first{};
        std::size_t blocks = 0;
        succeeded = WriteChain(h, file, first, blocks);
        const std::vector<std::uint8_t> after = readFile(path);
        if (readOnly && after != input.bytes) fail("a read-only image changed");
        checkWrite(before, Reading(after, *input.kind), input.bytes, after, *input.kind, file, first, blocks,
                   succeeded);
        ::chmod(path.c_str(), 0644);
        return 0;
    }
    if (op == Operation::add || op == Operation::addReplacing) {
        TDriveHandle& handle = session.handle();
        handle.hFilename = newName.empty() ? std::string("NEW") : newName;
        handle.hFiletype = ftPRG;
        handle.hReplace = op == Operation::addReplacing;
        handle.hDrvNum = 1;
        succeeded = AddDirEntry(h);
    } else if (!before.slots.empty()) {
        // The entry the choice names, as a lookup hit leaves the handle.
        const std::size_t wanted = (choice >> 3) % before.slots.size();
        FindFirstDxx(h);
        std::size_t index = 0;
        for (FindNextDxx(h); session.drive().DiskStatus == dsNothingPending; FindNextDxx(h), ++index) {
            if (index != wanted) continue;
            target = &before.slots[index];
            const TDriveHandle& walker = session.handle();
            if (block(walker.hdTrack, walker.hdSector) != target->sector || walker.hSlot != target->slot)
                fail("the walk and the reading disagree on the directory");
            break;
        }
        if (target != nullptr) {
            session.drive().DiskStatus = dsNothingPending;
            session.handle().hForceDel = op == Operation::scratchForced;
            ScratchDxx(h);
            succeeded = session.drive().DiskStatus == dsNothingPending;
        }
    }
    const std::vector<std::uint8_t> after = readFile(path);
    if (readOnly && after != input.bytes) fail("a read-only image changed");
    const Reading now(after, *input.kind);
    check(before, now, input.bytes, after, *input.kind, op, target, succeeded);
    ::chmod(path.c_str(), 0644);
    return 0;
}
