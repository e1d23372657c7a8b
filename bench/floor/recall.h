#pragma once

// The floors of recall, over a database file the engine has filled (`db`):
//
// recall_words runs, `ops` times round the queries of `words` (queries
// separated by '|', words by spaces), the engine's full-text statement for
// the query, prepared once, reading every row; nothing else.
//
// recall_meaning loads the agent's embeddings into one contiguous array with
// their norms (outside the clock), then, `ops` times round the query vectors
// (the stored embeddings whose seq is listed in `seqs`, comma-separated),
// scans every vector with a plain cosine loop and keeps the 10 best.

#include "floor/workloads.h"

namespace vostrel::bench {

Measurement recall_words(const WorkloadParams& params);
Measurement recall_meaning(const WorkloadParams& params);

}  // namespace vostrel::bench
