#pragma once

// Which engines' write locks the current thread is working under.
//
// A write operation runs its use case on a worker while the calling thread
// holds the engine's write mutex and the agent's lock. The use case may call
// out (the oracle of an ingestion runs on that very worker) and the callee may
// call the engine again. A nested write to the same engine would wait forever
// for locks that its own caller holds, so the engine refuses it instead; to
// know, every worker task carries a chain of marks, one per write it is
// running on behalf of. A task inherits the chain of the thread that queued
// it, so a cycle through several engines (A's oracle writes to B, whose
// oracle writes to A) is caught as well.
//
// Marks are compared by owner address only; the owner must outlive every
// scope that names it (the engine's shared state does: the task holds it).

#include <memory>
#include <optional>

#include "types/identity.h"

namespace vostrel {

struct WriteMark {
  const void* owner;  // identifies the engine whose locks are held
  AgentId agent;      // the agent whose lock is held
  std::shared_ptr<const WriteMark> outer;
};
using WriteMarkChain = std::shared_ptr<const WriteMark>;

// The chain of the current thread (null when it holds none).
WriteMarkChain current_write_marks();

// `outer` extended by one mark.
WriteMarkChain push_write_mark(WriteMarkChain outer, const void* owner, AgentId agent);

// The agent of the innermost mark for `owner` on the current thread, if any.
std::optional<AgentId> write_mark_agent(const void* owner);

// Installs a chain on the current thread for the scope's lifetime and puts the
// previous one back afterwards.
class WriteMarkScope {
 public:
  explicit WriteMarkScope(WriteMarkChain chain);
  ~WriteMarkScope();
  WriteMarkScope(const WriteMarkScope&) = delete;
  WriteMarkScope& operator=(const WriteMarkScope&) = delete;

 private:
  WriteMarkChain saved_;
};

}  // namespace vostrel
