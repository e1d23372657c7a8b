/*
 * Pins the display text of each listed MemError factory: agent ids appear as AgentId("...") with
 * embedded quotes escaped, claims appear as ClaimRef(uuid), and handles appear as a bare uuid. It
 * also checks that a wrapped PortError keeps its kind and source across a copy.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace vostrel {
namespace {

TEST(MemErrorTest, DisplayTexts) {
  // A fixed, parsable uuid keeps the expected ClaimRef text exact.
  const Uuid claim = *Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8");
  struct Case {
    MemError error;
    const char* text;
  };
  const Case cases[] = {
      {MemError::missing_provenance(),
       "Missing or untyped provenance on write: claim cannot be committed without a provenance "
       "label"},
      {MemError::no_write_authority("a-1"),
       R"(Caller does not hold write authority for agent_id AgentId("a-1"))"},
      {MemError::malformed_fact("empty subject"), "Malformed fact: empty subject"},
      {MemError::unknown_agent(""), R"(Unknown or invalid agent_id: AgentId(""))"},
      {MemError::claim_not_found(claim),
       "Claim not found: ClaimRef(67e55044-10b1-426f-9247-bb680e5fe0c8)"},
      {MemError::write_lock_held("a-1"),
       R"(Write lock for agent_id AgentId("a-1") is already held (single-writer-per-agent-id violation))"},
      {MemError::write_lock_held("a\"1"),
       R"(Write lock for agent_id AgentId("a\"1") is already held (single-writer-per-agent-id violation))"},
      {MemError::blocking_task_failed("worker panicked"),
       "Blocking worker task failed: worker panicked"},
      {MemError::partial_commit("a-1"),
       R"(Atomic commit unit violated: partial write detected for agent_id AgentId("a-1"))"},
      {MemError::history_not_monotonic("a-1"),
       "Fixed-history monotonicity violated: belief changed between reads without an intervening "
       R"(write for agent_id AgentId("a-1"))"},
      {MemError::belief_cache_inconsistent(),
       "Belief cache inconsistency: materialized belief cache disagrees with canonical fold (cache "
       "must be subordinate)"},
      {MemError::temporal_incoherence("2021", "2020"),
       "Temporal coherence failure: valid_time_start (2021) is after valid_time_end (2020)"},
      {MemError::persistence(PortError(TextError{"Transaction already open"})),
       "Persistence error: Transaction already open"},
      {MemError::pragma_init("journal_mode"), "SQLite PRAGMA initialization failed: journal_mode"},
      {MemError::oracle_failure("no handle"), "Oracle port error: no handle"},
      {MemError::pending_store(PortError(TextError{"disk I/O error"})),
       "Pending-adjudication store error: disk I/O error"},
      {MemError::handle_not_found(Uuid::nil()),
       "Adjudication handle not found: 00000000-0000-0000-0000-000000000000"},
      {MemError::calibration_invalid("burst_threshold", "0", "must be positive"),
       "Engine calibration parameter invalid: burst_threshold = 0: must be positive"},
      {MemError::bad_request("derived_from names claim x twice"),
       "bad request: derived_from names claim x twice"},
  };
  for (const Case& c : cases) {
    // Tags a failure with the expected text, which identifies the case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.display(), c.text);
  }
}

TEST(MemErrorTest, WrappedPortErrorSurvivesCopiesAndKind) {
  // Copies the error and reads the copy, so the kind and the wrapped TextError must survive copy
  // construction.
  MemError e = MemError::persistence(PortError(TextError{"boom"}));
  MemError copy = e;
  EXPECT_EQ(copy.kind(), MemError::Kind::Persistence);
  ASSERT_TRUE(copy.source());
  ASSERT_NE(copy.source()->get<TextError>(), nullptr);
  EXPECT_EQ(copy.source()->get<TextError>()->text, "boom");
  // A factory that wraps no PortError has an empty source.
  EXPECT_FALSE(MemError::missing_provenance().source());
  EXPECT_EQ(MemError::handle_not_found(Uuid::nil()).kind(), MemError::Kind::HandleNotFound);
}

}  // namespace
}  // namespace vostrel
