#pragma once

// The cuts of valid time in their own table (see schema/valid_time_cuts.h).

#include <string_view>
#include <vector>

#include "sqlite/connection.h"
#include "sqlite/store_error.h"
#include "support/result.h"
#include "types/identity.h"
#include "types/valid_time_cut.h"

namespace vostrel {

Result<void, SqliteStoreError> insert_valid_time_cut(Connection& connection,
                                                     const ValidTimeCut& cut);

// Every cut on a claim of the line, oldest recorded first, earliest written
// first among equal times. A file without the table holds none.
Result<std::vector<ValidTimeCut>, SqliteStoreError> select_valid_time_cuts(
    Connection& connection, const AgentId& agent, std::string_view subject,
    std::string_view predicate);

}  // namespace vostrel
