/*
 * Covers reading records and their parts from JSON: claims, adjudication requests and responses,
 * beliefs, provenance labels, valid-time windows, confidence scores and free JSON values. Most
 * cases go through read_text, which runs a reader inside the text source that keeps duplicate
 * keys, so repeats can be reported. Other cases build a Json value and read it through
 * JsonValueSource, where errors name their field path. Claim cases start from the fixture's sample
 * JSON, swap one fragment with claim_json_with, and compare the exact error message.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "record_fixtures.h"
#include "types/forms.h"
#include "types/json_source.h"

namespace vostrel {
namespace {

using testing::sample_claim;
using testing::sample_claim_json;
using testing::sample_request;

// Reads `text` with `reader` through the duplicate-preserving text source.
template <class Reader>
auto read_text(std::string_view text, Reader reader) -> decltype(reader(std::declval<const ValueSource&>())) {
  // out starts as a failure, so if with_json_source never calls the reader, the result says so
  // instead of being empty.
  decltype(reader(std::declval<const ValueSource&>())) out = fail("reader not called");
  auto r = with_json_source(text, [&](const ValueSource& in) -> TextResult<void> {
    out = reader(in);
    return {};
  });
  // A parse failure of the text itself wins over whatever the reader produced.
  if (!r) return fail(r.error());
  return out;
}

// The sample claim's JSON with `from` replaced by `to` (which must occur once).
std::string claim_json_with(std::string_view from, std::string_view to) {
  std::string text = sample_claim_json();
  const auto at = text.find(from);
  // These checks fail the test when the fragment is absent or occurs twice, so an outdated
  // fragment cannot quietly edit some other spot.
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
  // When the fragment is absent, the text comes back unchanged, and the check above has already
  // failed.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(FormsReadTest, ClaimReadsBackEqual) {
  auto claim = claim_from_json_text(sample_claim_json());
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(*claim, sample_claim());

  // The reserved keys may be left out; unknown keys are skipped whatever they hold.
  auto lean = claim_from_json_text(claim_json_with(
      R"(,"metadata":null,"snapshot_schema_version":null})",
      R"(,"extra":{"deep":[1,{"x":null}]},"more":"x","more":"y"})"));
  // Dropping the null reserved keys still reads the sample claim. Unknown keys are skipped, and a
  // repeated unknown key, as with more, is not reported as a duplicate.
  ASSERT_TRUE(lean) << lean.error();
  EXPECT_EQ(*lean, sample_claim());

  auto with_reserved = claim_from_json_text(claim_json_with(
      R"("metadata":null,"snapshot_schema_version":null)",
      R"("metadata":{"b":1,"a":[1.0]},"snapshot_schema_version":7)"));
  ASSERT_TRUE(with_reserved) << with_reserved.error();
  // The metadata is written back with sorted keys, and the float 1.0 keeps its fraction.
  EXPECT_EQ(write_json(*with_reserved->metadata), R"({"a":[1.0],"b":1})");
  EXPECT_EQ(with_reserved->snapshot_schema_version, 7u);
}

TEST(FormsReadTest, AdjudicationRequestRoundTripsThroughText) {
  const AdjudicationRequest request = sample_request();
  const std::string text = to_json_text(request);
  auto back = adjudication_request_from_json_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, request);
  // Writing the read request again must give the identical text.
  EXPECT_EQ(to_json_text(*back), text);

  std::string other_reason = text;
  // 21 is the length of ExternalContradiction, so the reason is replaced in place by another
  // variant name.
  other_reason.replace(other_reason.find("ExternalContradiction"), 21, "HighDerivationDepth");
  auto high = adjudication_request_from_json_text(other_reason);
  ASSERT_TRUE(high) << high.error();
  EXPECT_EQ(high->reason, OverturnReason::HighDerivationDepth);
}

TEST(FormsReadTest, ClaimFailuresNameTheField) {
  struct Case {
    const char* from;
    const char* to;
    const char* message;
  };
  // Each row swaps one fragment of the sample claim. An empty replacement deletes a field; other
  // replacements inject a duplicate, a wrong variant spelling or a wrong JSON type. Variant names
  // match exactly, and granularities only in lowercase. u32 fields refuse a string, -1, 4294967296
  // (one past the u32 maximum) and 1.5. A date-only start fails with the timestamp parser's own
  // message.
  for (const Case& c : {
           // The first missing field in field order is named, not the first in the text.
           Case{R"("agent_id":"a-1",)", "", "missing field `agent_id`"},
           Case{R"(,"criticality":"High")", "", "missing field `criticality`"},
           Case{R"({"claim_ref":"11111111-1111-4111-8111-111111111111",)", "{",
                "missing field `claim_ref`"},
           Case{R"("value":"Paris")", R"("value":"Paris","subject":"bob")",
                "duplicate field `subject`"},
           Case{R"("agent_id":"a-1",)", R"("agent_id":"a-1","agent_id":"a-1",)",
                "duplicate field `agent_id`"},
           Case{R"("High")", R"("critical")",
                "unknown variant `critical`, expected one of `Low`, `Medium`, `High`, `Critical`"},
           Case{R"("Functional")", R"("functional")",
                "unknown variant `functional`, expected one of `Functional`, `SetValued`, "
                "`Unknown`"},
           Case{R"("derivation_depth":0)", R"("derivation_depth":"0")",
                R"(invalid type: string "0", expected u32)"},
           Case{R"("derivation_depth":0)", R"("derivation_depth":-1)",
                "invalid value: integer `-1`, expected u32"},
           Case{R"("derivation_depth":0)", R"("derivation_depth":4294967296)",
                "invalid value: integer `4294967296`, expected u32"},
           Case{R"("derivation_depth":0)", R"("derivation_depth":1.5)",
                "invalid type: floating point `1.5`, expected u32"},
           Case{R"("value_confidence":0.9)", R"("value_confidence":true)",
                "invalid type: boolean `true`, expected f32"},
           Case{R"("subject":"alice")", R"("subject":5)",
                "invalid type: integer `5`, expected a string"},
           Case{R"("agent_id":"a-1")", R"("agent_id":null)", "invalid type: null, expected a string"},
           Case{R"("derived_from":[])", R"("derived_from":{})",
                "invalid type: map, expected a sequence"},
           Case{R"("derived_from":[])", R"("derived_from":[7])",
                "invalid type: integer `7`, expected a formatted UUID string"},
           Case{R"("fact":{"subject":"alice","predicate":"city","value":"Paris"})", R"("fact":[])",
                "invalid type: sequence, expected struct Fact"},
           Case{R"(,"value":"Paris")", "", "missing field `value`"},
           Case{R"("start":"2020-03-01T00:00:00Z")", R"("start":"2024")",
                "premature end of input"},
           Case{R"("end":null)", R"("end":5)",
                "invalid type: integer `5`, expected an RFC 3339 date and time string"},
           Case{R"("valid_time":{"start":"2020-03-01T00:00:00Z","end":null,"valid_time_confidence":0.8},)",
                "", "missing field `valid_time`"},
           Case{R"("end":null,)", R"("end":null,"start_granularity":"Month",)",
                "unknown variant `Month`, expected one of `year`, `month`, `day`, `instant`"},
           Case{R"("snapshot_schema_version":null)", R"("snapshot_schema_version":"1")",
                R"(invalid type: string "1", expected u32)"},
       }) {
    SCOPED_TRACE(c.to);
    const std::string text = claim_json_with(c.from, c.to);
    auto claim = claim_from_json_text(text);
    ASSERT_FALSE(claim) << text;
    EXPECT_EQ(claim.error(), c.message);
  }
}

TEST(FormsReadTest, UuidFailureExpectsAFormattedUuidString) {
  auto claim = claim_from_json_text(
      claim_json_with(R"("11111111-1111-4111-8111-111111111111")", R"("not-a-uuid")"));
  ASSERT_FALSE(claim);
  // rfind at position 0 checks that the message begins with this prefix; the UUID parser's own
  // reason follows it.
  EXPECT_EQ(claim.error().rfind(R"(invalid value: string "not-a-uuid", expected a formatted UUID string)", 0), 0u)
      << claim.error();
  EXPECT_NE(claim.error().find("UUID parsing failed: invalid character"), std::string::npos);

  // The lenient forms read as the same identifier.
  auto upper = claim_from_json_text(claim_json_with(R"("11111111-1111-4111-8111-111111111111")",
                                                    R"("{11111111-1111-4111-8111-11111111111A}")"));
  ASSERT_TRUE(upper) << upper.error();
  // Braces and an uppercase digit are accepted, and the identifier prints back in lowercase.
  EXPECT_EQ(upper->claim_ref.to_string(), "11111111-1111-4111-8111-11111111111a");
}

TEST(FormsReadTest, ProvenanceLabelRules) {
  using L = ProvenanceLabel;
  struct Case {
    const char* text;
    std::optional<L> want;
    const char* message;
  };
  const L user = L::external(ExternalKind::UserAsserted);
  const L first_hand = L::external(ExternalKind::ExternalFirstHand);
  // The label is adjacently tagged: an object with type and kind in either order, or an array
  // holding type and then kind. kind must be a string for External. For the other types kind may
  // be null or absent, but a string is refused, as ModelDerived with a kind shows. Unknown keys
  // are skipped, but type and kind may not repeat. A bare string is refused, and an array must
  // hold one or two elements.
  for (const Case& c : {
           Case{R"({"type":"External","kind":"UserAsserted"})", user, ""},
           Case{R"({"kind":"ExternalFirstHand","type":"External"})", first_hand, ""},
           Case{R"({"type":"RecallReEntry","kind":null})", L::recall_reentry(), ""},
           Case{R"({"type":"RecallReEntry"})", L::recall_reentry(), ""},
           Case{R"({"type":"ModelDerived","other":[1,2]})", L::model_derived(), ""},
           Case{R"(["External","UserAsserted"])", user, ""},
           Case{R"(["ModelDerived",null])", L::model_derived(), ""},
           Case{R"(["RecallReEntry"])", L::recall_reentry(), ""},
           Case{R"({"type":"External"})", std::nullopt, "missing field `kind`"},
           Case{R"({"kind":"UserAsserted"})", std::nullopt, "missing field `type`"},
           Case{R"({})", std::nullopt, "missing field `type`"},
           Case{R"({"type":"External","kind":"UserAsserted","type":"External"})", std::nullopt,
                "duplicate field `type`"},
           Case{R"({"kind":null,"type":"ModelDerived","kind":null})", std::nullopt,
                "duplicate field `kind`"},
           Case{R"({"type":"External","kind":"Operator"})", std::nullopt,
                "unknown variant `Operator`, expected `UserAsserted` or `ExternalFirstHand`"},
           Case{R"({"type":"external","kind":"UserAsserted"})", std::nullopt,
                "unknown variant `external`, expected one of `External`, `RecallReEntry`, "
                "`ModelDerived`"},
           Case{R"({"type":"External","kind":null})", std::nullopt,
                "invalid type: null, expected a string"},
           Case{R"({"type":"ModelDerived","kind":"UserAsserted"})", std::nullopt,
                R"(invalid type: string "UserAsserted", expected null)"},
           Case{R"({"type":5})", std::nullopt, "invalid type: integer `5`, expected a string"},
           Case{R"("External")", std::nullopt,
                R"(invalid type: string "External", expected adjacently tagged enum ProvenanceLabel)"},
           Case{R"([])", std::nullopt,
                "invalid length 0, expected adjacently tagged enum ProvenanceLabel"},
           Case{R"(["External","UserAsserted",1])", std::nullopt,
                "invalid length 3, expected 2 elements in sequence"},
           Case{R"(["External"])", std::nullopt, "missing field `kind`"},
       }) {
    SCOPED_TRACE(c.text);
    auto label = read_text(c.text, read_provenance_label);
    if (c.want) {
      ASSERT_TRUE(label) << label.error();
      EXPECT_EQ(*label, *c.want);
    } else {
      ASSERT_FALSE(label);
      EXPECT_EQ(label.error(), c.message);
    }
  }
}

TEST(FormsReadTest, ValidTimeWindows) {
  // With only the confidence present, both endpoints and both granularities are absent.
  auto unknown = read_text(R"({"valid_time_confidence":1.0})", read_valid_time);
  ASSERT_TRUE(unknown) << unknown.error();
  EXPECT_EQ(*unknown, (ValidTime{std::nullopt, std::nullopt, 1.0f, std::nullopt, std::nullopt}));

  auto shifted = read_text(
      R"({"start":"2024-01-01T01:00:00+02:00","end":null,"valid_time_confidence":1,)"
      R"("start_granularity":"day","end_granularity":null})",
      read_valid_time);
  ASSERT_TRUE(shifted) << shifted.error();
  // 01:00 at +02:00 is stored as 23:00 UTC on the evening before.
  EXPECT_EQ(shifted->start, Timestamp::from_civil(2023, 12, 31, 23));
  EXPECT_EQ(shifted->start_granularity, DateGranularity::Day);
  EXPECT_FALSE(shifted->end_granularity);
  // Writing keeps end as null but leaves out the absent end_granularity, and the integer
  // confidence 1 comes back as 1.0.
  EXPECT_EQ(to_json_text(*shifted),
            R"({"start":"2023-12-31T23:00:00Z","end":null,"valid_time_confidence":1.0,)"
            R"("start_granularity":"day"})");

  // Date-only starts are refused with the timestamp parser's message, so a window edge needs a
  // full date and time.
  for (const char* text : {R"({"start":"2024","valid_time_confidence":1.0})",
                           R"({"start":"2024-05","valid_time_confidence":1.0})",
                           R"({"start":"2024-05-03","valid_time_confidence":1.0})"}) {
    SCOPED_TRACE(text);
    auto vt = read_text(text, read_valid_time);
    ASSERT_FALSE(vt);
    EXPECT_EQ(vt.error(), "premature end of input");
  }
  auto missing = read_text(R"({"start":null})", read_valid_time);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `valid_time_confidence`");
}

TEST(FormsReadTest, F32FieldsRoundToNearestAndNullIsNaN) {
  struct Case {
    const char* text;
    float want;
  };
  // 0.699999988079071 is the decimal form of the float nearest 0.7, so it reads as 0.7f. 16777217
  // is 2^24 + 1, which a float cannot hold, so it rounds to 16777216.
  for (const Case& c : {Case{R"({"value_confidence":0.9,"valid_time_confidence":1})", 0.9f},
                        Case{R"({"value_confidence":0.699999988079071,"valid_time_confidence":1})",
                             0.7f},
                        Case{R"({"value_confidence":16777217,"valid_time_confidence":1})",
                             16777216.0f}}) {
    SCOPED_TRACE(c.text);
    auto conf = read_text(c.text, read_confidence);
    ASSERT_TRUE(conf) << conf.error();
    EXPECT_EQ(conf->value_confidence, c.want);
    EXPECT_EQ(conf->valid_time_confidence, 1.0f);
  }
  // Non-finite scores are stored as null and must read back.
  auto nan = read_text(R"({"value_confidence":null,"valid_time_confidence":0.5})", read_confidence);
  ASSERT_TRUE(nan) << nan.error();
  EXPECT_TRUE(std::isnan(nan->value_confidence));
  // valid_time_confidence has no default and must be present.
  auto missing = read_text(R"({"value_confidence":0.5})", read_confidence);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `valid_time_confidence`");
}

// Failures only a request can bring name their field; what stored text
// holds (null for a non-finite score) still reads.
TEST(FormsReadTest, OutOfRangeInstantsAndNaNScoresNameTheirField) {
  struct Case {
    Json value;
    std::string message;
  };
  const double nan = std::nan("");
  for (const Case& c : {
           // These values are built in memory and read through JsonValueSource. An offset that
           // pushes an endpoint out of years 0000-9999, or a NaN score, fails with an error
           // prefixed by the record and field names as a dotted path.
           Case{{{"start", "0000-01-01T00:00:00+01:00"}, {"valid_time_confidence", 1}},
                "valid_time.start: instant outside the years 0000-9999"},
           Case{{{"end", "9999-12-31T23:00:00-05:00"}, {"valid_time_confidence", 1}},
                "valid_time.end: instant outside the years 0000-9999"},
           Case{{{"valid_time_confidence", nan}},
                "valid_time.valid_time_confidence: NaN is not a confidence"},
       }) {
    SCOPED_TRACE(c.message);
    auto vt = read_valid_time(JsonValueSource(c.value));
    ASSERT_FALSE(vt);
    EXPECT_EQ(vt.error(), c.message);
  }
  const Json nan_score{{"value_confidence", 1}, {"valid_time_confidence", nan}};
  auto conf = read_confidence(JsonValueSource(nan_score));
  ASSERT_FALSE(conf);
  EXPECT_EQ(conf.error(), "confidence.valid_time_confidence: NaN is not a confidence");

  // Infinite scores are kept when read from a value; only NaN is refused.
  const Json infinite{{"value_confidence", INFINITY}, {"valid_time_confidence", -INFINITY}};
  auto kept = read_confidence(JsonValueSource(infinite));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->value_confidence, INFINITY);
  // A null read from text still gives NaN, since null is how a non-finite score is stored.
  auto stored = read_text(R"({"valid_time_confidence":null})", read_valid_time);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(std::isnan(stored->valid_time_confidence));
}

TEST(FormsReadTest, FreeValuesKeepTheLastDuplicateAndSortKeys) {
  // In a free value a repeated key keeps its last value, and keys are written in sorted order, so
  // [3.0,null] replaces 2 under a.
  auto fact = read_text(R"({"subject":"s","predicate":"p","value":{"b":1,"a":2,"a":[3.0,null]}})",
                        read_fact);
  ASSERT_TRUE(fact) << fact.error();
  EXPECT_EQ(write_json(fact->value), R"({"a":[3.0,null],"b":1})");
  auto null_value = read_text(R"({"subject":"s","predicate":"p","value":null})", read_fact);
  ASSERT_TRUE(null_value) << null_value.error();
  EXPECT_TRUE(null_value->value.is_null());
}

TEST(FormsReadTest, AdjudicationResponseAndEnums) {
  // The unknown key x is skipped when reading a response.
  auto ok = read_text(R"({"verdict":"Affirm","handle_id":"44444444-4444-4444-8444-444444444444",)"
                      R"("evidence_provenance":{"type":"External","kind":"ExternalFirstHand"},"x":1})",
                      read_adjudication_response);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->verdict, AdjudicationVerdict::Affirm);
  EXPECT_EQ(ok->handle_id.to_string(), "44444444-4444-4444-8444-444444444444");
  EXPECT_EQ(ok->evidence_provenance, ProvenanceLabel::external(ExternalKind::ExternalFirstHand));

  auto lower = read_text(R"({"verdict":"affirm","handle_id":"44444444-4444-4444-8444-444444444444",)"
                         R"("evidence_provenance":{"type":"ModelDerived"}})",
                         read_adjudication_response);
  ASSERT_FALSE(lower);
  // Verdict names are case sensitive, so lowercase affirm is an unknown variant.
  EXPECT_EQ(lower.error(), "unknown variant `affirm`, expected one of `Affirm`, `Deny`, `Unknown`");

  auto missing = read_text(R"({"verdict":"Deny","handle_id":"44444444-4444-4444-8444-444444444444"})",
                           read_adjudication_response);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `evidence_provenance`");
}

TEST(FormsReadTest, BeliefNeedsEveryKey) {
  const std::string full = to_json_text(claim_to_belief(sample_claim()));
  auto belief = read_text(full, read_belief);
  ASSERT_TRUE(belief) << belief.error();
  EXPECT_EQ(*belief, claim_to_belief(sample_claim()));

  std::string no_count = full;
  // 24 is the length of the removed fragment, leading comma included. The read must then fail, so
  // the count has no default.
  no_count.replace(no_count.find(R"(,"corroboration_count":0)"), 24, "");
  auto r = read_text(no_count, read_belief);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "missing field `corroboration_count`");

  std::string bad_state = full;
  // 7 covers Fresh with its quotes; Stale is not one of the currency states.
  bad_state.replace(bad_state.find(R"("Fresh")"), 7, R"("Stale")");
  r = read_text(bad_state, read_belief);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "unknown variant `Stale`, expected one of `Fresh`, `AgingUnconfirmed`, `Decayed`");
}

TEST(FormsReadTest, TextAndValueSourcesDescribeValuesAlike) {
  struct Case {
    const char* text;
    const char* description;
  };
  for (const Case& c : {
           // Both sources must describe a value in the same words. Strings appear in quotes with
           // their escapes, and numbers and booleans in backticks. 2.0 keeps its fraction to show
           // it is a float, and the u64 maximum is printed in full.
           Case{R"("a\"b\n")", R"(string "a\"b\n")"},
           Case{"5", "integer `5`"},
           Case{"-5", "integer `-5`"},
           Case{"18446744073709551615", "integer `18446744073709551615`"},
           Case{"1.5", "floating point `1.5`"},
           Case{"2.0", "floating point `2.0`"},
           Case{"true", "boolean `true`"},
           Case{"null", "null"},
           Case{"[1]", "sequence"},
           Case{R"({"a":1})", "map"},
       }) {
    SCOPED_TRACE(c.text);
    auto tree = parse_json_text_tree(c.text);
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(JsonTextSource(*tree).describe(), c.description);
    const Json value = Json::parse(c.text);
    EXPECT_EQ(JsonValueSource(value).describe(), c.description);
  }
}

TEST(FormsReadTest, JsonValueSourceReadsRecords) {
  const Json claim_value = Json::parse(sample_claim_json());
  // Reading the same sample JSON through an in-memory value must also match the fixture claim.
  auto claim = read_claim(JsonValueSource(claim_value));
  ASSERT_TRUE(claim) << claim.error();
  EXPECT_EQ(*claim, sample_claim());
}

TEST(FormsReadTest, UnreadableTextFailsWithTheParserMessage) {
  // Empty, unclosed, missing-value and trailing-garbage texts all fail with the JSON parser's
  // parse error text.
  for (const char* text : {"", "{", R"({"a":})", "[1,2", "{} x"}) {
    SCOPED_TRACE(text);
    auto claim = claim_from_json_text(text);
    ASSERT_FALSE(claim);
    EXPECT_NE(claim.error().find("parse error"), std::string::npos) << claim.error();
  }
  // The expected message puts kMaxJsonDepth at 136: 137 nested arrays are refused, while exactly
  // 136 levels parse.
  std::string deep(kMaxJsonDepth + 1, '[');
  deep += std::string(kMaxJsonDepth + 1, ']');
  auto too_deep = parse_json_text_tree(deep);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "JSON nested too deeply: more than 136 levels of arrays and objects");
  std::string ok_depth(kMaxJsonDepth, '[');
  ok_depth += std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parse_json_text_tree(ok_depth));
}

}  // namespace
}  // namespace vostrel
