// The port probe over a fake kernel: a port list under a temporary proc folder, device
// files in a temporary dev folder, and a fake ppdev behind each device.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <sstream>

#include "main/probe.hpp"
#include "tests/support/temp_dir.hpp"

namespace vesparo {
namespace {

// One port as the fake kernel has it: what opening its device does, its modes, and
// the ioctls that fail.
struct FakePort {
    int openErrno = 0;
    unsigned int modes = PARPORT_MODE_PCSPP | PARPORT_MODE_TRISTATE | PARPORT_MODE_EPP;
    std::map<unsigned long, int> failures;  // request -> errno
    std::vector<unsigned long> calls;
};

class FakeDevice : public PpdevDevice {
public:
    explicit FakeDevice(FakePort& port) : port_(port) {}
    int control(unsigned long request, void* argument) override {
        port_.calls.push_back(request);
        if (request == PPGETMODES) *static_cast<unsigned int*>(argument) = port_.modes;
        const auto failure = port_.failures.find(request);
        return failure == port_.failures.end() ? 0 : failure->second;
    }

private:
    FakePort& port_;
};

class Probe : public ::testing::Test {
protected:
    // Port n (0-based) listed by the kernel at `base` and present as a ppdev device.
    void addPort(int n, int base, const char* modes, bool device = true) {
        const std::string listed = dir.file("proc/sys/dev/parport/parport" + std::to_string(n));
        std::filesystem::create_directories(listed);
        test::writeText(listed + "/base-addr", std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
        test::writeText(listed + "/modes", std::string(modes) + "\n");
        std::filesystem::create_directories(dir.file("dev"));
        if (device) test::writeText(dir.file("dev/parport" + std::to_string(n)), "");
    }
    int probe(int chosen) {
        ProbePlaces places;
        places.procRoot = dir.file("proc");
        places.devRoot = dir.file("dev");
        places.openDevice = [this](const std::string& path, PortError& error) -> std::unique_ptr<PpdevDevice> {
            FakePort& port = ports[path.substr(path.size() - 1)[0] - '0'];
            if (port.openErrno != 0) {
                error.message = ppdevOpenAdvice(path, port.openErrno);
                return nullptr;
            }
            return std::make_unique<FakeDevice>(port);
        };
        std::ostringstream out;
        const int code = probePorts(places, chosen, out);
        report = out.str();
        return code;
    }
    test::TempDir dir;
    std::map<int, FakePort> ports;
    std::string report;
};

TEST_F(Probe, AUsablePortIsListedWithItsDeviceBaseAndModesAndChangesNoLine) {
    addPort(0, 0x378, "PCSPP,TRISTATE,EPP");
    EXPECT_EQ(probe(1), 0) << report;
    EXPECT_NE(report.find("/P1  " + dir.file("dev/parport0") + "  base 378h  modes PCSPP,TRISTATE,EPP\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("usable: this user can open and claim it"), std::string::npos) << report;
    EXPECT_NE(report.find("/P1 is usable."), std::string::npos) << report;
    for (const unsigned long call : ports[0].calls) EXPECT_NE(call, static_cast<unsigned long>(PPWCONTROL));
}

TEST_F(Probe, EachReasonAPortCannotBeUsedComesWithWhatToDo) {
    const struct {
        const char* why;
        std::function<void(FakePort&)> setUp;
        const char* says;
    } cases[] = {
        {"held by another program", [](FakePort& p) { p.failures[PPCLAIM] = EBUSY; }, "end other programs using the port"},
        {"held exclusively", [](FakePort& p) { p.failures[PPEXCL] = EBUSY; }, "rmmod lp"},
        {"no permission", [](FakePort& p) { p.openErrno = EACCES; }, "join the group lp"},
        {"no bidirectional mode", [](FakePort& p) { p.modes = PARPORT_MODE_PCSPP; }, "BIOS setup"},
    };
    for (const auto& c : cases) {
        ports.clear();
        addPort(0, 0x378, "PCSPP,TRISTATE");
        c.setUp(ports[0]);
        EXPECT_EQ(probe(1), 1) << c.why << "\n" << report;
        EXPECT_NE(report.find("not usable: "), std::string::npos) << c.why << "\n" << report;
        EXPECT_NE(report.find(c.says), std::string::npos) << c.why << "\n" << report;
        EXPECT_NE(report.find("/P1 is not usable."), std::string::npos) << c.why << "\n" << report;
    }
}

TEST_F(Probe, TheExitCodeFollowsTheChosenPort) {
    addPort(0, 0x378, "PCSPP");
    ports[0].modes = PARPORT_MODE_PCSPP;
    addPort(1, 0x278, "PCSPP,TRISTATE");
    EXPECT_EQ(probe(1), 1) << report;
    EXPECT_EQ(probe(2), 0) << report;
    EXPECT_NE(report.find("/P2  " + dir.file("dev/parport1") + "  base 278h"), std::string::npos) << report;
    EXPECT_EQ(probe(3), 1) << report;
    EXPECT_NE(report.find("There is no port /P3."), std::string::npos) << report;
}

TEST_F(Probe, APortWithoutItsDeviceOrNoPortAtAllNamesTheDrivers) {
    EXPECT_EQ(probe(1), 1);
    EXPECT_NE(report.find("sudo modprobe parport_pc ppdev"), std::string::npos) << report;
    addPort(0, 0x378, "PCSPP,TRISTATE", false);
    EXPECT_EQ(probe(1), 1);
    EXPECT_NE(report.find("sudo modprobe ppdev"), std::string::npos) << report;
}

}  // namespace
}  // namespace vesparo
