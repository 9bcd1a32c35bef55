#pragma once
// Drive handles: every library operation addresses a drive through one.
#include <string_view>

namespace vesparo {

// A free handle (1..63) made a copy of handle H under the name FName (cut to 16
// characters), or -1 with status 60 or 78 recorded on H's device.
int AssignHandle(int H, std::string_view FName);

// Gives handle H back: its drive's DiskStatus and every byte of it become 0.
void CloseHandleNumber(int H);

// The same, and the caller's variable becomes 0.
template <class Int>
void CloseHandle(Int& H) {
    CloseHandleNumber(static_cast<int>(H));
    H = 0;
}

}  // namespace vesparo
