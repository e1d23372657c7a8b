#pragma once

// The fold: resolves one subject line to its live and current claims.

#include <optional>
#include <unordered_map>
#include <vector>

#include "core/calibration.h"
#include "core/engine/valid_time_pieces.h"
#include "core/ports/persistence.h"
#include "types/claim.h"
#include "types/disposition.h"
#include "types/enum_names.h"
#include "types/ledger.h"
#include "types/validity.h"

namespace vostrel {

// Why a claim stands where it does after the fold; the first that applies,
// in this order.
enum class Standing {
  Current,            // in the line's answer
  LiveNotSelected,    // live, but a trusted succession or `valid_at` picked others
  OutByDisposition,   // its latest disposition keeps it out
  OutByCorrection,    // cuts left nothing of its valid time
  OutByValidity,      // a validity assertion closes it at the fold's instant
};

template <>
struct EnumNames<Standing> {
  static constexpr std::array<std::pair<Standing, std::string_view>, 5> kNames{{
      {Standing::Current, "current"},
      {Standing::LiveNotSelected, "live_not_selected"},
      {Standing::OutByDisposition, "out_by_disposition"},
      {Standing::OutByCorrection, "out_by_correction"},
      {Standing::OutByValidity, "out_by_validity"},
  }};
};

// One claim of a folded line and what the fold decided about it.
struct ClaimWithStatus {
  Claim claim;
  // Neither its latest disposition, nor cuts leaving nothing of its valid
  // time, nor a validity assertion reached at the fold's instant takes it
  // out of belief.
  bool is_live = false;
  std::optional<Disposition> latest_disposition;
  // Part of the line's answer: live, and (in a trusted succession) the claim
  // holding at the valid-time instant.
  bool is_current = false;
  // Its window less the cuts that apply in the fold's view.
  std::vector<ValidPiece> effective_valid_time;
  Standing standing = Standing::Current;
};

struct FoldResult {
  // Every claim of the line, in fold order.
  std::vector<ClaimWithStatus> claims;
  bool has_conflict = false;
  bool trusted_succession = false;

  // The current claims, in fold order.
  std::vector<const ClaimWithStatus*> current() const;
};

using LatestDispositionMap = std::unordered_map<ClaimRef, Disposition>;

// Walks `entries` in order; an entry replaces the held one for its claim only
// when its recorded_at is strictly later (first read wins among equal times).
LatestDispositionMap build_latest_disposition_map(const std::vector<LedgerEntry>& entries);

// What the fold needs besides its arguments: the store and the session its
// caller reads the line in, so that the assertions come from the same
// snapshot as the claims.
struct FoldContext {
  PersistencePort& store;
  PortSession& session;
  const EngineCalibration& calibration;
};

// Live at `at`: walks the assertions by (asserted_at, assertion_id), ignoring
// those asserted after `at`; a reached Bound closes, a reached Reopen reopens.
bool is_claim_live(const std::vector<ValidityAssertion>& assertions, Timestamp at);

// Resolves the line at `at` (liveness, successions); a trusted succession
// answers with the claim holding at `valid_at` (default `at`). Each claim's
// valid time is its window less the cuts recorded by `at` that apply: a
// retraction's always, a correction's while the correcting claim is live by
// its latest disposition in `latest`; a claim with nothing left takes no
// part. With `valid_at`, a live claim of trusted timing whose valid time does
// not hold then is set aside before the fold decides. A failed read of
// validity assertions or cuts fails the fold with that error (it is never
// taken as "none").
PortResult<FoldResult> fold(std::vector<Claim> claims, const FoldContext& context,
                            const SubjectLineRef& subject_line, Timestamp at,
                            std::optional<Timestamp> valid_at,
                            const LatestDispositionMap& latest);

}  // namespace vostrel
