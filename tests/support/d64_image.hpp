#pragma once
// A 1541 image built byte by byte for tests: header and map at 18/0, directory from
// 18/1, entries, block chains and map bits set by hand, so that a test states exactly
// what lies on the disk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace vesparo::test {

class D64Image {
public:
    static constexpr std::size_t imageSize = 174848;

    static int sectorsOf(int track) { return track <= 17 ? 21 : track <= 24 ? 19 : track <= 30 ? 18 : 17; }
    static std::size_t offset(int track, int sector) {
        std::size_t before = 0;
        for (int t = 1; t < track; ++t) before += static_cast<std::size_t>(sectorsOf(t));
        return (before + static_cast<std::size_t>(sector)) * 256;
    }

    // A formatted, empty disk: every block free but the header 18/0 and directory 18/1.
    explicit D64Image(std::string_view label = "TEST DISK", std::string_view id = "ID") : bytes(imageSize, 0) {
        std::uint8_t* header = sector(18, 0);
        header[0] = 18;
        header[1] = 1;
        header[2] = 'A';
        for (int t = 1; t <= 35; ++t) {
            const int count = sectorsOf(t);
            header[4 * t] = static_cast<std::uint8_t>(count);
            for (int s = 0; s < count; ++s) header[4 * t + 1 + s / 8] |= static_cast<std::uint8_t>(1 << (s % 8));
        }
        for (int i = 0x90; i <= 0xAA; ++i) header[i] = 0xA0;
        for (std::size_t i = 0; i < label.size() && i < 16; ++i) header[0x90 + i] = static_cast<std::uint8_t>(label[i]);
        header[0xA2] = static_cast<std::uint8_t>(id[0]);
        header[0xA3] = static_cast<std::uint8_t>(id[1]);
        header[0xA5] = '2';
        header[0xA6] = 'A';
        allocate(18, 0);
        allocate(18, 1);
        sector(18, 1)[1] = 0xFF;
    }

    std::uint8_t* sector(int track, int sector) { return bytes.data() + offset(track, sector); }
    const std::uint8_t* sector(int track, int sector) const { return bytes.data() + offset(track, sector); }

    bool isFree(int track, int sector) const {
        return (this->sector(18, 0)[4 * track + 1 + sector / 8] & (1 << (sector % 8))) != 0;
    }
    int freeCount(int track) const { return sector(18, 0)[4 * track]; }
    int blocksFree() const {
        int total = 0;
        for (int t = 1; t <= 35; ++t)
            if (t != 18) total += freeCount(t);
        return total;
    }
    void allocate(int track, int sector) {
        std::uint8_t& bits = this->sector(18, 0)[4 * track + 1 + sector / 8];
        if ((bits & (1 << (sector % 8))) == 0) return;
        bits = static_cast<std::uint8_t>(bits & ~(1 << (sector % 8)));
        --this->sector(18, 0)[4 * track];
    }

    void link(int track, int sector, int nextTrack, int nextSector) {
        this->sector(track, sector)[0] = static_cast<std::uint8_t>(nextTrack);
        this->sector(track, sector)[1] = static_cast<std::uint8_t>(nextSector);
    }
    // Allocates the blocks and links them in the order given; the last one ends the chain.
    void chain(const std::vector<std::pair<int, int>>& blocks) {
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            allocate(blocks[i].first, blocks[i].second);
            if (i + 1 < blocks.size())
                link(blocks[i].first, blocks[i].second, blocks[i + 1].first, blocks[i + 1].second);
            else
                link(blocks[i].first, blocks[i].second, 0, 0xFF);
        }
    }

    struct Entry {
        std::uint8_t type = 0x82;
        std::string name;
        std::uint8_t track = 0;
        std::uint8_t sector = 0;
        std::uint16_t blocks = 0;
        std::uint8_t sideTrack = 0;
        std::uint8_t sideSector = 0;
        std::uint8_t recordLength = 0;
    };
    // Writes the 30 bytes of an entry into a slot of a directory sector.
    void entry(int track, int sector, int slot, const Entry& e) {
        std::uint8_t* at = this->sector(track, sector) + 32 * slot + 2;
        at[0] = e.type;
        at[1] = e.track;
        at[2] = e.sector;
        for (int i = 0; i < 16; ++i)
            at[3 + i] = i < static_cast<int>(e.name.size()) ? static_cast<std::uint8_t>(e.name[i]) : 0xA0;
        at[19] = e.sideTrack;
        at[20] = e.sideSector;
        at[21] = e.recordLength;
        at[28] = static_cast<std::uint8_t>(e.blocks & 0xFF);
        at[29] = static_cast<std::uint8_t>(e.blocks >> 8);
    }
    std::uint8_t* slot(int track, int sector, int slot) { return this->sector(track, sector) + 32 * slot + 2; }
    const std::uint8_t* slot(int track, int sector, int slot) const {
        return this->sector(track, sector) + 32 * slot + 2;
    }

    void save(const std::string& path) const { writeBytes(path, bytes); }
    static D64Image load(const std::string& path) {
        D64Image image;
        image.bytes = readBytes(path);
        return image;
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace vesparo::test
