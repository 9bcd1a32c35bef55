#pragma once
// Our layer over the operating system for the file services a DOS program expects:
// open, create, positioned block transfer, close, attributes, delete, directory
// search. Failures carry DOS error numbers (2 file not found, 3 path not found when
// the folder is missing too, 5 access denied, 19 write protected, 101 disk write
// error, ...) and the system's own text. Names are resolved ignoring case, as DOS
// does: "GAMES.D64" opens games.d64 when only that exists. A file without the owner's
// write permission is read-only, also for root. Only regular files are opened.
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

    bool isOpen() const { return fd_ >= 0; }
    const Status& status() const { return status_; }

    // Positioned block transfers. They return the bytes moved; a failure sets status().
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count);
    std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count);
    // Appends at the end of what this handle has written so far.
    std::size_t write(const void* buffer, std::size_t count);
    bool close();

private:
    int fd_ = -1;
    std::uint64_t appendOffset_ = 0;
    Status status_;
};

// The name as it exists on disk, each component matched ignoring case when it does
// not exist as written; the name unchanged where nothing matches.
std::string resolveName(std::string_view name);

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

// Files opened so far by this process through File (a measure of the sector cache).
std::uint64_t openCount();
// Block reads so far by this process through File::readAt (a measure of the walks).
std::uint64_t readCount();

}  // namespace vesparo::host
