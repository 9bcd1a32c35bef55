// Test-only stand-in for a board's GPIO chip inside the real server: preloaded into
// `vesparo` (LD_PRELOAD), it answers the open, ioctl and close calls on one chip path
// with the fake chip, whose lines are wired to the PC's end of a virtual cable, so the
// server's GPIO backend serves the virtual drive unchanged. Nothing of it is in the
// programs. VESPARO_TEST_GPIO names its settings file, one setting a line:
//
//   chip PATH          the path that opens the chip
//   cable PATH         the cable file it is wired to
//   report PATH        where the bus watch's counts and conflicts are written
//   wiring MAP         how the board is wired, as --gpio-map (default: the Pi map)
//   held OFFSET NAME   a line another program holds
//   refuse-open ERRNO  opening the chip fails with this errno
//   no-v2              a kernel without uAPI v2
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/fake_gpio_chip.hpp"
#include "tests/support/gpio_cable_bridge.hpp"

namespace {

using namespace vesparo;

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using IoctlFn = int (*)(int, unsigned long, ...);
using CloseFn = int (*)(int);

template <class Fn>
Fn next(const char* name) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

struct Shim {
    std::string chipPath, cablePath, reportPath;
    int refuseOpen = 0;
    bool noV2 = false;
    GpioMap wiring = defaultGpioMap();
    std::unique_ptr<test::FakeGpioChip> chip = test::FakeGpioChip::raspberryPi();
    std::unique_ptr<test::GpioCableBridge> bridge;
    std::set<int> chipDescriptors;

    explicit Shim(const std::string& settings) {
        std::ifstream in(settings);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "chip") words >> chipPath;
            if (key == "cable") words >> cablePath;
            if (key == "report") words >> reportPath;
            if (key == "refuse-open") words >> refuseOpen;
            if (key == "no-v2") noV2 = true;
            if (key == "wiring") {
                std::string map, problem;
                words >> map;
                if (!applyGpioMap(map, wiring, problem)) std::fprintf(stderr, "gpio shim: %s\n", problem.c_str());
            }
            if (key == "held") {
                unsigned offset = 0;
                std::string holder;
                words >> offset >> holder;
                chip->lines.at(offset).consumer = holder;
            }
        }
        chip->newDescriptor = [] { return next<OpenFn>("open")("/dev/null", O_RDWR | O_CLOEXEC); };
    }

    int openChip() {
        if (refuseOpen != 0) {
            errno = refuseOpen;
            return -1;
        }
        if (!bridge && !cablePath.empty()) {
            PortError error;
            auto cable = CableFile::open(cablePath, CableSide::pc, error);
            if (!cable) {
                std::fprintf(stderr, "gpio shim: %s\n", error.message.c_str());
                errno = EIO;
                return -1;
            }
            bridge = std::make_unique<test::GpioCableBridge>(*chip, std::move(cable),
                                                             test::GpioCableBridge::wire(*chip, wiring));
        }
        chip->v2 = !noV2;
        const int fd = next<OpenFn>("open")("/dev/null", O_RDWR | O_CLOEXEC);
        chipDescriptors.insert(fd);
        return fd;
    }

    bool owns(int fd) const { return chipDescriptors.count(fd) != 0 || chip->isRequest(fd); }

    int control(int fd, unsigned long request, void* argument) {
        const int err = chipDescriptors.count(fd) ? chip->chipControl(request, argument)
                                                  : chip->lineControl(fd, request, argument);
        if (err == 0) return 0;
        errno = err;
        return -1;
    }

    void closed(int fd) {
        chipDescriptors.erase(fd);
        chip->release(fd);
        writeReport();
    }

    void writeReport() const {
        if (!bridge || reportPath.empty()) return;
        std::ofstream out(reportPath, std::ios::trunc);
        out << "dir-high " << bridge->dirHighCount << "\ndir-low " << bridge->dirLowCount << "\ndata-output "
            << bridge->dataOutputCount << "\ndata-input " << bridge->dataInputCount << "\nrequests-open "
            << chip->requestsOpen() << "\nconflicts " << bridge->conflicts.size() << "\n";
        for (std::size_t i = 0; i < bridge->conflicts.size() && i < 10; ++i) out << bridge->conflicts[i] << "\n";
    }
};

Shim* shim = nullptr;  // set once its settings are read; until then every call passes through

__attribute__((constructor)) void startShim() {
    if (const char* settings = std::getenv("VESPARO_TEST_GPIO")) shim = new Shim(settings);
}

bool isChip(const char* path) { return shim && path && shim->chipPath == path; }

// The mode argument, which only a call that may create a file passes (O_TMPFILE holds
// O_DIRECTORY's bit: it is one only when all its bits are set).
mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

}  // namespace

#define SHIM_EXPORT __attribute__((visibility("default")))

extern "C" {

SHIM_EXPORT int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (isChip(path)) return shim->openChip();
    return next<OpenFn>("open")(path, flags, mode);
}

SHIM_EXPORT int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (isChip(path)) return shim->openChip();
    return next<OpenFn>("open64")(path, flags, mode);
}

SHIM_EXPORT int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    if (isChip(path)) return shim->openChip();
    return next<OpenAtFn>("openat")(dir, path, flags, mode);
}

SHIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (shim && shim->owns(fd)) return shim->control(fd, request, argument);
    return next<IoctlFn>("ioctl")(fd, request, argument);
}

SHIM_EXPORT int close(int fd) {
    if (shim && shim->owns(fd)) shim->closed(fd);
    return next<CloseFn>("close")(fd);
}

}  // extern "C"
