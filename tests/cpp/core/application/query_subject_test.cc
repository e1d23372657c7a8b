/*
 * Tests QuerySubjectUseCase, which returns one SubjectFactEntry per predicate of kSubject. The
 * rows are sorted by predicate bytes. Each row holds the value as JSON text, the belief status as
 * a string, the dates shown at their stated granularity, the provenance, the claim ref and the
 * confidence. For a contested predicate the row shows the first claim without dates. A predicate
 * with no live claim still gets a row, with "NoBelief" status and "none" provenance. A failed
 * store call, whether listing the predicates or loading one predicate's line, fails the whole
 * query and returns no partial rows.
 */
#include "core/application/query_subject.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/use_case_fixture.h"

namespace vostrel {
namespace {

using namespace use_case_test;

class QuerySubjectTest : public UseCaseTest {
 protected:
  // Neither optional field of the request is set.
  MemResult<QuerySubjectResponse> query(Timestamp now) {
    return QuerySubjectUseCase(calibration, store)
        .execute_with_time(QuerySubjectRequest{kAgent, kSubject, std::nullopt, std::nullopt}, now);
  }
};

TEST_F(QuerySubjectTest, RowsAreSortedByPredicateBytesWithValueTexts) {
  struct Case {
    const char* predicate;
    Json value;
    const char* text;
  };
  // The expected texts show that values are written as compact JSON with object keys sorted ("a"
  // before "z") and array order kept, and that 3.5 is written as "3.5".
  const Case cases[] = {
      {"b", Json("Paris"), "Paris"},
      {"a", Json(3.5), "3.5"},
      {"B", Json::parse(R"({"z":1,"a":[1,"x"]})"), R"({"a":[1,"x"],"z":1})"},
      {"n", Json(nullptr), "null"},
      {"t", Json(true), "true"},
  };
  for (const Case& c : cases) (void)seed(claim_request(c.value, c.predicate), at(0));

  const QuerySubjectResponse rows = ok(query(at(1)));
  ASSERT_EQ(rows.size(), 5u);
  // Byte order puts "B" (0x42) before any lowercase letter, so it sorts ahead of "a".
  const std::vector<std::string> want_order = {"B", "a", "b", "n", "t"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want_order[i]);
    EXPECT_EQ(rows[i].predicate, want_order[i]);
    const Case* c = nullptr;
    for (const Case& k : cases) {
      // Finds the case for this row by its predicate, because the rows do not come back in the
      // order they were seeded.
      if (rows[i].predicate == k.predicate) c = &k;
    }
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rows[i].value, std::optional<std::string>(c->text));
    // A claim with no validity window is reported as "TimingUncertain".
    EXPECT_EQ(rows[i].status, "TimingUncertain");
    EXPECT_EQ(rows[i].provenance, "External/UserAsserted");
    EXPECT_EQ(rows[i].conf, 0.8f);
    ASSERT_TRUE(rows[i].claim_ref.has_value());
    // Every predicate holds exactly one claim, so the row's ref must be the first and only claim
    // on that line.
    EXPECT_EQ(*rows[i].claim_ref, line(c->predicate).at(0).claim_ref.to_string());
  }
}

// Shows that a resolved claim's dates are cut to their granularity, while a contested row falls
// back to the first claim and shows no dates.
TEST_F(QuerySubjectTest, PrimaryShowsItsDatesAlternativesDoNot) {
  IngestClaimRequest dated = claim_request(Json("Paris"), "city", ProvenanceLabel::model_derived());
  dated.valid_time = window(Timestamp::from_civil(2024, 5, 1), Timestamp::from_civil(2025, 1, 1), 0.9f);
  // Month granularity shows the start as "2024-05", and Year granularity shows the end as "2025".
  dated.valid_time->start_granularity = DateGranularity::Month;
  dated.valid_time->end_granularity = DateGranularity::Year;
  const ClaimRef paris = seed(dated, at(0)).claim_ref;

  const ClaimRef first_job = seed(claim_request(Json("baker"), "job"), at(0)).claim_ref;
  (void)seed(claim_request(Json("smith"), "job"), at(1));  // contested with the first

  const QuerySubjectResponse rows = ok(query(at(2)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (SubjectFactEntry{"city", "Paris", "Resolved", "2024-05", "2025",
                                       "ModelDerived", paris.to_string(), 0.8f}));
  EXPECT_EQ(rows[1], (SubjectFactEntry{"job", "baker", "Contested", std::nullopt, std::nullopt,
                                       "External/UserAsserted", first_job.to_string(), 0.8f}));
}

TEST_F(QuerySubjectTest, PredicateWithoutLiveClaimShowsNone) {
  IngestClaimRequest incoherent = claim_request(Json("Paris"));
  incoherent.valid_time =
      window(Timestamp::from_civil(2024, 5, 2), Timestamp::from_civil(2024, 5, 1), 0.9f);
  EXPECT_EQ(seed(incoherent, at(0)).disposition, Disposition::Quarantined);

  const QuerySubjectResponse rows = ok(query(at(1)));
  ASSERT_EQ(rows.size(), 1u);
  // The optional fields are all empty; only the predicate, the status and the "none" provenance
  // are filled in.
  EXPECT_EQ(rows[0], (SubjectFactEntry{"city", std::nullopt, "NoBelief", std::nullopt,
                                       std::nullopt, "none", std::nullopt, std::nullopt}));
}

TEST_F(QuerySubjectTest, SubjectWithoutPredicatesGivesNoRows) {
  EXPECT_TRUE(ok(query(at(0))).empty());
}

// With two predicates, a failure at the listing or at the second line's load must fail the call,
// even though the first row was already built.
TEST_F(QuerySubjectTest, AnyFailureFailsTheWholeQuery) {
  (void)seed(claim_request(Json("Paris"), "city"), at(0));
  (void)seed(claim_request(Json("baker"), "job"), at(0));
  struct Case {
    const char* operation;
    std::size_t nth;
  };
  // The listing, and the second predicate's line.
  for (const Case& c : {Case{"list_predicates_for_subject", 1}, Case{"load_subject_line", 2}}) {
    SCOPED_TRACE(c.operation);
    store->schedule.fail_nth(c.operation, c.nth);
    auto result = query(at(1));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(),
              std::string("Persistence error: injected failure: ") + c.operation);
  }
}

}  // namespace
}  // namespace vostrel
