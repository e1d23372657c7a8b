#pragma once

// A JSON value that never changes once made, held behind a shared pointer so
// that copies share it instead of duplicating every node. Ledger rationales
// are such values: written once, read back many times, and most of them equal
// to one of a handful of texts, so a read can hand out the same value again.

#include <memory>
#include <utility>

#include "support/json.h"

namespace vostrel {

class SharedJson {
 public:
  // Implicit, so a freshly built Json can be assigned where one is held.
  SharedJson(Json value) : value_(hold(std::move(value))) {}  // NOLINT

  const Json& get() const noexcept { return *value_; }
  operator const Json&() const noexcept { return *value_; }  // NOLINT
  const Json& operator*() const noexcept { return *value_; }
  const Json* operator->() const noexcept { return value_.get(); }

  // Equality of the values, by the rules of json_equal (1 and 1.0 differ).
  friend bool operator==(const SharedJson& a, const SharedJson& b) {
    return a.value_ == b.value_ || json_equal(*a.value_, *b.value_);
  }
  friend bool operator==(const SharedJson& a, const Json& b) { return json_equal(*a.value_, b); }

 private:
  // The value on cache lines of its own, apart from the use count: threads
  // that only read the value then never take turns on the lines the count
  // lives on, while others copy and drop it.
  struct alignas(64) Held {
    Json value;
  };
  static std::shared_ptr<const Json> hold(Json value) {
    std::shared_ptr<const Held> held(new Held{std::move(value)});
    return std::shared_ptr<const Json>(held, &held->value);
  }

  std::shared_ptr<const Json> value_;  // never null
};

}  // namespace vostrel
