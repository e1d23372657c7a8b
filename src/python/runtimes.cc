#include "python/runtimes.h"

#include <array>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

namespace vostrel {

namespace {

struct RuntimeCell {
  std::atomic<ThreadPool*> pool{nullptr};
  std::mutex mutex;
};

// Never destroyed: worker threads run until the process ends.
std::array<RuntimeCell, 2>& cells() {
  static auto* c = new std::array<RuntimeCell, 2>();
  return *c;
}

const char* runtime_name(RuntimeKind kind) {
  return kind == RuntimeKind::Oracle ? "oracle task runtime" : "task runtime";
}

}  // namespace

ThreadPool& task_runtime(RuntimeKind kind) {
  RuntimeCell& cell = cells()[kind == RuntimeKind::Oracle ? 1 : 0];
  if (ThreadPool* p = cell.pool.load(std::memory_order_acquire)) return *p;
  std::lock_guard<std::mutex> lock(cell.mutex);
  if (ThreadPool* p = cell.pool.load(std::memory_order_acquire)) return *p;
  try {
    auto* built = new ThreadPool();
    cell.pool.store(built, std::memory_order_release);
    return *built;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("vostrel: failed to build the ") + runtime_name(kind) +
                             ": " + e.what());
  }
}

}  // namespace vostrel
