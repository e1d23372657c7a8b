#pragma once

// Bounded busy-waiting for the hand-offs between a calling thread and the
// worker that runs its request. Putting a thread to sleep and waking it costs
// two system calls and a trip through the scheduler, which on a virtual
// machine is tens of microseconds: more than a short read itself. Both sides
// of a hand-off therefore poll for a short while before they sleep, as long as
// the machine has a core to spare; on a busy machine they sleep at once.
// After a few tight polls the poller yields between polls, so that a thread
// that becomes ready meanwhile gets the CPU.

#include <chrono>
#include <optional>
#include <string_view>
#include <thread>

namespace vostrel {

// How long either side of a hand-off polls before it sleeps: longer than a
// caller's round trip through the interpreter between two calls and than a
// read of a few hundred rows, while a long task (a durable commit) costs the
// waiting core only this much. Measured on the 2-core benchmark machine, with
// polling against sleeping at once: query_memory on a one-claim line in
// memory 50,189 against 11,222 calls/s, on a ten-claim line in a file 11,248
// against 7,101.
inline constexpr std::chrono::microseconds kHandoffPollBudget{1000};

// Tells the CPU that this is a polling loop (saves power and lets a sibling
// hyper-thread run).
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Whether the machine has a core to spare for polling: fewer threads of
// other programs (or of this one, doing other work) are running or ready to
// run than the machine has cores. On a busy machine a poller that yields gives
// its core to another program for a whole time slice (milliseconds), and one
// that does not yield keeps the thread it waits for off the core: there a
// sleeping waiter, woken by the scheduler, answers sooner. This process's own
// pollers and running tasks (ActiveHere) do not count against it: they are
// what polling serves. Measured with two other programs keeping both cores
// busy: query_memory on a one-claim line 409 calls/s polling regardless
// against 13,411 sleeping at once. The count is read from /proc/loadavg at
// most once a millisecond; where that cannot be read, no core is spare.
bool cores_to_spare() noexcept;

// Marks the calling thread, for its lifetime, as one of this process's
// threads that is polling or running a task of a pool.
class ActiveHere {
 public:
  ActiveHere() noexcept;
  ~ActiveHere();
  ActiveHere(const ActiveHere&) = delete;
  ActiveHere& operator=(const ActiveHere&) = delete;
};

// One of the places for callers polling for their task's outcome, across the
// process: one per core, and at least two. A caller that sleeps has to be
// woken when its task ends and then queues for the interpreter lock behind
// the others, which with several Python threads calling at once costs more
// than the polling; beyond that many pollers, though, they would only take
// the cores from the workers, so the others sleep at once.
class CallerPollingPlace {
 public:
  CallerPollingPlace() noexcept;
  ~CallerPollingPlace();
  CallerPollingPlace(const CallerPollingPlace&) = delete;
  CallerPollingPlace& operator=(const CallerPollingPlace&) = delete;
  // Whether this caller got a place and may poll.
  bool granted() const noexcept { return granted_; }

 private:
  bool granted_;
};

// The threads running or ready to run in the text of /proc/loadavg: the
// numerator of its fourth field ("0.52 0.58 0.59 3/412 12345" -> 3), or
// nothing when the text has another shape.
std::optional<unsigned> runnable_in_loadavg(std::string_view text) noexcept;

// Polls `ready` until it returns true (then true) or until about `budget` has
// passed (then false); on a machine without a core to spare it only looks
// once. The first polls are a short tight loop; after them the thread yields
// between polls. Yielding early matters: the scheduler often puts the waiter
// and the thread it waits for on the same core, and a loop that only pauses
// would keep the other thread off it for the whole budget.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds budget) {
  if (!cores_to_spare()) return ready();
  const ActiveHere polling;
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
