// Corrections and retractions in valid time, through the use cases over the
// real SQLite store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/query_history.h"
#include "core/application/query_memory.h"
#include "core/application/retract_claims.h"
#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

// Midnight UTC of the given day, as the "2021-02-15T00:00:00+00:00" in the rationales shows.
Timestamp day(int y, unsigned m, unsigned d) { return Timestamp::from_civil(y, m, d); }
Timestamp year(int y) { return day(y, 1, 1); }

// Every claim and query here is on alice/salary. Scenes are seeded through the undecorated store,
// while ingest and retract go through the decorated one.
class CorrectionsTest : public UseCaseTest {
 protected:
  // A UserAsserted claim on alice/salary over [start, end) with a trusted window.
  IngestClaimRequest salary(int value, std::optional<Timestamp> start,
                            std::optional<Timestamp> end = std::nullopt,
                            std::vector<ClaimRef> corrects = {},
                            ProvenanceLabel provenance = user_asserted()) {
    IngestClaimRequest r = claim_request(Json(value), "salary", provenance);
    // A window confidence of 0.9 clears the 0.7 that corrects requires, so a correction is
    // accepted only when a start is also given.
    r.valid_time = window(start, end, 0.9f);
    r.confidence = Confidence{0.9f, 0.9f};
    r.corrects = std::move(corrects);
    return r;
  }

  // The query runs at a fixed "now" of 2030. as_of picks the transaction time and valid_at the
  // valid-time instant, and either may be left open.
  BeliefProjection ask(std::optional<Timestamp> as_of, std::optional<Timestamp> valid_at) {
    const QueryMemoryRequest request{kAgent, kSubject, "salary", valid_at, as_of};
    return ok(QueryMemoryUseCase(calibration, store).execute_with_time(request, year(2030)))
        .belief;
  }

  // "Resolved 6000", "Contested", "NoBelief": the status and the one value.
  std::string answer(std::optional<Timestamp> as_of, std::optional<Timestamp> valid_at) {
    const BeliefProjection p = ask(as_of, valid_at);
    std::string text(name_of(p.status));
    // The primary value is appended when there is one. NoBelief gives the bare status name.
    if (p.primary) text += " " + write_json(p.primary->fact.value);
    return text;
  }

  MemResult<IngestClaimResponse> ingest(IngestClaimRequest request, Timestamp tx) {
    // Neither oracle nor pending store is given, so ingesting here never queues a claim for
    // adjudication.
    return IngestClaimUseCase(calibration, store, nullptr, nullptr)
        .execute_with_time(std::move(request), tx);
  }

  MemResult<RetractClaimsResponse> retract(std::vector<ClaimRef> refs,
                                           std::optional<Timestamp> from,
                                           std::optional<Timestamp> until, Timestamp now,
                                           ProvenanceLabel provenance = user_asserted()) {
    const RetractClaimsRequest request{kAgent, kSubject, "salary", std::move(refs), from, until,
                                       provenance};
    // The retraction's provenance defaults to UserAsserted. It is checked against each named
    // claim's provenance, as the refusals test shows.
    return RetractClaimsUseCase(store).execute_with_time(request, now);
  }

  std::vector<LedgerEntry> cut_entries() {
    std::vector<LedgerEntry> cuts;
    // Corrections and retractions each record their cut as a ValidityAsserted entry on the claim
    // they cut, so this lists all cuts.
    for (const LedgerEntry& e : whole_ledger())
      if (e.event_kind == LedgerEventKind::ValidityAsserted) cuts.push_back(e);
    return cuts;
  }
};

