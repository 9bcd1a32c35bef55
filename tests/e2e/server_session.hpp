#pragma once
// The server binary against a drive played by the test itself on a virtual cable.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "link/cable.hpp"
#include "link/cable_drive.hpp"
#include "tests/support/d64_image.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo::test {

class ServerSession : public ::testing::Test {
protected:
    // Starts `vesparo --cable=... args` in the test's directory, with the variables of
    // `serverEnvironment` added to its environment; the cable file is made first, so
    // that both ends map the same file.
    void startServer(const std::vector<std::string>& args = {"/P1", "/D1541", "/FTEST.D64"}) {
        if (!drive) openDrive();
        std::vector<std::string> argv = serverEnvironment;
        if (!argv.empty()) argv.insert(argv.begin(), "/usr/bin/env");
        argv.insert(argv.end(), {binary("vesparo"), "--cable=" + cableFile()});
        argv.insert(argv.end(), args.begin(), args.end());
        server = std::make_unique<Child>(argv, dir.path());
    }

    // The next server runs with the disk faults of tests/support/file_fault_shim.cpp on
    // `file`, as `settings` (NAME=VALUE) ask.
    void preloadFileFaults(const std::string& file, const std::vector<std::string>& settings) {
        const char* asan = std::getenv("ASAN_OPTIONS");
        serverEnvironment = {std::string("LD_PRELOAD=") + VESPARO_FILE_FAULT_SHIM, "VESPARO_TEST_EIO_FILE=" + file,
                             // The sanitizers' run-time library need not come first here:
                             // the shim only passes its calls on.
                             std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                 "verify_asan_link_order=0"};
        serverEnvironment.insert(serverEnvironment.end(), settings.begin(), settings.end());
    }

    void openDrive() {
        PortError error;
        drive = CableDrive::open(cableFile(), error);
        ASSERT_TRUE(drive) << error.message;
        drive->setTimeout(std::chrono::seconds(10));
    }

    // Starts the server and connects; the image is created blank when missing.
    void connect(const std::vector<std::string>& args = {"/P1", "/D1541", "/FTEST.D64"}) {
        startServer(args);
        const std::array<std::uint8_t, 256> pattern = drive->connect();
        for (int i = 0; i < 256; ++i) ASSERT_EQ(pattern[i], i);
        ASSERT_TRUE(server->waitForOutput("Connection with 1541 is OK!\n")) << server->outputSoFar();
    }

    // Job 10 with a disk name; the PC's reply.
    int initialize(const std::string& name) {
        drive->requestJob(10);
        drive->sendByte(static_cast<std::uint8_t>(name.size()));
        for (char c : name) drive->sendByte(static_cast<std::uint8_t>(c));
        return drive->receiveByte();
    }

    void setTrack(int track, int sector) {
        drive->requestJob(1);
        drive->sendByte(static_cast<std::uint8_t>(track));
        drive->sendByte(static_cast<std::uint8_t>(sector));
    }

    // Job 3 or 9: the 256 bytes, checked against the checksum that follows them (a
    // read error is a checksum that does not match).
    std::vector<std::uint8_t> read(int track, int sector) {
        setTrack(track, sector);
        return readSector();
    }

    std::vector<std::uint8_t> readSector(int job = 3, bool readError = false) {
        drive->requestJob(static_cast<std::uint8_t>(job));
        std::vector<std::uint8_t> bytes(256);
        std::uint8_t chk = 0;
        for (auto& b : bytes) chk ^= (b = drive->receiveByte());
        const std::uint8_t sent = drive->receiveByte();
        if (readError)
            EXPECT_NE(sent, chk) << "a read error";
        else
            EXPECT_EQ(sent, chk) << "checksum";
        return bytes;
    }

    void writeSector(const std::vector<std::uint8_t>& bytes) {
        drive->requestJob(4);
        for (std::uint8_t b : bytes) drive->sendByte(b);
    }

    // Job 240 and the server's end.
    ProcessResult quit() {
        drive->requestJob(240);
        return server->wait(std::chrono::seconds(10));
    }

    // The trace after the connection, once `needle` has appeared in it.
    std::string traceUntil(const std::string& needle) {
        EXPECT_TRUE(server->waitForOutput(needle)) << "waiting for: " << needle << "\n" << server->outputSoFar();
        const std::string& out = server->outputSoFar();
        const std::size_t start = out.find("Connection with 1541 is OK!\n\n");
        return start == std::string::npos ? out : out.substr(start + 29);
    }

    std::string cableFile() const { return dir.file("test.cable"); }
    std::string image(const std::string& name = "TEST.D64") const { return dir.file(name); }

    TempDir dir;
    std::vector<std::string> serverEnvironment;  // NAME=VALUE
    std::unique_ptr<CableDrive> drive;
    std::unique_ptr<Child> server;
};

}  // namespace vesparo::test
