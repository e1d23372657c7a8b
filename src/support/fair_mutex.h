#pragma once

// A mutex that serves its waiters strictly in arrival order. Unlocking hands
// ownership straight to the oldest waiter, so a thread that arrives later can
// never overtake one that is already queued. Locking never fails and never
// times out. Not recursive: locking it twice from one thread deadlocks.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace vostrel {

class FairMutex {
 public:
  FairMutex() = default;
  FairMutex(const FairMutex&) = delete;
  FairMutex& operator=(const FairMutex&) = delete;
  // Must be unlocked and without waiters when destroyed.
  ~FairMutex() = default;

  // Blocks until every earlier waiter has had its turn and the mutex is free.
  void lock();
  // Takes the mutex only when it is free and nobody is queued for it.
  bool try_lock();
  // Releases the mutex, handing it to the oldest waiter if there is one.
  // Must be called by the thread that owns it.
  void unlock();

  // Diagnostics: a snapshot that may be stale by the time it is read.
  bool is_locked() const;
  std::size_t waiter_count() const;

 private:
  struct Waiter {
    std::condition_variable ready;
    bool granted = false;
  };

  mutable std::mutex mutex_;
  // guarded by mutex_
  bool locked_ = false;
  std::deque<Waiter*> waiters_;  // oldest first; each lives on its waiting thread's stack
};

// Scoped ownership of a FairMutex; movable, unlocks on destruction.
class FairMutexGuard {
 public:
  explicit FairMutexGuard(FairMutex& mutex) : mutex_(&mutex) { mutex_->lock(); }
  FairMutexGuard(FairMutexGuard&& other) noexcept : mutex_(other.mutex_) {
    other.mutex_ = nullptr;
  }
  FairMutexGuard& operator=(FairMutexGuard&&) = delete;
  FairMutexGuard(const FairMutexGuard&) = delete;
  FairMutexGuard& operator=(const FairMutexGuard&) = delete;
  ~FairMutexGuard() {
    if (mutex_ != nullptr) mutex_->unlock();
  }

 private:
  FairMutex* mutex_;
};

}  // namespace vostrel
