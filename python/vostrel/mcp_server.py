"""One agent's memory served to a model as MCP tools (over stdio).

`vostrel DB mcp --agent AGENT` runs `serve`. The tools take no agent
argument: every call reads and writes the memory of the agent the server was
started for, and no other. Each tool answers the engine's own answer as JSON
(values included), described by an output schema. A refusal (a bad time text,
a value the engine will not take) comes back to the model as a tool error
carrying the engine's message. Needs the optional extra `vostrel[mcp]`.
"""

from __future__ import annotations

import asyncio
from collections.abc import Awaitable
from typing import Annotated, TypeVar

from mcp.server import MCPServer
from mcp.server.mcpserver.exceptions import ToolError
from pydantic import Field

from vostrel._arguments import Source
from vostrel._engine import is_dsn
from vostrel._vostrel import VostrelError
from vostrel.async_memory import AsyncMemory
from vostrel.records import (
    Change,
    EnrichedBeliefProjection,
    ExplainResponse,
    HistoryEntry,
    IngestClaimResponse,
    JsonValue,
    RecallHit,
    SubjectFactEntry,
)

_T = TypeVar("_T")

Subject = Annotated[str, Field(description="What the fact is about, e.g. 'user' or 'project-x'.")]
Predicate = Annotated[str, Field(description="Which property of the subject, e.g. 'home_city'.")]
Time = Annotated[
    str | None,
    Field(description="A date ('2024', '2024-05', '2024-05-03') or an RFC 3339 date-time with offset."),
]

_INSTRUCTIONS = (
    "Long-term memory of agent {agent!r}. Facts are (subject, predicate, value) lines. "
    "remember stores what you were told or observed; belief/beliefs say what is believed now, "
    "with a status (Resolved, Contested, ...); recall finds lines by words; history, explain and "
    "changes say how a belief came about and what changed."
)


async def _answer(call: Awaitable[_T]) -> _T:
    try:
        return await call
    except (VostrelError, ValueError, NotImplementedError) as exc:
        raise ToolError(str(exc)) from exc


def build_server(memory: AsyncMemory, agent: str) -> MCPServer:
    """An MCP server whose tools read and write `agent`'s memory in `memory`."""
    server: MCPServer = MCPServer("vostrel", instructions=_INSTRUCTIONS.format(agent=agent), log_level="WARNING")

    @server.tool()
    async def remember(
        subject: Subject,
        predicate: Predicate,
        value: Annotated[JsonValue, Field(description="The value: any JSON (text, number, object, list).")],
        source: Annotated[Source, Field(description="Who says so: the user, an observation, "
                                                    "your own recall, or your inference.")] = "user",
        valid_from: Time = None,
        valid_until: Time = None,
    ) -> IngestClaimResponse:
        """Store a fact; answers the claim's reference and the engine's decision about it."""
        return await _answer(memory.remember(agent, subject, predicate, value, source=source,
                                             valid_from=valid_from, valid_until=valid_until))

    @server.tool()
    async def recall(
        text: Annotated[str, Field(description="Words to look for.")],
        k: Annotated[int, Field(ge=1, le=1000, description="At most this many lines.")] = 10,
    ) -> list[RecallHit]:
        """Find the lines whose current facts match the words, best first, each with its belief."""
        return await _answer(memory.recall(agent, text, k=k))

    @server.tool()
    async def belief(subject: Subject, predicate: Predicate) -> EnrichedBeliefProjection:
        """What is believed now about one line: status, primary value and alternatives."""
        return await _answer(memory.belief(agent, subject, predicate))

    @server.tool()
    async def beliefs(subject: Subject) -> list[SubjectFactEntry]:
        """What is believed now about a subject, one row per predicate."""
        return await _answer(memory.beliefs(agent, subject))

    @server.tool()
    async def history(subject: Subject, predicate: Predicate) -> list[HistoryEntry]:
        """Every value one line has held, oldest first, current or superseded."""
        return await _answer(memory.history(agent, subject, predicate))

    @server.tool()
    async def explain(subject: Subject, predicate: Predicate) -> ExplainResponse:
        """Why the line's belief is what it is: each claim's standing and a plain-English summary."""
        return await _answer(memory.explain(agent, subject, predicate))

    @server.tool()
    async def changes(
        since: Annotated[str, Field(description="A transaction time: a date or an RFC 3339 date-time.")],
    ) -> list[Change]:
        """The lines whose belief changed since that time, with the belief before and after."""
        return await _answer(memory.changes(agent, since))

    return server


def serve(db: str, agent: str) -> None:
    """Serves `agent`'s memory in the database `db` (a file, created if missing, or a DSN) over stdio."""
    asyncio.run(_serve(db, agent))


async def _serve(db: str, agent: str) -> None:
    async with AsyncMemory(dsn=db) if is_dsn(db) else AsyncMemory(db) as memory:
        await build_server(memory, agent).run_stdio_async()
