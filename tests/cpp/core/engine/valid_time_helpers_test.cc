/*
 * Tests the valid-time helpers that the fold builds on: window overlap with exclusive ends, the
 * trusted-succession check under a confidence threshold, picking the claim whose pieces hold at an
 * instant, and fold ordering. Claims are wrapped as TimedClaim through uncut, which gives each
 * claim its whole window as a single piece, so these helpers are exercised without any cuts. Every
 * threshold used here is 0.7.
 */
#include "core/engine/valid_time_helpers.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::make_claim;
using engine_test::ref;
using engine_test::ts;
using engine_test::window;

// Confidence that compares false against any threshold; the tests expect it to count as untrusted.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The claims with their windows as their only pieces; `pieces` keeps them.
std::vector<TimedClaim> uncut(const std::vector<const Claim*>& claims,
                              std::vector<std::vector<ValidPiece>>& pieces) {
  pieces.clear();
  // The reserve must come before the loop: each TimedClaim keeps &pieces.back(), and a
  // reallocation during push_back would leave the earlier pointers dangling. The caller's vector
  // must also outlive the returned list.
  pieces.reserve(claims.size());
  std::vector<TimedClaim> timed;
  for (const Claim* claim : claims) {
    pieces.push_back(cut_valid_time(claim->valid_time, {}));
    timed.push_back(TimedClaim{claim, &pieces.back()});
  }
  return timed;
}

