"""`vostrel DB mcp --agent AGENT`: a real server process, driven by the mcp
package's own stdio client session."""

import asyncio
import json
import sys

import pytest

import vostrel
from conftest import JOIN_TIMEOUT, needs_extension

pytest.importorskip("mcp", reason="the MCP server needs the extra vostrel[mcp]")
from mcp.client.session import ClientSession  # noqa: E402
from mcp.client.stdio import StdioServerParameters, stdio_client  # noqa: E402

A = "assistant-1"
LINE = ["subject", "predicate"]
ARGUMENTS = {
    "remember": (["subject", "predicate", "value"], ["source", "valid_from", "valid_until"]),
    "recall": (["text"], ["k"]),
    "belief": (LINE, []),
    "beliefs": (["subject"], []),
    "history": (LINE, []),
    "explain": (LINE, []),
    "changes": (["since"], []),
}


def serve_and_call(db, calls):
    """Starts the server over `db` for agent A, lists its tools, makes the calls in order."""

    async def session():
        server = StdioServerParameters(command=sys.executable, args=["-m", "vostrel", db, "mcp", "--agent", A])
        async with stdio_client(server) as (read, write), ClientSession(read, write) as client:
            await client.initialize()
            tools = {tool.name: tool for tool in (await client.list_tools()).tools}
            return tools, [await client.call_tool(name, arguments) for name, arguments in calls]

    return asyncio.run(asyncio.wait_for(session(), JOIN_TIMEOUT * 4))


def structured(result):
    """The answer as structured content, after checking the text content says the same."""
    assert not result.is_error, result.content
    content = result.structured_content
    texts = [json.loads(block.text) for block in result.content]
    # A list answer is wrapped in "result", and comes as one text block per item.
    assert texts == (content["result"] if "result" in content else [content])
    return content


def test_the_server_serves_one_agents_memory(tmp_path):
    db = str(tmp_path / "served.db")
    value = {"city": "Lisbon", "since": 2019}
    tools, results = serve_and_call(db, [
        ("remember", {"subject": "user", "predicate": "home", "value": value, "valid_from": "2024-05"}),
        ("belief", {"subject": "user", "predicate": "home"}),
        ("beliefs", {"subject": "user"}),
        ("history", {"subject": "user", "predicate": "home"}),
        ("remember", {"subject": "user", "predicate": "home", "value": 1, "valid_from": "2024-05-03T10:00"}),
    ])
    assert set(tools) == set(ARGUMENTS)
    for name, (required, optional) in ARGUMENTS.items():
        schema = tools[name].input_schema
        assert sorted(schema["properties"]) == sorted(required + optional), name
        assert sorted(schema.get("required", [])) == sorted(required), name
        assert tools[name].description, name
        assert tools[name].output_schema["type"] == "object", name
    assert tools["remember"].input_schema["properties"]["source"]["enum"] == ["user", "observed", "recalled",
                                                                            "inferred"]

    stored, belief, beliefs, history, refused = results
    assert structured(stored)["disposition"] == "CommittedCheap"
    assert refused.is_error
    assert "is a naive date-time" in refused.content[0].text
    with vostrel.Memory(db) as memory:
        assert structured(belief) == memory.belief(A, "user", "home")
        assert structured(belief)["primary"]["fact"]["value"] == value
        assert structured(belief)["primary"]["claim_ref"] == structured(stored)["claim_ref"]
        assert structured(beliefs) == {"result": memory.beliefs(A, "user")}
        assert structured(history) == {"result": memory.history(A, "user", "home")}
        assert memory.belief("someone-else", "user", "home")["status"] == "NoBelief"


@needs_extension("explain_memory")
def test_recall_explain_and_changes_answer_as_memory_does(tmp_path):
    db = str(tmp_path / "served.db")
    with vostrel.Memory(db) as memory:
        memory.remember(A, "user", "home_city", "Zürich")
    _, (recall, explain, changes) = serve_and_call(db, [
        ("recall", {"text": "zurich", "k": 3}),
        ("explain", {"subject": "user", "predicate": "home_city"}),
        ("changes", {"since": "2000"}),
    ])
    with vostrel.Memory(db) as memory:
        assert structured(recall) == {"result": memory.recall(A, "zurich", k=3)}
        assert structured(explain) == memory.explain(A, "user", "home_city")
        assert structured(changes) == {"result": memory.changes(A, "2000")}
