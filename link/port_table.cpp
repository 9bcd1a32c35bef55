#include "link/port_table.hpp"

#include <cstdlib>
#include <fstream>

#include "link/cable.hpp"

namespace vesparo {

namespace {

std::uint16_t readBaseAddress(const std::string& file) {
    std::ifstream in(file);
    std::string first;
    if (!(in >> first)) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(first.c_str(), &end, 10);
    if (end == first.c_str() || *end != '\0' || value > 0xFFFF) return 0;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

PortTable hardwarePortTable(const std::string& procRoot) {
    PortTable table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = readBaseAddress(procRoot + "/sys/dev/parport/parport" + std::to_string(i) + "/base-addr");
    return table;
}

std::optional<PortTable> cablePortTable(const std::string& cableFile, PortError& error) {
    const auto cable = CableFile::open(cableFile, CableSide::none, error);
    if (!cable) return std::nullopt;
    return cable->lptBase();
}

std::uint16_t portTableEntry(const PortTable& table, int lptNo) {
    if (lptNo < 1 || lptNo > static_cast<int>(table.size())) return 0;
    return table[static_cast<std::size_t>(lptNo - 1)];
}

}  // namespace vesparo
