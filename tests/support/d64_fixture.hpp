#pragma once
// A clean library with one hand-built 1541 image mounted by hand as device 1, its
// directory starting at 18/1.
#include <string>

#include "tests/support/d64_image.hpp"
#include "tests/support/library_fixture.hpp"

namespace vesparo::test {

class D64Test : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        path = dir.file("disk.d64");
    }
    void use(const D64Image& image) {
        image.save(path);
        h = addDevice(1, Emu1541, path);
        drive(1).dTrack = 18;
        drive(1).dSector = 1;
    }
    D64Image disk() const { return D64Image::load(path); }
    TDriveHandle& handle() { return lib.DriveHandles[h]; }

    std::string path;
    int h = 0;
};

}  // namespace vesparo::test
