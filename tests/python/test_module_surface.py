"""What importing the module registers: names, exception hierarchy,
signatures, docstrings and the two non-instantiable classes."""

import importlib
import inspect
import sys

import pytest

from vostrel import _vostrel as v

EXCEPTIONS = {
    "VostrelError": "Base exception for all vostrel errors.",
    "ValidationError": "Raised when a write is rejected due to structural/domain invariant violations.",
    "NotFoundError": "Raised when a requested entity (claim, agent, adjudication handle) does not exist.",
    "ConflictError": "Raised when a write-lock contention conflict is detected.",
    "StorageError": "Raised when the persistence layer encounters an error.",
    "ConfigError": "Raised when a calibration or configuration parameter is invalid.",
    "InternalError": "Raised when an internal engine invariant is violated (indicates a bug).",
}
SPECIFIC = [name for name in EXCEPTIONS if name != "VostrelError"]

PUBLIC = set(EXCEPTIONS) | {
    "open_default",
    "open_in_memory",
    "open_with_oracle",
    "open_with_oracle_in_memory",
    "open_postgres",
    "open_postgres_with_oracle",
    "PyEngine",
    "PyOracleEngine",
}

ENGINE_METHODS = [
    "ingest_claim",
    "query_memory",
    "reconcile",
    "query_history",
    "query_audit",
    "query_subject",
    "query_changes",
    "recall",
    "retract_claims",
    "explain_memory",
]
ORACLE_ENGINE_METHODS = [
    "ingest_claim",
    "query_memory",
    "reconcile",
    "query_history",
    "query_audit",
    "submit_adjudication",
    "query_subject",
    "sweep_expired_adjudications",
    "list_pending_adjudications",
    "query_changes",
    "recall",
    "retract_claims",
    "explain_memory",
]


def test_module_exposes_exactly_the_public_names():
    assert {n for n in dir(v) if not n.startswith("_")} == PUBLIC
    assert v.__name__ == "vostrel._vostrel"
    assert v.__doc__ == "The `vostrel._vostrel` extension module."


def test_registration_order_is_exceptions_then_functions_then_classes():
    # A module object of its own: other tests may have patched the attributes
    # of the imported one, which moves them in its namespace.
    saved = sys.modules.pop("vostrel._vostrel")
    try:
        fresh = importlib.import_module("vostrel._vostrel")
    finally:
        sys.modules["vostrel._vostrel"] = saved
        sys.modules["vostrel"]._vostrel = saved
    names = [n for n in vars(fresh) if not n.startswith("_")]
    assert names == list(EXCEPTIONS) + [
        "open_default",
        "open_in_memory",
        "open_with_oracle",
        "open_with_oracle_in_memory",
        "open_postgres",
        "open_postgres_with_oracle",
        "PyEngine",
        "PyOracleEngine",
    ]


@pytest.mark.parametrize("name, doc", EXCEPTIONS.items())
def test_exception_types(name, doc):
    exc = getattr(v, name)
    assert exc.__module__ == "vostrel._vostrel"
    assert exc.__name__ == name
    assert exc.__doc__ == doc
    assert issubclass(exc, Exception)
    if name != "VostrelError":
        assert exc.__bases__ == (v.VostrelError,)
    else:
        assert exc.__bases__ == (Exception,)


def test_no_specific_exception_derives_from_another():
    for a in SPECIFIC:
        for b in SPECIFIC:
            if a != b:
                assert not issubclass(getattr(v, a), getattr(v, b)), (a, b)


def test_second_import_registers_the_same_objects():
    first = {name: getattr(v, name) for name in PUBLIC if name[0].isupper()}
    saved = sys.modules.pop("vostrel._vostrel")
    try:
        again = importlib.import_module("vostrel._vostrel")
        assert again is not saved
        for name, obj in first.items():
            assert getattr(again, name) is obj, name
    finally:
        sys.modules["vostrel._vostrel"] = saved
        sys.modules["vostrel"]._vostrel = saved


