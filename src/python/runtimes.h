#pragma once

// The two process-wide task runtimes: one pool of blocking workers for every
// PyEngine, another for every PyOracleEngine, so that a busy oracle never
// starves engines without one. Each is built on the first method call of its
// class (not at import, not when an engine is opened) and never shut down.
// A child of fork() starts without them and builds its own.

#include "support/thread_pool.h"

namespace vostrel {

enum class RuntimeKind { Default, Oracle };

// Call WITHOUT the GIL: a first call builds the pool, and concurrent first
// calls wait for each other. Throws std::runtime_error naming the product and
// the runtime when the pool cannot be built; the cell then stays empty and
// the next call tries again.
ThreadPool& task_runtime(RuntimeKind kind);

}  // namespace vostrel
