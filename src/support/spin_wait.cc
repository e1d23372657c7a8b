#include "support/spin_wait.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vostrel {

namespace {

// The threads running or ready to run across the machine, read afresh.
std::optional<unsigned> runnable_threads() noexcept {
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[128];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return runnable_in_loadavg(std::string_view(buffer, static_cast<std::size_t>(n)));
}

const unsigned kCores = [] {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1u;
}();

// This process's threads inside an ActiveHere and its callers holding a
// polling place. A child made by fork() has none of its parent's threads, so
// both start from zero there.
std::atomic<int> g_active_here{0};
std::atomic<unsigned> g_polling_callers{0};
void forget_parent_threads() {
  g_active_here.store(0, std::memory_order_relaxed);
  g_polling_callers.store(0, std::memory_order_relaxed);
}
[[maybe_unused]] const int kForkHandler = pthread_atfork(nullptr, nullptr, &forget_parent_threads);

// The verdict and the steady-clock tick (in microseconds) it was taken at;
// whichever thread finds it stale reads it again (two doing so at once is
// harmless).
std::atomic<bool> g_spare{false};
std::atomic<std::int64_t> g_checked_at{INT64_MIN / 2};  // long ago, without overflowing the subtraction below

}  // namespace

std::optional<unsigned> runnable_in_loadavg(std::string_view text) noexcept {
  for (int field = 0; field < 3; ++field) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    text.remove_prefix(space + 1);
  }
  unsigned running = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, running);
  if (error != std::errc() || stop == text.data() || stop == end || *stop != '/')
    return std::nullopt;
  return running;
}

CallerPollingPlace::CallerPollingPlace() noexcept
    : granted_(g_polling_callers.fetch_add(1, std::memory_order_relaxed) < std::max(2u, kCores)) {}
CallerPollingPlace::~CallerPollingPlace() {
  g_polling_callers.fetch_sub(1, std::memory_order_relaxed);
}

ActiveHere::ActiveHere() noexcept { g_active_here.fetch_add(1, std::memory_order_relaxed); }
ActiveHere::~ActiveHere() { g_active_here.fetch_sub(1, std::memory_order_relaxed); }

bool cores_to_spare() noexcept {
  constexpr std::int64_t kRecheckMicros = 1000;
  const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
  if (now - g_checked_at.load(std::memory_order_relaxed) < kRecheckMicros)
    return g_spare.load(std::memory_order_relaxed);
  const std::optional<unsigned> running = runnable_threads();
  // The reader itself is running too, and is not yet among the active ones.
  const long ours = static_cast<long>(g_active_here.load(std::memory_order_relaxed)) + 1;
  const bool spare = running && static_cast<long>(*running) - ours < static_cast<long>(kCores);
  g_spare.store(spare, std::memory_order_relaxed);
  g_checked_at.store(now, std::memory_order_relaxed);
  return spare;
}

}  // namespace vostrel
