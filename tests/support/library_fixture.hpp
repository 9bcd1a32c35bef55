#pragma once
// A clean library for each test, with helpers to set up devices the way the host does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diskimage/model.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { resetLibrary(); }
    void TearDown() override { resetLibrary(); }

    // Device `devNo` of `kind` whose drive 0 serves `image`; returns a handle on it.
    int addDevice(int devNo, TEmutype kind, const std::string& image = {}) {
        auto device = std::make_unique<TEmuDevice>();
        device->FStype = kind;
        device->dErrorMsg = "73, VESPARO V1.0, 00, 00\r";
        device->Drv[0].PCfile = image;
        device->Drv[0].InUse = true;
        device->Drv[0].DosDrive = 255;
        device->Drv[0].sDirPath = "/";
        lib.Device[devNo] = device.get();
        devices_.push_back(std::move(device));
        int h = 1;
        while (!lib.DriveHandles[h].hFilename.empty()) ++h;
        TDriveHandle& handle = lib.DriveHandles[h];
        handle.hFilename = "test";
        handle.hbDevNo = static_cast<std::uint8_t>(devNo);
        handle.hDrvNum = 1;
        return h;
    }

    TEmuDrive& drive(int devNo, int drvNo = 0) { return lib.Device[devNo]->Drv[drvNo]; }

    TempDir dir;

private:
    std::vector<std::unique_ptr<TEmuDevice>> devices_;
};

}  // namespace vesparo::test
