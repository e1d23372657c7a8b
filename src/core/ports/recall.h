#pragma once

// The storage port of recall: the words of every claim and the embeddings of
// the claims that carry one. Its calls run in the sessions of the persistence
// port of the same database (a read session or the write transaction), so a
// recall reads its matches and the lines it folds from one snapshot, and an
// embedding commits with its claim.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ports/persistence.h"

namespace vostrel {

// A claim of the agent holding at least one of the words, with its line.
struct WordMatch {
  ClaimRef claim_ref;
  std::string subject;
  std::string predicate;
  double score = 0.0;  // higher is better
};

// One stored embedding, as read back for the in-memory vectors.
struct StoredEmbedding {
  std::int64_t seq = 0;  // commit order of the stored embeddings
  ClaimRef claim_ref;
  std::string subject;
  std::string predicate;
  std::vector<float> vector;
};

// Matches read as they are asked for; must not outlive its session.
class WordMatchCursor {
 public:
  virtual ~WordMatchCursor() = default;
  // The next match; nullopt once there is none.
  virtual PortResult<std::optional<WordMatch>> next() = 0;
};

class RecallPort {
 public:
  virtual ~RecallPort() = default;

  // Stores the claim's embedding (the claim itself is appended through the
  // persistence port in the same transaction), unless the agent's stored
  // embeddings of `model` have another length: then stores nothing and
  // returns that length.
  virtual PortResult<std::optional<std::uint32_t>> append_embedding(
      PortTxn& txn, const ClaimRef& claim, std::string_view model,
      const std::vector<float>& vector) = 0;
  // The agent's embeddings of `model` stored after `after_seq`, handed to
  // `take` one by one in seq order as they are read.
  virtual PortResult<void> load_embeddings_since(
      PortSession& session, const AgentId& agent, std::string_view model, std::int64_t after_seq,
      const std::function<void(StoredEmbedding&&)>& take) = 0;

  // The agent's claims (of `subject` only, when given) holding any of
  // `words` (plain words, never a query language), best first, read one by
  // one from the cursor. Case and diacritics are folded.
  virtual PortResult<std::unique_ptr<WordMatchCursor>> word_matches(
      PortSession& session, const AgentId& agent, const std::vector<std::string>& words,
      const std::optional<std::string>& subject) = 0;
};

}  // namespace vostrel
