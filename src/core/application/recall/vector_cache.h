#pragma once

// The embeddings of an engine, held in memory per agent and model: one
// contiguous float32 array per set (grown by a quarter at a time, so it never
// holds much more than the vectors themselves), caught up at each scan with
// the rows committed since the last one it read, whichever engine or process
// wrote them. Similarity is exact cosine over every vector of the set.
// Safe to call from any thread; scans of one set run one at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/application/dto.h"
#include "core/error.h"
#include "core/ports/recall.h"

namespace vostrel {

// One candidate of a scan: its similarity and where to find its claim.
struct VectorScore {
  float score = 0.0f;
  std::uint32_t row = 0;
};

// A candidate's claim and line, looked up by its row.
struct VectorRow {
  ClaimRef claim_ref;
  std::string subject;
  std::string predicate;
};

class VectorCache {
 public:
  struct Set;

  // Catches the set of (agent, model) up through `session`, then scores every
  // vector of it (of `subject` only, when given) against `query`. A query of
  // another dimension than the stored vectors' is a BadRequest naming both.
  // The set is handed back for looking rows up.
  MemResult<std::pair<std::vector<VectorScore>, std::shared_ptr<Set>>> scan(
      RecallPort& port, PortSession& session, const AgentId& agent, const std::string& model,
      const std::vector<float>& query, const std::optional<std::string>& subject);

  static VectorRow row_of(Set& set, std::uint32_t row);

 private:
  std::shared_ptr<Set> set_for(const AgentId& agent, const std::string& model);

  std::mutex mutex_;  // guards sets_ (each set has a lock of its own)
  std::map<std::pair<AgentId, std::string>, std::shared_ptr<Set>> sets_;
};

// "embedding has {given} numbers, but the agent's embeddings of model
// "{model}" have {stored}": the refusal of ingest and recall alike.
MemError embedding_length_mismatch(std::size_t given, std::uint32_t stored,
                                   const std::string& model);

// The cosine similarity of two vectors of `n` numbers, given their norms
// (0 when either is zero); the loop is plain, for the compiler to vectorise.
float cosine(const float* a, const float* b, std::size_t n, double norm_a, double norm_b);
double norm_of(const float* a, std::size_t n);

}  // namespace vostrel
