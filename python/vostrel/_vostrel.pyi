"""The `vostrel._vostrel` extension module.

Besides the names the module defines at run time (the exceptions, the four
opening functions and the two engine classes), this stub declares the shapes
of the request and response dictionaries as TypedDicts. Those exist for type
checkers only: import them under `typing.TYPE_CHECKING`.
"""

from typing import Any, Literal, NotRequired, Protocol, TypeAlias, TypedDict, final, type_check_only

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

# ---- shared record shapes

_JsonValue: TypeAlias = Any
_Cardinality: TypeAlias = Literal["Functional", "SetValued", "Unknown"]
_Criticality: TypeAlias = Literal["Low", "Medium", "High", "Critical"]
_ExternalKind: TypeAlias = Literal["UserAsserted", "ExternalFirstHand"]
_DateGranularity: TypeAlias = Literal["year", "month", "day", "instant"]
_Disposition: TypeAlias = Literal[
    "CommittedCheap",
    "CommittedInferred",
    "QueuedForAdjudication",
    "Contested",
    "PendingConflict",
    "PendingReview",
    "PendingLowConfidence",
    "Quarantined",
    "Superseded",
    "Invalidated",
    "Reinstated",
    "Rejected",
]
_LedgerEventKind: TypeAlias = Literal[
    "ClaimCommitted",
    "ValidityAsserted",
    "AdjudicationRequested",
    "AdjudicationResolved",
    "RecallReEntryDetected",
    "Quarantined",
    "DependentFlaggedPendingReview",
    "ServedAsInjected",
    "AdjudicationExpired",
]
_BeliefStatus: TypeAlias = Literal["Resolved", "Contested", "Conflict", "TimingUncertain", "NoBelief"]
_CurrencyState: TypeAlias = Literal["Fresh", "AgingUnconfirmed", "Decayed"]
_Marker: TypeAlias = Literal[
    "Contested",
    "PendingConflict",
    "PendingReview",
    "AgedSetMember",
    "RecallTainted",
    "LowDerivationAnchor",
]
_HistoryEntryStatus: TypeAlias = Literal["Current", "Superseded"]
_OverturnReason: TypeAlias = Literal[
    "ExternalContradiction", "ValidityBound", "DependsOnSuperseded", "HighDerivationDepth"
]
_AdjudicationVerdict: TypeAlias = Literal["Affirm", "Deny", "Unknown"]
_PendingStatus: TypeAlias = Literal["pending", "resolved", "expired"]

@type_check_only
class ExternalProvenance(TypedDict):
    type: Literal["External"]
    kind: _ExternalKind

@type_check_only
class InternalProvenance(TypedDict):
    type: Literal["RecallReEntry", "ModelDerived"]
    kind: NotRequired[None]

_ProvenanceLabel: TypeAlias = ExternalProvenance | InternalProvenance

@type_check_only
class Fact(TypedDict):
    subject: str
    predicate: str
    value: _JsonValue

@type_check_only
class SubjectLineRef(TypedDict):
    agent_id: str
    subject: str
    predicate: str

@type_check_only
class Confidence(TypedDict):
    value_confidence: float
    valid_time_confidence: float

@type_check_only
class ValidTime(TypedDict):
    """Timestamps are RFC 3339 strings; the granularities are left out when absent."""

    start: NotRequired[str | None]
    end: NotRequired[str | None]
    valid_time_confidence: float
    start_granularity: NotRequired[_DateGranularity | None]
    end_granularity: NotRequired[_DateGranularity | None]

@type_check_only
class ExternalAnchor(TypedDict):
    nearest_external_anchor: str | None
    derivation_depth: int

@type_check_only
class Claim(TypedDict):
    claim_ref: str
    agent_id: str
    fact: Fact
    cardinality: _Cardinality
    provenance: _ProvenanceLabel
    external_anchor: ExternalAnchor
    transaction_time: str
    valid_time: ValidTime
    confidence: Confidence
    criticality: _Criticality
    derived_from: list[str]
    metadata: _JsonValue | None
    snapshot_schema_version: int | None