// Sally's salary is 6000 from 2021-01-01; on 2021-03-15 a raise to 6500 from
// 2021-02-15 is reported. Each question: (recorded at, actually at) -> salary.
TEST_F(CorrectionsTest, TheSalaryCorrectionAnswersEveryQuestionExactly) {
  const ClaimRef old = seed(salary(6000, day(2021, 1, 1)), day(2021, 1, 1)).claim_ref;
  const IngestClaimResponse raise =
      ok(ingest(salary(6500, day(2021, 2, 15), std::nullopt, {old}), day(2021, 3, 15)));
  // A correction does not contest the claim it corrects: no conflict and no queueing.
  EXPECT_EQ(raise.disposition, Disposition::CommittedCheap);
  EXPECT_TRUE(raise.contested_with.empty());

  struct Question {
    Timestamp recorded, actual;
    const char* want;
  };
  // For example, recorded Feb 25 and actual Feb 25 still gives 6000, because the raise was only
  // recorded on Mar 15. Recorded Mar 25 and actual Feb 25 gives 6500, as the raise then covers Feb
  // 15 onward.
  const Question questions[] = {
      {day(2021, 1, 25), day(2021, 1, 25), "Resolved 6000"},
      {day(2021, 2, 25), day(2021, 1, 25), "Resolved 6000"},
      {day(2021, 3, 25), day(2021, 1, 25), "Resolved 6000"},
      {day(2021, 2, 25), day(2021, 2, 25), "Resolved 6000"},
      {day(2021, 3, 25), day(2021, 2, 25), "Resolved 6500"},
      {day(2021, 3, 25), day(2021, 3, 25), "Resolved 6500"},
  };
  for (const Question& q : questions) {
    EXPECT_EQ(answer(q.recorded, q.actual), q.want)
        << q.recorded.to_offset_string() << " / " << q.actual.to_offset_string();
  }
  // Without a valid-time instant, each side answers at its own time.
  EXPECT_EQ(answer(day(2021, 2, 1), std::nullopt), "Resolved 6000");
  // Both sides open means the latest knowledge at 2030, valid at 2030, where the raise holds.
  EXPECT_EQ(answer(std::nullopt, std::nullopt), "Resolved 6500");

  const std::vector<LedgerEntry> cuts = cut_entries();
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(cuts[0].claim_ref, old);
  EXPECT_EQ(cuts[0].disposition, Disposition::CommittedCheap);
  // The cut is recorded at the raise's transaction time, not at its valid start. It runs from the
  // raise's start with no end.
  EXPECT_EQ(cuts[0].recorded_at, day(2021, 3, 15));
  EXPECT_EQ(rationale_text(cuts[0]), R"({"by":")" + raise.claim_ref.to_string() +
                                         R"(","event":"valid_time_correction",)"
                                         R"("from":"2021-02-15T00:00:00+00:00","until":null})");
}

TEST_F(CorrectionsTest, ACorrectionInsideAClaimSplitsItInTwo) {
  const ClaimRef a = seed(salary(1, year(2020), year(2030)), year(2020)).claim_ref;
  (void)ok(ingest(salary(2, year(2022), year(2024), {a}), year(2025)));
  EXPECT_EQ(answer(std::nullopt, year(2021)), "Resolved 1");
  EXPECT_EQ(answer(std::nullopt, year(2023)), "Resolved 2");
  // Past the correction's end, a holds again. Past a's own end (2031), nothing holds.
  EXPECT_EQ(answer(std::nullopt, year(2026)), "Resolved 1");
  EXPECT_EQ(answer(std::nullopt, year(2031)), "NoBelief");
  // As known before the correction: the first claim throughout.
  EXPECT_EQ(answer(year(2024), year(2023)), "Resolved 1");
}

TEST_F(CorrectionsTest, ARetractionFromAnInstantEndsTheClaimThere) {
  const ClaimRef a = seed(salary(1, year(2020)), year(2020)).claim_ref;
  EXPECT_EQ(ok(retract({a}, year(2024), std::nullopt, year(2025))).retracted,
            std::vector<ClaimRef>{a});
  EXPECT_EQ(answer(std::nullopt, year(2022)), "Resolved 1");
  EXPECT_EQ(answer(std::nullopt, year(2024)), "NoBelief");
  // As of 2024 the retraction, recorded in 2025, was not yet known.
  EXPECT_EQ(answer(year(2024), year(2026)), "Resolved 1");  // before the retraction
  const std::vector<LedgerEntry> cuts = cut_entries();
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(rationale_text(cuts[0]), R"({"event":"valid_time_retraction",)"
                                     R"("from":"2024-01-01T00:00:00+00:00","until":null})");
}

