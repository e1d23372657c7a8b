#pragma once

// The recall store: RecallPort over the claim_words index and the
// claim_embeddings table, on the claim store's ConnectionSet (sessions of
// either store serve). Words are matched as plain terms: each is quoted for
// the full-text index, so no input is read as its query syntax; matches are
// ranked by BM25. Errors are PortErrors wrapping a SqliteStoreError.

#include <memory>

#include "core/ports/recall.h"
#include "sqlite/connection_set.h"

namespace vostrel {

class SqliteRecallStore final : public RecallPort {
 public:
  explicit SqliteRecallStore(std::shared_ptr<ConnectionSet> connections);

  // One statement: the length check and the insert.
  PortResult<std::optional<std::uint32_t>> append_embedding(
      PortTxn& txn, const ClaimRef& claim, std::string_view model,
      const std::vector<float>& vector) override;
  PortResult<void> load_embeddings_since(
      PortSession& session, const AgentId& agent, std::string_view model, std::int64_t after_seq,
      const std::function<void(StoredEmbedding&&)>& take) override;
  // The cursor holds the statement: the full-text index ranks every match
  // before the first is read, the rows are read as they are asked for.
  PortResult<std::unique_ptr<WordMatchCursor>> word_matches(
      PortSession& session, const AgentId& agent, const std::vector<std::string>& words,
      const std::optional<std::string>& subject) override;

 private:
  std::shared_ptr<ConnectionSet> connections_;  // fixed at construction
};

}  // namespace vostrel
