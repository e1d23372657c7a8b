"""`Memory`: one line per operation over a vostrel engine."""

from __future__ import annotations

import os
import re
from collections.abc import Iterable, Sequence
from types import TracebackType
from typing import TYPE_CHECKING, cast

from vostrel import _arguments as arg
from vostrel._arguments import Source, TimeLike
from vostrel._engine import Engine, OracleEngine, open_engine
from vostrel._vostrel import ConfigError, StorageError
from vostrel.records import (
    AdjudicationOutcome,
    AdjudicationVerdict,
    AgentSummary,
    Cardinality,
    Change,
    Criticality,
    EnrichedBeliefProjection,
    ExplainResponse,
    HistoryEntry,
    IngestClaimResponse,
    JsonValue,
    LedgerEntry,
    PendingAdjudication,
    RecallHit,
    ReconcileResponse,
    SubjectFactEntry,
)

if TYPE_CHECKING:
    from vostrel._vostrel import Oracle


class Memory:
    """An agent memory over a vostrel engine: a file, PostgreSQL, or private and in memory.

    `Memory("agent.db")` opens (and creates) a SQLite file, `Memory()` a private
    in-memory database, `Memory(dsn="postgresql://...")` a PostgreSQL database
    where the extension supports it. With `oracle=`, conflicting external
    claims are queued for that object to adjudicate (see `pending`,
    `adjudicate` and `sweep`).

    Each method is one engine call and answers the engine's own dictionaries
    (their shapes are in `vostrel.records`). Times are aware `datetime`s,
    `date`s or texts ("2024", "2024-05", "2024-05-03" or an RFC 3339 date-time
    with an offset); a naive `datetime` is refused. Argument values Memory
    cannot read raise `ValueError`; the engine's refusals raise the
    `VostrelError` subclasses. A Memory may be shared between threads; after
    `close()` every call raises `StorageError`.
    """

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        oracle: Oracle | None = None,
        dsn: str | None = None,
    ) -> None:
        self._where = _describe(path, dsn)
        self._has_oracle = oracle is not None
        self._engine: Engine | None = open_engine(path, oracle, dsn)

    # ---- life

    @property
    def closed(self) -> bool:
        return self._engine is None

    def close(self) -> None:
        """Closes the database; calls already running finish first. Closing twice is harmless."""
        engine, self._engine = self._engine, None
        if engine is not None and hasattr(engine, "close"):
            engine.close()

    def __enter__(self) -> Memory:
        return self

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        oracle = " with oracle" if self._has_oracle else ""
        return f"<vostrel.{type(self).__name__} {self._where}{oracle}{state}>"

    # ---- writes

    def remember(
        self,
        agent: str,
        subject: str,
        predicate: str,
        value: JsonValue,
        *,
        source: Source = "user",
        valid_from: TimeLike | None = None,
        valid_until: TimeLike | None = None,
        confidence: float = 0.9,
        time_confidence: float | None = None,
        many: bool = False,
        criticality: Criticality = "Medium",
        derived_from: Iterable[str] = (),
        corrects: Iterable[str] = (),
        embedding: Sequence[float] | None = None,
        embedding_model: str | None = None,
    ) -> IngestClaimResponse:
        """Stores what `agent` now holds about (`subject`, `predicate`) and answers the engine's decision.

        `valid_from`/`valid_until` bound when it holds in the world (the end is
        exclusive); `time_confidence` is the confidence in that window (0.9
        when `valid_from` is given, else 0). `many=True` makes the line
        set-valued (several values hold at once). `corrects` names claims this
        one corrects over its window; `embedding` makes it findable by meaning.
        """
        engine = self._live()
        if time_confidence is None:
            time_confidence = 0.9 if valid_from is not None else 0.0
        cardinality: Cardinality = "SetValued" if many else "Functional"
        request: dict[str, object] = {
            "agent_id": agent,
            "subject": subject,
            "predicate": predicate,
            "value": value,
            "provenance": arg.provenance(source),
            "cardinality": cardinality,
            "valid_time": arg.window(valid_from, valid_until, time_confidence),
            "confidence": {"value_confidence": confidence, "valid_time_confidence": time_confidence},
            "criticality": criticality,
            "derived_from": arg.claim_refs(derived_from, "derived_from"),
        }
        optional = {
            "corrects": arg.claim_refs(corrects, "corrects") or None,
            "embedding": None if embedding is None else list(embedding),
            "embedding_model": embedding_model,
        }
        request.update((key, given) for key, given in optional.items() if given is not None)
        return engine.ingest_claim(request)

    def retract(
        self,
        agent: str,
        subject: str,
        predicate: str,
        claims: Iterable[str],
        *,
        valid_from: TimeLike | None = None,
        valid_until: TimeLike | None = None,
        source: Source = "user",
    ) -> list[str]:
        """Says the named claims no longer hold over [valid_from, valid_until); answers their references."""
        request = {
            "agent_id": agent,
            "subject": subject,
            "predicate": predicate,
            "claim_refs": arg.claim_refs(claims, "claims"),
            "valid_from": arg.instant(valid_from, "valid_from"),
            "valid_until": arg.instant(valid_until, "valid_until"),
            "provenance": arg.provenance(source),
        }
        return self._live("retract_claims").retract_claims(request)["retracted"]

    def reconcile(self, agent: str, lines: Iterable[tuple[str, str]]) -> ReconcileResponse:
        """Re-decides the conflicts of the given (subject, predicate) lines."""
        request = {"agent_id": agent, "subject_lines": [[subject, predicate] for subject, predicate in lines]}
        return self._live().reconcile(request)

    # ---- reads

    def belief(
        self,
        agent: str,
        subject: str,
        predicate: str,
        *,
        at: TimeLike | None = None,
        valid_at: TimeLike | None = None,
    ) -> EnrichedBeliefProjection:
        """What `agent` believes about the line: as recorded by `at` (default now), holding at `valid_at`."""
        request = {"agent_id": agent, "subject": subject, "predicate": predicate, **_view(at, valid_at)}
        return self._live().query_memory(request)["belief"]

    def beliefs(
        self,
        agent: str,
        subject: str,
        *,
        at: TimeLike | None = None,
        valid_at: TimeLike | None = None,
    ) -> list[SubjectFactEntry]:
        """One row per predicate of `subject`, sorted by predicate."""
        return self._live().query_subject({"agent_id": agent, "subject": subject, **_view(at, valid_at)})

    def history(self, agent: str, subject: str, predicate: str) -> list[HistoryEntry]:
        """Every claim of the line, oldest first, current or superseded."""
        request = {"agent_id": agent, "subject": subject, "predicate": predicate}
        return self._live().query_history(request)["entries"]

    def audit(
        self,
        agent: str,
        *,
        claim: str | None = None,
        since: TimeLike | None = None,
        limit: int = 100,
    ) -> list[LedgerEntry]:
        """The newest `limit` decisions the engine recorded for `agent`, newest first.

        Only those about `claim` when given (its own newest `limit`), and only
        those recorded at or after `since` when given.
        """
        request = {
            "agent_id": agent,
            "claim_ref": claim,
            "from_tx_time": arg.instant(since, "since"),
            "limit": limit,
            "newest": True,
        }
        return self._live().query_audit(request)["entries"]

    def recall(
        self,
        agent: str,
        text: str | None = None,
        *,
        embedding: Sequence[float] | None = None,
        embedding_model: str | None = None,
        k: int = 10,
        subject: str | None = None,
        at: TimeLike | None = None,
        valid_at: TimeLike | None = None,
    ) -> list[RecallHit]:
        """The lines whose current claims best match `text` (words) and/or `embedding` (meaning)."""
        request = {
            "agent_id": agent,
            "text": text,
            "embedding": None if embedding is None else list(embedding),
            "embedding_model": embedding_model,
            "k": k,
            "subject": subject,
            **_view(at, valid_at),
        }
        return self._live("recall").recall(request)["hits"]

    def explain(
        self,
        agent: str,
        subject: str,
        predicate: str,
        *,
        at: TimeLike | None = None,
        valid_at: TimeLike | None = None,
    ) -> ExplainResponse:
        """Why the line's belief is what it is: every claim with its standing, and a summary."""
        request = {"agent_id": agent, "subject": subject, "predicate": predicate, **_view(at, valid_at)}
        return self._live("explain_memory").explain_memory(request)

    def changes(
        self,
        agent: str,
        since: TimeLike,
        until: TimeLike | None = None,
        *,
        subject: str | None = None,
        valid_at: TimeLike | None = None,
    ) -> list[Change]:
        """The lines whose belief changed between two transaction times (`until` default now)."""
        request = {
            "agent_id": agent,
            "since_tx_time": arg.instant(since, "since"),
            "until_tx_time": arg.instant(until, "until"),
            "subject": subject,
            "valid_at": arg.instant(valid_at, "valid_at"),
        }
        return self._live("query_changes").query_changes(request)["changes"]

    def agents(self) -> list[AgentSummary]:
        """Every agent of the database with its numbers of claims and ledger entries."""
        return self._live("list_agents").list_agents()

    # ---- adjudication (a Memory opened with an oracle)

    def pending(self, agent: str | None = None) -> list[PendingAdjudication]:
        """The adjudication requests handed to the oracle, of one agent or of all."""
        return self._oracle_engine().list_pending_adjudications(agent)

    def adjudicate(
        self, handle: str, verdict: AdjudicationVerdict, *, source: Source = "user"
    ) -> AdjudicationOutcome:
        """Settles a queued claim: "Affirm" it, "Deny" it, or "Unknown"."""
        response = {"handle_id": handle, "verdict": verdict, "evidence_provenance": arg.provenance(source)}
        return self._oracle_engine().submit_adjudication(response)

    def sweep(self) -> int:
        """Reverts expired and orphaned adjudications to contested; answers how many claims."""
        return self._oracle_engine().sweep_expired_adjudications()

    # ---- helpers

    def _live(self, needs: str | None = None) -> Engine:
        """The open engine; with `needs`, one that has that method."""
        engine = self._engine
        if engine is None:
            raise StorageError(f"{type(self).__name__} is closed ({self._where})")
        if needs is not None and not hasattr(engine, needs):
            raise NotImplementedError(f"this build of vostrel._vostrel has no {needs}")
        return engine

    def _oracle_engine(self) -> OracleEngine:
        engine = self._live()
        if not self._has_oracle:
            raise ConfigError(
                f"{type(self).__name__} was opened without an oracle ({self._where}): "
                "adjudications need Memory(..., oracle=...)"
            )
        return cast(OracleEngine, engine)


def _view(at: TimeLike | None, valid_at: TimeLike | None) -> dict[str, object]:
    return {"as_of_tx_time": arg.instant(at, "at"), "valid_at": arg.instant(valid_at, "valid_at")}


def _describe(path: str | os.PathLike[str] | None, dsn: str | None) -> str:
    if dsn is not None:
        return _redacted(dsn)
    if path is None:
        return "in memory"
    return repr(os.fspath(path))


def _redacted(dsn: str) -> str:
    """The DSN without its password, fit for a repr or a message."""
    dsn = re.sub(r"(://[^:/@]*:)[^@/]*@", r"\1***@", dsn)
    return re.sub(r"(password\s*=\s*)('[^']*'|[^\s&]+)", r"\1***", dsn)
