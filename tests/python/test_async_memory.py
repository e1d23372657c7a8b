"""vostrel.AsyncMemory: Memory's methods as coroutines that leave the event
loop free while the engine works."""

import asyncio
import inspect
import threading

import pytest

import vostrel
from conftest import JOIN_TIMEOUT, RecordingOracle
from vostrel import _vostrel as v

A = "assistant"
MEMORY_METHODS = [
    name for name, member in vars(vostrel.Memory).items()
    if inspect.isfunction(member) and not name.startswith("_")
]


def test_every_memory_method_is_a_coroutine_with_the_same_signature():
    assert {"remember", "belief", "recall", "pending", "close"} <= set(MEMORY_METHODS)
    for name in MEMORY_METHODS:
        method = getattr(vostrel.AsyncMemory, name)
        assert inspect.iscoroutinefunction(method), name
        assert inspect.signature(method) == inspect.signature(getattr(vostrel.Memory, name)), name
        assert method.__doc__ == getattr(vostrel.Memory, name).__doc__, name


def test_answers_match_memory_and_close_ends_the_memory(tmp_path):
    async def story():
        async with vostrel.AsyncMemory(tmp_path / "agent.db") as memory:
            assert repr(memory) == f"<vostrel.AsyncMemory {str(tmp_path / 'agent.db')!r}>"
            ref = (await memory.remember(A, "user", "home_city", "Lisbon", valid_from="2024"))["claim_ref"]
            belief = await memory.belief(A, "user", "home_city", valid_at="2025")
            history = await memory.history(A, "user", "home_city")
        assert memory.closed
        with pytest.raises(v.StorageError, match=r"is closed"):
            await memory.beliefs(A, "user")
        return ref, belief, history

    ref, belief, history = asyncio.run(story())
    with vostrel.Memory(tmp_path / "agent.db") as again:
        assert belief == again.belief(A, "user", "home_city", valid_at="2025")
        assert belief["primary"]["claim_ref"] == ref
        assert history == again.history(A, "user", "home_city")


def test_the_loop_keeps_ticking_during_a_batch_of_file_ingests(tmp_path):
    batch = 100

    async def run():
        ticks = 0
        done = asyncio.Event()

        async def ticker():
            nonlocal ticks
            while not done.is_set():
                ticks += 1
                await asyncio.sleep(0)

        async with vostrel.AsyncMemory(tmp_path / "batch.db") as memory:
            counting = asyncio.create_task(ticker())
            await asyncio.sleep(0)
            start = ticks
            for i in range(batch):
                await memory.remember(A, "batch", f"p{i}", i)
            during = ticks - start
            done.set()
            await counting
            return during, len(await memory.beliefs(A, "batch"))

    during, stored = asyncio.run(asyncio.wait_for(run(), JOIN_TIMEOUT * 4))
    assert stored == batch
    # Run on the loop's own thread, the batch would leave the ticker no turn at all.
    assert during >= batch


def test_a_call_waiting_in_the_engine_does_not_hold_the_loop():
    # The oracle holds the ingest until a task on the loop releases it: only a
    # call running off the loop can ever be released.
    release = threading.Event()

    def reply(agent, request):
        assert release.wait(JOIN_TIMEOUT), "the loop never ran while the ingest waited"
        return RecordingOracle().request_adjudication(agent, request)

    async def run():
        async with vostrel.AsyncMemory(oracle=RecordingOracle(reply)) as memory:
            await memory.remember(A, "car", "colour", "blue")
            ingest = asyncio.create_task(memory.remember(A, "car", "colour", "red"))
            for _ in range(10):
                await asyncio.sleep(0)
            assert not ingest.done()
            release.set()
            return await ingest

    assert asyncio.run(run())["disposition"] == "QueuedForAdjudication"
