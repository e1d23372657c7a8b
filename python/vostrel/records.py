"""The shapes of what vostrel answers, as TypedDicts.

Every engine method and every `Memory` method answers plain dictionaries and
lists; these classes name their keys and value types for type checkers and
editors. They exist at run time too (importable from `vostrel`), so schema
generators such as pydantic can read them. The request shapes the extension
reads stay in `vostrel/_vostrel.pyi`.

Timestamps are RFC 3339 texts in UTC. A claim's value and a ledger rationale
are free JSON values (`JsonValue`).
"""

from __future__ import annotations

from typing import Any, Literal, NotRequired, TypeAlias

# pydantic reads only this TypedDict on Python 3.11.
from typing_extensions import TypedDict

JsonValue: TypeAlias = Any

Cardinality: TypeAlias = Literal["Functional", "SetValued", "Unknown"]
Criticality: TypeAlias = Literal["Low", "Medium", "High", "Critical"]
ExternalKind: TypeAlias = Literal["UserAsserted", "ExternalFirstHand"]
DateGranularity: TypeAlias = Literal["year", "month", "day", "instant"]
Disposition: TypeAlias = Literal[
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
LedgerEventKind: TypeAlias = Literal[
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
BeliefStatus: TypeAlias = Literal["Resolved", "Contested", "Conflict", "TimingUncertain", "NoBelief"]
CurrencyState: TypeAlias = Literal["Fresh", "AgingUnconfirmed", "Decayed"]
Marker: TypeAlias = Literal[
    "Contested",
    "PendingConflict",
    "PendingReview",
    "AgedSetMember",
    "RecallTainted",
    "LowDerivationAnchor",
]
HistoryEntryStatus: TypeAlias = Literal["Current", "Superseded"]
OverturnReason: TypeAlias = Literal[
    "ExternalContradiction", "ValidityBound", "DependsOnSuperseded", "HighDerivationDepth"
]
AdjudicationVerdict: TypeAlias = Literal["Affirm", "Deny", "Unknown"]
PendingStatus: TypeAlias = Literal["pending", "resolved", "expired"]
Standing: TypeAlias = Literal[
    "current", "live_not_selected", "out_by_disposition", "out_by_correction", "out_by_validity"
]
ChangeKind: TypeAlias = Literal["appeared", "disappeared", "changed", "status_changed"]

# ---- records


class ExternalProvenance(TypedDict):
    type: Literal["External"]
    kind: ExternalKind


class InternalProvenance(TypedDict):
    type: Literal["RecallReEntry", "ModelDerived"]
    kind: NotRequired[None]


ProvenanceLabel: TypeAlias = ExternalProvenance | InternalProvenance


class Fact(TypedDict):
    subject: str
    predicate: str
    value: JsonValue


class SubjectLineRef(TypedDict):
    agent_id: str
    subject: str
    predicate: str


class Confidence(TypedDict):
    value_confidence: float
    valid_time_confidence: float


class ValidTime(TypedDict):
    """Timestamps are RFC 3339 strings; the granularities are left out when absent."""

    start: NotRequired[str | None]
    end: NotRequired[str | None]
    valid_time_confidence: float
    start_granularity: NotRequired[DateGranularity | None]
    end_granularity: NotRequired[DateGranularity | None]


class ExternalAnchor(TypedDict):
    nearest_external_anchor: str | None
    derivation_depth: int


class Claim(TypedDict):
    claim_ref: str
    agent_id: str
    fact: Fact
    cardinality: Cardinality
    provenance: ProvenanceLabel
    external_anchor: ExternalAnchor
    transaction_time: str
    valid_time: ValidTime
    confidence: Confidence
    criticality: Criticality
    derived_from: list[str]
    metadata: JsonValue | None
    snapshot_schema_version: int | None


class CurrencySignal(TypedDict):
    last_refreshed_at: str
    state: CurrencyState
    corroboration_count: int


class Belief(TypedDict):
    claim_ref: str
    fact: Fact
    provenance: ProvenanceLabel
    valid_time: ValidTime
    transaction_time: str
    confidence: Confidence
    currency_signal: CurrencySignal
    criticality: Criticality


class EnrichedBelief(Belief):
    """A belief with its valid-time endpoints rendered at their stated precision."""

    valid_from_display: NotRequired[str]
    valid_until_display: NotRequired[str]


class StalenessFlag(TypedDict):
    is_stale: bool
    reason: str | None


class EnrichedBeliefProjection(TypedDict):
    """What an agent believes about one subject line."""

    status: BeliefStatus
    primary: EnrichedBelief | None
    alternatives: list[EnrichedBelief]
    currency: CurrencyState
    criticality: Criticality
    staleness: StalenessFlag
    markers: list[Marker]


class AdjudicationRequest(TypedDict):
    subject_line: SubjectLineRef
    incumbent: Belief
    challenger: Claim
    criticality: Criticality
    reason: OverturnReason


class LedgerEntry(TypedDict):
    entry_id: str
    agent_id: str
    claim_ref: str
    event_kind: LedgerEventKind
    disposition: Disposition
    rationale: JsonValue | None
    recorded_at: str


class HistoryEntry(TypedDict):
    claim_ref: str
    value: JsonValue
    valid_from: str | None
    valid_until: str | None
    status: HistoryEntryStatus
    provenance: str
    value_confidence: float


class SubjectFactEntry(TypedDict):
    predicate: str
    value: str | None
    status: BeliefStatus
    valid_from_display: str | None
    valid_until_display: str | None
    provenance: str
    claim_ref: str | None
    conf: float | None


class PendingAdjudication(TypedDict):
    handle_id: str
    agent_id: str
    subject: str
    predicate: str
    incumbent_value: JsonValue
    challenger_value: JsonValue
    queued_at: str
    expires_at: str | None
    status: PendingStatus
    request_payload: AdjudicationRequest


# ---- answers


class IngestClaimResponse(TypedDict):
    claim_ref: str
    disposition: Disposition
    contested_with: list[str]


class QueryMemoryResponse(TypedDict):
    belief: EnrichedBeliefProjection


class ReconcileResponse(TypedDict):
    outcomes: list[tuple[str, Disposition]]
    oracle_escalations: int


class QueryHistoryResponse(TypedDict):
    entries: list[HistoryEntry]


class AuditQueryResponse(TypedDict):
    entries: list[LedgerEntry]


class AdjudicationOutcome(TypedDict):
    handle_id: str
    disposition: Disposition
    claim_ref: str


class RetractResponse(TypedDict):
    retracted: list[str]


class RecallHit(TypedDict):
    """A subject line whose current claims match; `belief` as `query_memory` answers it."""

    subject: str
    predicate: str
    score: float
    matched_claim_ref: str
    belief: EnrichedBeliefProjection


class RecallResponse(TypedDict):
    hits: list[RecallHit]


class ValidTimePiece(TypedDict):
    start: str | None
    end: str | None


class LineageStep(TypedDict):
    claim_ref: str
    depth: int


class ExplainedClaim(TypedDict):
    """One claim of an explained line, with what decided its standing."""

    claim: Claim
    standing: Standing
    latest_disposition: Disposition | None
    ledger: list[LedgerEntry]
    validity_assertions: list[dict[str, JsonValue]]
    lineage: list[LineageStep]
    pending: list[PendingAdjudication]
    effective_valid_time: list[ValidTimePiece]


class ExplainResponse(TypedDict):
    belief: EnrichedBeliefProjection
    claims: list[ExplainedClaim]
    summary: str


class Change(TypedDict):
    subject: str
    predicate: str
    kind: ChangeKind
    before: EnrichedBeliefProjection
    after: EnrichedBeliefProjection


class ChangesResponse(TypedDict):
    changes: list[Change]


class AgentSummary(TypedDict):
    agent_id: str
    claims: int
    entries: int


__all__ = [
    "AdjudicationOutcome",
    "AdjudicationRequest",
    "AdjudicationVerdict",
    "AgentSummary",
    "AuditQueryResponse",
    "Belief",
    "BeliefStatus",
    "Cardinality",
    "Change",
    "ChangeKind",
    "ChangesResponse",
    "Claim",
    "Confidence",
    "Criticality",
    "CurrencySignal",
    "CurrencyState",
    "DateGranularity",
    "Disposition",
    "EnrichedBelief",
    "EnrichedBeliefProjection",
    "ExplainResponse",
    "ExplainedClaim",
    "ExternalAnchor",
    "ExternalKind",
    "ExternalProvenance",
    "Fact",
    "HistoryEntry",
    "HistoryEntryStatus",
    "IngestClaimResponse",
    "InternalProvenance",
    "JsonValue",
    "LedgerEntry",
    "LedgerEventKind",
    "LineageStep",
    "Marker",
    "OverturnReason",
    "PendingAdjudication",
    "PendingStatus",
    "ProvenanceLabel",
    "QueryHistoryResponse",
    "QueryMemoryResponse",
    "RecallHit",
    "RecallResponse",
    "ReconcileResponse",
    "RetractResponse",
    "Standing",
    "StalenessFlag",
    "SubjectFactEntry",
    "SubjectLineRef",
    "ValidTime",
    "ValidTimePiece",
]
