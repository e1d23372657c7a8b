#include "support/fork_generation.h"

#include <pthread.h>

#include <atomic>

namespace vostrel {

namespace {

std::atomic<std::uint64_t> g_generation{0};

// Runs in the child, on its only thread, right after fork().
void count_fork_in_child() { g_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered when the program (or the extension module) is loaded, so that
// no fork() can happen before the handler is in place.
[[maybe_unused]] const int kRegistered = pthread_atfork(nullptr, nullptr, &count_fork_in_child);

}  // namespace

std::uint64_t fork_generation() noexcept { return g_generation.load(std::memory_order_relaxed); }

}  // namespace vostrel
