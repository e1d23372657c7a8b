#pragma once

// Plumbing the database adapters' stores share: the steps around their
// statements that are the same whatever the database.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/port_error.h"
#include "core/ports/persistence.h"
#include "support/result.h"
#include "support/try.h"

namespace vostrel {

// A store error as the ports carry it.
template <class T, class E>
PortResult<T> to_port(Result<T, E>&& result) {
  if (!result) return std::unexpected(PortError(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// A row limit as the statements' signed 64-bit parameter: a larger one
// reads every row all the same.
inline std::int64_t limit_parameter(std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(limit, kMax));
}

// `txn` as the adapter's own transaction type `Txn`, which must be a
// transaction of `owner` (as `owner_of` tells); anything else is a
// programming error, not a storage failure: std::logic_error(`message`).
template <class Txn, class Owner>
std::unique_ptr<Txn> own_txn(TxnPtr txn, const Owner& owner,
                             const Owner& (Txn::*owner_of)() const, const char* message) {
  auto* own = dynamic_cast<Txn*>(txn.get());
  if (own == nullptr || &(own->*owner_of)() != &owner) throw std::logic_error(message);
  (void)txn.release();
  return std::unique_ptr<Txn>(own);
}

// `begin()`'s session or transaction as the port's pointer `Ptr`.
template <class Ptr, class Begin>
PortResult<Ptr> begin_port_session(Begin&& begin) {
  auto session = begin();
  if (!session) return std::unexpected(PortError(std::move(session.error())));
  return Ptr(std::move(*session));
}

// The claims without repeats, in the order they first stand.
inline std::vector<ClaimRef> distinct_claims(const std::vector<ClaimRef>& claims) {
  std::vector<ClaimRef> out;
  std::unordered_set<ClaimRef> seen;
  for (const auto& claim : claims)
    if (seen.insert(claim).second) out.push_back(claim);
  return out;
}

// Calls `each(first, count)` for each run of at most `most` of `claims`, in
// order (one statement's worth of identifiers); the first failure ends it.
template <class E, class Each>
Result<void, E> for_each_claim_group(const std::vector<ClaimRef>& claims, std::size_t most,
                                     Each&& each) {
  for (std::size_t first = 0; first < claims.size(); first += most) {
    VOSTREL_TRY(each(claims.data() + first, std::min(most, claims.size() - first)));
  }
  return {};
}

// One list of records per entry of `claims`, in that order: `read(distinct,
// found)` appends the records of the distinct claims to `found`, and
// `claim_of(record)` names the claim a record belongs to. A claim listed
// twice gets the same list twice; it is read once. Each list keeps the order
// the records were read in.
template <class T, class E, class ClaimOf, class Read>
Result<std::vector<std::vector<T>>, E> lists_per_claim(const std::vector<ClaimRef>& claims,
                                                       ClaimOf&& claim_of, Read&& read) {
  using Lists = std::vector<std::vector<T>>;
  if (claims.empty()) return Lists{};
  std::vector<T> found;
  VOSTREL_TRY(read(distinct_claims(claims), found));
  Lists lists(claims.size());
  if (found.empty()) return lists;  // the usual case: no claim has any
  std::unordered_map<ClaimRef, std::vector<T>> by_claim;
  for (auto& record : found) by_claim[claim_of(record)].push_back(std::move(record));
  for (std::size_t i = 0; i < claims.size(); ++i)
    if (auto hit = by_claim.find(claims[i]); hit != by_claim.end()) lists[i] = hit->second;
  return lists;
}

}  // namespace vostrel
