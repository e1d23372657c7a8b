#pragma once

// A queue from one producing thread to one consuming thread, for results that
// the consumer can start on before the producer is done. Unbounded: the
// producer never waits. Items sit in fixed blocks that never move, so the
// consumer reads an item in place while the producer writes the next ones.
//
// The producer publishes items a batch at a time, not one by one: every
// publication moves the counter's cache line to the producer's core and back,
// and per item that costs more than the item. Taken items stay in the queue
// (the consumer reads them, moves from them or leaves them) and are destroyed
// with it, on the consumer's thread once the producer is done, so the two
// threads do not take turns on anything the items share either.

#include <atomic>
#include <cstddef>
#include <new>
#include <utility>

namespace vostrel {

template <class T>
class HandoffQueue {
 public:
  HandoffQueue() : first_(new Block), head_(first_), tail_(first_) {}
  HandoffQueue(const HandoffQueue&) = delete;
  HandoffQueue& operator=(const HandoffQueue&) = delete;

  // Only once neither side uses the queue any more.
  ~HandoffQueue() {
    Block* block = first_;
    for (std::size_t at = 0; at < written_; ++at) {
      if (at != 0 && at % kBlockSize == 0) block = block->next;
      block->item(at % kBlockSize)->~T();
    }
    while (first_ != nullptr) delete std::exchange(first_, first_->next);
  }

  // Producer side. The consumer sees the item once its batch is published:
  // a full batch is published at once, the rest by the producer's finishing
  // (see take_rest).
  void push(T&& value) {
    const std::size_t at = written_;
    if (at != 0 && at % kBlockSize == 0) {
      Block* next = new Block;
      tail_->next = next;  // published with the items below
      tail_ = next;
    }
    ::new (static_cast<void*>(tail_->item(at % kBlockSize))) T(std::move(value));
    written_ = at + 1;
    if (written_ % kBatchSize == 0) published_.store(written_, std::memory_order_release);
  }

  // Consumer side: published items not yet taken.
  std::size_t ready() const noexcept {
    const std::size_t published = published_.load(std::memory_order_acquire);
    return published > taken_ ? published - taken_ : 0;  // take_rest may be ahead
  }

  // Consumer side: hands every published item not yet taken to `take(T&)`,
  // oldest first. Returns how many.
  template <class Take>
  std::size_t take_ready(Take&& take) {
    return take_up_to(published_.load(std::memory_order_acquire), take);
  }

  // Consumer side, only once the producer is done and this thread knows it
  // through a synchronising hand-off (the producer's last writes happen
  // before this call): take_ready for every item, published or not.
  template <class Take>
  std::size_t take_rest(Take&& take) {
    return take_up_to(written_, take);
  }

 private:
  static constexpr std::size_t kBlockSize = 32;
  static constexpr std::size_t kBatchSize = 8;  // divides kBlockSize
  struct Block {
    alignas(T) unsigned char storage[kBlockSize * sizeof(T)];
    Block* next = nullptr;
    T* item(std::size_t i) noexcept {
      return std::launder(reinterpret_cast<T*>(storage + i * sizeof(T)));
    }
  };

  template <class Take>
  std::size_t take_up_to(std::size_t end, Take& take) {
    const std::size_t from = taken_;
    while (taken_ < end) {
      // The producer linked the next block before publishing its items.
      if (taken_ != 0 && taken_ % kBlockSize == 0) head_ = head_->next;
      T& item = *head_->item(taken_ % kBlockSize);
      ++taken_;
      take(item);
    }
    return taken_ - from;
  }

  // Each side's fields on cache lines of their own: the producer writes its
  // fields for every item, while the consumer polls and takes.
  Block* first_;
  // Consumer's.
  alignas(64) Block* head_;  // the block of the next item to take (or the one before)
  std::size_t taken_ = 0;
  // Producer's.
  alignas(64) Block* tail_;
  std::size_t written_ = 0;
  // Written by the producer only, once per batch.
  alignas(64) std::atomic<std::size_t> published_{0};
};

}  // namespace vostrel
