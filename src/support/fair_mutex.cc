#include "support/fair_mutex.h"

#include <cassert>

namespace vostrel {

void FairMutex::lock() {
  std::unique_lock<std::mutex> lk(mutex_);
  if (!locked_ && waiters_.empty()) {
    locked_ = true;
    return;
  }
  Waiter self;
  waiters_.push_back(&self);
  self.ready.wait(lk, [&] { return self.granted; });
  // unlock() left locked_ set and popped us: we own the mutex now.
}

bool FairMutex::try_lock() {
  std::lock_guard<std::mutex> lk(mutex_);
  if (locked_ || !waiters_.empty()) return false;
  locked_ = true;
  return true;
}

void FairMutex::unlock() {
  std::lock_guard<std::mutex> lk(mutex_);
  assert(locked_);
  if (waiters_.empty()) {
    locked_ = false;
    return;
  }
  Waiter* next = waiters_.front();
  waiters_.pop_front();
  next->granted = true;
  // Notify while still holding mutex_: once the waiter can observe `granted`
  // it may return and destroy its condition variable.
  next->ready.notify_one();
}

bool FairMutex::is_locked() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return locked_;
}

std::size_t FairMutex::waiter_count() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return waiters_.size();
}

}  // namespace vostrel
