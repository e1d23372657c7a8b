"""The `vostrel` command: look into a memory database, or serve it to a model.

    vostrel DB agents
    vostrel DB beliefs AGENT SUBJECT [--at T] [--valid-at T]
    vostrel DB history AGENT SUBJECT PREDICATE
    vostrel DB audit AGENT [--claim REF] [--since T] [--limit N]
    vostrel DB explain AGENT SUBJECT PREDICATE [--at T] [--valid-at T]
    vostrel DB recall AGENT TEXT [-k N] [--subject S] [--at T] [--valid-at T]
    vostrel DB changes AGENT SINCE [--until T] [--subject S] [--valid-at T]
    vostrel DB pending [AGENT]
    vostrel DB mcp --agent AGENT

Every command but `mcp` only reads: it writes no claim and no ledger entry,
and a database file that does not exist is an error, never a new empty file.
`--json` (anywhere after the command) prints the engine's answer as JSON.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Callable, Sequence

from vostrel import __version__
from vostrel._engine import is_dsn
from vostrel._render import Table, View, belief_cell, cell, print_view
from vostrel._vostrel import VostrelError
from vostrel.memory import Memory
from vostrel.records import AdjudicationRequest, ProvenanceLabel, ValidTimePiece

Show = Callable[[Memory, argparse.Namespace], View]


class _ReadOnlyOracle:
    """Lets the command line open an oracle engine to list its pending requests; reads never call it."""

    def request_adjudication(self, agent_id: str, request: AdjudicationRequest, /) -> str:
        raise RuntimeError("the vostrel command line writes nothing")


def main(argv: Sequence[str] | None = None) -> int:
    args = _parser().parse_args(argv)
    try:
        if args.command == "mcp":
            return _serve_mcp(args.db, args.agent)
        with _open(args.db, oracle=args.command == "pending") as memory:
            view = args.show(memory, args)
    except (VostrelError, ValueError, NotImplementedError) as exc:
        print(f"vostrel: {exc}", file=sys.stderr)
        return 1
    print_view(view, sys.stdout, as_json=args.json, terminal=sys.stdout.isatty())
    return 0


def _open(db: str, *, oracle: bool) -> Memory:
    read_only_oracle = _ReadOnlyOracle() if oracle else None
    if is_dsn(db):
        return Memory(dsn=db, oracle=read_only_oracle)
    if not os.path.isfile(db):
        raise ValueError(f"no database file at {db!r}")
    return Memory(db, oracle=read_only_oracle)


def _serve_mcp(db: str, agent: str) -> int:
    try:
        from vostrel.mcp_server import serve
    except ImportError as exc:
        if not (exc.name or "").startswith("mcp"):
            raise
        print("vostrel: the MCP server needs the mcp package: pip install 'vostrel[mcp]'", file=sys.stderr)
        return 1
    serve(db, agent)
    return 0


# ---- commands


def _agents(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.agents()
    table = [[row["agent_id"], str(row["claims"]), str(row["entries"])] for row in rows]
    return View(rows, Table(["agent", "claims", "entries"], table))


def _beliefs(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.beliefs(args.agent, args.subject, at=args.at, valid_at=args.valid_at)
    columns = ["predicate", "value", "status", "valid from", "valid until", "provenance", "confidence", "claim"]
    table = [
        [row["predicate"], cell(row["value"]), row["status"], cell(row["valid_from_display"]),
         cell(row["valid_until_display"]), row["provenance"], cell(row["conf"]), cell(row["claim_ref"])]
        for row in rows
    ]
    return View(rows, Table(columns, table))


def _history(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.history(args.agent, args.subject, args.predicate)
    columns = ["claim", "value", "valid from", "valid until", "status", "provenance", "confidence"]
    table = [
        [row["claim_ref"], cell(row["value"]), cell(row["valid_from"]), cell(row["valid_until"]),
         row["status"], row["provenance"], cell(row["value_confidence"])]
        for row in rows
    ]
    return View(rows, Table(columns, table))


def _audit(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.audit(args.agent, claim=args.claim, since=args.since, limit=args.limit)
    columns = ["recorded at", "claim", "event", "disposition", "rationale"]
    table = [
        [row["recorded_at"], row["claim_ref"], row["event_kind"], row["disposition"], cell(row["rationale"])]
        for row in rows
    ]
    return View(rows, Table(columns, table))


def _explain(memory: Memory, args: argparse.Namespace) -> View:
    answer = memory.explain(args.agent, args.subject, args.predicate, at=args.at, valid_at=args.valid_at)
    belief = answer["belief"]
    lead = [f"{args.subject} / {args.predicate}: {belief['status']}: {belief_cell(belief)}", "", answer["summary"]]
    columns = ["claim", "value", "provenance", "standing", "latest disposition", "valid time"]
    table = [
        [item["claim"]["claim_ref"], cell(item["claim"]["fact"]["value"]), _provenance(item["claim"]["provenance"]),
         item["standing"], cell(item["latest_disposition"]), _pieces(item["effective_valid_time"])]
        for item in answer["claims"]
    ]
    return View(answer, Table(columns, table), lead)


def _recall(memory: Memory, args: argparse.Namespace) -> View:
    hits = memory.recall(args.agent, args.text, k=args.k, subject=args.subject, at=args.at, valid_at=args.valid_at)
    columns = ["score", "subject", "predicate", "status", "belief"]
    table = [
        [cell(hit["score"]), hit["subject"], hit["predicate"], hit["belief"]["status"], belief_cell(hit["belief"])]
        for hit in hits
    ]
    return View(hits, Table(columns, table))


def _changes(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.changes(args.agent, args.since, args.until, subject=args.subject, valid_at=args.valid_at)
    columns = ["subject", "predicate", "change", "before", "after"]
    table = [
        [row["subject"], row["predicate"], row["kind"], belief_cell(row["before"]), belief_cell(row["after"])]
        for row in rows
    ]
    return View(rows, Table(columns, table))


def _pending(memory: Memory, args: argparse.Namespace) -> View:
    rows = memory.pending(args.agent)
    columns = ["handle", "agent", "subject", "predicate", "incumbent", "challenger", "status", "queued at",
               "expires at"]
    table = [
        [row["handle_id"], row["agent_id"], row["subject"], row["predicate"], cell(row["incumbent_value"]),
         cell(row["challenger_value"]), row["status"], row["queued_at"], cell(row["expires_at"])]
        for row in rows
    ]
    return View(rows, Table(columns, table))


def _provenance(label: ProvenanceLabel) -> str:
    kind = label.get("kind")
    return f"{label['type']}/{kind}" if kind else label["type"]


def _pieces(pieces: Sequence[ValidTimePiece]) -> str:
    if not pieces:
        return "none left"
    return ", ".join(f"{piece['start'] or 'unknown'} .. {piece['end'] or 'open'}" for piece in pieces)


# ---- arguments


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="vostrel",
        description="Look into a vostrel memory database, or serve it to a model over MCP.",
    )
    parser.add_argument("db", metavar="DB", help="a database file (never created by a read), or a postgresql:// DSN")
    parser.add_argument("--version", action="version", version=f"vostrel {__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    output = argparse.ArgumentParser(add_help=False)
    output.add_argument("--json", action="store_true", help="print the answer as JSON")
    view = argparse.ArgumentParser(add_help=False)
    view.add_argument("--at", metavar="TIME", help="as recorded by this transaction time (default now)")
    view.add_argument("--valid-at", metavar="TIME", help="what holds in the world at this time")

    def command(name: str, show: Show, help: str, *parents: argparse.ArgumentParser) -> argparse.ArgumentParser:
        sub = commands.add_parser(name, help=help, description=help, parents=[output, *parents])
        sub.set_defaults(show=show)
        return sub

    command("agents", _agents, "every agent with its numbers of claims and ledger entries")
    beliefs = command("beliefs", _beliefs, "what an agent believes about a subject, one row per predicate", view)
    beliefs.add_argument("agent", metavar="AGENT")
    beliefs.add_argument("subject", metavar="SUBJECT")
    history = command("history", _history, "every claim of one line, oldest first")
    _line_arguments(history)
    audit = command("audit", _audit, "the decisions recorded for an agent, newest first")
    audit.add_argument("agent", metavar="AGENT")
    audit.add_argument("--claim", metavar="REF", help="only the entries about this claim")
    audit.add_argument("--since", metavar="TIME", help="only the entries recorded at or after this time")
    audit.add_argument("--limit", type=int, default=100, help="at most this many entries (default 100)")
    explain = command("explain", _explain, "why an agent believes what it does about one line", view)
    _line_arguments(explain)
    recall = command("recall", _recall, "the lines whose current claims best match some words", view)
    recall.add_argument("agent", metavar="AGENT")
    recall.add_argument("text", metavar="TEXT")
    recall.add_argument("-k", type=int, default=10, help="at most this many lines (default 10)")
    recall.add_argument("--subject", help="only lines of this subject")
    changes = command("changes", _changes, "the lines whose belief changed since a transaction time")
    changes.add_argument("agent", metavar="AGENT")
    changes.add_argument("since", metavar="SINCE")
    changes.add_argument("--until", metavar="TIME", help="up to this transaction time (default now)")
    changes.add_argument("--subject", help="only lines of this subject")
    changes.add_argument("--valid-at", metavar="TIME", help="compare what holds in the world at this time")
    pending = command("pending", _pending, "adjudication requests handed to an oracle")
    pending.add_argument("agent", metavar="AGENT", nargs="?")
    mcp = commands.add_parser("mcp", help="serve one agent's memory to a model over MCP (stdio)")
    mcp.add_argument("--agent", required=True, help="the agent whose memory the tools read and write")
    return parser


def _line_arguments(parser: argparse.ArgumentParser) -> None:
    for name in ("agent", "subject", "predicate"):
        parser.add_argument(name, metavar=name.upper())
