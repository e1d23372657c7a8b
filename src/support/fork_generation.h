#pragma once

// What fork() leaves behind. A child process inherits the memory of its
// parent but only the thread that called fork(): the others, and whatever
// they held (mutexes, half-finished work), are gone. Resources that belong
// to the process that made them, such as an SQLite connection (its file
// locks and its view of the shared write-ahead index are the parent's), must
// not be used by the child, and must not even be closed there: closing would
// checkpoint or unlock the parent's database under its feet.
//
// So such resources record the generation they were made in, and compare it
// with the current one before they are used or released: in a later
// generation they are abandoned (leaked on purpose). Process-wide state that
// the child needs afresh (worker pools, queues, the mutexes around them)
// installs its own pthread_atfork child handler.

#include <cstdint>

namespace vostrel {

// 0 in a process that was started normally; one more than the parent's in a
// child made by fork(). Any thread; never blocks.
std::uint64_t fork_generation() noexcept;

// Whether something made in `generation` belongs to this process.
inline bool made_in_this_process(std::uint64_t generation) noexcept {
  return generation == fork_generation();
}

}  // namespace vostrel
