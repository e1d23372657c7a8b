/*
 * Provides the default bodies of three PersistencePort virtuals, each built on the store's own
 * pure-virtual reads through the caller's session. None of them keeps any state. Each returns the
 * first read error it meets, unchanged, and hands back no partial result.
 */
#include "core/ports/persistence.h"

#include <algorithm>
#include <limits>

namespace vostrel {

// Calls load_validity_assertions_for once per claim, in the order given. The first failure
// discards the lists already read. An empty claim list gives an empty outer vector.
PortResult<std::vector<std::vector<ValidityAssertion>>>
PersistencePort::load_validity_assertions_for_claims(PortSession& session, const AgentId& agent,
                                                     const std::vector<ClaimRef>& claims) {
  std::vector<std::vector<ValidityAssertion>> out;
  out.reserve(claims.size());
  for (const auto& claim : claims) {
    auto assertions = load_validity_assertions_for(session, agent, claim);
    if (!assertions) return std::unexpected(std::move(assertions.error()));
    out.push_back(std::move(*assertions));
  }
  return out;
}

PortResult<void> PersistencePort::visit_ledger(PortSession& session, const AgentId& agent,
                                               std::optional<Timestamp> from, std::uint64_t limit,
                                               LedgerEntryVisitor& visit) {
  // Reads every entry before visiting any, so a failed read visits none.
  auto entries = load_ledger(session, agent, from, limit);
  if (!entries) return std::unexpected(std::move(entries.error()));
  for (LedgerEntry& entry : *entries) visit.visit(std::move(entry));
  return {};
}

PortResult<std::vector<LedgerEntry>> PersistencePort::load_newest_ledger(
    PortSession& session, const AgentId& agent, std::optional<Timestamp> from,
    const std::optional<ClaimRef>& claim, std::uint64_t limit) {
  // Reads with no limit, because load_ledger's limit keeps the oldest entries while this call must
  // keep the newest.
  auto entries = load_ledger(session, agent, from, std::numeric_limits<std::uint64_t>::max());
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Filters before reversing and truncating, so `limit` counts only entries of `claim`.
  if (claim)
    std::erase_if(*entries, [&](const LedgerEntry& entry) { return entry.claim_ref != *claim; });
  // Example: entries e1..e5 oldest first with limit 2 reverse to e5..e1 and are cut to e5, e4. A
  // limit of 0 gives an empty result.
  std::reverse(entries->begin(), entries->end());
  if (entries->size() > limit) entries->resize(static_cast<std::size_t>(limit));
  return entries;
}

}  // namespace vostrel
