"""vostrel: an embedded, bi-temporal memory engine for software agents."""

from vostrel import _vostrel
from vostrel._vostrel import *  # noqa: F401,F403

__all__ = [name for name in dir(_vostrel) if not name.startswith("_")]
