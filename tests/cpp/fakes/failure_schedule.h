#pragma once

// Which calls of a test double fail: per operation, either one chosen call
// (the n-th from the moment it is armed) or every call. Every call is logged
// by name so a test can check the order of operations.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/port_error.h"

namespace vostrel::fakes {

class FailureSchedule {
 public:
  // Fails the `nth` call of `operation` (1-based, counted from now on).
  void fail_nth(const std::string& operation, std::size_t nth = 1) {
    nth_[operation] = counts_[operation] + nth;
  }
  // Fails every call of `operation` from now on.
  void fail_always(const std::string& operation) { always_[operation] = true; }
  void clear() {
    nth_.clear();
    always_.clear();
  }

  // Logs the call; returns the injected error when this call is to fail. The
  // error's text is "injected failure: {operation}".
  std::optional<PortError> enter(const std::string& operation) {
    calls_.push_back(operation);
    const std::size_t n = ++counts_[operation];
    bool failing = always_.contains(operation);
    if (auto armed = nth_.find(operation); armed != nth_.end() && armed->second == n) {
      nth_.erase(armed);
      failing = true;
    }
    if (!failing) return std::nullopt;
    return PortError(TextError{"injected failure: " + operation});
  }

  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  std::size_t count(const std::string& operation) const {
    auto it = counts_.find(operation);
    return it == counts_.end() ? 0 : it->second;
  }

 private:
  std::vector<std::string> calls_;
  std::map<std::string, std::size_t> counts_;
  std::map<std::string, std::size_t> nth_;
  std::map<std::string, bool> always_;
};

}  // namespace vostrel::fakes
