/*
 * Covers small helpers on the record types: enum name lookup and unknown-variant messages, the
 * debug escaping of agent ids, date granularity names and valid-time endpoint formatting. It also
 * covers the storage and display texts of provenance labels, the claim-to-belief copy, and
 * equality of records that hold JSON values. Tables of cases run in loops under SCOPED_TRACE, and
 * sample claims come from the shared record fixtures.
 */
#include <gtest/gtest.h>

#include "record_fixtures.h"
#include "types/belief.h"
#include "types/disposition.h"
#include "types/identity.h"
#include "types/ledger.h"
#include "types/provenance.h"
#include "types/time.h"

namespace vostrel {
namespace {

// The wording depends on how many names there are. Two names are joined with "or", more than two
// are listed after "one of", and a single name stands alone.
TEST(EnumNamesTest, UnknownVariantMessages) {
  EXPECT_EQ(unknown_variant_message<ExternalKind>("x"),
            "unknown variant `x`, expected `UserAsserted` or `ExternalFirstHand`");
  EXPECT_EQ(unknown_variant_message<Criticality>("critical"),
            "unknown variant `critical`, expected one of `Low`, `Medium`, `High`, `Critical`");
  const std::string_view one[] = {"Only"};
  // With an explicit name array and count, an empty input still shows as a pair of empty
  // backticks.
  EXPECT_EQ(unknown_variant_message("", one, 1), "unknown variant ``, expected `Only`");
  EXPECT_EQ(enum_from_name<LedgerEventKind>("DependentFlaggedPendingReview"),
            LedgerEventKind::DependentFlaggedPendingReview);
  EXPECT_EQ(name_of(Disposition::QueuedForAdjudication), "QueuedForAdjudication");
}

TEST(IdentityTest, AgentIdDebugEscapes) {
  struct Case {
    const char* agent;
    const char* debug;
  };
  for (const Case& c : {
           Case{"a-1", R"(AgentId("a-1"))"},
           Case{"say \"hi\"", R"(AgentId("say \"hi\""))"},
           Case{"back\\slash", R"(AgentId("back\\slash"))"},
           Case{"n\nr\rt\t", R"(AgentId("n\nr\rt\t"))"},
           Case{"esc\x1b del\x7f", R"(AgentId("esc\u{1b} del\u{7f}"))"},
           Case{"it's é ✓", R"(AgentId("it's é ✓"))"},
           Case{"zw\u200bj", R"(AgentId("zw\u{200b}j"))"},
           Case{"bad\xff", R"(AgentId("bad\xff"))"},
           Case{"", R"(AgentId(""))"},
       }) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(agent_id_debug(c.agent), c.debug);
  }
  // The explicit length of 5 keeps the embedded NUL, where a C string would end; it is written as
  // \0.
  EXPECT_EQ(agent_id_debug(std::string_view("nul\0x", 5)), R"(AgentId("nul\0x"))");
}

// Only the exact lowercase names match. Capitals, a plural, a leading space and the empty string
// give no granularity.
TEST(TimeTest, StrToDateGranularityIsExact) {
  struct Case {
    const char* text;
    std::optional<DateGranularity> want;
  };
  for (const Case& c : {Case{"year", DateGranularity::Year}, Case{"month", DateGranularity::Month},
                        Case{"day", DateGranularity::Day},
                        Case{"instant", DateGranularity::Instant}, Case{"Year", std::nullopt},
                        Case{"years", std::nullopt}, Case{" day", std::nullopt},
                        Case{"", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(str_to_date_granularity(c.text), c.want);
  }
}

TEST(TimeTest, FormatValidTimeEndpoint) {
  const Timestamp t = Timestamp::from_civil(2020, 3, 15, 13, 45);
  struct Case {
    std::optional<DateGranularity> granularity;
    const char* want;
  };
  // Year and Month shorten the date. Day, Instant and no granularity all give the full date
  // without a time of day.
  for (const Case& c : {Case{DateGranularity::Year, "2020"}, Case{DateGranularity::Month, "2020-03"},
                        Case{DateGranularity::Day, "2020-03-15"},
                        Case{DateGranularity::Instant, "2020-03-15"},
                        Case{std::nullopt, "2020-03-15"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(format_valid_time_endpoint(t, c.granularity), c.want);
  }
  // An absent instant yields no text, whatever the granularity.
  EXPECT_EQ(format_valid_time_endpoint(std::nullopt, DateGranularity::Year), std::nullopt);
  // Displayed in UTC: 01:00 at +02:00 is the evening before.
  auto shifted = Timestamp::parse_rfc3339("2024-01-01T01:00:00+02:00");
  ASSERT_TRUE(shifted);
  // The date comes from the UTC instant, not from the written local time.
  EXPECT_EQ(format_valid_time_endpoint(*shifted, DateGranularity::Day), "2023-12-31");
}

TEST(ProvenanceTest, StorageAndDisplayTexts) {
  struct Case {
    ProvenanceLabel label;
    const char* storage;
    const char* display;
  };
  for (const Case& c : {
           // Storage text joins External and its kind with an underscore, and display text joins
           // them with a slash. The other labels read the same in both texts.
           Case{ProvenanceLabel::external(ExternalKind::UserAsserted), "External_UserAsserted",
                "External/UserAsserted"},
           Case{ProvenanceLabel::external(ExternalKind::ExternalFirstHand),
                "External_ExternalFirstHand", "External/ExternalFirstHand"},
           Case{ProvenanceLabel::recall_reentry(), "RecallReEntry", "RecallReEntry"},
           Case{ProvenanceLabel::model_derived(), "ModelDerived", "ModelDerived"},
       }) {
    SCOPED_TRACE(c.storage);
    EXPECT_EQ(provenance_storage_string(c.label), c.storage);
    EXPECT_EQ(provenance_label_to_str(c.label), c.display);
    EXPECT_EQ(provenance_from_storage_string(c.storage), c.label);
  }
  // Only the storage form parses back. External without a kind, the slash display form, a
  // lowercase prefix and the empty string all give no label.
  for (const char* text : {"External", "External/UserAsserted", "external_UserAsserted", ""})
    EXPECT_EQ(provenance_from_storage_string(text), std::nullopt) << text;
}

TEST(BeliefTest, ClaimToBeliefCopiesTheClaimAndStartsFresh) {
  Claim claim = testing::sample_claim();
  claim.metadata = Json::object();
  // metadata and derived_from get values before the copy, but the belief is compared only on the
  // fields it shares with the claim.
  claim.derived_from = {testing::uuid_of("22222222-2222-4222-8222-222222222222")};
  const Belief b = claim_to_belief(claim);
  EXPECT_EQ(b.claim_ref, claim.claim_ref);
  EXPECT_EQ(b.fact, claim.fact);
  EXPECT_EQ(b.provenance, claim.provenance);
  EXPECT_EQ(b.valid_time, claim.valid_time);
  EXPECT_EQ(b.transaction_time, claim.transaction_time);
  EXPECT_EQ(b.confidence, claim.confidence);
  EXPECT_EQ(b.criticality, claim.criticality);
  // A new belief starts Fresh, with a zero count, at a fixed instant.
  EXPECT_EQ(b.currency_signal,
            (CurrencySignal{Timestamp::from_civil(2024, 5, 3, 10, 15), CurrencyState::Fresh, 0}));
}

TEST(RecordEqualityTest, JsonFieldsCompareByKindAndValue) {
  Claim a = testing::sample_claim();
  Claim b = a;
  EXPECT_EQ(a, b);
  // The integer 1 and the float 1.0 are distinct JSON values here, so record equality does not
  // compare numbers by value.
  b.fact.value = Json(1);
  a.fact.value = Json(1.0);
  EXPECT_NE(a, b);  // 1 and 1.0 are different values
  a.fact.value = Json(1);
  EXPECT_EQ(a, b);
  b.metadata = Json(nullptr);
  EXPECT_NE(a, b);  // present null is not absent
  b.metadata.reset();
  // snapshot_schema_version is part of equality too, so setting it alone breaks the match.
  b.snapshot_schema_version = 1;
  EXPECT_NE(a, b);

  LedgerEntry x;
  x.rationale = Json::parse(R"({"a":1})");
  LedgerEntry y = x;
  EXPECT_EQ(x, y);
  // The same rule holds inside an object: a member changing from integer to float makes the
  // entries differ, and so does removing the rationale.
  y.rationale = Json::parse(R"({"a":1.0})");
  EXPECT_NE(x, y);
  y.rationale.reset();
  EXPECT_NE(x, y);
  y = x;
  // recorded_at also takes part in the comparison.
  y.recorded_at = Timestamp(1, 0);
  EXPECT_NE(x, y);
}

// Equality of non-External labels ignores the kind slot, while External labels compare their
// kinds.
TEST(ProvenanceTest, NonExternalLabelsIgnoreTheKindSlot) {
  ProvenanceLabel a = ProvenanceLabel::model_derived();
  ProvenanceLabel b = a;
  b.kind = ExternalKind::ExternalFirstHand;
  EXPECT_EQ(a, b);
  EXPECT_NE(ProvenanceLabel::external(ExternalKind::UserAsserted),
            ProvenanceLabel::external(ExternalKind::ExternalFirstHand));
  EXPECT_NE(ProvenanceLabel::recall_reentry(), ProvenanceLabel::model_derived());
}

}  // namespace
}  // namespace vostrel
