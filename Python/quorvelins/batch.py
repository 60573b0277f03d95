"""Many waveforms on parallel threads of one process."""

from __future__ import annotations

import itertools
import os
import sys
import threading
from typing import Any, Callable, Dict, Iterable, Iterator, List, Mapping, Optional, Sequence, Union

from . import options as _opt
from .dictionary import waveform
from .generate import generate_fd, generate_hyperbolic_td, generate_td
from .result import Waveform

__all__ = ["batch", "BatchError", "KINDS", "available_cores"]

#: What each entry of a batch is computed with.
KINDS = {"waveform": waveform, "td": generate_td, "fd": generate_fd, "hyperbolic": generate_hyperbolic_td}

Result = Union[Waveform, BaseException]


class BatchError(Exception):
    """Some entries of a batch (or bank) failed; every other entry was still computed.

    ``index`` and ``error`` are the first failing entry and its exception
    (also the ``__cause__``), ``errors`` maps the index of every failing
    entry to its exception, in input order, and ``results`` is what
    ``errors="return"`` would have returned: the results in input order
    with each failing entry's exception in its place.
    """

    def __init__(self, message: str, results: Any, errors: Mapping[int, BaseException]):
        super().__init__(message)
        self.results = results
        self.errors = dict(errors)
        self.index, self.error = next(iter(self.errors.items()))

    def __reduce__(self):
        return type(self), (self.args[0], self.results, self.errors)


def batch_error(results: Any, errors: Mapping[int, BaseException], total: int) -> BatchError:
    """The BatchError of a finished batch, its message naming the first failing entry."""
    (i, e), n = next(iter(errors.items())), len(errors)
    msg = f"batch entry {i} (of {total}) failed: {type(e).__name__}: {e}"
    if n > 1:
        shown = ", ".join(str(k) for k in list(errors)[:10])
        msg += f"; {n} entries failed in all (entries {shown}{', ...' if n > 10 else ''})"
    msg += "; the exception's .results holds every result, .errors every failure"
    err = BatchError(msg, results, errors)
    err.__cause__ = e
    return err


def available_cores() -> int:
    """Cores this process may run on (its affinity mask where the system has one)."""
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # not on Linux
        return os.cpu_count() or 1


def check_choice(name: str, value: Any, allowed: Sequence[str]) -> None:
    if not isinstance(value, str) or value not in allowed:
        raise ValueError(f"{name} = {value!r} is not one of {list(allowed)}")


def iterate(items: Any) -> Iterator[Any]:
    """An iterator over a batch's items; anything else is a TypeError saying what items must be."""
    if isinstance(items, (Mapping, str, bytes)) or not isinstance(items, Iterable):
        what = "one dictionary" if isinstance(items, Mapping) else f"{type(items).__name__} {items!r:.80}"
        raise TypeError(
            f"items must be an iterable (a list, a generator) of dictionaries of keywords, one per waveform; got {what}"
        )
    return iter(items)


def entry(i: int, p: Any) -> Dict[str, Any]:
    """Entry ``i`` as a new dictionary; anything but a mapping is a TypeError naming the entry."""
    if not isinstance(p, Mapping):
        raise TypeError(f"batch entry {i} is not a dictionary of keywords: {p!r:.80} ({type(p).__name__})")
    return dict(p)


def check_entries(func: Callable, items: Sequence[Mapping[str, Any]], first: int = 0) -> None:
    """An unknown keyword in any entry is a TypeError before anything runs: it is a wrong call, not a bad entry."""
    for i, p in enumerate(items, first):
        try:
            _opt.check_keywords(func.__name__, p, func.valid_keywords)
        except TypeError as e:
            raise TypeError(f"batch entry {i}: {e}") from None


def check_threads(threads: Any) -> int:
    if threads is None:
        return available_cores()
    if isinstance(threads, bool) or not isinstance(threads, int) or threads < 1:
        raise ValueError(f"threads = {threads!r} is out of range: allowed an integer >= 1")
    return threads


def progress_bar(progress: Any, total: Optional[int], what: str = "waveform"):
    """A tqdm bar, or None.

    ``progress=False``: no bar. ``True`` (or ``"always"``, its earlier
    spelling): always a bar, from ``tqdm.auto``: a widget in a Jupyter
    notebook, text on standard error elsewhere, also into a file or a pipe
    (tqdm redraws at most every ``mininterval`` seconds). tqdm's own
    ``disable=None`` would draw nothing where standard error is not a
    terminal, which is every notebook.
    """
    if progress in (False, None):
        return None
    if progress not in (True, "always"):
        raise ValueError(f"progress = {progress!r} is not one of [False, True, 'always']")
    from tqdm.auto import tqdm

    return tqdm(total=total, unit=what, file=sys.stderr, disable=False)


