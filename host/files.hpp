#pragma once
// Our layer over the operating system for the file services a DOS program expects:
// open, create, positioned block transfer, close, attributes, delete, directory
// search. Failures carry DOS error numbers (2 file not found, 3 path not found when
// the folder is missing too, 5 access denied, 19 write protected, 101 disk write
// error, ...) and the system's own text. Names are resolved ignoring case, as DOS
// does: "GAMES.D64" opens games.d64 when only that exists; a program that acts on
// exactly the names it is given, as Linux tools do, turns that off once at its start.
// A file without the owner's write permission is read-only, and one without the
// owner's read permission unreadable, also for root (for any other user, a file is
// also unreadable where the system does not let this process read it). Only regular files are opened.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesparo::host {

inline constexpr int dosOk = 0;
inline constexpr int dosFileNotFound = 2;
inline constexpr int dosPathNotFound = 3;
inline constexpr int dosTooManyFiles = 4;
inline constexpr int dosAccessDenied = 5;
inline constexpr int dosWriteProtected = 19;
inline constexpr int dosGeneralFailure = 31;
inline constexpr int dosSharingViolation = 32;
inline constexpr int dosDiskReadError = 100;
inline constexpr int dosDiskWriteError = 101;

// DOS file attribute bits.
inline constexpr std::uint8_t attrReadOnly = 0x01;
inline constexpr std::uint8_t attrHidden = 0x02;
inline constexpr std::uint8_t attrSystem = 0x04;
inline constexpr std::uint8_t attrVolume = 0x08;
inline constexpr std::uint8_t attrDirectory = 0x10;
inline constexpr std::uint8_t attrArchive = 0x20;

int dosErrorFromErrno(int err);

// The outcome of one file service: DOS error number (0 = success) and the text.
struct Status {
    int dosError = dosOk;
    std::string text;
    bool ok() const { return dosError == dosOk; }
    static Status fromErrno(int err);
};

enum class Access { Read, ReadWrite };

// Which file a name or an open file is: the same pair means the same file, also under
// another name; a file put in place of another under its name has another pair.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// The file a name leads to now; false when there is none.
bool fileIdOf(std::string_view path, FileId& id, std::uint64_t* size = nullptr);

// What a name is on disk, a link followed to what it leads to.
enum class EntryType { missing, file, directory, other };
struct EntryFacts {
    EntryType type = EntryType::missing;
    std::uint64_t size = 0;  // of a file
};

// An open file. Closed by close() or when it goes out of scope.
class File {
public:
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();

    // Opens an existing regular file. ReadWrite refuses a read-only file with error 5;
    // a directory, FIFO or device is refused with error 5 without waiting on it.
    static File open(std::string_view name, Access access);
    // Creates a file for writing, or empties an existing one (refused when read-only
    // or no regular file).
    static File create(std::string_view name);
    // Creates the file, or empties an existing regular one, as written and never
    // through a symbolic link: a link (also one that leads nowhere), a read-only file
    // and anything that is no regular file are refused with error 5.
    static File createNoFollow(std::string_view name);
    // Opens the file for reading and writing as createNoFollow does, but leaves what it
    // holds (a file to be locked before it is emptied).
    static File openNoFollow(std::string_view name);
    // Opens `path` (relative to `folder`, a real path) as open() does, but only where it
    // resolves beneath that folder: a name that climbs out of it, or a link anywhere
    // in it that leads out, is refused with error 5. The kernel resolves the name under
    // that rule where it can; else the real path of the file that was opened is
    // checked before the file is used. Names are taken exactly.
    static File openBeneath(std::string_view folder, std::string_view path, Access access);
    // Opens the file at `resolvedPath` again (a path without links, as resolvedPath()
    // gives it): refused with error 5 where any part of it is a link now, so that a
    // name replaced by a link never leads to another place.
    static File reopen(std::string_view resolvedPath, Access access);
    // The kernel's resolving of names turned off (true again: on), so that tests reach
    // the check that stands in for it on kernels without it.
    static void resolveInKernel(bool on);

    bool isOpen() const { return fd_ >= 0; }
    const Status& status() const { return status_; }
    // The name the file was opened under (as found on disk) and which file it is.
    const std::string& path() const { return path_; }
    FileId id() const;
    // The real path of the file as the kernel gives it for the open descriptor, read
    // when it was opened.
    const std::string& resolvedPath() const { return resolvedPath_; }
    // The file's size now; 0 when it cannot be told.
    std::uint64_t size() const;
    // What the open found at the name: a file, a folder, another kind of entry, or
    // nothing (also when it found nothing because the name was refused).
    EntryType found() const { return found_; }
    bool writable() const { return writable_; }