TEST_F(CorrectionsTest, AWholeRetractionTakesTheClaimOutOfEveryAnswer) {
  const ClaimRef a = seed(salary(1, year(2020)), year(2020)).claim_ref;
  // Without a valid-time window, b has no start of its own.
  const ClaimRef b = seed(claim_request(Json(2), "salary"), year(2020)).claim_ref;  // no start
  (void)ok(retract({a, b}, std::nullopt, std::nullopt, year(2025)));
  EXPECT_EQ(answer(std::nullopt, std::nullopt), "NoBelief");
  EXPECT_EQ(answer(std::nullopt, year(2022)), "NoBelief");
  // Only checks that some belief existed. Two Functional claims may answer Contested rather than
  // one value.
  EXPECT_NE(answer(year(2024), std::nullopt), "NoBelief");  // before the retraction

  const QueryHistoryResponse history =
      ok(QueryHistoryUseCase(calibration, store)
             .execute_with_time(QueryHistoryRequest{kAgent, kSubject, "salary"}, year(2026)));
  ASSERT_EQ(history.entries.size(), 2u);
  // Both whole-retracted claims appear in history as Superseded.
  for (const HistoryEntry& e : history.entries)
    EXPECT_EQ(e.status, HistoryEntryStatus::Superseded);
  ASSERT_EQ(cut_entries().size(), 2u);
  // Cut from each claim's own start, or from the beginning without one.
  EXPECT_EQ(rationale_text(ledger_of(a).back()), R"({"event":"valid_time_retraction",)"
                                                 R"("from":"2020-01-01T00:00:00+00:00","until":null})");
  EXPECT_EQ(rationale_text(ledger_of(b).back()),
            R"({"event":"valid_time_retraction","from":null,"until":null})");
}

TEST_F(CorrectionsTest, ACorrectionThatLeavesTheLiveSetStopsCutting) {
  const ClaimRef old = seed(salary(6000, year(2021)), year(2021)).claim_ref;
  const ClaimRef fix = ok(ingest(salary(6500, year(2022), std::nullopt, {old}), year(2023)))
                           .claim_ref;
  EXPECT_EQ(answer(std::nullopt, year(2024)), "Resolved 6500");
  // This Superseded entry takes the correction out of the live set, and its cut on `old` then
  // stops applying.
  append_entry(fix, LedgerEventKind::ValidityAsserted, Disposition::Superseded, year(2025));
  EXPECT_EQ(answer(std::nullopt, year(2024)), "Resolved 6000");
  // The correction was still live as of 2024, so that earlier view is unchanged.
  EXPECT_EQ(answer(year(2024), year(2024)), "Resolved 6500");  // before it left
}

TEST_F(CorrectionsTest, AQuarantinedCorrectionCorrectsNothing) {
  const ClaimRef old = seed(salary(6000, year(2021)), year(2021)).claim_ref;
  // Starting after its own transaction time, the correction is quarantined.
  const IngestClaimResponse fix =
      ok(ingest(salary(6500, year(2024), std::nullopt, {old}), year(2023)));
  EXPECT_EQ(fix.disposition, Disposition::Quarantined);
  EXPECT_TRUE(cut_entries().empty());
  EXPECT_EQ(answer(std::nullopt, year(2025)), "Resolved 6000");
}

TEST_F(CorrectionsTest, WithValidAtAClaimNotHoldingThenIsSetAside) {
  (void)seed(salary(1, day(2021, 2, 15)), day(2021, 3, 1));
  EXPECT_EQ(answer(std::nullopt, day(2021, 1, 25)), "NoBelief");
  // An unrelated claim of trusted timing changes nothing.
  (void)seed(salary(2, year(2019), year(2020)), day(2021, 3, 1));
  EXPECT_EQ(answer(std::nullopt, day(2021, 1, 25)), "NoBelief");
  EXPECT_EQ(answer(std::nullopt, day(2021, 3, 1)), "Resolved 1");
  // A claim of uncertain timing stays.
  (void)seed(claim_request(Json(3), "salary"), day(2021, 3, 1));
  const BeliefProjection uncertain = ask(std::nullopt, day(2021, 1, 25));
  ASSERT_TRUE(uncertain.primary.has_value());
  EXPECT_EQ(uncertain.primary->fact.value, Json(3));
}