@_opt.strict_keywords()
def batch(
    items: Iterable[Mapping[str, Any]],
    *,
    kind: str = "waveform",
    threads: Optional[int] = None,
    progress: Union[bool, str] = False,
    errors: str = "raise",
) -> List[Result]:
    """Compute many waveforms on parallel threads; results in the order given.

    ``items``: the entries, each a dictionary of keywords of the function ``kind`` names:
    ``"waveform"`` (the dictionary keys, the default), ``"td"``
    (``generate_td``), ``"fd"`` (``generate_fd``) or ``"hyperbolic"``
    (``generate_hyperbolic_td``). ``threads``: the number
    of threads (default: the cores this process may use). The runs and the
    front's resampling release the interpreter lock, so threads give a real
    speed-up; results are bitwise those of serial calls.

    ``progress``: ``False`` (default) no bar; ``True`` a tqdm bar (rate, time
    left, failures) from ``tqdm.auto``: a widget in Jupyter, text on standard
    error elsewhere (``"always"`` is the same).

    A bad entry (a value out of range, a run that fails) does not stop the
    others. ``errors="raise"`` (default): after the whole batch, a
    ``BatchError`` naming the first failing entry's index and message, with
    every result and every exception attached (``.results``, ``.errors``).
    ``errors="return"``: the exception object stands in the failing entry's
    place of the returned list. An unknown keyword in any entry is a
    TypeError at once, before any run.
    """
    check_choice("kind", kind, list(KINDS))
    check_choice("errors", errors, ["raise", "return"])
    func = KINDS[kind]
    entries: List[Dict[str, Any]] = [entry(i, p) for i, p in enumerate(iterate(items))]
    check_entries(func, entries)
    threads = check_threads(threads)
    bar = progress_bar(progress, len(entries))
    try:
        results, failed = run_entries(func, entries, threads, bar)
    finally:
        if bar is not None:
            bar.close()
    if failed and errors == "raise":
        raise batch_error(results, failed, len(entries))
    return results


def run_entries(
    func: Callable, entries: Sequence[Mapping[str, Any]], threads: int, bar=None, first: int = 0
) -> "tuple[List[Result], Dict[int, BaseException]]":
    """Results (exceptions in failing places) and the failures by index; indices counted from ``first``."""
    results: List[Result] = [None] * len(entries)  # type: ignore[list-item]

    def one(i: int) -> bool:
        try:
            results[i] = func(**entries[i])
            return False
        except Exception as e:
            if hasattr(e, "add_note"):
                e.add_note(f"in batch entry {first + i}: {dict(entries[i])}")
            results[i] = e
            return True

    nfailed = 0

    def count(failed: bool) -> None:
        nonlocal nfailed
        nfailed += failed
        if bar is not None:
            if failed:
                bar.set_postfix(failed=nfailed, refresh=False)
            bar.update(1)

    if threads == 1 or len(entries) <= 1:
        for i in range(len(entries)):
            count(one(i))
    else:
        # Each thread takes the next entry until none is left: no future per
        # entry and no wake-up of this thread per result, so that a waveform
        # hands the interpreter lock around no more than its own calls do.
        take = itertools.count().__next__  # atomic under the interpreter lock
        counting = threading.Lock()
        stop = threading.Event()
        fatal: List[BaseException] = []  # what is no entry's failure (a progress bar's own error), raised here

        def work() -> None:
            try:
                while not stop.is_set():
                    i = take()
                    if i >= len(entries):
                        return
                    failed = one(i)
                    with counting:
                        count(failed)
            except BaseException as e:
                fatal.append(e)
                stop.set()

        pool = [threading.Thread(target=work, name=f"quorvelins-batch-{k}") for k in range(min(threads, len(entries)))]
        for t in pool:
            t.start()
        try:
            for t in pool:
                t.join()
        finally:
            # An interrupt leaves the entries not yet started undone.
            stop.set()
            for t in pool:
                t.join()
        if fatal:
            raise fatal[0]
    failed = {first + i: r for i, r in enumerate(results) if isinstance(r, BaseException)}
    return results, failed
