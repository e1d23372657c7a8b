#include "core/concurrency/awaiting_oracle.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace vostrel {

namespace {

struct Marks {
  std::mutex mutex;
  std::unordered_set<ClaimRef> claims;  // guarded by mutex
};

std::atomic<Marks*> g_marks{nullptr};

// A child of fork() starts with no ingest of its own under way, and the
// parent's mutex may have been held by a thread that does not exist there:
// the child takes a fresh, empty set. The old one is left behind on purpose.
void reset_in_child() { g_marks.store(new Marks(), std::memory_order_relaxed); }

// Built once and never destroyed: ingests on worker threads may outlive the
// rest of the process's static objects.
Marks& marks() {
  static std::once_flag built;
  std::call_once(built, [] {
    g_marks.store(new Marks(), std::memory_order_release);
    (void)pthread_atfork(nullptr, nullptr, reset_in_child);  // fails only out of memory
  });
  return *g_marks.load(std::memory_order_acquire);
}

}  // namespace

AwaitingOracleMark::AwaitingOracleMark(const ClaimRef& claim) : claim_(claim) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  m.claims.insert(claim_);
}

AwaitingOracleMark::~AwaitingOracleMark() {
  if (!held_) return;
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  m.claims.erase(claim_);
}

bool AwaitingOracleMark::is_marked(const ClaimRef& claim) {
  Marks& m = marks();
  std::lock_guard lock(m.mutex);
  return m.claims.contains(claim);
}

}  // namespace vostrel
