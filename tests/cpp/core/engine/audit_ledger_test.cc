/*
 * Tests query_ledger against a recording store whose ledger is a plain vector that each test
 * fills. The query keeps the oldest entries up to the limit, starting at an inclusive from time,
 * and returns them newest first. It applies the claim filter only after the limit. A store failure
 * is passed back as its error.
 */
#include "core/engine/audit_ledger.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"
#include "fakes/recording_persistence.h"

namespace vostrel {
namespace {

using engine_test::entry;
using engine_test::kAgent;
using engine_test::ref;
using engine_test::ts;
using fakes::RecordingPersistence;

// query_ledger in a session of the recording store.
PortResult<std::vector<LedgerEntry>> audit(RecordingPersistence& store,
                                           const AuditQueryRequest& request) {
  fakes::RecordingSession session;
  return query_ledger(store, session, request);
}

std::vector<Timestamp> times(const std::vector<LedgerEntry>& entries) {
  std::vector<Timestamp> out;
  for (const LedgerEntry& e : entries) out.push_back(e.recorded_at);
  return out;
}

TEST(AuditLedgerTest, ReturnsTheOldestEntriesWithinTheLimitNewestFirst) {
  RecordingPersistence store;
  const Timestamp t[] = {ts(2024, 1, 1), ts(2024, 1, 2), ts(2024, 1, 3), ts(2024, 1, 4),
                         ts(2024, 1, 5)};
  for (const Timestamp& when : t) store.ledger.push_back(entry(ref(1), Disposition::CommittedCheap, when));

  struct Case {
    const char* name;
    std::optional<Timestamp> from;
    std::uint64_t limit;
    std::vector<Timestamp> want;
  };
  const Case cases[] = {
      {"limit 3", std::nullopt, 3, {t[2], t[1], t[0]}},
      {"limit 3 from an entry's own time", t[1], 3, {t[3], t[2], t[1]}},
      {"limit 0", std::nullopt, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = audit(store, AuditQueryRequest{kAgent, std::nullopt, c.from, c.limit});
    ASSERT_TRUE(got.has_value()) << got.error().display();
    EXPECT_EQ(times(*got), c.want);
  }
}

TEST(AuditLedgerTest, FiltersByClaimAfterTheLimit) {
  RecordingPersistence store;
  store.ledger = {entry(ref(0xa), Disposition::CommittedCheap, ts(2024, 1, 1)),
                  entry(ref(0xb), Disposition::Contested, ts(2024, 1, 2)),
                  entry(ref(0xa), Disposition::Superseded, ts(2024, 1, 3)),
                  entry(ref(0xb), Disposition::Superseded, ts(2024, 1, 4))};
  // Limit 2 keeps the first two entries, 0xa and then 0xb, before filtering. So only ledger[1]
  // survives, and the later 0xb entry is never reached.
  auto got = audit(store, AuditQueryRequest{kAgent, ref(0xb), std::nullopt, 2});
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], store.ledger[1]);
}

TEST(AuditLedgerTest, ReturnsTheStoresFailure) {
  RecordingPersistence store;
  // The failure injected on load_ledger comes back as query_ledger's error, with its display text
  // unchanged.
  store.fail("load_ledger");
  auto got = audit(store, AuditQueryRequest{kAgent, std::nullopt, std::nullopt, 10});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "injected failure: load_ledger");
}

}  // namespace
}  // namespace vostrel
