"""Memory's friendly arguments turned into the values the engine reads.

Sources are words ("user", "observed", "recalled", "inferred") standing for
provenance labels. Times are aware `datetime`s, `date`s or texts:

- an aware `datetime` is the instant it names (a naive one is refused: the
  engine cannot guess its time zone);
- a `date` is midnight UTC of that day, stated at day precision;
- "2024", "2024-05" and "2024-05-03" are the first instant (midnight UTC) of
  that year, month or day, stated at that precision. As a window's end, which
  is exclusive, "until 2024" therefore means "up to the start of 2024";
- any other text is handed to the engine as it stands, which reads RFC 3339
  date-times with an offset; a date-time text without an offset is refused
  like a naive `datetime`.

Values that cannot be read raise `ValueError` (a wrong type, `TypeError`)
before anything reaches the engine.
"""

from __future__ import annotations

import re
from collections.abc import Iterable
from datetime import date, datetime, timezone
from typing import Literal, TypeAlias

from vostrel.records import DateGranularity, ProvenanceLabel, ValidTime

TimeLike: TypeAlias = datetime | date | str
Source: TypeAlias = Literal["user", "observed", "recalled", "inferred"]

_SOURCES: dict[str, ProvenanceLabel] = {
    "user": {"type": "External", "kind": "UserAsserted"},
    "observed": {"type": "External", "kind": "ExternalFirstHand"},
    "recalled": {"type": "RecallReEntry"},
    "inferred": {"type": "ModelDerived"},
}

_PARTIAL_DATE = re.compile(r"(\d{4})(?:-(\d{2})(?:-(\d{2}))?)?")
_GRANULARITY_OF_PARTS: tuple[DateGranularity, ...] = ("year", "month", "day")


def provenance(source: str) -> ProvenanceLabel:
    """The provenance label a source word stands for."""
    label = _SOURCES.get(source)
    if label is None:
        expected = ", ".join(repr(name) for name in _SOURCES)
        raise ValueError(f"unknown source {source!r}: expected one of {expected}")
    return label.copy()


def endpoint(value: object, what: str) -> tuple[str, DateGranularity]:
    """An RFC 3339 text for `value` and the precision it was stated at."""
    if isinstance(value, datetime):
        return _aware_text(value, what), "instant"
    if isinstance(value, date):
        return _midnight_utc(value.year, value.month, value.day), "day"
    if isinstance(value, str):
        partial = _PARTIAL_DATE.fullmatch(value)
        if partial is not None:
            return _partial_date(value, partial, what)
        _refuse_naive_text(value, what)
        return value, "instant"
    raise TypeError(f"{what} must be a datetime, a date or a text, not {type(value).__name__}")


def instant(value: TimeLike | None, what: str) -> str | None:
    """An RFC 3339 text for `value`, or None when it is None."""
    return None if value is None else endpoint(value, what)[0]


def window(valid_from: TimeLike | None, valid_until: TimeLike | None, confidence: float) -> ValidTime | None:
    """The valid-time window of a claim, or None when neither end is given."""
    if valid_from is None and valid_until is None:
        return None
    result: ValidTime = {"start": None, "end": None, "valid_time_confidence": confidence}
    if valid_from is not None:
        result["start"], result["start_granularity"] = endpoint(valid_from, "valid_from")
    if valid_until is not None:
        result["end"], result["end_granularity"] = endpoint(valid_until, "valid_until")
    return result


def claim_refs(refs: Iterable[str], what: str) -> list[str]:
    """A list of claim references; a lone text is refused rather than split into letters."""
    if isinstance(refs, str):
        raise TypeError(f"{what} must be a list of claim references, not a single text")
    return list(refs)


def _aware_text(value: datetime, what: str) -> str:
    if value.utcoffset() is None:
        raise ValueError(
            f"{what} is a naive datetime ({value.isoformat()}): give it a time zone, "
            "for example datetime(..., tzinfo=timezone.utc)"
        )
    utc = value.astimezone(timezone.utc)
    fraction = f".{utc.microsecond:06d}" if utc.microsecond else ""
    return (
        f"{utc.year:04d}-{utc.month:02d}-{utc.day:02d}"
        f"T{utc.hour:02d}:{utc.minute:02d}:{utc.second:02d}{fraction}Z"
    )


def _midnight_utc(year: int, month: int, day: int) -> str:
    return f"{year:04d}-{month:02d}-{day:02d}T00:00:00Z"


def _partial_date(text: str, parts: re.Match[str], what: str) -> tuple[str, DateGranularity]:
    numbers = [int(part) for part in parts.groups() if part is not None]
    year, month, day = numbers + [1] * (3 - len(numbers))
    try:
        date(year, month, day)
    except ValueError as exc:
        raise ValueError(f"{what} {text!r} is not a date: {exc}") from None
    return _midnight_utc(year, month, day), _GRANULARITY_OF_PARTS[len(numbers) - 1]


def _refuse_naive_text(text: str, what: str) -> None:
    try:
        parsed = datetime.fromisoformat(text)
    except ValueError:
        return  # not ISO 8601 as Python reads it: the engine's own reader judges it
    if parsed.utcoffset() is None:
        raise ValueError(
            f"{what} {text!r} is a naive date-time (it has no time zone): "
            "add an offset such as 'Z' or '+02:00'"
        )