@pytest.mark.parametrize(
    "fn, signature",
    [
        (v.open_default, "(path)"),
        (v.open_in_memory, "()"),
        (v.open_with_oracle, "(path, oracle)"),
        (v.open_with_oracle_in_memory, "(oracle)"),
        (v.open_postgres, "(dsn)"),
        (v.open_postgres_with_oracle, "(dsn, oracle)"),
        (v.PyEngine.list_agents, "(self, /)"),
        (v.PyOracleEngine.list_agents, "(self, /)"),
        # "$self" in a text signature makes self positional-only.
        (v.PyEngine.ingest_claim, "(self, /, request)"),
        (v.PyEngine.query_subject, "(self, /, request)"),
        (v.PyOracleEngine.submit_adjudication, "(self, /, response_dict)"),
        (v.PyOracleEngine.sweep_expired_adjudications, "(self, /)"),
        (v.PyOracleEngine.list_pending_adjudications, "(self, /, agent_id=None)"),
    ],
)
def test_signatures(fn, signature):
    assert str(inspect.signature(fn)) == signature


@pytest.mark.parametrize("name", ENGINE_METHODS)
def test_bound_method_signatures(engine, oracle_engine, name):
    for e in (engine, oracle_engine):
        assert str(inspect.signature(getattr(e, name))) == "(request)"
    assert str(inspect.signature(oracle_engine.list_pending_adjudications)) == "(agent_id=None)"


def test_functions_carry_the_module_name():
    for name in ("open_default", "open_in_memory", "open_with_oracle", "open_with_oracle_in_memory",
                 "open_postgres", "open_postgres_with_oracle"):
        assert getattr(v, name).__module__ == "vostrel._vostrel"


def test_method_order():
    def methods(cls):
        return [n for n in vars(cls) if not n.startswith("_")]

    assert methods(v.PyEngine) == ENGINE_METHODS + ["list_agents", "close"]
    assert methods(v.PyOracleEngine) == ORACLE_ENGINE_METHODS + ["list_agents", "close"]


@pytest.mark.parametrize("cls", [v.PyEngine, v.PyOracleEngine])
def test_engine_classes_cannot_be_instantiated(cls):
    with pytest.raises(TypeError):
        cls()
    assert cls.__name__ in ("PyEngine", "PyOracleEngine")
    assert cls.__qualname__ == cls.__name__
    with pytest.raises(TypeError):
        cls.__new__(cls)


@pytest.mark.parametrize("name", ["submit_adjudication", "list_pending_adjudications", "sweep_expired_adjudications"])
def test_plain_engine_has_no_oracle_methods(engine, name):
    assert not hasattr(engine, name)
    assert not hasattr(v.PyEngine, name)


@pytest.mark.parametrize("name", ["__enter__", "__exit__", "__dict__"])
def test_engines_have_no_lifecycle_attributes(engine, name):
    assert not hasattr(engine, name)


def test_engine_instances_take_no_attributes(engine):
    with pytest.raises(AttributeError):
        engine.note = 1


# Full texts, checked character for character.
OPEN_WITH_ORACLE_DOC = (
    "Open a file-backed vostrel engine wired to a Python oracle.\n\n"
    "The `oracle` argument must be any Python object with a method:\n"
    "```python\n"
    "def request_adjudication(self, agent_id: str, request: dict) -> str: ...\n"
    "```\n"
    "The returned string must be a UUID that your oracle stores so it can later\n"
    'call `engine.submit_adjudication({"handle_id": ..., "verdict": ..., ...})`.\n\n'
    "Raises `StorageError` if the database cannot be opened or migrations fail."
)
QUERY_HISTORY_DOC = (
    "Query the full history timeline for a (subject, predicate) subject-line.\n\n"
    "`request` must be a dict with: agent_id, subject, predicate.\n\n"
    "Returns a dict with `entries` — all claims ordered oldest→newest, each tagged\n"
    'with `status` ("Current" or "Superseded"), `value`, `valid_from`, `valid_until`,\n'
    "`provenance`, `value_confidence`, and `claim_ref`."
)
SWEEP_DOC = (
    "Sweep all expired pending-adjudication rows.\n\n"
    "Call periodically to revert `QueuedForAdjudication` claims whose TTL has\n"
    "elapsed without a verdict being submitted. Each swept claim transitions to\n"
    "`Contested`.\n\n"
    "Returns the number of claims reverted."
)

CLOSE_DOC = (
    "Close the engine.\n\n"
    "Any later call raises `StorageError`; calling `close()` again does nothing.\n"
    "Calls already running finish first, and the database closes when the last\n"
    "of them is done. Dropping the last reference to the engine closes it too."
)


