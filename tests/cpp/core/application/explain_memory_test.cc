/*
 * Tests the explain use case. Each test builds a scene of claims, corrections, validity bounds and
 * derived-from edges on one subject line, then checks each explained claim's standing, effective
 * valid time, ledger entries and lineage, along with the summary text. The explain helper fixes
 * the clock at 2030. It also asks the query use case the same question and expects the same
 * belief, so every test checks that the two agree.
 */
#include "core/application/explain_memory.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/query_memory.h"
#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

// Returns January 1 of year y. It serves for both valid-time bounds and transaction times in these
// scenes.
Timestamp year(int y) { return Timestamp::from_civil(y, 1, 1); }

class ExplainMemoryTest : public UseCaseTest {
 protected:
  // Builds a claim on the current predicate. With a start, the claim gets a window with confidence
  // 0.9, set both in the window and in the request's confidence. Without a start, the request's
  // default window is left in place.
  IngestClaimRequest city(const char* value, std::optional<Timestamp> start = std::nullopt,
                          std::optional<Timestamp> end = std::nullopt) {
    IngestClaimRequest r = claim_request(Json(value), predicate);
    if (start) {
      r.valid_time = window(start, end, 0.9f);
      r.confidence.valid_time_confidence = 0.9f;
    }
    return r;
  }

  ExplainMemoryResponse explain(std::optional<Timestamp> valid_at = std::nullopt,
                                std::optional<Timestamp> as_of = std::nullopt) {
    // ExplainMemoryRequest takes as_of before valid_at, while QueryMemoryRequest below takes them
    // in the opposite order. Keep the two requests in step when changing either one.
    const ExplainMemoryRequest request{kAgent, kSubject, predicate, as_of, valid_at};
    ExplainMemoryResponse answer =
        ok(ExplainMemoryUseCase(calibration, store, nullptr).execute_with_time(request, year(2030)));
    // The belief is query_memory's, always.
    const QueryMemoryRequest same{kAgent, kSubject, predicate, valid_at, as_of};
    EXPECT_EQ(answer.belief,
              ok(QueryMemoryUseCase(calibration, store).execute_with_time(same, year(2030))).belief);
    return answer;
  }

  // Reduces a response to its claims' standings, in the order the response lists them.
  static std::vector<Standing> standings(const ExplainMemoryResponse& r) {
    std::vector<Standing> out;
    for (const ExplainedClaim& c : r.claims) out.push_back(c.standing);
    return out;
  }

  std::string predicate = "city";

  // Writes a DerivedFrom edge straight to the database in its own atomic transaction, bypassing
  // ingest, so a test can add an edge that no request could form, such as one closing a cycle.
  void add_edge(const ClaimRef& from, const ClaimRef& to) {
    auto txn = ok(db().begin_atomic(kAgent));
    ok(db().append_claim_edge(*txn, ClaimEdge{Uuid::new_random(), kAgent, from, to,
                                              EdgeKind::DerivedFrom, year(2024)}));
    ok(db().commit(std::move(txn)));
  }

  // Records a user-asserted Bound at `at` with full confidences, using the same instant as
  // asserted_at.
  void bound(const ClaimRef& claim, Timestamp at) {
    auto txn = ok(db().begin_atomic(kAgent));
    ok(db().append_validity_assertion(
        *txn, ValidityAssertion{Uuid::new_random(), kAgent, claim, AssertionKind::bound(at),
                                user_asserted(), 1.0f, 1.0f, at}));
    ok(db().commit(std::move(txn)));
  }
};

TEST_F(ExplainMemoryTest, ALineWithoutClaimsSaysNothingIsKnown) {
  const ExplainMemoryResponse r = explain();
  // An empty line gives NoBelief, lists no claims, and the summary names the subject and
  // predicate.
  EXPECT_EQ(r.belief.status, BeliefStatus::NoBelief);
  EXPECT_TRUE(r.claims.empty());
  EXPECT_EQ(r.summary, "Nothing is known about alice city.");
}

