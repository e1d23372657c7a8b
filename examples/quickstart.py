"""A short agent-memory story told through vostrel.Memory.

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
        self.inbox: list[tuple[str, str, vostrel.AdjudicationRequest]] = []

    def request_adjudication(self, agent_id: str, request: vostrel.AdjudicationRequest) -> str:
        handle = str(uuid.uuid4())
        self.inbox.append((handle, agent_id, request))
        return handle


def show(title: str, value: object) -> None:
    print(f"\n== {title}")
    print(json.dumps(value, indent=2, ensure_ascii=False))


def main() -> None:
    oracle = DeskOracle()
    with vostrel.Memory(DB_PATH, oracle=oracle) as memory:
        # Every run is one more value of a set-valued line of a bookkeeping agent.
        run = memory.remember("quickstart", "story", "run", str(uuid.uuid4()), many=True)
        number = len(memory.history("quickstart", "story", "run"))
        agent = f"assistant-{number}"
        print(f"Database {DB_PATH}: run #{number} (claim {run['claim_ref']}), writing as agent {agent!r}.")
        tell_the_story(memory, oracle, agent)


def tell_the_story(memory: vostrel.Memory, oracle: DeskOracle, agent: str) -> None:
    # 1. The user tells the assistant where they live.
    show("The user says they live in Lisbon", memory.remember(agent, "user", "home_city", "Lisbon"))
    lisbon_recorded = memory.audit(agent, limit=1)[0]["recorded_at"]

    # 2. A web page claims otherwise: a conflict on a functional predicate.
    #    The engine queues it and hands the conflict to the oracle.
    second = memory.remember(agent, "user", "home_city", "Porto", source="observed")
    show("A first-hand source says Porto: queued for the oracle", second)
    handle, _, request = oracle.inbox[-1]
    print(f"The oracle received a {request['reason']} conflict: "
          f"{request['incumbent']['fact']['value']!r} vs {request['challenger']['fact']['value']!r}")
    show("Pending adjudications", [
        {key: row[key] for key in ("handle_id", "subject", "predicate", "incumbent_value", "challenger_value",
                                   "status")}
        for row in memory.pending(agent)
    ])

    # 3. The oracle checks with the user and affirms the newer claim.
    show("The oracle affirms Porto", memory.adjudicate(handle, "Affirm"))

    # 4. A change over time, not a contradiction: trusted, disjoint valid-time windows.
    memory.remember(agent, "user", "employer", "Acme", valid_from="2019-01", valid_until="2023-06")
    succession = memory.remember(agent, "user", "employer", "Globex", valid_from="2023-06")
    show("Acme until June 2023, then Globex: a trusted succession", succession)

    # 5. What the assistant believes now, and what held in 2020.
    show("Current belief about the employer", memory.belief(agent, "user", "employer"))
    then = memory.belief(agent, "user", "employer", valid_at="2020-06")["primary"]
    assert then is not None
    print(f"\nIn June 2020 the employer was {then['fact']['value']!r} "
          f"(valid {then.get('valid_from_display')} to {then.get('valid_until_display')}).")

    # 6. Everything the assistant holds about the user, one row per predicate.
    show("Subject view of 'user'", memory.beliefs(agent, "user"))

    # 7. Recall: the lines whose current beliefs match some words. Lisbon was
    #    superseded by Porto, so only "porto" finds the home city now.
    show("Recall 'porto'", [(hit["subject"], hit["predicate"], hit["belief"]["status"])
                            for hit in memory.recall(agent, "porto")])
    print(f"Recall 'lisbon' finds {len(memory.recall(agent, 'lisbon'))} line(s).")

    # 8. The full timeline of one line, and the audit trail of every decision. The
    #    story's agent is new on every run, so its whole trail fits in one page.
    show("History of user/home_city", memory.history(agent, "user", "home_city"))
    print("\n== Audit trail (newest first)")
    for entry in memory.audit(agent, limit=50):
        rationale: dict[str, object] = entry["rationale"] or {}
        event = rationale.get("event") or rationale.get("route")
        print(f"  {entry['recorded_at']}  {entry['claim_ref'][:8]}  "
              f"{entry['event_kind']:<22} {entry['disposition']:<22} {event}")

    # 8. Why the assistant believes what it does about the employer: each claim's
    #    standing in the answer, and the same in a few sentences.
    why = memory.explain(agent, "user", "employer")
    print("\n== Why: user/employer")
    for explained in why["claims"]:
        print(f"  {explained['claim']['claim_ref'][:8]}  {explained['standing']:<18} "
              f"{explained['claim']['fact']['value']!r}")
    print(f"  {why['summary']}")

    # 9. What the assistant has learnt since the user first spoke: each line whose belief moved.
    print("\n== Changes since the user said Lisbon")
    for change in memory.changes(agent, lisbon_recorded):
        after = change["after"]["primary"]
        print(f"  {change['subject']}/{change['predicate']}: {change['kind']}, now "
              f"{after['fact']['value'] if after else change['after']['status']!r}")

    print(f"\nSweep of expired adjudications reverted {memory.sweep()} claim(s). Done.")


if __name__ == "__main__":
    main()