@pytest.mark.parametrize(
    "obj, doc",
    [
        (v.open_default, "Open a file-backed vostrel engine at `path`.\n\n"
         "Raises `StorageError` if the database cannot be opened or migrations fail."),
        (v.open_with_oracle, OPEN_WITH_ORACLE_DOC),
        (v.PyEngine.query_history, QUERY_HISTORY_DOC),
        (v.PyOracleEngine.query_history, QUERY_HISTORY_DOC),
        (v.PyOracleEngine.sweep_expired_adjudications, SWEEP_DOC),
        (v.PyEngine.close, CLOSE_DOC),
        (v.PyOracleEngine.close, CLOSE_DOC),
    ],
)
def test_docstrings(obj, doc):
    assert obj.__doc__ == doc


@pytest.mark.parametrize("method, specified", [
    (v.PyEngine.query_audit,
     "Query the audit ledger for an agent (optionally filtered by claim_ref / tx_time window).\n\n"
     "`request` must be a dict with: agent_id, claim_ref (optional UUID string),\n"
     "from_tx_time (optional ISO-8601), limit (int).\n\n"
     "Returns a dict with `entries`."),
    (v.PyOracleEngine.query_audit, "Query the audit ledger for an agent.\n\nReturns a dict with `entries`."),
])
def test_audit_docs_keep_their_text_whole_and_add_newest_after_it(method, specified):
    assert method.__doc__.startswith(specified + "\n\n")
    assert "`newest`" in method.__doc__[len(specified):]


@pytest.mark.parametrize("cls", [v.PyEngine, v.PyOracleEngine])
def test_close_takes_no_arguments(cls):
    assert str(inspect.signature(cls.close)) == "(self, /)"


@pytest.mark.parametrize("cls", [v.PyEngine, v.PyOracleEngine])
def test_ingest_doc_keeps_its_text_whole_and_then_tells_of_embeddings(cls):
    doc = cls.ingest_claim.__doc__
    returns = "Returns a dict with `claim_ref`, `disposition`, and `contested_with`.\n\n"
    head, _, embeddings = doc.partition(returns)
    assert head.startswith("Ingest a claim into memory.\n\n") and embeddings
    assert "`embedding`" in embeddings and "`embedding_model`" in embeddings
    assert cls.recall.__doc__.startswith("Find the lines whose current beliefs best match")


def test_oracle_query_memory_doc_is_the_plain_one_without_the_request_paragraph():
    plain = v.PyEngine.query_memory.__doc__
    paragraph = "`request` must be a dict with: agent_id, subject, predicate,\nas_of_tx_time (optional ISO-8601 string).\n\n"
    assert paragraph in plain
    assert v.PyOracleEngine.query_memory.__doc__ == plain.replace(paragraph, "")


def test_class_docstrings():
    assert v.PyEngine.__doc__.startswith(
        "Sync Python handle to a vostrel DefaultEngine (SQLite, no oracle, no vector).\n\n"
        "Obtain via `open_default(path)` or `open_in_memory()`. "
    )
    assert "thread-safe" in v.PyEngine.__doc__ and "shared ownership" in v.PyEngine.__doc__
    assert v.PyOracleEngine.__doc__.startswith(
        "Sync Python handle to a vostrel OracleEngine (SQLite, Python oracle, no vector).\n\n"
        "Obtain via `open_with_oracle(path, oracle)` or `open_with_oracle_in_memory(oracle)`.\n"
        "The `oracle` argument is any Python object with a `request_adjudication` method\n"
        "matching the duck-typed protocol documented in this module.\n\n"
    )
    assert "GIL contract" in v.PyOracleEngine.__doc__


def test_type_stub_declares_the_runtime_surface():
    import ast
    import pathlib

    import vostrel

    stub = pathlib.Path(vostrel.__file__).with_name("_vostrel.pyi")
    tree = ast.parse(stub.read_text())
    declared = {
        node.name
        for node in tree.body
        if isinstance(node, (ast.ClassDef, ast.FunctionDef))
    }
    assert PUBLIC <= declared
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    for cls, methods in (("PyEngine", ENGINE_METHODS), ("PyOracleEngine", ORACLE_ENGINE_METHODS)):
        body = [n.name for n in classes[cls].body if isinstance(n, ast.FunctionDef)]
        assert body == methods + ["list_agents", "close"]
