"""The extension's engines as `Memory` uses them.

`Engine` and `OracleEngine` list every engine method the Python layer calls.
A build of the extension may lack the newer ones; calling a missing one
raises `AttributeError` naming it.
"""

from __future__ import annotations

import os
from collections.abc import Mapping
from typing import TYPE_CHECKING, Protocol, cast

from vostrel import _vostrel
from vostrel.records import (
    AdjudicationOutcome,
    AgentSummary,
    AuditQueryResponse,
    ChangesResponse,
    ExplainResponse,
    IngestClaimResponse,
    PendingAdjudication,
    QueryHistoryResponse,
    QueryMemoryResponse,
    RecallResponse,
    ReconcileResponse,
    RetractResponse,
    SubjectFactEntry,
)

if TYPE_CHECKING:
    from vostrel._vostrel import Oracle

Request = Mapping[str, object]


class Engine(Protocol):
    def ingest_claim(self, request: Request, /) -> IngestClaimResponse: ...
    def query_memory(self, request: Request, /) -> QueryMemoryResponse: ...
    def query_subject(self, request: Request, /) -> list[SubjectFactEntry]: ...
    def query_history(self, request: Request, /) -> QueryHistoryResponse: ...
    def query_audit(self, request: Request, /) -> AuditQueryResponse: ...
    def reconcile(self, request: Request, /) -> ReconcileResponse: ...
    def retract_claims(self, request: Request, /) -> RetractResponse: ...
    def recall(self, request: Request, /) -> RecallResponse: ...
    def explain_memory(self, request: Request, /) -> ExplainResponse: ...
    def query_changes(self, request: Request, /) -> ChangesResponse: ...
    def list_agents(self) -> list[AgentSummary]: ...
    def close(self) -> None: ...


class OracleEngine(Engine, Protocol):
    def submit_adjudication(self, response: Request, /) -> AdjudicationOutcome: ...
    def list_pending_adjudications(self, agent_id: str | None = None, /) -> list[PendingAdjudication]: ...
    def sweep_expired_adjudications(self) -> int: ...


def is_dsn(target: str) -> bool:
    """Whether a command-line database argument names a PostgreSQL database rather than a file."""
    return target.startswith(("postgresql://", "postgres://"))


def open_engine(path: str | os.PathLike[str] | None, oracle: Oracle | None, dsn: str | None) -> Engine:
    """Opens a file engine at `path`, a PostgreSQL engine at `dsn`, or else a private in-memory one."""
    if path is not None and dsn is not None:
        raise ValueError("give a path or a dsn, not both")
    if dsn is not None:
        return _open_postgres(dsn, oracle)
    if path is None:
        if oracle is None:
            return cast(Engine, _vostrel.open_in_memory())
        return cast(Engine, _vostrel.open_with_oracle_in_memory(oracle))
    text = os.fspath(path)
    if oracle is None:
        return cast(Engine, _vostrel.open_default(text))
    return cast(Engine, _vostrel.open_with_oracle(text, oracle))


def _open_postgres(dsn: str, oracle: Oracle | None) -> Engine:
    name = "open_postgres" if oracle is None else "open_postgres_with_oracle"
    opener = getattr(_vostrel, name, None)
    if opener is None:
        raise NotImplementedError(f"this build of vostrel._vostrel has no PostgreSQL support ({name})")
    arguments = (dsn,) if oracle is None else (dsn, oracle)
    return cast(Engine, opener(*arguments))
