#pragma once
// A clean library for each test, with helpers to set up devices the way the host does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diskimage/attach.hpp"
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
        int h = 1;
        while (!lib.DriveHandles[h].hFilename.empty()) ++h;
        lib.DriveHandles[h].hFilename = "test";
        AttachImage(h, devNo, *device, kind, image);
        devices_.push_back(std::move(device));
        return h;
    }

    TEmuDrive& drive(int devNo, int drvNo = 0) { return lib.Device[devNo]->Drv[drvNo]; }

    TempDir dir;

private:
    std::vector<std::unique_ptr<TEmuDevice>> devices_;
};

}  // namespace vesparo::test