// Touching windows count as apart because an end is exclusive. Moving the end one nanosecond past
// the other's start makes them share an instant.
TEST(ValidTimeHelpersTest, NonOverlapTreatsEndsAsExclusive) {
  struct Case {
    const char* name;
    ValidTime a, b;
    bool want;
  };
  const Case cases[] = {
      {"touching: a ends where b starts", window(ts(2020, 1, 1), ts(2021, 1, 1), 1),
       window(ts(2021, 1, 1), std::nullopt, 1), true},
      {"touching, other argument order", window(ts(2021, 1, 1), std::nullopt, 1),
       window(ts(2020, 1, 1), ts(2021, 1, 1), 1), true},
      {"one nanosecond of overlap", window(ts(2020, 1, 1), ts(2021, 1, 1, 0, 0, 0, 1), 1),
       window(ts(2021, 1, 1), std::nullopt, 1), false},
      {"gap between windows", window(ts(2020, 1, 1), ts(2020, 6, 1), 1),
       window(ts(2021, 1, 1), ts(2022, 1, 1), 1), true},
      {"open window overlaps everything after its start", window(ts(2020, 1, 1), std::nullopt, 1),
       window(ts(2030, 1, 1), std::nullopt, 1), false},
      {"nested windows", window(ts(2020, 1, 1), ts(2022, 1, 1), 1),
       window(ts(2021, 1, 1), ts(2021, 2, 1), 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pieces_apart(cut_valid_time(c.a, {}), cut_valid_time(c.b, {})), c.want);
  }
}

// A list is a trusted succession when every window has a start with confidence at or above 0.7 and
// no two windows overlap. An empty list or a single window passes. NaN fails the threshold test,
// and from2020 overlaps both y2020 and y2021.
TEST(ValidTimeHelpersTest, TrustedSuccessionNeedsConfidentStartsAndDisjointPairs) {
  auto with = [](std::uint8_t n, ValidTime w) {
    Claim c = make_claim(ref(n));
    c.valid_time = w;
    return c;
  };
  const Claim y2020 = with(1, window(ts(2020, 1, 1), ts(2021, 1, 1), 0.7f));
  const Claim y2021 = with(2, window(ts(2021, 1, 1), ts(2022, 1, 1), 0.9f));
  const Claim from2022 = with(3, window(ts(2022, 1, 1), std::nullopt, 1.0f));
  const Claim from2020 = with(4, window(ts(2020, 6, 1), std::nullopt, 1.0f));
  const Claim low = with(5, window(ts(2023, 1, 1), std::nullopt, 0.69f));
  const Claim nan = with(6, window(ts(2023, 1, 1), std::nullopt, kNaN));
  const Claim no_start = with(7, window(std::nullopt, ts(2019, 1, 1), 1.0f));

  struct Case {
    const char* name;
    std::vector<const Claim*> claims;
    bool want;
  };
  const Case cases[] = {
      {"empty list", {}, true},
      {"one confident window", {&y2020}, true},
      {"confidence exactly at the threshold", {&y2020, &y2021, &from2022}, true},
      {"order of the list does not matter", {&from2022, &y2020, &y2021}, true},
      {"first and last overlap", {&from2020, &y2021, &y2020}, false},
      {"one window below the threshold", {&y2020, &low}, false},
      {"NaN confidence", {&y2020, &nan}, false},
      {"a window without start", {&no_start}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<ValidPiece>> pieces;
    EXPECT_EQ(is_trusted_succession(uncut(c.claims, pieces), 0.7f), c.want);
  }
}

// The first claim in list order whose pieces hold at the instant wins, and nullptr comes back when
// none holds. With the list swapped, at 2020-07-01, where both hold, second is returned.
TEST(ValidTimeHelpersTest, SelectsTheFirstWindowHoldingAtTheInstant) {
  Claim first = make_claim(ref(1));
  first.valid_time = window(ts(2020, 1, 1), ts(2021, 1, 1), 1);
  Claim second = make_claim(ref(2));
  second.valid_time = window(ts(2020, 6, 1), std::nullopt, 1);
  std::vector<std::vector<ValidPiece>> pieces;
  const std::vector<TimedClaim> claims = uncut({&first, &second}, pieces);

  struct Case {
    const char* name;
    Timestamp instant;
    const Claim* want;
  };
  const Case cases[] = {
      {"before every start", ts(2019, 12, 31, 23, 59, 59, 999'999'999), nullptr},
      {"start is inclusive", ts(2020, 1, 1), &first},
      {"both hold: the first in order wins", ts(2020, 7, 1), &first},
      {"end is exclusive", ts(2021, 1, 1), &second},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_by_valid_time_instant(claims, c.instant), c.want);
  }
  std::vector<std::vector<ValidPiece>> swapped_pieces;
  EXPECT_EQ(select_by_valid_time_instant(uncut({&second, &first}, swapped_pieces), ts(2020, 7, 1)),
            &second);
}

// A claim's effective instant is its valid start when its confidence reaches the threshold, and
// its transaction time otherwise. Claims sort by that instant, then by transaction time, then by
// ref. Traced: ref(9) and ref(1) share the 2020 start and split by May 1 before June 2. ref(8) and
// ref(7) fall back to April 1 and 2 despite their 2010 starts. The two April 3 ties order 0x0f
// before 0xf0.
TEST(ValidTimeHelpersTest, FoldOrderUsesTrustedStartThenTransactionTimeThenRef) {
  Claim trusted_old = make_claim(ref(9), ts(2024, 5, 1));
  trusted_old.valid_time = window(ts(2020, 1, 1), std::nullopt, 0.7f);
  Claim untrusted = make_claim(ref(8), ts(2024, 4, 1));
  untrusted.valid_time = window(ts(2010, 1, 1), std::nullopt, 0.69f);  // ordered by its tx
  Claim nan = make_claim(ref(7), ts(2024, 4, 2));
  nan.valid_time = window(ts(2010, 1, 1), std::nullopt, kNaN);
  // Same effective instant (their tx), same tx: ordered by claim_ref bytes.
  Claim tie_high = make_claim(ref(0xf0), ts(2024, 4, 3));
  Claim tie_low = make_claim(ref(0x0f), ts(2024, 4, 3));
  // Same trusted start, different tx.
  Claim same_start_late = make_claim(ref(1), ts(2024, 6, 2));
  same_start_late.valid_time = window(ts(2020, 1, 1), std::nullopt, 1.0f);

  EXPECT_EQ(effective_instant(trusted_old, 0.7f), ts(2020, 1, 1));
  EXPECT_EQ(effective_instant(untrusted, 0.7f), ts(2024, 4, 1));
  EXPECT_EQ(effective_instant(nan, 0.7f), ts(2024, 4, 2));

  std::vector<Claim> claims{tie_high, same_start_late, nan, tie_low, untrusted, trusted_old};
  sort_in_fold_order(claims, 0.7f);
  std::vector<ClaimRef> order;
  for (const Claim& c : claims) order.push_back(c.claim_ref);
  EXPECT_EQ(order, (std::vector<ClaimRef>{ref(9), ref(1), ref(8), ref(7), ref(0x0f), ref(0xf0)}));
}

}  // namespace
}  // namespace vostrel
