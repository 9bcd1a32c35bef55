#include "link/wait.hpp"

#include <sched.h>

#include <thread>

namespace vesparo {

namespace {

// The first polls of a wait go without even a clock read: a quick peer answers
// within them.
constexpr std::uint32_t clockFreePolls = 64;

constexpr std::chrono::nanoseconds spinFor{50'000};      // polls at full speed this long
constexpr std::chrono::nanoseconds yieldUntil{500'000};  // then yields until this long
constexpr std::chrono::nanoseconds sleepStep{400'000};   // then sleeps this long per poll
// A wait of a second is an idle drive, not a transfer: from then on the polls come
// seldom enough to cost next to nothing, and still within a few milliseconds.
constexpr std::chrono::nanoseconds idleAfter{1'000'000'000};
constexpr std::chrono::nanoseconds idleSleepStep{2'000'000};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

bool Waiter::pause() {
    if (pauses_ < clockFreePolls) {
        if (pauses_++ == 0) start_ = Clock::now();
        cpuRelax();
        return false;
    }
    const auto lasted = Clock::now() - start_;
    if (lasted < spinFor) {
        cpuRelax();
        return false;
    }
    if (lasted < yieldUntil)
        ::sched_yield();
    else
        std::this_thread::sleep_for(lasted < idleAfter ? sleepStep : idleSleepStep);
    return true;
}

void Waiter::reset() { pauses_ = 0; }

std::chrono::nanoseconds Waiter::waited() const {
    if (pauses_ == 0) return std::chrono::nanoseconds{0};
    return Clock::now() - start_;
}

}  // namespace vesparo
