#pragma once

// The identifiers and timestamps the floor writes: random version 4 UUIDs in
// hyphenated lowercase text, and the current UTC time in the stored offset
// form (nine fraction digits, "+00:00"), as long as the engine's own texts so
// that rows and index keys are the same size.

#include <cstdint>
#include <string>

namespace vostrel::bench {

class TextSource {
 public:
  explicit TextSource(std::uint64_t seed);

  std::string uuid();
  // The system clock in the stored timestamp form, strictly increasing from
  // call to call (a repeated clock reading is nudged forward by 1 ns), as the
  // engine's transaction times are when one process writes them.
  std::string now();

 private:
  std::uint64_t next();
  std::uint64_t state_[4];
  std::int64_t last_ns_ = 0;
};

}  // namespace vostrel::bench
