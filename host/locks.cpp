#include "host/locks.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace vesparo::host {
namespace {

// The file as /proc/locks names it: major and minor device number in hex, the inode.
std::string lockedFileName(const struct stat& st) {
    char name[64];
    std::snprintf(name, sizeof name, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return name;
}

std::string commandOf(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::string lockHolder(std::string_view path) {
    struct stat st {};
    if (::stat(std::string(path).c_str(), &st) != 0) return {};
    const std::string file = lockedFileName(st);
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiting lock has "->" after its number.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->" || !(fields >> mode >> access >> pid >> where)) continue;
        if (where != file || access != "WRITE" || pid <= 0) continue;
        const std::string command = commandOf(pid);
        return (command.empty() ? std::string() : command + ", ") + "process " + std::to_string(pid);
    }
    return {};
}

}  // namespace vesparo::host
