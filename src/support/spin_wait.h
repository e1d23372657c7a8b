#pragma once

// Bounded busy-waiting for hand-offs between threads that usually complete
// within a few microseconds. Putting a thread to sleep and waking it costs two
// system calls and a trip through the scheduler, which on a virtual machine is
// often ten times the work being handed over; polling for a short while first
// avoids both when the other side is quick. After a few tight polls the
// poller yields between polls, so that when more threads want to run than
// there are cores the pollers give the CPU up and nothing livelocks; callers
// choose the budget (today up to a millisecond).

#include <chrono>
#include <thread>

namespace vostrel {

// Tells the CPU that this is a polling loop (saves power and lets a sibling
// hyper-thread run).
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Polls `ready` until it returns true (then true) or until about `budget` has
// passed (then false). The first polls are a short tight loop; after them the
// thread yields between polls. Yielding early matters: the scheduler often
// puts the waiter and the thread it waits for on the same core, and a loop
// that only pauses would keep the other thread off it for the whole budget.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds budget) {
  constexpr int kTightPolls = 64;
  for (int i = 0; i < kTightPolls; ++i) {
    if (ready()) return true;
    cpu_relax();
  }
  const auto until = std::chrono::steady_clock::now() + budget;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

}  // namespace vostrel
