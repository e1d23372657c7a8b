"""vostrel: an embedded, bi-temporal memory engine for software agents.

`Memory` (and `AsyncMemory` for asyncio programs) is the everyday face: one
line per operation. The extension's own surface (`open_default`, the engine
classes and the exceptions) is here too, and the shapes of every answer are
TypedDicts in `vostrel.records`, importable from `vostrel` as well.
"""

from importlib.metadata import PackageNotFoundError, version

from vostrel import records
from vostrel._vostrel import *  # noqa: F403
from vostrel.async_memory import AsyncMemory
from vostrel.memory import Memory
from vostrel.records import *  # noqa: F403

try:
    __version__ = version("vostrel")
except PackageNotFoundError:  # imported from a source tree that was never installed
    __version__ = "0+unknown"

__all__ = [
    "AsyncMemory",
    "Memory",
    "VostrelError",
    "ValidationError",
    "NotFoundError",
    "ConflictError",
    "StorageError",
    "ConfigError",
    "InternalError",
    "open_default",
    "open_in_memory",
    "open_with_oracle",
    "open_with_oracle_in_memory",
    "PyEngine",
    "PyOracleEngine",
]
__all__ += records.__all__
