// A run of stored rationales read on one thread: a text equal to the one
// read just before shares its value, any other is parsed; either way each
// entry gets the value of its own text, and a text that is not JSON fails
// with the mapping error whatever was read before it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/store_error.h"
#include "storage/record_rows.h"

namespace vostrel {
namespace {

TEST(StoredRationale, EachTextReadsAsItselfWhateverWasReadBefore) {
  const std::string cheap = R"({"route":"cheap_path"})";
  const std::string other = R"({"route":"oracle","handle":"h-1"})";
  const std::string broken = R"({"route":)";
  const std::vector<std::string> run = {cheap, cheap, other, cheap, broken, broken, cheap, other};
  for (std::size_t i = 0; i < run.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    auto read = record_rows::detail::parse_rationale<SqliteStoreError>(run[i]);
    if (run[i] == broken) {
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().display().find("rationale JSON"), std::string::npos)
          << read.error().display();
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().display();
    EXPECT_EQ(read->get(), Json::parse(run[i]));
  }
}

TEST(StoredRationale, ASharedValueOutlivesTheNextRead) {
  auto first = record_rows::detail::parse_rationale<SqliteStoreError>(R"({"n":1})");
  ASSERT_TRUE(first.has_value());
  const SharedJson kept = *first;
  auto second = record_rows::detail::parse_rationale<SqliteStoreError>(R"({"n":2})");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(kept.get(), Json::parse(R"({"n":1})"));
  EXPECT_EQ(second->get(), Json::parse(R"({"n":2})"));
}

}  // namespace
}  // namespace vostrel