TEST_F(CorrectionsTest, RefusalsNameTheFirstOffenderAndWriteNothing) {
  const ClaimRef user = seed(salary(1, year(2020)), year(2020)).claim_ref;
  const ClaimRef derived =
      seed(salary(2, year(2020), std::nullopt, {}, ProvenanceLabel::model_derived()), year(2020))
          .claim_ref;
  const ClaimRef elsewhere = seed(claim_request(Json("Paris"), "city"), year(2020)).claim_ref;
  const ClaimRef unknown = Uuid::new_random();
  const std::string u = user.to_string(), d = derived.to_string(), e = elsewhere.to_string();
  const ProvenanceLabel first_hand = ProvenanceLabel::external(ExternalKind::ExternalFirstHand);
  IngestClaimRequest untrusted = salary(3, year(2022), std::nullopt, {derived});
  // 0.5 falls below the 0.7 that corrects needs.
  untrusted.valid_time->valid_time_confidence = 0.5f;
  IngestClaimRequest no_start = salary(3, std::nullopt, std::nullopt, {derived});

  struct Case {
    const char* name;
    std::function<MemResult<void>()> call;
    std::string want;
  };
  // Wraps ingest into MemResult<void>, so that ingests and retractions share one table. The
  // request is captured by value.
  const auto ingested = [&](IngestClaimRequest r) {
    return [this, r]() -> MemResult<void> {
      auto done = ingest(r, year(2025));
      if (!done) return std::unexpected(done.error());
      return {};
    };
  };
  const auto retracted = [&](std::vector<ClaimRef> refs, std::optional<Timestamp> from,
                             std::optional<Timestamp> until, ProvenanceLabel by) {
    return [=, this]() -> MemResult<void> {
      auto done = retract(refs, from, until, year(2025), by);
      if (!done) return std::unexpected(done.error());
      return {};
    };
  };
  const std::string needs =
      "corrects needs a trusted valid_time on the correcting claim (a known start and "
      "valid_time_confidence of at least 0.7)";
  const std::string not_line = ", which is not a claim of this agent, subject and predicate";
  // Where several refs offend, the message names the first one. In "unknown", the unknown ref is
  // listed before `user`.
  const Case cases[] = {
      {"low valid-time confidence", ingested(untrusted), needs},
      {"no start", ingested(no_start), needs},
      {"named twice", ingested(salary(3, year(2022), std::nullopt, {derived, derived})),
       "corrects names claim " + d + " twice"},
      {"another line", ingested(salary(3, year(2022), std::nullopt, {derived, elsewhere})),
       "corrects names claim " + e + not_line},
      {"unknown", ingested(salary(3, year(2022), std::nullopt, {unknown, user})),
       "corrects names claim " + unknown.to_string() + not_line},
      {"stronger", ingested(salary(3, year(2022), std::nullopt, {user}, first_hand)),
       "corrects names claim " + u +
           " of provenance External/UserAsserted, stronger than the correcting claim's "
           "External/ExternalFirstHand"},
      {"retraction window reversed", retracted({user}, year(2024), year(2024), user_asserted()),
       "valid_from must lie before valid_until"},
      {"retraction names twice", retracted({derived, derived}, {}, {}, user_asserted()),
       "claim_refs names claim " + d + " twice"},
      {"retraction stronger", retracted({derived, user}, {}, {}, ProvenanceLabel::model_derived()),
       "claim_refs names claim " + u +
           " of provenance External/UserAsserted, stronger than the retraction's ModelDerived"},
  };
  // Counted once, so that every refusal in turn must leave exactly this count.
  const Written before = written();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemResult<void> result = c.call();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), MemError::Kind::BadRequest);
    EXPECT_EQ(result.error().display(), "bad request: " + c.want);
    EXPECT_EQ(written(), before);
  }
  // Equal strength is accepted; a weaker claim may be corrected by a stronger one.
  EXPECT_TRUE(ingest(salary(4, year(2023), std::nullopt, {derived},
                            ProvenanceLabel::model_derived()),
                     year(2026)));
  // An empty list of refs is accepted and retracts nothing.
  EXPECT_TRUE(ok(retract({}, std::nullopt, std::nullopt, year(2026))).retracted.empty());
}

}  // namespace
}  // namespace vostrel
