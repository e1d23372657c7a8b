"""`AsyncMemory`: `Memory` for asyncio programs.

Each method runs the matching `Memory` method on a worker thread of the
event loop's default executor, so the loop keeps serving other tasks while
the engine works (the extension releases the interpreter lock while it waits).
"""

from __future__ import annotations

import asyncio
import functools
import os
from collections.abc import Callable, Coroutine
from types import TracebackType
from typing import TYPE_CHECKING, Any, Concatenate, ParamSpec, TypeVar

from vostrel.memory import Memory

if TYPE_CHECKING:
    from vostrel._vostrel import Oracle

_P = ParamSpec("_P")
_R = TypeVar("_R")


def _off_loop(
    method: Callable[Concatenate[Memory, _P], _R],
) -> Callable[Concatenate[AsyncMemory, _P], Coroutine[Any, Any, _R]]:
    """A coroutine method that runs `method` of the wrapped Memory on a worker thread."""

    @functools.wraps(method)
    async def call(self: AsyncMemory, /, *args: _P.args, **kwargs: _P.kwargs) -> _R:
        return await asyncio.to_thread(method, self.memory, *args, **kwargs)

    return call


class AsyncMemory:
    """`Memory` with coroutine methods; see `Memory` for what each one does.

    Opening happens in the constructor, on the calling thread. Use it as
    `async with AsyncMemory("agent.db") as memory:` or call `await close()`.
    """

    def __init__(
        self,
        path: str | os.PathLike[str] | None = None,
        *,
        oracle: Oracle | None = None,
        dsn: str | None = None,
    ) -> None:
        self.memory: Memory = Memory(path, oracle=oracle, dsn=dsn)
        """The `Memory` whose methods this one runs on worker threads."""

    @property
    def closed(self) -> bool:
        return self.memory.closed

    close = _off_loop(Memory.close)

    async def __aenter__(self) -> AsyncMemory:
        return self

    async def __aexit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        await self.close()

    def __repr__(self) -> str:
        return repr(self.memory).replace("vostrel.Memory", "vostrel.AsyncMemory", 1)

    remember = _off_loop(Memory.remember)
    retract = _off_loop(Memory.retract)
    reconcile = _off_loop(Memory.reconcile)
    belief = _off_loop(Memory.belief)
    beliefs = _off_loop(Memory.beliefs)
    history = _off_loop(Memory.history)
    audit = _off_loop(Memory.audit)
    recall = _off_loop(Memory.recall)
    explain = _off_loop(Memory.explain)
    changes = _off_loop(Memory.changes)
    agents = _off_loop(Memory.agents)
    pending = _off_loop(Memory.pending)
    adjudicate = _off_loop(Memory.adjudicate)
    sweep = _off_loop(Memory.sweep)
