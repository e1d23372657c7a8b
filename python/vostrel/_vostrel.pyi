"""The `vostrel._vostrel` extension module.

Besides the names the module defines at run time (the exceptions, the four
opening functions and the two engine classes), this stub declares the shapes
of the request dictionaries as TypedDicts. Those exist for type checkers only:
import them under `typing.TYPE_CHECKING`. The shapes of the answers are defined
in `vostrel.records` (importable at run time, also as `vostrel.<Name>`) and
re-exported here.
"""

from typing import NotRequired, Protocol, TypedDict, final, type_check_only

# ---- exceptions

class VostrelError(Exception):
    """Base exception for all vostrel errors."""

class ValidationError(VostrelError):
    """Raised when a write is rejected due to structural/domain invariant violations."""

class NotFoundError(VostrelError):
    """Raised when a requested entity (claim, agent, adjudication handle) does not exist."""

class ConflictError(VostrelError):
    """Raised when a write-lock contention conflict is detected."""

class StorageError(VostrelError):
    """Raised when the persistence layer encounters an error."""

class ConfigError(VostrelError):
    """Raised when a calibration or configuration parameter is invalid."""

class InternalError(VostrelError):
    """Raised when an internal engine invariant is violated (indicates a bug)."""

# ---- record and answer shapes (defined in vostrel.records, importable at run time)

from vostrel.records import AdjudicationOutcome as AdjudicationOutcome
from vostrel.records import AdjudicationRequest as AdjudicationRequest
from vostrel.records import AdjudicationVerdict as _AdjudicationVerdict
from vostrel.records import AgentSummary as AgentSummary
from vostrel.records import AuditQueryResponse as AuditQueryResponse
from vostrel.records import Change as Change
from vostrel.records import ChangesResponse as ChangesResponse
from vostrel.records import Belief as Belief
from vostrel.records import Cardinality as _Cardinality
from vostrel.records import Claim as Claim
from vostrel.records import Confidence as Confidence
from vostrel.records import Criticality as _Criticality
from vostrel.records import CurrencySignal as CurrencySignal
from vostrel.records import EnrichedBelief as EnrichedBelief
from vostrel.records import EnrichedBeliefProjection as EnrichedBeliefProjection
from vostrel.records import ExplainResponse as ExplainResponse
from vostrel.records import ExternalAnchor as ExternalAnchor
from vostrel.records import ExternalProvenance as ExternalProvenance
from vostrel.records import Fact as Fact
from vostrel.records import HistoryEntry as HistoryEntry
from vostrel.records import IngestClaimResponse as IngestClaimResponse
from vostrel.records import InternalProvenance as InternalProvenance
from vostrel.records import JsonValue as _JsonValue
from vostrel.records import LedgerEntry as LedgerEntry
from vostrel.records import PendingAdjudication as PendingAdjudication
from vostrel.records import ProvenanceLabel as _ProvenanceLabel
from vostrel.records import QueryHistoryResponse as QueryHistoryResponse
from vostrel.records import QueryMemoryResponse as QueryMemoryResponse
from vostrel.records import RecallHit as RecallHit
from vostrel.records import RecallResponse as RecallResponse
from vostrel.records import ReconcileResponse as ReconcileResponse
from vostrel.records import RetractResponse as RetractResponse
from vostrel.records import StalenessFlag as StalenessFlag
from vostrel.records import SubjectFactEntry as SubjectFactEntry
from vostrel.records import SubjectLineRef as SubjectLineRef
from vostrel.records import ValidTime as ValidTime

# ---- requests

@type_check_only
class IngestClaimRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str
    value: _JsonValue
    provenance: _ProvenanceLabel
    cardinality: _Cardinality
    valid_time: NotRequired[ValidTime | None]
    confidence: Confidence
    criticality: _Criticality
    derived_from: list[str]
    embedding: NotRequired[list[float] | None]
    embedding_model: NotRequired[str | None]
    # Claims of the same line this one corrects over its window (it needs a
    # trusted valid_time); missing, None or empty: no correction.
    corrects: NotRequired[list[str] | None]

@type_check_only
class RetractClaimsRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str
    claim_refs: list[str]
    valid_from: NotRequired[str | None]
    valid_until: NotRequired[str | None]
    provenance: _ProvenanceLabel

@type_check_only
class QueryMemoryRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str
    valid_at: NotRequired[str | None]
    as_of_tx_time: NotRequired[str | None]

@type_check_only
class RecallRequest(TypedDict):
    agent_id: str
    text: NotRequired[str | None]
    embedding: NotRequired[list[float] | None]
    embedding_model: NotRequired[str | None]
    subject: NotRequired[str | None]
    k: NotRequired[int | None]
class ExplainMemoryRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str
    as_of_tx_time: NotRequired[str | None]
    valid_at: NotRequired[str | None]

@type_check_only
class QuerySubjectRequest(TypedDict):
    agent_id: str
    subject: str
    valid_at: NotRequired[str | None]
    as_of_tx_time: NotRequired[str | None]

@type_check_only
class QueryHistoryRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str

@type_check_only
class AuditQueryRequest(TypedDict):
    agent_id: str
    claim_ref: NotRequired[str | None]
    from_tx_time: NotRequired[str | None]
    limit: int
    # True: the newest `limit` entries (of `claim_ref` alone when given)
    # instead of the oldest. Default False.
    newest: NotRequired[bool | None]

@type_check_only
class QueryChangesRequest(TypedDict):
    agent_id: str
    since_tx_time: str
    until_tx_time: NotRequired[str | None]
    subject: NotRequired[str | None]
    valid_at: NotRequired[str | None]

@type_check_only
class ReconcileRequest(TypedDict):
    agent_id: str
    subject_lines: list[tuple[str, str]] | list[list[str]]

@type_check_only
class AdjudicationResponse(TypedDict):
    handle_id: str
    verdict: _AdjudicationVerdict
    evidence_provenance: _ProvenanceLabel

# ---- the oracle protocol

@type_check_only
class Oracle(Protocol):
    def request_adjudication(self, agent_id: str, request: AdjudicationRequest, /) -> str: ...

# ---- engines

@final
class PyEngine:
    """Sync Python handle to a vostrel DefaultEngine (SQLite, no oracle, no vector)."""

    def ingest_claim(self, request: IngestClaimRequest) -> IngestClaimResponse: ...
    def query_memory(self, request: QueryMemoryRequest) -> QueryMemoryResponse: ...
    def reconcile(self, request: ReconcileRequest) -> ReconcileResponse: ...
    def query_history(self, request: QueryHistoryRequest) -> QueryHistoryResponse: ...
    def query_audit(self, request: AuditQueryRequest) -> AuditQueryResponse: ...
    def query_subject(self, request: QuerySubjectRequest) -> list[SubjectFactEntry]: ...
    def query_changes(self, request: QueryChangesRequest) -> ChangesResponse: ...
    def recall(self, request: RecallRequest) -> RecallResponse: ...
    def retract_claims(self, request: RetractClaimsRequest) -> RetractResponse: ...
    def explain_memory(self, request: ExplainMemoryRequest) -> ExplainResponse: ...
    def list_agents(self) -> list[AgentSummary]: ...
    def close(self) -> None: ...

@final
class PyOracleEngine:
    """Sync Python handle to a vostrel OracleEngine (SQLite, Python oracle, no vector)."""

    def ingest_claim(self, request: IngestClaimRequest) -> IngestClaimResponse: ...
    def query_memory(self, request: QueryMemoryRequest) -> QueryMemoryResponse: ...
    def reconcile(self, request: ReconcileRequest) -> ReconcileResponse: ...
    def query_history(self, request: QueryHistoryRequest) -> QueryHistoryResponse: ...
    def query_audit(self, request: AuditQueryRequest) -> AuditQueryResponse: ...
    def submit_adjudication(self, response_dict: AdjudicationResponse) -> AdjudicationOutcome: ...
    def query_subject(self, request: QuerySubjectRequest) -> list[SubjectFactEntry]: ...
    def sweep_expired_adjudications(self) -> int: ...
    def list_pending_adjudications(
        self, agent_id: str | None = None
    ) -> list[PendingAdjudication]: ...
    def query_changes(self, request: QueryChangesRequest) -> ChangesResponse: ...
    def recall(self, request: RecallRequest) -> RecallResponse: ...
    def retract_claims(self, request: RetractClaimsRequest) -> RetractResponse: ...
    def explain_memory(self, request: ExplainMemoryRequest) -> ExplainResponse: ...
    def list_agents(self) -> list[AgentSummary]: ...
    def close(self) -> None: ...

def open_default(path: str) -> PyEngine: ...
def open_in_memory() -> PyEngine: ...
def open_with_oracle(path: str, oracle: Oracle) -> PyOracleEngine: ...
def open_with_oracle_in_memory(oracle: Oracle) -> PyOracleEngine: ...
def open_postgres(dsn: str) -> PyEngine: ...
def open_postgres_with_oracle(dsn: str, oracle: Oracle) -> PyOracleEngine: ...
