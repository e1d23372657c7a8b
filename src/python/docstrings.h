#pragma once

// Docstrings of the module functions and engine methods. Each starts with its
// text signature (the part before "--"), from which inspect.signature reads
// the parameters.

namespace vostrel::docs {

// Follows the specified text of query_audit on both classes.
#define VOSTREL_AUDIT_NEWEST_PARAGRAPH                                               \
  "\n"                                                                              \
  "\n"                                                                              \
  "With `newest` (optional bool, default False) true, the answer is the newest\n"   \
  "`limit` entries instead: the first `limit` of what the same request answers\n"   \
  "without a limit (newest first), from `from_tx_time` on when given, and with\n"   \
  "`claim_ref` applied before the limit, so a claim's own newest entries come\n"    \
  "back even when other claims have newer ones."

inline constexpr const char kOpenDefault[] =
    "open_default(path)\n"
    "--\n"
    "\n"
    "Open a file-backed vostrel engine at `path`.\n"
    "\n"
    "Raises `StorageError` if the database cannot be opened or migrations fail.";

inline constexpr const char kOpenInMemory[] =
    "open_in_memory()\n"
    "--\n"
    "\n"
    "Open an in-memory vostrel engine (ephemeral; useful for tests and MCP sessions).\n"
    "\n"
    "Raises `StorageError` if initialisation fails.";

inline constexpr const char kOpenWithOracle[] =
    "open_with_oracle(path, oracle)\n"
    "--\n"
    "\n"
    "Open a file-backed vostrel engine wired to a Python oracle.\n"
    "\n"
    "The `oracle` argument must be any Python object with a method:\n"
    "```python\n"
    "def request_adjudication(self, agent_id: str, request: dict) -> str: ...\n"
    "```\n"
    "The returned string must be a UUID that your oracle stores so it can later\n"
    "call `engine.submit_adjudication({\"handle_id\": ..., \"verdict\": ..., ...})`.\n"
    "\n"
    "Raises `StorageError` if the database cannot be opened or migrations fail.";

inline constexpr const char kOpenWithOracleInMemory[] =
    "open_with_oracle_in_memory(oracle)\n"
    "--\n"
    "\n"
    "Open an in-memory vostrel engine wired to a Python oracle.\n"
    "\n"
    "The `oracle` argument must be any Python object with a method:\n"
    "```python\n"
    "def request_adjudication(self, agent_id: str, request: dict) -> str: ...\n"
    "```\n"
    "\n"
    "Raises `StorageError` if initialisation fails.";

// The paragraph after ingest_claim's own text, in both classes' docstrings.
#define VOSTREL_EMBEDDING_KEYS_DOC                                             \
  "Two optional keys make the claim findable by meaning: `embedding`, a list\n" \
  "of 1 to 4096 finite numbers (stored as 32-bit floats), and\n"                 \
  "`embedding_model`, the name of the model that made it (default\n"             \
  "`\"default\"`). All embeddings of one agent and model have one length;\n"      \
  "another is refused with `ValidationError` naming both lengths."
// The paragraph after ingest_claim's text on both classes.
#define VOSTREL_CORRECTS_PARAGRAPH                                                  \
  "\n"                                                                             \
  "\n"                                                                             \
  "`corrects` (optional): a list of claim references of the same agent,\n"         \
  "subject and predicate that this claim corrects over its window. The\n"          \
  "correcting claim needs a trusted valid_time (a known start and\n"               \
  "valid_time_confidence of at least 0.7) and may not correct a claim of a\n"      \
  "stronger provenance (External/UserAsserted > External/ExternalFirstHand >\n"    \
  "ModelDerived > RecallReEntry). It is judged without the claims it\n"            \
  "corrects; when its disposition is live, its window [start, end or open)\n"      \
  "is cut out of each of them from its transaction time on, for as long as\n"      \
  "it stays live. Missing, None or empty: no correction."

inline constexpr const char kEngineIngestClaim[] =
    "ingest_claim($self, request)\n"
    "--\n"
    "\n"
    "Ingest a claim into memory.\n"
    "\n"
    "`request` must be a dict matching the `IngestClaimRequest` schema:\n"
    "  agent_id, subject, predicate, value, provenance, cardinality,\n"
    "  valid_time (optional), confidence, criticality, derived_from.\n"
    "\n"
    "Returns a dict with `claim_ref`, `disposition`, and `contested_with`."
    VOSTREL_CORRECTS_PARAGRAPH "\n\n" VOSTREL_EMBEDDING_KEYS_DOC;

inline constexpr const char kEngineRetractClaims[] =
    "retract_claims($self, request)\n"
    "--\n"
    "\n"
    "Say that claims no longer hold over a stretch of valid time.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject, predicate, claim_refs\n"
    "(claims of that line), valid_from and valid_until (optional instants),\n"
    "provenance (who retracts). From now on, [valid_from or the claim's own\n"
    "start, valid_until or open) is cut out of each named claim; a claim of a\n"
    "stronger provenance than the retraction's is refused. A write like\n"
    "`ingest_claim`: nothing is written when the request is refused.\n"
    "\n"
    "Returns a dict with `retracted`: the references, in request order.";

inline constexpr const char kEngineExplainMemory[] =
    "explain_memory($self, request)\n"
    "--\n"
    "\n"
    "Explain why the engine holds what it holds about a (subject, predicate) pair.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject, predicate, as_of_tx_time\n"
    "and valid_at (both optional, as in `query_memory`).\n"
    "\n"
    "Returns a dict with `belief` (exactly what `query_memory` answers), `claims`\n"
    "(every claim of the line known at as_of_tx_time, in fold order, each with\n"
    "`claim`, `standing`, `latest_disposition`, `ledger`, `validity_assertions`,\n"
    "`lineage`, `pending` and `effective_valid_time`) and `summary` (a few\n"
    "plain English sentences). `standing` is one of \"current\",\n"
    "\"live_not_selected\", \"out_by_disposition\", \"out_by_correction\" and\n"
    "\"out_by_validity\", the first that applies; it follows the same decisions\n"
    "as `query_memory`, so the two never disagree.";

inline constexpr const char kEngineQueryMemory[] =
    "query_memory($self, request)\n"
    "--\n"
    "\n"
    "Query the current belief for a (subject, predicate) pair.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject, predicate,\n"
    "as_of_tx_time (optional ISO-8601 string).\n"
    "\n"
    "Returns a dict with `belief`. Each belief slot includes:\n"
    "  - `valid_from_display`: start of the valid-time window rendered at its\n"
    "    recorded precision (e.g. `\"2020-03\"` for Month, `\"2020\"` for Year,\n"
    "    `\"2020-03-15\"` for Day/Instant). Absent when the start is unknown.\n"
    "  - `valid_until_display`: same for the end endpoint. Absent when open-ended.\n"
    "  - `valid_time.start_granularity`: raw granularity string (`\"year\"`,\n"
    "    `\"month\"`, `\"day\"`, `\"instant\"`) when set, otherwise absent.\n"
    "  - `valid_time.end_granularity`: same for the end endpoint.";

inline constexpr const char kEngineRecall[] =
    "recall($self, request)\n"
    "--\n"
    "\n"
    "Find the lines whose current beliefs best match some words or an embedding.\n"
    "\n"
    "`request` must be a dict with: agent_id; text (optional: words, each\n"
    "matched as a plain word, case and diacritics folded); embedding and\n"
    "embedding_model (optional: cosine similarity to the claims' embeddings of\n"
    "that model, default `\"default\"`); at least one of text and embedding;\n"
    "subject (optional: only lines of that subject); k (optional, 1 to 1000,\n"
    "default 10); valid_at and as_of_tx_time (optional, as in `query_memory`).\n"
    "\n"
    "A line is found only through a claim among its current beliefs at those\n"
    "times (the primary or an alternative). Both text and embedding: the two\n"
    "rankings fused by reciprocal rank (1 / (60 + rank), summed).\n"
    "\n"
    "Returns a dict with `hits`: at most k dicts with `subject`, `predicate`,\n"
    "`score` (higher is better), `matched_claim_ref` and `belief` (exactly\n"
    "`query_memory`'s for that line and times), best first, ties by subject\n"
    "then predicate.";

inline constexpr const char kEngineReconcile[] =
    "reconcile($self, request)\n"
    "--\n"
    "\n"
    "Reconcile one or more subject lines for an agent.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject_lines (list of [subject, predicate] pairs).\n"
    "\n"
    "Returns a dict with `outcomes` and `oracle_escalations`.";

inline constexpr const char kEngineQueryHistory[] =
    "query_history($self, request)\n"
    "--\n"
    "\n"
    "Query the full history timeline for a (subject, predicate) subject-line.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject, predicate.\n"
    "\n"
    "Returns a dict with `entries` — all claims ordered oldest→newest, each tagged\n"
    "with `status` (\"Current\" or \"Superseded\"), `value`, `valid_from`, `valid_until`,\n"
    "`provenance`, `value_confidence`, and `claim_ref`.";

inline constexpr const char kEngineQueryAudit[] =
    "query_audit($self, request)\n"
    "--\n"
    "\n"
    "Query the audit ledger for an agent (optionally filtered by claim_ref / tx_time window).\n"
    "\n"
    "`request` must be a dict with: agent_id, claim_ref (optional UUID string),\n"
    "from_tx_time (optional ISO-8601), limit (int).\n"
    "\n"
    "Returns a dict with `entries`." VOSTREL_AUDIT_NEWEST_PARAGRAPH;

inline constexpr const char kEngineQuerySubject[] =
    "query_subject($self, request)\n"
    "--\n"
    "\n"
    "Query all resolved beliefs for every predicate stored under a subject.\n"
    "\n"
    "`request` must be a dict with:\n"
    "  - `agent_id`        — str\n"
    "  - `subject`         — str\n"
    "  - `valid_at`        — optional ISO-8601 string (valid-time axis)\n"
    "  - `as_of_tx_time`   — optional ISO-8601 string (tx-time axis)\n"
    "\n"
    "Returns a list of dicts, one per distinct predicate, each with:\n"
    "  predicate, value (str|null), status, valid_from_display (str|null),\n"
    "  valid_until_display (str|null), provenance, claim_ref (str|null), conf (float|null).\n"
    "Entries are sorted by predicate (alphabetical).";

inline constexpr const char kOracleIngestClaim[] =
    "ingest_claim($self, request)\n"
    "--\n"
    "\n"
    "Ingest a claim into memory.\n"
    "\n"
    "Behaves identically to `PyEngine.ingest_claim`. When the claim conflicts\n"
    "with an incumbent, the engine calls the Python oracle's\n"
    "`request_adjudication` and records a `QueuedForAdjudication` disposition.\n"
    "\n"
    "Returns a dict with `claim_ref`, `disposition`, and `contested_with`."
    VOSTREL_CORRECTS_PARAGRAPH "\n\n" VOSTREL_EMBEDDING_KEYS_DOC;

inline constexpr const char kOracleReconcile[] =
    "reconcile($self, request)\n"
    "--\n"
    "\n"
    "Reconcile one or more subject lines for an agent.\n"
    "\n"
    "Returns a dict with `outcomes` and `oracle_escalations`.";

inline constexpr const char kOracleQueryAudit[] =
    "query_audit($self, request)\n"
    "--\n"
    "\n"
    "Query the audit ledger for an agent.\n"
    "\n"
    "Returns a dict with `entries`." VOSTREL_AUDIT_NEWEST_PARAGRAPH;

inline constexpr const char kOracleQuerySubject[] =
    "query_subject($self, request)\n"
    "--\n"
    "\n"
    "Query all resolved beliefs for every predicate stored under a subject.\n"
    "\n"
    "`request` must be a dict with: agent_id, subject, valid_at (optional ISO-8601),\n"
    "as_of_tx_time (optional ISO-8601).\n"
    "\n"
    "Returns a list of dicts, one per distinct predicate, sorted by predicate.";

inline constexpr const char kOracleSubmitAdjudication[] =
    "submit_adjudication($self, response_dict)\n"
    "--\n"
    "\n"
    "Submit an adjudication verdict back into the engine.\n"
    "\n"
    "`response_dict` must match the `AdjudicationResponse` shape:\n"
    "  ```python\n"
    "  {\n"
    "      \"handle_id\": \"<uuid string>\",          # from the handle returned by your oracle\n"
    "      \"verdict\": \"Affirm\" | \"Deny\" | \"Unknown\",\n"
    "      \"evidence_provenance\": {...},           # ProvenanceLabel dict\n"
    "  }\n"
    "  ```\n"
    "\n"
    "Returns an `AdjudicationOutcome` dict:\n"
    "  ```python\n"
    "  {\"handle_id\": \"<uuid>\", \"disposition\": \"<Disposition>\", \"claim_ref\": \"<uuid>\"}\n"
    "  ```\n"
    "\n"
    "Raises:\n"
    "  `NotFoundError` — if the handle is unknown, already resolved, or expired.\n"
    "  `StorageError`  — if a persistence error occurs.";

inline constexpr const char kOracleSweepExpiredAdjudications[] =
    "sweep_expired_adjudications($self)\n"
    "--\n"
    "\n"
    "Sweep all expired pending-adjudication rows.\n"
    "\n"
    "Call periodically to revert `QueuedForAdjudication` claims whose TTL has\n"
    "elapsed without a verdict being submitted. Each swept claim transitions to\n"
    "`Contested`.\n"
    "\n"
    "Returns the number of claims reverted.";

inline constexpr const char kOracleListPendingAdjudications[] =
    "list_pending_adjudications($self, agent_id=None)\n"
    "--\n"
    "\n"
    "List all pending-adjudication rows awaiting human resolution.\n"
    "\n"
    "Returns a list of dicts. Each dict has the shape (Python pseudocode):\n"
    "\n"
    "```text\n"
    "{\n"
    "    \"handle_id\":        str,   # UUID of the adjudication handle\n"
    "    \"agent_id\":         str,\n"
    "    \"subject\":          str,\n"
    "    \"predicate\":        str,\n"
    "    \"incumbent_value\":  Any,   # JSON value from AdjudicationRequest.incumbent.fact.value\n"
    "    \"challenger_value\": Any,   # JSON value from AdjudicationRequest.challenger.fact.value\n"
    "    \"queued_at\":        str,   # RFC-3339\n"
    "    \"expires_at\":       str | None,\n"
    "    \"status\":           str,   # \"pending\" | \"resolved\" | \"expired\"\n"
    "    \"request_payload\":  dict,  # full AdjudicationRequest for oracle context\n"
    "}\n"
    "```\n"
    "\n"
    "When `agent_id` is `None` (the default), rows for ALL agents are returned.\n"
    "Rows are ordered by `queued_at ASC` (oldest first).\n"
    "\n"
    "Raises `StorageError` if a persistence error occurs.";

inline constexpr const char kOracleQueryMemory[] =
    "query_memory($self, request)\n"
    "--\n"
    "\n"
    "Query the current belief for a (subject, predicate) pair.\n"
    "\n"
    "Returns a dict with `belief`. Each belief slot includes:\n"
    "  - `valid_from_display`: start of the valid-time window rendered at its\n"
    "    recorded precision (e.g. `\"2020-03\"` for Month, `\"2020\"` for Year,\n"
    "    `\"2020-03-15\"` for Day/Instant). Absent when the start is unknown.\n"
    "  - `valid_until_display`: same for the end endpoint. Absent when open-ended.\n"
    "  - `valid_time.start_granularity`: raw granularity string (`\"year\"`,\n"
    "    `\"month\"`, `\"day\"`, `\"instant\"`) when set, otherwise absent.\n"
    "  - `valid_time.end_granularity`: same for the end endpoint.";

// Both classes.
inline constexpr const char kEngineClose[] =
    "close($self)\n"
    "--\n"
    "\n"
    "Close the engine.\n"
    "\n"
    "Any later call raises `StorageError`; calling `close()` again does nothing.\n"
    "Calls already running finish first, and the database closes when the last\n"
    "of them is done. Dropping the last reference to the engine closes it too.";

inline constexpr const char kOpenPostgres[] =
    "open_postgres(dsn)\n"
    "--\n"
    "\n"
    "Open a vostrel engine over a PostgreSQL database.\n"
    "\n"
    "`dsn` is a libpq connection string: a URI (`postgresql://user:password@host:5432/db`)\n"
    "or keyword/value pairs (`host=... dbname=...`). The schema is created or migrated\n"
    "on open. Engines in other processes or on other hosts may share the database:\n"
    "writes of one agent run one at a time, writes of different agents in parallel.\n"
    "\n"
    "Raises `StorageError` if the DSN cannot be parsed, the server cannot be reached,\n"
    "or the schema cannot be migrated (or is newer than this engine knows). The\n"
    "message never shows the DSN's password.";

inline constexpr const char kOpenPostgresWithOracle[] =
    "open_postgres_with_oracle(dsn, oracle)\n"
    "--\n"
    "\n"
    "Open a vostrel engine over a PostgreSQL database, wired to a Python oracle.\n"
    "\n"
    "`dsn` as for `open_postgres`. The `oracle` argument must be any Python object with\n"
    "a method:\n"
    "```python\n"
    "def request_adjudication(self, agent_id: str, request: dict) -> str: ...\n"
    "```\n"
    "\n"
    "Raises `StorageError` if the database cannot be opened or migrated.";

inline constexpr const char kEngineListAgents[] =
    "list_agents($self)\n"
    "--\n"
    "\n"
    "List every agent that has stored claims or ledger entries.\n"
    "\n"
    "Returns a list of dicts `{\"agent_id\": str, \"claims\": int, \"entries\": int}`:\n"
    "the agent's numbers of claims and of ledger entries, ordered by agent_id\n"
    "(byte order).";

inline constexpr const char kModule[] = "The `vostrel._vostrel` extension module.";

inline constexpr const char kPyEngine[] =
    "Sync Python handle to a vostrel DefaultEngine (SQLite, no oracle, no vector).\n"
    "\n"
    "Obtain via `open_default(path)` or `open_in_memory()`. "
    "The handle is thread-safe: it is backed by shared ownership, so any number of "
    "Python threads may call its methods at once.";

inline constexpr const char kPyOracleEngine[] =
    "Sync Python handle to a vostrel OracleEngine (SQLite, Python oracle, no vector).\n"
    "\n"
    "Obtain via `open_with_oracle(path, oracle)` or `open_with_oracle_in_memory(oracle)`.\n"
    "The `oracle` argument is any Python object with a `request_adjudication` method\n"
    "matching the duck-typed protocol documented in this module.\n"
    "\n"
    "GIL contract\n"
    "------------\n"
    "All methods release the GIL before blocking on the engine. The oracle's\n"
    "`request_adjudication` is called on a blocking worker thread, which\n"
    "re-acquires the GIL for the length of that call.";

// Both classes.
inline constexpr const char kQueryChanges[] =
    "query_changes($self, request)\n"
    "--\n"
    "\n"
    "List the lines whose belief changed between two transaction times.\n"
    "\n"
    "`request` must be a dict with: agent_id, since_tx_time (ISO-8601),\n"
    "until_tx_time (optional ISO-8601, default now), subject (optional: only\n"
    "that subject), valid_at (optional ISO-8601).\n"
    "\n"
    "A line is listed when something was recorded about it after\n"
    "`since_tx_time` and up to `until_tx_time` (a claim, a ledger entry, a\n"
    "validity assertion or a cut) and its belief, as `query_memory` answers it\n"
    "as of each of the two times, differs in status, primary claim, primary\n"
    "value or the set of alternatives. A belief that changes only because time\n"
    "passed is not listed.\n"
    "\n"
    "Returns a dict with `changes`: a list, by subject then predicate, of dicts\n"
    "with `subject`, `predicate`, `kind` (\"appeared\", \"disappeared\",\n"
    "\"changed\" or \"status_changed\"), `before` and `after` (the `belief` of\n"
    "`query_memory` at each time).\n"
    "\n"
    "Raises `ValidationError` if `since_tx_time` lies after `until_tx_time`.";

#undef VOSTREL_CORRECTS_PARAGRAPH

}  // namespace vostrel::docs
