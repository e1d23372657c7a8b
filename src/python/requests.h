#pragma once

// The request records of the engine methods, read from any ValueSource (the
// binding hands in Python objects) with the record readers of the domain
// model and their rules: the top level must be a mapping; keys in any order;
// unknown keys ignored whatever they hold; an optional field may be missing
// or None; the first missing required field in field order fails with
// "missing field `{key}`". Messages carry no "bad request:" prefix.

#include "core/application/dto.h"
#include "core/application/explain_memory.h"
#include "support/result.h"
#include "types/adjudication.h"
#include "types/value_io.h"

namespace vostrel {

TextResult<IngestClaimRequest> read_ingest_claim_request(const ValueSource& in);
TextResult<RetractClaimsRequest> read_retract_claims_request(const ValueSource& in);
TextResult<QueryMemoryRequest> read_query_memory_request(const ValueSource& in);
// Also "k: expected an integer from 1 to 1000, got {k}", and "recall needs
// text or embedding" when both are missing or None.
TextResult<RecallRequest> read_recall_request(const ValueSource& in);
TextResult<ExplainMemoryRequest> read_explain_memory_request(const ValueSource& in);
TextResult<QuerySubjectRequest> read_query_subject_request(const ValueSource& in);
TextResult<QueryHistoryRequest> read_query_history_request(const ValueSource& in);
TextResult<AuditQueryRequest> read_audit_query_request(const ValueSource& in);
TextResult<QueryChangesRequest> read_query_changes_request(const ValueSource& in);
TextResult<ReconcileRequest> read_reconcile_request(const ValueSource& in);
// The verdict record itself is read by the domain reader; kept here so every
// method reads its argument through one header.
TextResult<AdjudicationResponse> read_adjudication_response_request(const ValueSource& in);

}  // namespace vostrel
