"""A short agent-memory story told through vostrel's public API.

Run it twice: the database file it creates in the working directory is reused,
and each run writes its story under a fresh agent so the runs stay readable.
"""

from __future__ import annotations

import json
import sys
import uuid

import vostrel

DB_PATH = sys.argv[1] if len(sys.argv) > 1 else "quickstart.db"


class DeskOracle:
    """A tiny oracle: it files every conflict it is asked about and answers later."""

    def __init__(self) -> None:
        self.inbox: list[tuple[str, str, dict]] = []

    def request_adjudication(self, agent_id: str, request: dict) -> str:
        handle = str(uuid.uuid4())
        self.inbox.append((handle, agent_id, request))
        return handle


def claim(agent, subject, predicate, value, *, kind="UserAsserted", confidence=0.9,
          start=None, end=None, window_confidence=0.0, granularity=None, cardinality="Functional"):
    request = {
        "agent_id": agent,
        "subject": subject,
        "predicate": predicate,
        "value": value,
        "provenance": {"type": "External", "kind": kind},
        "cardinality": cardinality,
        "criticality": "Medium",
        "confidence": {"value_confidence": confidence, "valid_time_confidence": window_confidence},
        "derived_from": [],
    }
    if start is not None or end is not None:
        request["valid_time"] = {
            "start": start,
            "end": end,
            "valid_time_confidence": window_confidence,
            "start_granularity": granularity,
            "end_granularity": granularity,
        }
    return request


def show(title: str, value) -> None:
    print(f"\n== {title}")
    print(json.dumps(value, indent=2, ensure_ascii=False))


def main() -> None:
    oracle = DeskOracle()
    engine = vostrel.open_with_oracle(DB_PATH, oracle)

    # Every run is one more claim in a set-valued line of a bookkeeping agent.
    run = engine.ingest_claim(claim("quickstart", "story", "run", str(uuid.uuid4()),
                                    cardinality="SetValued"))
    runs = engine.query_history({"agent_id": "quickstart", "subject": "story", "predicate": "run"})
    number = len(runs["entries"])
    agent = f"assistant-{number}"
    print(f"Database {DB_PATH}: run #{number} (claim {run['claim_ref']}), writing as agent {agent!r}.")

    # 1. The user tells the assistant where they live.
    first = engine.ingest_claim(claim(agent, "user", "home_city", "Lisbon"))
    show("The user says they live in Lisbon", first)

    # 2. A web page claims otherwise: a conflict on a functional predicate.
    #    The engine queues it and hands the conflict to the oracle.
    second = engine.ingest_claim(claim(agent, "user", "home_city", "Porto", kind="ExternalFirstHand"))
    show("A first-hand source says Porto: queued for the oracle", second)
    handle, _, request = oracle.inbox[-1]
    print(f"The oracle received a {request['reason']} conflict: "
          f"{request['incumbent']['fact']['value']!r} vs {request['challenger']['fact']['value']!r}")
    show("Pending adjudications", [
        {k: row[k] for k in ("handle_id", "subject", "predicate", "incumbent_value",
                             "challenger_value", "status")}
        for row in engine.list_pending_adjudications(agent)
    ])

    # 3. The oracle checks with the user and affirms the newer claim.
    outcome = engine.submit_adjudication({
        "handle_id": handle,
        "verdict": "Affirm",
        "evidence_provenance": {"type": "External", "kind": "UserAsserted"},
    })
    show("The oracle affirms Porto", outcome)

    # 4. A change over time, not a contradiction: trusted, disjoint valid-time windows.
    engine.ingest_claim(claim(agent, "user", "employer", "Acme", start="2019-01-01T00:00:00Z",
                              end="2023-06-01T00:00:00Z", window_confidence=0.9, granularity="month"))
    succession = engine.ingest_claim(claim(agent, "user", "employer", "Globex",
                                           start="2023-06-01T00:00:00Z", window_confidence=0.9,
                                           granularity="month"))
    show("Acme until June 2023, then Globex: a trusted succession", succession)

    # 5. What the assistant believes now, and what held in 2020.
    now = engine.query_memory({"agent_id": agent, "subject": "user", "predicate": "employer"})
    show("Current belief about the employer", now["belief"])
    then = engine.query_memory({"agent_id": agent, "subject": "user", "predicate": "employer",
                                "valid_at": "2020-06-01T00:00:00Z"})
    primary = then["belief"]["primary"]
    print(f"\nIn June 2020 the employer was {primary['fact']['value']!r} "
          f"(valid {primary['valid_from_display']} to {primary['valid_until_display']}).")

    # 6. Everything the assistant holds about the user, one row per predicate.
    show("Subject view of 'user'", engine.query_subject({"agent_id": agent, "subject": "user"}))

    # 7. The full timeline of one line, and the audit trail of every decision.
    show("History of user/home_city", engine.query_history(
        {"agent_id": agent, "subject": "user", "predicate": "home_city"})["entries"])
    audit = engine.query_audit({"agent_id": agent, "limit": 50})["entries"]
    print("\n== Audit trail (newest first)")
    for entry in audit:
        event = (entry["rationale"] or {}).get("event") or (entry["rationale"] or {}).get("route")
        print(f"  {entry['recorded_at']}  {entry['claim_ref'][:8]}  "
              f"{entry['event_kind']:<22} {entry['disposition']:<22} {event}")

    swept = engine.sweep_expired_adjudications()
    print(f"\nSweep of expired adjudications reverted {swept} claim(s). Done.")


if __name__ == "__main__":
    main()