    // An exclusive lock on the file while this handle stays open, without waiting:
    // refused with error 32 (sharing violation) while another open handle holds it.
    Status lockExclusive();
    // Everything written through this file is on the disk when it returns (data, and
    // the size when it grew).
    Status sync();
    // Cuts the file back to `size` bytes (a write that extended it and then failed).
    Status truncate(std::uint64_t size);

    // Positioned block transfers. They return the bytes moved; status() tells how the
    // last one ended.
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count);
    std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count);
    // Appends at the end of what this handle has written so far.
    std::size_t write(const void* buffer, std::size_t count);
    bool close();

private:
    int fd_ = -1;
    std::uint64_t appendOffset_ = 0;
    bool writable_ = false;
    std::string path_;
    std::string resolvedPath_;
    EntryType found_ = EntryType::missing;
    Status status_;

    void opened(int fd);
};

// The name as it exists on disk, each component matched ignoring case when it does
// not exist as written; the name unchanged where nothing matches, and always while
// names are taken exactly.
std::string resolveName(std::string_view name);
// From now on every service takes names exactly as given (true) or ignoring case.
void takeNamesExactly(bool exactly);

EntryFacts describeEntry(std::string_view name);

// True when the named file can be opened for reading; false for a directory, FIFO,
// device or a missing file; true for the empty name (it stands for standard input).
bool exists(std::string_view name);
// True when the directory holds an entry of the name, whatever it is and whether or
// not it can be read: a file, a directory, a link that leads nowhere.
bool entryExists(std::string_view name);

// The attributes of a file or directory, and clearing or setting its read-only
// attribute. A link (whatever it leads to), FIFO or device is refused with error 5.
Status getAttributes(std::string_view name, std::uint8_t& attributes);
Status setReadOnly(std::string_view name, bool readOnly);
// Deletes a file, or a link itself; refuses a directory.
Status deleteFile(std::string_view name);

struct DirEntry {
    std::string name;  // as on disk
    std::uint8_t attributes = 0;
    std::uint64_t size = 0;
};

// A directory search: the entries of `directory` whose names match `pattern`
// ("*" any run, "?" one character, ignoring case; "*.*" matches every name) and
// whose attributes the mask admits (plain files always; hidden, system and
// directories only when their bit is in the mask), sorted by name ignoring case. An
// entry is reported as it is itself: a link is a system file of size 0.
Status findFiles(std::string_view directory, std::string_view pattern, std::uint8_t attributeMask,
                 std::vector<DirEntry>& found);
bool matchesIgnoringCase(std::string_view name, std::string_view pattern);

// Joins a directory and a name with one separator.
std::string joinPath(std::string_view directory, std::string_view name);

// Files opened so far by this process through File (a measure of the sector cache),
// and the syncs made through File::sync.
std::uint64_t openCount();
std::uint64_t syncCount();

// The absolute path of a file or folder with every symbolic link resolved; empty when
// it cannot be resolved (missing, a dangling link).
std::string realPath(std::string_view name);
// True when `path`, a real path, is `folder` itself or lies under it.
bool liesUnder(std::string_view path, std::string_view folder);

// An entry of a folder as the folder itself reports it, read without a status call
// per entry where the file system tells the type (files are looked at for their size
// and permission); a link is resolved to what it leads to and where.
struct FolderEntry {
    enum Type : std::uint8_t { file, folder, link, other };
    std::string name;
    Type type = other;
    Type target = other;      // links only: what it leads to (other when nothing)
    std::string targetPath;   // links only: the real path it leads to
    std::uint64_t size = 0;   // a file, or the file a link leads to
    bool readable = false;    // ... and this process may open it for reading
    FileId id;                // a file, or the file a link leads to
};
// Only the entries whose names begin with `prefix` (ignoring case) when one is given.
Status readFolder(std::string_view folder, std::vector<FolderEntry>& entries, std::string_view prefix = {});

// A descriptor of the folder at `path` (relative to `folder`, a real path; empty for
// `folder` itself), found as File::openBeneath finds a file, for naming files in it
// with the *at calls; -1 with `status` set. The caller closes it.
int openFolderBeneath(std::string_view folder, std::string_view path, Status& status);

// Whether the folder at `path` (relative to `folder`, a real path) can be read, found
// as File::openBeneath finds a file: never through a link that leads out of `folder`.
// A folder without the owner's read and search permission cannot, also for root.
Status checkFolderBeneath(std::string_view folder, std::string_view path);

// A new folder of this process's own under the system's temporary folder (TMPDIR or
// /tmp), readable by it alone; empty, with `status` set, when none can be made.
std::string makePrivateFolder(Status& status);
// Deletes the files of a folder (no subfolders) and the folder itself.
void removeFolder(std::string_view folder);
// Block reads so far by this process through File::readAt (a measure of the walks).
std::uint64_t readCount();

}  // namespace vesparo::host
