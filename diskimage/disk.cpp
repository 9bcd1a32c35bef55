#include "diskimage/disk.hpp"

#include <algorithm>
#include <cstring>
#include <set>

#include "diskimage/addentry.hpp"
#include "diskimage/attach.hpp"
#include "diskimage/bam.hpp"
#include "diskimage/create.hpp"
#include "diskimage/direntry.hpp"
#include "diskimage/drive_file.hpp"
#include "diskimage/handles.hpp"
#include "diskimage/lookup.hpp"
#include "diskimage/mount.hpp"
#include "diskimage/patterns.hpp"
#include "diskimage/scratch.hpp"
#include "diskimage/sectors.hpp"
#include "diskimage/status.hpp"
#include "host/folders.hpp"
#include "host/locks.hpp"

namespace vesparo {
namespace {

constexpr std::string_view handleName = "VESPARO-DISK";
constexpr std::size_t nameBytes = 16;
constexpr std::size_t idInLabel = 18;  // the disk ID follows the name and two $A0
constexpr std::size_t dosTypeInLabel = 21;

DiskError fileError(std::string text) { return {0, std::move(text), false}; }
DiskError readOnly() { return fileError("opened for reading only"); }

// True when the entry is a file of the type asked for: the same kind of file, and
// locked where a locked type was asked for. The lookup's looser rule (every bit of
// the entry's type in the mask) serves finding a file, not choosing what to change.
bool isOfType(std::uint8_t entryType, std::uint8_t wanted) {
    if (wanted == ftAny) return true;
    if ((entryType & ftKindBits) != (wanted & ftKindBits)) return false;
    return (wanted & ftLocked) == 0 || (entryType & ftLocked) != 0;
}

// The entry a walk or a lookup hit leaves in the handle; the name field read from its
// slot (the drive's buffer holds its sector).
DiskEntry entryOf(int H) {
    const TDriveHandle& handle = lib.DriveHandles[H];
    TDirEntryDxx slot{};
    GetDirEntry(H, slot);
    return {handle.hFilename.str(),
            std::string(reinterpret_cast<const char*>(slot.FName), sizeof slot.FName),
            handle.hFiletype,
            handle.hBlockSize,
            {handle.hTrack, handle.hSector},
            {handle.hsTrack, handle.hsSector},
            static_cast<std::uint8_t>(handle.hRecLen),
            {handle.hdTrack, handle.hdSector, handle.hSlot}};
}

// A name the directory gives back whole: 1 to 16 bytes, no $A0 (which pads names).
bool nameFits(std::string_view name) {
    return !name.empty() && name.size() <= nameBytes && name.find(static_cast<char>(coShiftedSpace)) == name.npos;
}

int freeDevice() {
    for (int d = 1; d <= coMaxDevice; ++d)
        if (lib.Device[d] == nullptr) return d;
    return 0;
}

int freeHandle() {
    for (int h = 1; h <= coMaxDriveHandles; ++h)
        if (lib.DriveHandles[h].hFilename.empty()) return h;
    return 0;
}

}  // namespace

std::optional<DiskError> Disk::attach(std::string_view path, const KindInfo& kind) {
    if (path.size() > maxPathLength)
        return fileError("the name is longer than the " + std::to_string(maxPathLength) + " characters a drive holds");
    deviceNo_ = freeDevice();
    handle_ = freeHandle();
    if (deviceNo_ == 0 || handle_ == 0) {
        deviceNo_ = handle_ = 0;
        return fileError("no free device or handle for another disk");
    }
    device_ = std::make_unique<TEmuDevice>();
    kind_ = &kind;
    path_ = path;
    lib.DriveHandles[handle_].hFilename = handleName;
    AttachImage(handle_, deviceNo_, *device_, kind.kind, path);
    return std::nullopt;
}

void Disk::release() {
    if (deviceNo_ == 0) return;
    CloseHandleNumber(handle_);
    lib.Images[deviceNo_] = {};
    lib.Device[deviceNo_] = nullptr;
    device_.reset();
    deviceNo_ = handle_ = 0;
}

Disk Disk::onDevice(int deviceNo, int handle) {
    Disk disk;
    disk.device_ = std::make_unique<TEmuDevice>();
    disk.kind_ = &kindInfo(disk.device_->FStype);
    disk.mode_ = Mode::change;
    disk.deviceNo_ = deviceNo;
    disk.handle_ = handle;
    lib.Device[deviceNo] = disk.device_.get();
    return disk;
}

bool Disk::reattach(TEmutype kind, std::string_view record) {
    if (!AttachImage(handle_, deviceNo_, *device_, kind, record)) return false;
    kind_ = &kindInfo(kind);
    return true;
}

host::Status Disk::adopt(host::File file, std::string_view path, Mode mode, bool byDescriptor) {
    mode_ = mode;
    if (host::Status served = ServeImageFile(handle_, std::move(file), path, byDescriptor); !served.ok())
        return served;
    path_ = path;
    return mode == Mode::change ? LockImage(handle_) : host::Status{};
}

host::Status Disk::switchTo(host::File file, std::string_view path) {
    if (host::Status served = ServeImageFile(handle_, std::move(file), path); !served.ok()) return served;
    path_ = path;
    reattach(device_->FStype, RecordName(path));
    return {};
}

Disk::Disk(Disk&& other) noexcept
    : device_(std::move(other.device_)),
      kind_(other.kind_),
      path_(std::move(other.path_)),
      mode_(other.mode_),
      deviceNo_(std::exchange(other.deviceNo_, 0)),
      handle_(std::exchange(other.handle_, 0)) {}

Disk& Disk::operator=(Disk&& other) noexcept {
    if (this != &other) {
        release();
        device_ = std::move(other.device_);
        kind_ = other.kind_;
        path_ = std::move(other.path_);
        mode_ = other.mode_;
        deviceNo_ = std::exchange(other.deviceNo_, 0);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

Disk::~Disk() { release(); }

Result<Disk> Disk::open(std::string_view path, const KindInfo& kind, Mode mode) {
    if (!kind.isImage) return fileError("this kind of drive serves no image files");
    // The one open of the file: it resolves the name, refuses what is no regular file
    // without waiting on it, and is the file every later transfer uses.
    host::File file = host::File::open(path, mode == Mode::read ? host::Access::Read : host::Access::ReadWrite);
    const int refusal = file.status().dosError;
    if (!file.isOpen() && (refusal == host::dosAccessDenied || refusal == host::dosWriteProtected))
        file = host::File::open(path, host::Access::Read);
    const auto notAnImage = [&](const std::string& otherwise) {
        const ImageFileCheck check = checkImageFile(path, kind);
        std::string text = check.ok() ? otherwise : check.problem;
        // The check words it with the file's name first; the name is the caller's to give.
        if (text.starts_with(std::string(path) + ": ")) text.erase(0, path.size() + 2);
        return fileError(text);
    };
    if (!file.isOpen()) return notAnImage(file.status().text);
    host::FileId id;
    std::uint64_t size = 0;
    if (!host::fileIdOf(file.path(), id, &size) || id != file.id()) return fileError("replaced while it was opened");
    if (variantOfSize(kind, size) == nullptr)
        return notAnImage("not the size of a " + std::string(kind.name) + " image");
    if (mode == Mode::change) {
        const host::Status locked = file.lockExclusive();
        if (locked.dosError == host::dosSharingViolation) {
            const std::string holder = host::lockHolder(file.path());
            return fileError("in use by another program" + (holder.empty() ? "" : " (" + holder + ")"));
        }
        if (!locked.ok()) return fileError(locked.text);
    }

    Disk disk;
    disk.mode_ = mode;
    if (std::optional<DiskError> refused = disk.attach(file.path(), kind)) return *refused;
    lib.Images[disk.deviceNo_][0].exclusive = mode == Mode::change;
    const std::string opened = file.path();
    if (const host::Status served = ServeImageFile(disk.handle_, std::move(file), opened); !served.ok())
        return fileError(served.text);
    const Operation operation(disk);
    InitDxx(disk.handle_);
    if (disk.statusRaised()) return disk.statusError();
    return disk;
}

Result<Disk> Disk::create(std::string_view path, const KindInfo& kind, std::string_view label, std::string_view id,
                          const ImageVariant* variant, Mode mode) {
    if (variant == nullptr) variant = &kind.variants.front();
    if (kind.blank == nullptr) return fileError("no blank image of this kind");
    {
        Disk maker;
        if (std::optional<DiskError> refused = maker.attach(path, kind)) return *refused;
        const Operation operation(maker);
        if (!CreateDiskImage(maker.handle_, label, id) ||
            (variant != &kind.variants.front() && !ExtendToVariant(maker.handle_, *variant))) {
            if (const std::string why = host::whyNoFileCanBeMade(path); !why.empty())
                return fileError("cannot create it: " + why);
            return fileError("cannot create it: its folder must exist and be writable, with room for " +
                             std::to_string(variant->bytes) + " bytes");
        }
    }
    return open(path, kind, mode);
}

void Disk::beginOperation() {
    lib.boError = false;
    lib.bOldError = 0;
    lib.Error = 0;
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hFilename = handleName;
    handle.hbDevNo = static_cast<std::uint8_t>(deviceNo_);
    handle.hbDrvNo = 0;
    handle.hDrvNum = 1;
    handle.hReplace = false;
    handle.hForceDel = false;
    handle.HAccess = fREAD;
    drive().DiskStatus = dsNothingPending;
}

// Between operations the handle carries the disk's own name and no file open for
// writing, whatever the last walk or addition left in it: another disk's temporary
// handles never clash with it.
void Disk::endOperation() {
    if (deviceNo_ == 0) return;
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hFilename = handleName;
    handle.HAccess = fREAD;
}

bool Disk::statusRaised() const { return lib.boError; }

DiskError Disk::statusError(bool partial) const {
    std::string text = device_->dErrorMsg.str();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return {static_cast<std::uint16_t>(lib.Error), text, partial};
}

DiskError Disk::raise(std::uint16_t status, bool partial) { return raiseAt(status, 0, 0, partial); }

DiskError Disk::raiseAt(std::uint16_t status, int track, int sector, bool partial) {
    DriveMsg(handle_, status, static_cast<std::uint16_t>(track), static_cast<std::uint16_t>(sector));
    return statusError(partial);
}

TEmuDrive& Disk::drive() const { return device_->Drv[0]; }

Result<DiskHeader> Disk::header() {
    const Operation operation(*this);
    const std::string label = drive().BAMlabel.str();
    const auto part = [&](std::size_t at, std::size_t n) { return at < label.size() ? label.substr(at, n) : ""; };
    ReadSector(static_cast<std::uint8_t>(handle_), InfoTrack(handle_), 0);
    if (statusRaised()) return statusError();
    return DiskHeader{.label = part(0, nameBytes),
                      .id = part(idInLabel, 2),
                      .dosType = part(dosTypeInLabel, 2),
                      .idField = part(idInLabel, 5),
                      .version = drive().dDatablock[2],
                      .versionMatches = !drive().dNoAccess,
                      .kind = kind_,
                      .variant = &VariantOf(handle_)};
}

Result<std::vector<DiskEntry>> Disk::entries() { return find("*", ftAny); }

Result<std::vector<DiskEntry>> Disk::find(std::string_view pattern, std::uint8_t type) {
    const Operation operation(*this);
    const TDriveHandle& walker = lib.DriveHandles[handle_];
    std::vector<DiskEntry> found;
    FindFirstDxx(handle_);
    for (FindNextDxx(handle_); drive().DiskStatus == dsNothingPending; FindNextDxx(handle_))
        if (ImageEntryMatches(walker.hFilename, walker.hFiletype, pattern, ftAny) && isOfType(walker.hFiletype, type))
            found.push_back(entryOf(handle_));
    drive().DiskStatus = dsNothingPending;
    if (statusRaised()) return statusError();
    return found;
}

Result<std::optional<DiskEntry>> Disk::lookUp(std::string_view pattern, std::uint8_t type) {
    const Operation operation(*this);
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hFilename = pattern;
    handle.hFiletype = type;
    const LookupOutcome outcome = lookUpFile(handle_);
    const DiskEntry hit = outcome == LookupOutcome::found ? entryOf(handle_) : DiskEntry{};
    drive().DiskStatus = dsNothingPending;
    if (outcome == LookupOutcome::noHandle || statusRaised()) return statusError();
    if (outcome == LookupOutcome::notFound) return std::optional<DiskEntry>{};
    return std::optional<DiskEntry>{hit};
}

Result<FileContents> Disk::readFile(const DiskEntry& entry) {
    const Operation operation(*this);
    ChainRead chain = ReadChain(handle_, entry.first.track, entry.first.sector);
    FileContents contents{std::move(chain.data), chain.blocks.size(), chain.damage, chain.badLink};
    if ((entry.type & ftKindBits) == ftKindREL)
        contents.blocks += ReadChain(handle_, entry.sideSectors.track, entry.sideSectors.sector).blocks.size();
    return contents;
}

Result<DiskEntry> Disk::addEntry(std::string_view name, std::uint8_t type, bool replace) {
    if (mode_ == Mode::read) return readOnly();
    const Operation operation(*this);
    if (!nameFits(name)) return raise(stSyntaxError);
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hFilename = name;
    handle.hFiletype = type;
    handle.hReplace = replace;
    if (AddDirEntry(handle_)) {
        DiskEntry added = entryOf(handle_);
        added.name = name;
        return added;
    }
    const std::int16_t status = drive().DiskStatus;
    if (status == dsNoDirSector) return raise(stDiskFull);
    if (statusRaised()) return statusError(replace && status != dsFileExists && status != dsScratchRefused);
    return raise(stWriteError, true);
}

Result<WrittenFile> Disk::writeFile(std::string_view name, std::uint8_t type, std::span<const std::uint8_t> data,
                                    bool replace) {
    if (mode_ == Mode::read) return readOnly();
    if (!nameFits(name)) {
        const Operation operation(*this);
        return raise(stSyntaxError);
    }
    const std::size_t needed = BlocksForBytes(data.size());
    // The room is counted before anything changes: a replaced file gives its blocks back.
    Result<std::optional<DiskEntry>> existing = lookUp(name, ftAny);
    if (!existing) return existing.error();
    std::size_t room = 0;
    if (Result<int> free = blocksFree(); free) room = static_cast<std::size_t>(*free);
    else return free.error();
    if (*existing && replace && ((*existing)->type & ~ftLocked) == type && ((*existing)->type & ftLocked) != 0) {
        const Operation operation(*this);
        return raise(stFileLocked);
    }
    const bool clash = *existing && (!replace || (*existing)->type != type);
    if (*existing && !clash) room += (*existing)->blocks;
    if (!clash && room < needed) {
        const Operation operation(*this);
        return raise(stDiskFull);
    }

    Result<DiskEntry> added = addEntry(name, type, replace);
    if (!added) return added.error();
    const Operation operation(*this);
    BlockPlace first{};
    std::size_t blocks = 0;
    if (!WriteChain(handle_, data, first, blocks) || statusRaised()) return statusError(true);
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hdTrack = added->slot.track;
    handle.hdSector = added->slot.sector;
    handle.hSlot = added->slot.slot;
    TDirEntryDxx entry{};
    GetDirEntry(handle_, entry);
    entry.Track_1 = first.track;
    entry.Sector_1 = first.sector;
    entry.Lo_Size = static_cast<std::uint8_t>(blocks & 0xFF);
    entry.Hi_Size = static_cast<std::uint8_t>(blocks >> 8);
    PutDirEntry(handle_, entry);
    if (statusRaised()) return statusError(true);
    DiskEntry written = *added;
    written.first = first;
    written.blocks = static_cast<std::uint16_t>(blocks);
    return WrittenFile{written, blocks};
}

Outcome Disk::rename(const DiskEntry& entry, std::string_view newName) {
    if (mode_ == Mode::read) return readOnly();
    Result<std::optional<DiskEntry>> clash = lookUp(newName, ftAny);
    if (!clash) return clash.error();
    if (*clash) {
        const Operation operation(*this);
        return raise(stFileExists);
    }
    return setNameField(entry, newName);
}

Outcome Disk::setNameField(const DiskEntry& entry, std::string_view field) {
    if (mode_ == Mode::read) return readOnly();
    const Operation operation(*this);
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hdTrack = entry.slot.track;
    handle.hdSector = entry.slot.sector;
    handle.hSlot = entry.slot.slot;
    TDirEntryDxx slot{};
    GetDirEntry(handle_, slot);
    if (statusRaised()) return statusError();
    std::memset(slot.FName, coShiftedSpace, sizeof slot.FName);
    std::memcpy(slot.FName, field.data(), std::min(field.size(), sizeof slot.FName));
    PutDirEntry(handle_, slot);
    if (statusRaised()) return statusError(true);
    return Done{};
}

Outcome Disk::relabel(std::string_view label, std::optional<std::string_view> id) {
    if (mode_ == Mode::read) return readOnly();
    if (id && (kind_->blank == nullptr || kind_->blank->idFieldSize < 5))
        return fileError("a " + std::string(kind_->name) + " disk keeps no disk ID in its header");
    const Operation operation(*this);
    const auto h = static_cast<std::uint8_t>(handle_);
    ReadSector(h, InfoTrack(h), 0);
    if (statusRaised()) return statusError();
    Block256& header = drive().dDatablock;
    const auto at = header.begin() + kind_->labelOffset;
    std::fill_n(at, nameBytes, coShiftedSpace);
    std::copy_n(label.begin(), std::min(label.size(), nameBytes), at);
    if (id) std::copy_n(id->begin(), std::min<std::size_t>(id->size(), 2), at + idInLabel);
    WriteSector(h, InfoTrack(h), 0);
    if (statusRaised()) return statusError();
    if (id && kind_->blank->mapHead == MapHead::dosType) {
        // Map sectors that begin with a copy of the disk ID (bytes 4 and 5) get the new one.
        std::set<std::pair<int, int>> mapSectors;
        for (int t = 1; t <= MaxTracks(h); ++t)
            if (MapSpot spot{}; locateInMap(*kind_, drive().dTrack, MaxTracks(h), t, 0, spot))
                mapSectors.insert({spot.bit.Track, spot.bit.Sector});
        for (const auto& [t, s] : mapSectors) {
            const auto track = static_cast<std::uint8_t>(t);
            const auto sector = static_cast<std::uint8_t>(s);
            ReadSector(h, track, sector);
            if (!bufferHolds(h, track, sector)) return statusError(true);
            std::copy_n(id->begin(), 2, drive().dDatablock.begin() + 4);
            WriteSector(h, track, sector);
            if (!bufferHolds(h, track, sector)) return statusError(true);
        }
    }
    InitDxx(handle_);  // the drive's record of the label follows the header
    if (statusRaised()) return statusError(true);
    return Done{};
}

Outcome Disk::scratch(const DiskEntry& entry, bool force) {
    if (mode_ == Mode::read) return readOnly();
    const Operation operation(*this);
    TDriveHandle& handle = lib.DriveHandles[handle_];
    handle.hFilename = entry.name;
    handle.hFiletype = entry.type;
    handle.hBlockSize = entry.blocks;
    handle.hTrack = entry.first.track;
    handle.hSector = entry.first.sector;
    handle.hsTrack = entry.sideSectors.track;
    handle.hsSector = entry.sideSectors.sector;
    handle.hRecLen = entry.recordLength;
    handle.hdTrack = entry.slot.track;
    handle.hdSector = entry.slot.sector;
    handle.hSlot = entry.slot.slot;
    handle.hOffset = 2;
    handle.hPosition = 0;
    handle.hForceDel = force;
    ScratchDxx(handle_);
    const std::int16_t status = drive().DiskStatus;
    if (status == dsNothingPending && !statusRaised()) return Done{};
    // A refusal frees nothing; any other failure may have left the scratch half done.
    if (statusRaised()) return statusError(status != dsScratchRefused);
    return raise(stWriteError, true);
}

Result<int> Disk::trackFree(int track) {
    const Operation operation(*this);
    const int free = TrackBlocksFree(static_cast<std::uint8_t>(handle_), static_cast<std::uint8_t>(track));
    if (statusRaised()) return statusError();
    return free;
}

Result<int> Disk::blocksFree() {
    const Operation operation(*this);
    const int free = BlocksFree(static_cast<std::uint8_t>(handle_));
    if (statusRaised()) return statusError();
    return free;
}

Result<bool> Disk::sectorFree(int track, int sector) {
    const Operation operation(*this);
    const bool free = SectorIsFree(static_cast<std::uint8_t>(handle_), static_cast<std::uint8_t>(track),
                                   static_cast<std::uint8_t>(sector));
    if (statusRaised()) return statusError();
    return free;
}

DirChainCheck Disk::directoryChain() {
    const Operation operation(*this);
    return CheckDirChain(handle_);
}

Result<std::vector<Problem>> Disk::validate() {
    const Operation operation(*this);
    std::vector<Problem> problems = ValidateDxx(handle_);
    if (statusRaised()) return statusError();
    return problems;
}

Outcome Disk::rebuildMap() {
    if (mode_ == Mode::read) return readOnly();
    const Operation operation(*this);
    if (!RebuildMap(handle_) || statusRaised()) return statusError(true);
    return Done{};
}

std::int32_t Disk::sectorOffset(int track, int sector) const { return Translate2AbsPos(handle_, track, sector); }

Result<Block256> Disk::readSector(int track, int sector) {
    const Operation operation(*this);
    if (sectorOffset(track, sector) < 0) return raiseAt(stIllegalTrackSector, track, sector);
    const SectorRead got = ReadSector(static_cast<std::uint8_t>(handle_), static_cast<std::uint8_t>(track),
                                      static_cast<std::uint8_t>(sector));
    if (statusRaised()) return statusError();
    // A sector whose last write did not reach the image reads as no good sector.
    if (got != SectorRead::Done) return raiseAt(stReadError, track, sector);
    return drive().dDatablock;
}

Outcome Disk::writeSector(int track, int sector, const Block256& bytes) {
    if (mode_ == Mode::read) return readOnly();
    const Operation operation(*this);
    if (sectorOffset(track, sector) < 0) return raiseAt(stIllegalTrackSector, track, sector);
    drive().dDatablock = bytes;
    if (!WriteSector(static_cast<std::uint8_t>(handle_), static_cast<std::uint8_t>(track),
                     static_cast<std::uint8_t>(sector)) ||
        statusRaised())
        return statusError(true);
    return Done{};
}

Outcome Disk::flush() {
    const Operation operation(*this);
    if (!FlushImage(handle_)) return statusError(true);
    return Done{};
}

Result<std::vector<FlaggedSector>> Disk::flaggedSectors() {
    std::vector<FlaggedSector> flagged;
    if (!FlaggedSectors(handle_, flagged)) return fileError("its error bytes cannot be read");
    return flagged;
}

}  // namespace vesparo
