"""Each layer of src/ includes only what lies beneath it (see the README's layout)."""

import pathlib
import re

SRC = pathlib.Path(__file__).resolve().parents[2] / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
# The system headers of the outer layers, and the layers that may include each
# (the binding, on top of everything, names the adapters' error codes).
OUTER_SYSTEM_HEADERS = {
    "sqlite3.h": ("sqlite", "python"),
    "libpq-fe.h": ("postgres", "python"),
    "Python.h": ("python",),
}
# Our folders of the inner layers, and which of our folders each may include.
MAY_INCLUDE = {
    "support": {"support"},
    "types": {"support", "types"},
    "core": {"support", "types", "core"},
    "storage": {"support", "types", "core", "storage"},
    "sqlite": {"support", "types", "core", "storage", "sqlite"},
    "postgres": {"support", "types", "core", "storage", "postgres"},
}


def _layer_of(relative):
    """The layer of a path below src/: its first folder, with core/engine apart."""
    parts = pathlib.PurePosixPath(relative).parts
    if parts[:2] == ("core", "engine"):
        return "core/engine"
    return parts[0]


def violations(src):
    """One line per include that breaks the layering, as `file: include (why)`."""
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in {".h", ".cc"}:
            continue
        relative = path.relative_to(src).as_posix()
        layer = _layer_of(relative)
        for bracket, header in INCLUDE.findall(path.read_text(encoding="utf-8")):
            why = _why_not(layer, bracket, header)
            if why:
                found.append(f"{relative}: {header} ({why})")
    return found


def _why_not(layer, bracket, header):
    if bracket == "<":
        owners = OUTER_SYSTEM_HEADERS.get(header, (layer,))
        if layer not in owners:
            verb = "includes" if len(owners) == 1 else "include"
            return "only " + " and ".join(f"src/{owner}" for owner in owners) + f" {verb} it"
        return None
    ours = _layer_of(header)
    if layer == "core/engine" and (ours == "core" and header.startswith("core/application/")
                                   or header == "core/engine_handle.h"):
        return "the decision layer does not see the use cases"
    allowed = MAY_INCLUDE.get(layer.split("/")[0])
    if allowed is not None and ours.split("/")[0] not in allowed:
        return f"src/{layer} includes only {', '.join(sorted(allowed))}"
    return None


def test_the_sources_keep_their_layers():
    assert SRC.is_dir()
    assert violations(SRC) == []


PLANTED = [
    ("support/clock.cc", '#include "types/claim.h"', "src/support includes only support"),
    ("types/claim.h", "#include <sqlite3.h>", "only src/sqlite and src/python include it"),
    ("core/ports/store.h", "#  include <libpq-fe.h>", "only src/postgres and src/python include it"),
    ("core/error.cc", '#include "sqlite/store.h"', "src/core includes only core, support, types"),
    ("core/engine/fold.cc", '#include "core/application/dto.h"', "does not see the use cases"),
    ("core/engine/gate.h", '#include "core/engine_handle.h"', "does not see the use cases"),
    ("sqlite/store.cc", "#include <Python.h>", "only src/python includes it"),
    ("sqlite/row.cc", '#include "python/python.h"', "src/sqlite includes only core, sqlite"),
    ("postgres/store.cc", '#include "sqlite/store.h"', "src/postgres includes only core, postgres"),
    ("storage/rows.h", "#include <libpq-fe.h>", "only src/postgres and src/python include it"),
]
ALLOWED = [
    ("core/engine/fold.cc", '#include "core/ports/persistence.h"'),
    ("core/application/dto.h", '#include "core/engine/audit_ledger.h"'),
    ("python/module.cc", "#include <Python.h>"),
    ("python/open.cc", "#include <sqlite3.h>"),
    ("sqlite/store.cc", "#include <sqlite3.h>"),
    ("sqlite/store.cc", '#include "core/engine_handle.h"'),
    ("sqlite/store.cc", '#include "storage/record_rows.h"'),
    ("postgres/pool.cc", "#include <libpq-fe.h>"),
    ("types/claim.h", "#include <vector>"),
]


def test_a_planted_include_is_reported_and_an_allowed_one_is_not(tmp_path):
    for relative, line, *_ in PLANTED + ALLOWED:
        path = tmp_path / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        with path.open("a", encoding="utf-8") as out:
            out.write(line + "\n// " + line + " in a comment does not count\n")
    found = violations(tmp_path)
    assert len(found) == len(PLANTED), found
    for (relative, _, why), reported in zip(sorted(PLANTED), found):
        assert reported.startswith(relative + ": ") and why in reported, reported
