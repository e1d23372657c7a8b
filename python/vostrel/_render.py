"""How the command line prints answers: tables for people, JSON for programs.

On a terminal a table is drawn by rich and fitted to the window. Anywhere
else (a pipe, a file) it is printed as plain aligned columns with every cell
whole, so no value is ever cut, folded or wrapped out of a script's sight.
"""

from __future__ import annotations

import json
import re
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import TextIO

from rich import box
from rich.console import Console
from rich.table import Table as RichTable
from rich.text import Text

from vostrel.records import EnrichedBeliefProjection, JsonValue


_UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")
_SHORT = 32  # a timestamp and the longest provenance fit


@dataclass(frozen=True)
class Table:
    columns: Sequence[str]
    rows: Sequence[Sequence[str]]


@dataclass(frozen=True)
class View:
    """What one command answers: the answer itself (for --json) and how people see it."""

    answer: object
    table: Table
    lead: Sequence[str] = field(default=())


def print_view(view: View, out: TextIO, *, as_json: bool, terminal: bool) -> None:
    if as_json:
        out.write(json.dumps(view.answer, indent=2, ensure_ascii=False) + "\n")
        return
    for line in view.lead:
        out.write(line + "\n")
    if view.lead:
        out.write("\n")
    if terminal:
        _print_rich(view.table, out)
    else:
        _print_plain(view.table, out)


def cell(value: JsonValue) -> str:
    """A JSON value as one line of text: plain texts as they are, anything else as compact JSON."""
    if value is None:
        return ""
    if isinstance(value, str) and value.isprintable():
        return value
    if isinstance(value, float):
        return format(value, ".3g")
    return json.dumps(value, ensure_ascii=False, separators=(", ", ": "))


def belief_cell(projection: EnrichedBeliefProjection) -> str:
    """The values a projection holds, the primary first, or "-" when it holds none."""
    beliefs = [projection["primary"], *projection["alternatives"]]
    values = [cell(belief["fact"]["value"]) for belief in beliefs if belief is not None]
    return " | ".join(values) if values else "-"


def _print_rich(table: Table, out: TextIO) -> None:
    # A terminal shows a claim's reference by its first eight digits and folds
    # long cells. Short columns (names, statuses, dates) keep their cells on one
    # line while they all fit the window with room to spare; else all columns fold.
    console = Console(file=out, highlight=False, force_terminal=True)
    rows = [[_abbreviated(text) for text in row] for row in table.rows]
    widths = [max([len(column), *(len(row[index]) for row in rows)]) for index, column in enumerate(table.columns)]
    short = [width <= _SHORT for width in widths]
    keep = sum(width + 3 for width, is_short in zip(widths, short) if is_short) + 20 <= console.width
    drawn = RichTable(box=box.SIMPLE_HEAD, show_edge=False)
    for column, width, is_short in zip(table.columns, widths, short):
        drawn.add_column(column, min_width=width if keep and is_short else None, overflow="fold")
    for row in rows:
        drawn.add_row(*(Text(text) for text in row))
    console.print(drawn)
    if not table.rows:
        out.write("(none)\n")


def _abbreviated(text: str) -> str:
    return text[:8] if _UUID.fullmatch(text) else text


def _print_plain(table: Table, out: TextIO) -> None:
    rows = [list(table.columns), *[list(row) for row in table.rows]]
    widths = [max(len(row[i]) for row in rows) for i in range(len(table.columns))]
    rows.insert(1, ["-" * width for width in widths])
    for row in rows:
        out.write("  ".join(text.ljust(width) for text, width in zip(row, widths)).rstrip() + "\n")
    if not table.rows:
        out.write("(none)\n")
