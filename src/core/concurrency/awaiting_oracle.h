#pragma once

// The claims that an ingest of this process has committed as
// QueuedForAdjudication and is still taking to the oracle: marked from just
// before the claim's transaction commits until the ingest has stored the
// pending row (or given up, when the oracle or the insert failed).
//
// A queued claim without a pending row is an orphan, and the sweep reverts
// orphans to Contested. Between the claim's commit and the pending row's, a
// claim whose oracle is still thinking looks exactly like one; without this
// mark a sweep in that window reverted it, the ingest still answered
// QueuedForAdjudication, and the oracle's later verdict found nothing to
// apply. The sweep therefore leaves a marked claim alone. The mark covers this
// process only: an ingest that died with its process leaves a true orphan.
//
// Process-wide, because two engines of one process may share a database; a
// claim reference is a random UUID, so one set serves every database. Any
// thread may mark and look up.

#include <utility>

#include "support/uuid.h"

namespace vostrel {

class AwaitingOracleMark {
 public:
  // Marks `claim` for the life of this object.
  explicit AwaitingOracleMark(const ClaimRef& claim);
  AwaitingOracleMark(AwaitingOracleMark&& other) noexcept
      : claim_(other.claim_), held_(std::exchange(other.held_, false)) {}
  AwaitingOracleMark& operator=(AwaitingOracleMark&&) = delete;
  AwaitingOracleMark(const AwaitingOracleMark&) = delete;
  AwaitingOracleMark& operator=(const AwaitingOracleMark&) = delete;
  ~AwaitingOracleMark();

  // True while some ingest of this process holds a mark for `claim`.
  static bool is_marked(const ClaimRef& claim);

 private:
  ClaimRef claim_;
  bool held_ = true;
};

}  // namespace vostrel
