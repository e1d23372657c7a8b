#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/application/explain_memory.h"

namespace vostrel {

// A few plain English sentences about one explained line: what is believed
// and since when, on whose word, what competes (each value quoted) and why it
// lost or stands beside, what is pending, what was superseded and by what.
// Without claims: that nothing is known.
std::string summarize(std::string_view subject, std::string_view predicate,
                      const BeliefProjection& belief, const std::vector<ExplainedClaim>& claims);

}  // namespace vostrel
