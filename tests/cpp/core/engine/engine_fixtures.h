/*
 * Builds the claims, beliefs, ledger entries, validity assertions, timestamps and valid-time
 * windows that the engine tests share. Each builder fills fixed defaults, so a test sets only the
 * field it checks. Every record belongs to kAgent.
 */
#pragma once

// Small builders shared by the truth-engine tests.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/timestamp.h"
#include "support/uuid.h"
#include "types/belief.h"
#include "types/claim.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel::engine_test {

inline constexpr const char* kAgent = "agent-1";

// A UUID whose first byte is `n` and the rest zero, so refs order by `n`.
inline ClaimRef ref(std::uint8_t n) {
  std::array<std::uint8_t, 16> bytes{};
  bytes[0] = n;
  return ClaimRef(bytes);
}

inline Timestamp ts(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
                    unsigned s = 0, std::uint32_t nanos = 0) {
  return Timestamp::from_civil(y, mo, d, h, mi, s, nanos);
}

// Adds the parts, then carries so the nanosecond field lands in [0, 1e9). For example, 900,000,000
// ns plus 200,000,000 gives 1,100,000,000, which becomes one more second and 100,000,000. A sum of
// -1 ns borrows a second and leaves 999,999,999.
inline Timestamp plus_seconds(Timestamp t, std::int64_t seconds, std::int64_t nanos = 0) {
  std::int64_t s = t.unix_seconds() + seconds;
  std::int64_t n = static_cast<std::int64_t>(t.nanos()) + nanos;
  while (n < 0) {
    n += 1'000'000'000;
    --s;
  }
  while (n >= 1'000'000'000) {
    n -= 1'000'000'000;
    ++s;
  }
  return Timestamp(s, static_cast<std::uint32_t>(n));
}

inline ValidTime window(std::optional<Timestamp> start, std::optional<Timestamp> end,
                        float confidence) {
  ValidTime w;
  w.start = start;
  w.end = end;
  w.valid_time_confidence = confidence;
  return w;
}

// An external, Functional claim of kAgent on alice/city with an unknown window.
inline Claim make_claim(ClaimRef claim_ref, Timestamp tx = ts(2024, 5, 3, 10, 15)) {
  Claim c;
  c.claim_ref = claim_ref;
  c.agent_id = kAgent;
  c.fact = Fact{"alice", "city", Json("Paris")};
  c.cardinality = Cardinality::Functional;
  c.provenance = ProvenanceLabel::external(ExternalKind::UserAsserted);
  c.transaction_time = tx;
  // Both bounds are unknown and the window confidence is 0, below the level at which the gate
  // judges a window's coherence.
  c.valid_time = window(std::nullopt, std::nullopt, 0.0f);
  c.confidence = Confidence{0.9f, 0.0f};
  c.criticality = Criticality::Medium;
  return c;
}

// The belief a stored claim would give, built without the record layer.
inline Belief belief_of(const Claim& c) {
  Belief b;
  b.claim_ref = c.claim_ref;
  b.fact = c.fact;
  b.provenance = c.provenance;
  b.valid_time = c.valid_time;
  b.transaction_time = c.transaction_time;
  b.confidence = c.confidence;
  // A built belief is dated at the claim's transaction time and marked Fresh, with the last field
  // zero.
  b.currency_signal = CurrencySignal{c.transaction_time, CurrencyState::Fresh, 0};
  b.criticality = c.criticality;
  return b;
}

inline LedgerEntry entry(ClaimRef claim, Disposition disposition, Timestamp recorded_at,
                         LedgerEventKind kind = LedgerEventKind::ClaimCommitted) {
  LedgerEntry e;
  // A new random id per call keeps otherwise equal entries distinct, so whole-entry comparisons
  // can tell them apart.
  e.entry_id = Uuid::new_random();
  e.agent_id = kAgent;
  e.claim_ref = claim;
  e.event_kind = kind;
  e.disposition = disposition;
  e.recorded_at = recorded_at;
  return e;
}

inline ValidityAssertion assertion(ClaimRef target, AssertionKind kind, Timestamp asserted_at,
                                   Uuid id = Uuid::new_random()) {
  ValidityAssertion a;
  a.assertion_id = id;
  a.agent_id = kAgent;
  a.target_claim_id = target;
  a.kind = kind;
  a.provenance = ProvenanceLabel::external(ExternalKind::ExternalFirstHand);
  a.value_confidence = 1.0f;
  a.valid_time_confidence = 1.0f;
  a.asserted_at = asserted_at;
  return a;
}

}  // namespace vostrel::engine_test
