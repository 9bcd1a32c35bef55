#pragma once
// Whether a new file can be made in a folder, and if not, why, in the system's words.
#include <string>
#include <string_view>

namespace vesparo::host {

// Empty when the folder of `path` (the working folder for a bare name) lets this
// process create a file in it; otherwise why not: "Read-only file system",
// "Permission denied", "No such file or directory" ...
std::string whyNoFileCanBeMade(std::string_view path);

}  // namespace vesparo::host
