#pragma once
// The one waiting policy of the link. A side that polls a line calls pause() after
// every poll that found nothing and reset() once something happened. The first polls
// spin at full speed, so a byte transfer against a quick peer runs at the cable's
// speed; a wait that lasts longer yields the processor for a while (two processes on
// two shared cores both progress) and then sleeps in short steps, noticing a change
// within about half a millisecond. After a second the wait is an idle one: it sleeps
// 2 ms a poll, a fifth as many polls as the short steps, and still answers within 3 ms.
//
//     Waiter waiter;
//     while (!lineChanged()) waiter.pause();
//
// A Waiter is cheap to make; make one per wait, or keep one across an idle loop and
// call reset() after each piece of work so the next wait starts spinning again.
#include <chrono>
#include <cstdint>

namespace vesparo {

class Waiter {
public:
    // One unsuccessful poll: spin, yield or sleep, depending on how long the wait has
    // lasted since the last reset(). True when it gave up the processor (yielded or
    // slept), false while it spins.
    bool pause();
    // Something happened: the next wait starts spinning again.
    void reset();
    // How long the current wait has lasted (0 before the first pause).
    std::chrono::nanoseconds waited() const;

private:
    using Clock = std::chrono::steady_clock;
    std::uint32_t pauses_ = 0;
    Clock::time_point start_{};
};

}  // namespace vesparo
