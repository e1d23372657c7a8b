/*
 * Each thread's write-mark chain lives in a thread-local. Pushing builds a new head that shares
 * its outer chain, and a scope swaps a chain in and puts the old one back on exit.
 */
#include "core/concurrency/write_marks.h"

#include <utility>

namespace vostrel {

namespace {

thread_local WriteMarkChain t_marks;

}  // namespace

WriteMarkChain current_write_marks() { return t_marks; }

WriteMarkChain push_write_mark(WriteMarkChain outer, const void* owner, AgentId agent) {
  return std::make_shared<const WriteMark>(WriteMark{owner, std::move(agent), std::move(outer)});
}

std::optional<AgentId> write_mark_agent(const void* owner) {
  // Walks from the innermost mark outward, so a nested mark for the same owner wins.
  for (const WriteMark* mark = t_marks.get(); mark != nullptr; mark = mark->outer.get()) {
    if (mark->owner == owner) return mark->agent;
  }
  return std::nullopt;
}

WriteMarkScope::WriteMarkScope(WriteMarkChain chain) : saved_(std::exchange(t_marks, std::move(chain))) {}

WriteMarkScope::~WriteMarkScope() { t_marks = std::move(saved_); }

}  // namespace vostrel
