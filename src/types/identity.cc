/*
 * Builds the debug text of an agent id.
 */
#include "types/identity.h"

#include <string>

#include "support/debug_text.h"

namespace vostrel {

// Example: "a-1" gives AgentId("a-1").
std::string agent_id_debug(std::string_view agent) {
  return "AgentId(" + debug_quoted(agent) + ")";
}

}  // namespace vostrel
