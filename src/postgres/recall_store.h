#pragma once

// The recall store: RecallPort over the claim_words and claim_embeddings
// tables (recall_tables.h), on the claim store's pool. Every operation runs
// in the session it is given. The words of a query travel as one text-array
// parameter; each becomes a plain term (plainto_tsquery under vostrel_words)
// and a claim matches when it holds any of them, so no input is read as a
// query syntax. Matches are ranked by ts_rank_cd, best first, ties by line in
// byte order. Errors are PortErrors wrapping a PgStoreError.

#include <memory>

#include "core/ports/recall.h"
#include "postgres/connection_pool.h"

namespace vostrel {

class PgRecallStore final : public RecallPort {
 public:
  explicit PgRecallStore(std::shared_ptr<PgConnectionPool> pool);

  // One statement: the length check and the insert (the agent's lock makes
  // the check hold until the commit).
  PortResult<std::optional<std::uint32_t>> append_embedding(
      PortTxn& txn, const ClaimRef& claim, std::string_view model,
      const std::vector<float>& vector) override;
  PortResult<void> load_embeddings_since(
      PortSession& session, const AgentId& agent, std::string_view model, std::int64_t after_seq,
      const std::function<void(StoredEmbedding&&)>& take) override;
  // The matches are read whole and handed out one by one.
  PortResult<std::unique_ptr<WordMatchCursor>> word_matches(
      PortSession& session, const AgentId& agent, const std::vector<std::string>& words,
      const std::optional<std::string>& subject) override;

 private:
  std::shared_ptr<PgConnectionPool> pool_;  // fixed at construction
};

}  // namespace vostrel
