"""Many waveforms on parallel threads."""

from __future__ import annotations

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, Iterable, List, Mapping, Optional

from . import options as _opt
from .dictionary import waveform
from .generate import generate_fd, generate_td
from .result import Waveform

__all__ = ["batch", "KINDS"]

#: What each entry of a batch is computed with.
KINDS = {"waveform": waveform, "td": generate_td, "fd": generate_fd}


@_opt.strict_keywords()
def batch(
    params: Iterable[Mapping[str, Any]],
    *,
    kind: str = "waveform",
    threads: Optional[int] = None,
    progress: bool = False,
) -> List[Waveform]:
    """Compute many waveforms in parallel threads; results in the order given.

    Each entry is a dictionary of keywords of the function ``kind`` names:
    ``"waveform"`` (the dictionary keys, the default), ``"td"``
    (``generate_td``) or ``"fd"`` (``generate_fd``). Every entry's keywords
    are checked before any run starts. Runs release the interpreter lock, so
    threads give a real speed-up; results are bitwise those of serial calls.
    """
    if kind not in KINDS:
        raise ValueError(f"kind = {kind!r} is not one of {sorted(KINDS)}")
    func = KINDS[kind]
    items: List[Dict[str, Any]] = [dict(p) for p in params]
    for i, p in enumerate(items):
        try:
            _opt.check_keywords(func.__name__, p, func.valid_keywords)
        except TypeError as e:
            raise TypeError(f"batch entry {i}: {e}") from None
    if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 1):
        raise ValueError(f"threads = {threads!r} is out of range: allowed an integer >= 1")
    threads = threads or os.cpu_count() or 1
    results: List[Optional[Waveform]] = [None] * len(items)

    def one(i: int) -> None:
        try:
            results[i] = func(**items[i])
        except Exception as e:
            if hasattr(e, "add_note"):
                e.add_note(f"in batch entry {i}: {items[i]}")
            raise

    with ThreadPoolExecutor(max_workers=threads) as pool:
        for done, _ in enumerate(pool.map(one, range(len(items))), 1):
            if progress:
                sys.stderr.write(f"\r{done}/{len(items)} waveforms")
                sys.stderr.flush()
    if progress and items:
        sys.stderr.write("\n")
    return results  # type: ignore[return-value]
