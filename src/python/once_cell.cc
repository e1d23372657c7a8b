#include "python/once_cell.h"

#include <pthread.h>

#include <new>

namespace vostrel {

namespace {

// The most recently made cell; each links to the one made before it.
std::atomic<GilSafeCell*> g_newest{nullptr};

}  // namespace

GilSafeCell::GilSafeCell() noexcept : next_(g_newest.load(std::memory_order_relaxed)) {
  while (!g_newest.compare_exchange_weak(next_, this, std::memory_order_release,
                                         std::memory_order_relaxed)) {
  }
  // Before the first cell exists there is nothing to renew.
  [[maybe_unused]] static const int fork_handler =
      pthread_atfork(nullptr, nullptr, &GilSafeCell::renew_mutexes_in_child);
}

void GilSafeCell::renew_mutexes_in_child() {
  // The child's only thread, right after fork(): nobody else can hold or
  // wait for these mutexes, so each is made anew in place.
  for (GilSafeCell* cell = g_newest.load(std::memory_order_acquire); cell != nullptr;
       cell = cell->next_)
    new (&cell->mutex_) std::mutex();
}

}  // namespace vostrel
