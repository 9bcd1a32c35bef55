#pragma once
// The line primitives and the byte handshake with the drive. bLPTctrl is the only copy
// of the control register: every change sets or clears bits in it and writes it whole;
// the register is never read back. A byte transfer that meets the drive's connect
// pattern ends with DriveReconnects.
#include <cstdint>
#include <stdexcept>

#include "link/port.hpp"

namespace vesparo {

inline constexpr bool H = true;
inline constexpr bool L = false;

extern std::uint8_t bLPTctrl;

// The port the line routines use (owned by the caller).
void attachPort(Port& port);
Port& attachedPort();

bool fBusyIn();
bool fDataIn();
bool fCmdIn();
bool fErrorIn();
void pBusyOut(bool b);
void pDataOut(bool b);
void pCmdOut(bool b);
void pErrorOut(bool b);
void ParallelInput();
void ParallelOutput();

// The drive's connect pattern: Cmd and Error low, Busy and Data high (one status read).
bool connectPatternShown();

// The drive showed its connect pattern while a byte transfer waited for its Data line:
// it was reset, or the cable glitched, in the middle of a job. The job is given up and
// the connection sequence runs again.
class DriveReconnects : public std::runtime_error {
public:
    DriveReconnects() : std::runtime_error("the drive shows its connect pattern in the middle of a transfer") {}
};

// Both wait for the drive's Data line, and only for it or the connect pattern
// (DriveReconnects): no time-out.
std::uint8_t ByteIn();
void ByteOut(std::uint8_t by);

// Called at every turn of the byte transfer's waits once an interrupt was requested
// (Ctrl-C); the server ends the program there. Without a handler the transfer waits on.
using TransferInterruptHandler = void (*)();
void setTransferInterruptHandler(TransferInterruptHandler handler);

}  // namespace vesparo