TEST_F(ExplainMemoryTest, EachStandingFollowsTheFold) {
  struct Case {
    const char* name;
    std::function<void()> scene;
    std::optional<Timestamp> valid_at;
    std::vector<Standing> want;
    std::vector<const char*> said;  // in the summary
  };
  const Case cases[] = {
      {"one claim is current", [&] { seed(city("Paris", year(2020)), year(2021)); },
       std::nullopt, {Standing::Current},
       {"is believed to be \"Paris\" (Resolved)", "since 2020-01-01", "the user's word"}},
      {"a succession picks one claim at the instant",
       [&] {
         // Paris holds 2020 to 2022 and Rome from 2022 on. Asked at 2021, only Paris answers, and
         // Rome stays live.
         seed(city("Paris", year(2020), year(2022)), year(2023));
         seed(city("Rome", year(2022)), year(2023));
       },
       year(2021), {Standing::Current, Standing::LiveNotSelected},
       {"\"Paris\"", "\"Rome\" is live but does not answer"}},
      {"a rejected claim is out by its disposition",
       [&] {
         seed(city("Paris"), year(2021));
         const ClaimRef rome = seed(city("Rome"), year(2022)).claim_ref;
         // A Rejected adjudication entry takes Rome out, even though Rome is the newer claim.
         append_entry(rome, LedgerEventKind::AdjudicationResolved, Disposition::Rejected,
                      year(2023));
       },
       std::nullopt, {Standing::Current, Standing::OutByDisposition},
       {"\"Rome\" is kept out of the answer: Rejected."}},
      {"a claim corrected away is out by correction",
       [&] {
         // Rome corrects Paris over the same 2020 to 2021 window, so nothing of Paris is left to
         // answer.
         const ClaimRef paris = seed(city("Paris", year(2020), year(2021)), year(2022)).claim_ref;
         IngestClaimRequest fix = city("Rome", year(2020), year(2021));
         fix.corrects = {paris};
         seed(fix, year(2023));
       },
       std::nullopt, {Standing::OutByCorrection, Standing::Current},
       {"\"Paris\" was corrected by \"Rome\""}},
      {"a bounded claim is out by validity",
       [&] { bound(seed(city("Paris"), year(2021)).claim_ref, year(2022)); }, std::nullopt,
       {Standing::OutByValidity}, {"\"Paris\" no longer holds"}},
  };
  int line = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each scene gets a fresh predicate, because claims from earlier scenes stay in the database
    // and would otherwise join this line.
    predicate = "line" + std::to_string(++line);  // a line of its own for each scene
    c.scene();
    const ExplainMemoryResponse r = explain(c.valid_at);
    EXPECT_EQ(standings(r), c.want);
    // The summary is checked by substring, so wording around each listed fact may change without
    // breaking the test.
    for (const char* fact : c.said) EXPECT_NE(r.summary.find(fact), std::string::npos) << r.summary;
  }
}

// Paris holds from 2020, open-ended. Rome, recorded in 2024, corrects it for 2022 to 2023. The
// correction cuts that stretch out of Paris, leaving two pieces: 2020 to 2022, and 2023 onward.
TEST_F(ExplainMemoryTest, EffectiveValidTimeAndRecordsPerClaim) {
  const ClaimRef paris = seed(city("Paris", year(2020)), year(2021)).claim_ref;
  IngestClaimRequest fix = city("Rome", year(2022), year(2023));
  fix.corrects = {paris};
  seed(fix, year(2024));
  const ExplainMemoryResponse r = explain(year(2021));
  ASSERT_EQ(r.claims.size(), 2u);
  EXPECT_EQ(r.claims[0].effective_valid_time,
            (std::vector<ValidPiece>{{year(2020), year(2022)}, {year(2023), std::nullopt}}));
  EXPECT_EQ(r.claims[1].effective_valid_time,
            (std::vector<ValidPiece>{{year(2022), year(2023)}}));
  // Paris's second ledger entry is ValidityAsserted, written by the correction, not by any
  // explicit assertion.
  ASSERT_EQ(r.claims[0].ledger.size(), 2u);  // committed, then cut
  EXPECT_EQ(r.claims[0].ledger[1].event_kind, LedgerEventKind::ValidityAsserted);
  // As of before the correction: one claim, its window whole, one entry.
  const ExplainMemoryResponse before = explain(year(2021), year(2023));
  ASSERT_EQ(before.claims.size(), 1u);
  EXPECT_EQ(before.claims[0].effective_valid_time,
            (std::vector<ValidPiece>{{year(2020), std::nullopt}}));
  EXPECT_EQ(before.claims[0].ledger.size(), 1u);
}

TEST_F(ExplainMemoryTest, LineageIsBreadthFirstAndACycleDoesNotLoop) {
  const ClaimRef a = seed(city("Paris"), year(2021)).claim_ref;
  IngestClaimRequest from_a = city("Paris");
  from_a.derived_from = {a};
  const ClaimRef b = seed(from_a, year(2022)).claim_ref;
  IngestClaimRequest from_b = city("Paris");
  from_b.derived_from = {b};
  const ClaimRef c = seed(from_b, year(2023)).claim_ref;
  // b derives from a and c from b; this edge makes a derive from c.
  add_edge(a, c);  // a cycle: a -> c -> b -> a

  const ExplainMemoryResponse r = explain();
  ASSERT_EQ(r.claims.size(), 3u);
  auto lineage = [](const ExplainedClaim& e) {
    std::vector<std::pair<ClaimRef, std::uint32_t>> out;
    for (const LineageStep& s : e.lineage) out.emplace_back(s.claim_ref, s.depth);
    return out;
  };
  using Steps = std::vector<std::pair<ClaimRef, std::uint32_t>>;
  // The walk goes breadth-first along derived-from edges: a reaches c at depth 1, then b at depth
  // 2. The walk stops before a reappears, so each claim other than the start appears once.
  EXPECT_EQ(lineage(r.claims[0]), (Steps{{c, 1}, {b, 2}}));
  EXPECT_EQ(lineage(r.claims[1]), (Steps{{a, 1}, {c, 2}}));
  EXPECT_EQ(lineage(r.claims[2]), (Steps{{b, 1}, {a, 2}}));
}

}  // namespace
}  // namespace vostrel
