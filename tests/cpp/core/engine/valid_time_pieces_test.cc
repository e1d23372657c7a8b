/*
 * Tests half-open piece arithmetic: cutting a window into the pieces left after removing cut
 * intervals, whether pieces hold at an instant, and whether two piece lists share any instant. An
 * absent start means minus infinity and an absent end means plus infinity, on windows and cuts
 * alike.
 */
#include "core/engine/valid_time_pieces.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine/engine_fixtures.h"

namespace vostrel {
namespace {

using engine_test::ts;
using engine_test::window;

std::optional<Timestamp> year(int y) { return ts(y, 1, 1); }
// Absent bound, read as an unknown start or an open end depending on its position.
const std::optional<Timestamp> kOpen;

TEST(ValidTimePiecesTest, CutsLeaveTheRightPieces) {
  struct Case {
    const char* name;
    ValidTime window;
    std::vector<ValidPiece> cuts;
    std::vector<ValidPiece> want;
  };
  // Traced for two cuts: [2020, open) minus [2022, 2023) and [2025, 2026) leaves [2020, 2022),
  // [2023, 2025) and [2026, open). Overlapping cuts act as their union, [2022, 2027).
  const Case cases[] = {
      {"no cut keeps the window", window(year(2020), kOpen, 1), {}, {{year(2020), kOpen}}},
      {"a cut from an instant on ends the window", window(year(2020), kOpen, 1),
       {{year(2022), kOpen}}, {{year(2020), year(2022)}}},
      {"a cut in the middle splits it in two", window(year(2020), year(2030), 1),
       {{year(2022), year(2024)}}, {{year(2020), year(2022)}, {year(2024), year(2030)}}},
      {"a cut before the window misses it", window(year(2020), year(2030), 1),
       {{year(2010), year(2020)}}, {{year(2020), year(2030)}}},
      {"a cut after the window misses it", window(year(2020), year(2030), 1),
       {{year(2030), kOpen}}, {{year(2020), year(2030)}}},
      {"a cut over the whole window leaves nothing", window(year(2020), year(2030), 1),
       {{year(2020), kOpen}}, {}},
      {"a cut from the beginning leaves nothing of an open window", window(year(2020), kOpen, 1),
       {{kOpen, kOpen}}, {}},
      {"an unknown start is minus infinity", window(kOpen, year(2030), 1),
       {{year(2022), year(2024)}}, {{kOpen, year(2022)}, {year(2024), year(2030)}}},
      {"a cut from the beginning keeps what follows it", window(kOpen, kOpen, 1),
       {{kOpen, year(2024)}}, {{year(2024), kOpen}}},
      {"two cuts leave three pieces", window(year(2020), kOpen, 1),
       {{year(2022), year(2023)}, {year(2025), year(2026)}},
       {{year(2020), year(2022)}, {year(2023), year(2025)}, {year(2026), kOpen}}},
      {"overlapping cuts", window(year(2020), kOpen, 1),
       {{year(2022), year(2025)}, {year(2024), year(2027)}},
       {{year(2020), year(2022)}, {year(2027), kOpen}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cut_valid_time(c.window, c.cuts), c.want) << c.name;
  }
}

// The start is inclusive, the end exclusive, and gaps between pieces never hold. An empty list
// never holds, and a piece without a start holds at any earlier instant.
TEST(ValidTimePiecesTest, HoldingIsHalfOpen) {
  const std::vector<ValidPiece> pieces{{year(2020), year(2022)}, {year(2024), kOpen}};
  EXPECT_TRUE(pieces_hold_at(pieces, *year(2020)));
  EXPECT_FALSE(pieces_hold_at(pieces, *year(2022)));
  EXPECT_FALSE(pieces_hold_at(pieces, *year(2023)));
  EXPECT_TRUE(pieces_hold_at(pieces, *year(2024)));
  EXPECT_TRUE(pieces_hold_at(pieces, *year(2099)));
  EXPECT_FALSE(pieces_hold_at(pieces, *year(2019)));
  EXPECT_FALSE(pieces_hold_at({}, *year(2020)));
  EXPECT_TRUE(pieces_hold_at({{kOpen, year(2020)}}, *year(1900)));
}

// Pieces that only touch are apart, and an empty list is apart from anything.
TEST(ValidTimePiecesTest, PiecesApartWhenNoPairSharesAnInstant) {
  const std::vector<ValidPiece> split{{year(2020), year(2022)}, {year(2024), year(2026)}};
  EXPECT_TRUE(pieces_apart(split, {{year(2022), year(2024)}}));  // fills the gap exactly
  EXPECT_TRUE(pieces_apart(split, {{year(2026), kOpen}}));
  EXPECT_FALSE(pieces_apart(split, {{year(2023), year(2025)}}));
  EXPECT_FALSE(pieces_apart(split, {{kOpen, year(2021)}}));
  EXPECT_TRUE(pieces_apart(split, {}));
}

}  // namespace
}  // namespace vostrel
