#include "core/concurrency/blocking_task.h"

namespace vostrel {

namespace {

// The message between double quotes, with quotes, backslashes and line
// breaks escaped so the text stays on one line.
std::string quoted(const std::string& message) {
  std::string out = "\"";
  for (char c : message) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_task_abort(std::uint64_t task, const TaskAbort& abort) {
  std::string text = "task " + std::to_string(task);
  if (abort.message) return text + " panicked with message " + quoted(*abort.message);
  return text + " failed without a message";
}

std::string describe_task_cancelled(std::uint64_t task) {
  return "task " + std::to_string(task) + " was cancelled";
}

}  // namespace vostrel
