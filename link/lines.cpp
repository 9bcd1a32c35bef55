#include "link/lines.hpp"

#include "common/console.hpp"
#include "link/wait.hpp"

namespace vesparo {

std::uint8_t bLPTctrl = 0;

namespace {

Port* port = nullptr;
TransferInterruptHandler interruptHandler = nullptr;

void setControlBit(std::uint8_t bit, bool set) {
    if (set)
        bLPTctrl = static_cast<std::uint8_t>(bLPTctrl | bit);
    else
        bLPTctrl = static_cast<std::uint8_t>(bLPTctrl & ~bit);
    port->writeControl(bLPTctrl);
}

// The console turn of the transfer waits: a flag test, no system call. After Ctrl-C
// the installed handler takes over.
inline void consoleTurn() {
    if (console::interruptRequested.load(std::memory_order_relaxed) && interruptHandler) interruptHandler();
}

bool showsConnectPattern(std::uint8_t status) {
    return (status & (bitBusyIn | bitDataIn | bitCmdIn | bitErrorIn)) == bitDataIn;
}

// Repeats a console turn until the drive's Data line shows `low`. The same status read
// tells whether the drive shows its connect pattern instead: a drive that starts again
// never moves the line awaited. A wait that lasts long enough to give up the processor
// first flushes the console, so that a trace line begun before the transfer shows while
// the drive keeps it waiting; at full speed the transfer never gets there.
void waitDataIn(bool low) {
    Waiter waiter;
    bool flushed = false;
    for (;;) {
        consoleTurn();
        const std::uint8_t status = port->readStatus();
        if (((status & bitDataIn) == 0) == low) return;
        if (showsConnectPattern(status)) throw DriveReconnects();
        if (waiter.pause() && !flushed) {
            console::flush();
            flushed = true;
        }
    }
}

}  // namespace

void attachPort(Port& p) { port = &p; }
Port& attachedPort() { return *port; }

bool fBusyIn() { return (port->readStatus() & bitBusyIn) != 0; }
bool fDataIn() { return (port->readStatus() & bitDataIn) == 0; }
bool fCmdIn() { return (port->readStatus() & bitCmdIn) == 0; }
bool fErrorIn() { return (port->readStatus() & bitErrorIn) == 0; }
bool connectPatternShown() { return showsConnectPattern(port->readStatus()); }

void pBusyOut(bool b) { setControlBit(bitBusyOut, !b); }
void pDataOut(bool b) { setControlBit(bitDataOut, b); }
void pCmdOut(bool b) { setControlBit(bitCmdOut, !b); }
void pErrorOut(bool b) { setControlBit(bitErrorOut, !b); }

void ParallelInput() {
    port->writeData(0xFF);
    setControlBit(bitBiDir, true);
}

void ParallelOutput() { setControlBit(bitBiDir, false); }

std::uint8_t ByteIn() {
    waitDataIn(true);
    // Lines that are still settling: take the byte only when two reads in a row agree.
    std::uint8_t by = 0;
    do {
        by = port->readData();
    } while (port->readData() != by);
    pDataOut(L);
    waitDataIn(false);
    pDataOut(H);
    return by;
}

void ByteOut(std::uint8_t by) {
    waitDataIn(false);
    ParallelOutput();
    port->writeData(by);
    pDataOut(L);
    waitDataIn(true);
    pDataOut(H);
    waitDataIn(false);
    ParallelInput();
}

void setTransferInterruptHandler(TransferInterruptHandler handler) { interruptHandler = handler; }

}  // namespace vesparo
