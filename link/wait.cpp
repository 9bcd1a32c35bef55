#include "link/wait.hpp"

#include <sched.h>

#include <thread>

namespace vesparo {

namespace {

// The first polls of a wait go without even a clock read: a quick peer answers
// within them.
constexpr std::uint32_t clockFreePolls = 64;

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

void Waiter::pause() {
    if (pauses_ < clockFreePolls) {
        if (pauses_++ == 0) start_ = Clock::now();
        cpuRelax();
        return;
    }
    const auto lasted = Clock::now() - start_;
    if (lasted < policy_.spinFor)
        cpuRelax();
    else if (lasted < policy_.yieldUntil)
        ::sched_yield();
    else
        std::this_thread::sleep_for(policy_.sleepStep);
}

void Waiter::reset() { pauses_ = 0; }

std::chrono::nanoseconds Waiter::waited() const {
    if (pauses_ == 0) return std::chrono::nanoseconds{0};
    return Clock::now() - start_;
}

}  // namespace vesparo
