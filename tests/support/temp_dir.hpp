/*
 * Declares a directory object that owns its path from construction to destruction, and helpers
 * that read or write a whole file in one call.
 */
#pragma once
// A fresh directory for one test, removed with everything in it afterwards.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesparo::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    // Two copies would both remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Joins the names only; no file is created.
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    std::string path_;
};

std::vector<std::uint8_t> readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string readText(const std::string& path);
void writeText(const std::string& path, std::string_view text);

}  // namespace vesparo::test
