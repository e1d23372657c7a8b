#pragma once

#include <string>
#include <string_view>

namespace vostrel {

// The agent on whose behalf data is held. Two agents are the same only when
// their texts are equal byte for byte.
using AgentId = std::string;

// Debug form: AgentId("a-1"), the text double-quoted with backslash escapes
// for quotes, backslashes, control and non-printable characters.
std::string agent_id_debug(std::string_view agent);

// The key of one subject line: all claims of one agent about one
// (subject, predicate) pair.
struct SubjectLineRef {
  AgentId agent_id;
  std::string subject;
  std::string predicate;

  friend bool operator==(const SubjectLineRef&, const SubjectLineRef&) = default;
};

}  // namespace vostrel
