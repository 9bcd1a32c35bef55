#include "main/connection.hpp"

#include "common/console.hpp"
#include "diskimage/mount.hpp"
#include "link/lines.hpp"
#include "link/protocol.hpp"
#include "link/wait.hpp"
#include "main/imagedir.hpp"
#include "main/messages.hpp"
#include "main/served.hpp"
#include "main/state.hpp"

namespace vesparo {
namespace {

// Waits until the drive's line reads `level`; only Ctrl-C ends the wait otherwise.
template <class Line>
void waitForLine(Line line, bool level) {
    Waiter waiter;
    while (line() != level) {
        checkInterrupt();
        waiter.pause();
    }
}

bool allInputsReleased() { return !fBusyIn() && !fDataIn() && !fCmdIn() && !fErrorIn(); }

}  // namespace

void checkInterrupt() {
    if (!console::interruptRequested.load(std::memory_order_relaxed)) return;
    console::writeln("^C");
    throw ProgramExit{255};
}

namespace {

void connectOnce() {
    switchOffDirectoryImages();
    bLPTctrl = 0xFF;
    ParallelInput();
    pBusyOut(L);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);

    InitDxx(server.disk1.handle());
    server.sBAMlabel = DriveOf(server.disk1.handle()).BAMlabel.view();

    pCmdOut(L);
    pDataOut(L);
    pErrorOut(L);
    console::writeln();
    console::writeln("Waiting for connection....");

    Waiter waiter;
    for (;;) {
        if (console::keyPressed()) throw ProgramExit{1};
        if (connectPatternShown()) break;
        checkInterrupt();
        if (served::betweenJobs(false, true)) throw ProgramExit{0};
        waiter.pause();
    }

    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    ParallelOutput();
    attachedPort().writeData(connectAnswer);
    pBusyOut(H);
    waitForLine(allInputsReleased, true);
    ParallelInput();

    const struct {
        bool (*in)();
        void (*out)(bool);
    } walk[] = {{fCmdIn, pCmdOut}, {fDataIn, pDataOut}, {fErrorIn, pErrorOut}, {fBusyIn, pBusyOut}};
    for (const auto& line : walk) {
        waitForLine(line.in, true);
        line.out(L);
        waitForLine(line.in, false);
        line.out(H);
    }
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);

    for (int b = 0; b <= 255; ++b) ByteOut(static_cast<std::uint8_t>(b));
    std::uint8_t b = 0;
    do {
        pBusyOut(H);
        b = ByteIn();
    } while (b != 0);

    pBusyOut(H);
    pCmdOut(H);
    pDataOut(H);
    pErrorOut(H);
    console::writeln(zin(msgConnectionOk));
    console::writeln();
}

}  // namespace

void connectionSequence() {
    for (;;) {
        try {
            connectOnce();
            return;
        } catch (const DriveReconnects&) {
            console::writeln();
        }
    }
}

}  // namespace vesparo
