#pragma once

#include <array>
#include <string_view>

namespace vostrel::schema {

// Version 3: how precisely the host gave each valid-time endpoint. SQLite adds
// one column per ALTER TABLE, so the step is two statements; the migration
// runs each only when its column is still missing (see migrations.cc).
struct AddedColumn {
  std::string_view table;
  std::string_view column;
  std::string_view statement;
};

constexpr std::array<AddedColumn, 2> kV3DateGranularityColumns{{
    {"claims", "valid_time_start_granularity",
     "ALTER TABLE claims ADD COLUMN valid_time_start_granularity TEXT;"},
    {"claims", "valid_time_end_granularity",
     "ALTER TABLE claims ADD COLUMN valid_time_end_granularity TEXT;"},
}};

}  // namespace vostrel::schema