@type_check_only
class CurrencySignal(TypedDict):
    last_refreshed_at: str
    state: _CurrencyState
    corroboration_count: int

@type_check_only
class Belief(TypedDict):
    claim_ref: str
    fact: Fact
    provenance: _ProvenanceLabel
    valid_time: ValidTime
    transaction_time: str
    confidence: Confidence
    currency_signal: CurrencySignal
    criticality: _Criticality

@type_check_only
class EnrichedBelief(Belief):
    valid_from_display: NotRequired[str]
    valid_until_display: NotRequired[str]

@type_check_only
class StalenessFlag(TypedDict):
    is_stale: bool
    reason: str | None

@type_check_only
class EnrichedBeliefProjection(TypedDict):
    status: _BeliefStatus
    primary: EnrichedBelief | None
    alternatives: list[EnrichedBelief]
    currency: _CurrencyState
    criticality: _Criticality
    staleness: StalenessFlag
    markers: list[_Marker]

@type_check_only
class AdjudicationRequest(TypedDict):
    subject_line: SubjectLineRef
    incumbent: Belief
    challenger: Claim
    criticality: _Criticality
    reason: _OverturnReason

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

@type_check_only
class QueryMemoryRequest(TypedDict):
    agent_id: str
    subject: str
    predicate: str
    valid_at: NotRequired[str | None]
    as_of_tx_time: NotRequired[str | None]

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

@type_check_only
class ReconcileRequest(TypedDict):
    agent_id: str
    subject_lines: list[tuple[str, str]] | list[list[str]]

@type_check_only
class AdjudicationResponse(TypedDict):
    handle_id: str
    verdict: _AdjudicationVerdict
    evidence_provenance: _ProvenanceLabel

# ---- responses

@type_check_only
class IngestClaimResponse(TypedDict):
    claim_ref: str
    disposition: _Disposition
    contested_with: list[str]

@type_check_only
class QueryMemoryResponse(TypedDict):
    belief: EnrichedBeliefProjection

@type_check_only
class ReconcileResponse(TypedDict):
    outcomes: list[tuple[str, _Disposition]]
    oracle_escalations: int

@type_check_only
class HistoryEntry(TypedDict):
    claim_ref: str
    value: _JsonValue
    valid_from: str | None
    valid_until: str | None
    status: _HistoryEntryStatus
    provenance: str
    value_confidence: float

@type_check_only
class QueryHistoryResponse(TypedDict):
    entries: list[HistoryEntry]

@type_check_only
class LedgerEntry(TypedDict):
    entry_id: str
    agent_id: str
    claim_ref: str
    event_kind: _LedgerEventKind
    disposition: _Disposition
    rationale: _JsonValue | None
    recorded_at: str

@type_check_only
class AuditQueryResponse(TypedDict):
    entries: list[LedgerEntry]

@type_check_only
class SubjectFactEntry(TypedDict):
    predicate: str
    value: str | None
    status: _BeliefStatus
    valid_from_display: str | None
    valid_until_display: str | None
    provenance: str
    claim_ref: str | None
    conf: float | None

@type_check_only
class AdjudicationOutcome(TypedDict):
    handle_id: str
    disposition: _Disposition
    claim_ref: str

@type_check_only
class PendingAdjudication(TypedDict):
    handle_id: str
    agent_id: str
    subject: str
    predicate: str
    incumbent_value: _JsonValue
    challenger_value: _JsonValue
    queued_at: str
    expires_at: str | None
    status: _PendingStatus
    request_payload: AdjudicationRequest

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
    def close(self) -> None: ...

def open_default(path: str) -> PyEngine: ...
def open_in_memory() -> PyEngine: ...
def open_with_oracle(path: str, oracle: Oracle) -> PyOracleEngine: ...
def open_with_oracle_in_memory(oracle: Oracle) -> PyOracleEngine: ...
