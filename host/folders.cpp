#include "host/folders.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vesparo::host {

std::string whyNoFileCanBeMade(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(path.substr(0, slash));
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return {};
    return std::strerror(errno);
}

}  // namespace vesparo::host
