"""Template banks on Dask's distributed scheduler, in memory or streamed to HDF5 files.

Needs the ``cluster`` extra (``pip install quorvelins[cluster]``: dask's
distributed scheduler, its dashboard and h5py), imported only when a bank
runs or loads.
"""

from __future__ import annotations

import contextlib
import itertools
import json
import logging
import math
import os
import re
import socket
import sys
import time
import uuid
from typing import Any, Dict, Iterable, Iterator, List, Mapping, Optional, Tuple, Union

import numpy as np

from . import batch as _batch
from . import options as _opt
from .result import Waveform

__all__ = ["bank", "load_bank", "iter_bank", "local_cluster_shape"]

#: The file that completes a bank written to a directory, the claim on the
#: directory while a bank writes it, and the chunk files' names.
MANIFEST = "bank.json"
LOCK = "bank.lock"
_CHUNK_FILE = re.compile(r"chunk-(\d+)\.h5")
# What a bank ended by a signal leaves behind: files written under a temporary name.
_DEBRIS = re.compile(r"(chunk-\d+\.h5|bank\.json|bank\.lock)\.[0-9a-f]+\.tmp")
# 2: the bank's identity in every file, grids as start and step, the -m
# multipoles left to their reflection, compressed arrays. 1 is still read.
_FORMAT = 2
_READABLE = (1, 2)

# Chunk sizes when the caller gives none: at most this many entries, and at
# most this many bytes of waveforms (measured on the chunks done so far), so
# that a worker holds a bounded amount of results before they leave it.
_CHUNK_CAP = 256
_CHUNK_CAP_UNMEASURED = 32
_CHUNK_BYTES = 64 << 20
# ... and at most this many seconds of work: what a worker that joins late
# waits at worst before the chunks already on the others are done.
_CHUNK_SECONDS = 5.0
# A chunk whose result is lost with its worker is run again this many times.
_LOST_TRIES = 3

COMPRESSIONS = ("gzip", "lzf", None)


def chunk_file(chunk: int) -> str:
    return f"chunk-{chunk:06d}.h5"


def local_cluster_shape(cores: int, output: bool = False) -> Tuple[int, int]:
    """Worker processes and threads per process of the LocalCluster a bank starts on ``cores`` cores.

    The runs release the interpreter lock, so the threads of one process run
    them side by side and share its imports and memory; what
    generate_td/generate_fd still do under the lock (a few percent of their
    time, and the hand-overs of the lock) grows with the threads of a
    process, so a process gets two or three threads, whichever leaves fewer
    cores idle (two on a tie): 8 cores 4 x 2, 15 cores 5 x 3.
    A bank written to files (``output``) gets one process per core: h5py
    writes under a lock of its own, a few milliseconds per waveform, which
    would serialise the threads of a process (bench/bench_batch.py).
    """
    if output:
        return max(1, cores), 1
    if cores < 4:
        return 1, max(1, cores)
    threads = min((2, 3), key=lambda t: cores % t)
    return cores // threads, threads


def _connect(client: Any, output: bool):
    """(client, whether the bank owns it, the cluster it started or None)."""
    from dask.distributed import Client, LocalCluster

    if isinstance(client, Client):
        return client, False, None
    if isinstance(client, str):
        return Client(client), True, None
    if client is not None and isinstance(getattr(client, "scheduler_address", None), str):
        return Client(client.scheduler_address), True, None
    if client is not None:
        raise TypeError(
            f"client must be a dask.distributed.Client, a scheduler address or a cluster, got {type(client).__name__}"
        )
    processes, threads = local_cluster_shape(_batch.available_cores(), output)
    # The workers' own log lines (a cancelled task, a closing connection)
    # say nothing a bank's caller can act on: errors only.
    cluster = LocalCluster(
        n_workers=processes,
        threads_per_worker=threads,
        processes=True,
        dashboard_address=":0",
        silence_logs=logging.ERROR,
    )
    try:
        return Client(cluster), True, cluster
    except BaseException:
        _close_quietly(None, cluster)
        raise


@contextlib.contextmanager
def _quiet_logs():
    """Dask's loggers in this process silenced: a closing cluster logs its connections closing as errors."""
    names = ("distributed", "tornado", "asyncio")
    loggers = [logging.getLogger(n) for n in names]
    levels = [lg.level for lg in loggers]
    for lg in loggers:
        lg.setLevel(logging.CRITICAL + 1)
    try:
        yield
    finally:
        for lg, level in zip(loggers, levels):
            lg.setLevel(level)


def _close_quietly(client, cluster) -> None:
    with _quiet_logs():
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()


def dashboard(client) -> str:
    """The line that tells where the Dask dashboard of ``client``'s scheduler is (or why there is none)."""
    try:
        has = "dashboard" in client.scheduler_info().get("services", {})
        link = client.dashboard_link if has else None
    except Exception:  # an older scheduler that does not say
        link = None
    if link:
        return f"quorvelins.bank: the Dask dashboard is at {link}"
    return "quorvelins.bank: the scheduler runs no Dask dashboard (it needs bokeh: pip install 'bokeh>=3.1')"


def _slots(client) -> int:
    """Threads of the cluster's workers at this moment (0 while none has joined)."""
    workers = client.scheduler_info().get("workers", {})
    return sum(int(w.get("nthreads", 1)) for w in workers.values())


def _nbytes(results: Iterable[Any]) -> int:
    """Bytes of the arrays of a chunk's waveforms, as they sit in memory."""

    def size(x: Any) -> int:
        if isinstance(x, np.ndarray):
            return x.nbytes
        if isinstance(x, (tuple, list)):
            return sum(size(y) for y in x)
        if isinstance(x, dict):
            return sum(size(y) for y in x.values())
        return 0

    total = 0
    for w in results:
        if isinstance(w, Waveform):
            total += sum(size(getattr(w, n)) for n in ("t", "f", "hp", "hc", "modes", "dynamics"))
    return total


# ---- The claim on a directory ----------------------------------------------------


def _read_claim(path: str) -> Optional[Dict[str, Any]]:
    try:
        with open(path, encoding="utf-8") as f:
            claim = json.load(f)
        return claim if isinstance(claim, dict) else None
    except FileNotFoundError:
        raise
    except (OSError, ValueError):  # being written, or not ours
        return None


def _stale(claim: Mapping[str, Any]) -> bool:
    """The claim of a bank process on this machine that no longer runs (killed, say)."""
    if claim.get("host") != socket.gethostname() or not isinstance(claim.get("pid"), int):
        return False
    try:
        os.kill(claim["pid"], 0)
    except ProcessLookupError:
        return True
    except OSError:  # alive, someone else's
        return False
    return False


def _claim(directory: str, bank_id: str) -> str:
    """Claims ``directory`` for the bank ``bank_id`` with an exclusive file; another live claim is a FileExistsError."""
    path = os.path.join(directory, LOCK)
    mine = {
        "bank": bank_id,
        "host": socket.gethostname(),
        "pid": os.getpid(),
        "since": time.strftime("%FT%TZ", time.gmtime()),
    }
    for _ in range(3):
        try:
            fd = os.open(path, os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644)
        except FileExistsError:
            try:
                held = _read_claim(path)
            except FileNotFoundError:  # released meanwhile
                continue
            if held is None or not _stale(held):
                who = "a bank starting"
                if held:
                    who = f"bank {held.get('bank')}, process {held.get('pid')} on {held.get('host')}"
                    who += f" since {held.get('since')}" if held.get("since") else ""
                raise FileExistsError(
                    f"output = {directory!r} is being written by another bank ({who}): wait for it to finish "
                    f"or give another directory; if no such bank runs any more, remove {path}"
                ) from None
            # Put the dead bank's claim aside: of banks racing for it, one rename succeeds.
            aside = f"{path}.{uuid.uuid4().hex}.tmp"
            with contextlib.suppress(FileNotFoundError):
                os.rename(path, aside)
                os.remove(aside)
            continue
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            json.dump(mine, f)
        return path
    raise FileExistsError(f"output = {directory!r}: could not claim it ({path} keeps changing hands)")


def _release(path: str, bank_id: str) -> None:
    with contextlib.suppress(FileNotFoundError):
        held = _read_claim(path)
        if held is not None and held.get("bank") == bank_id:
            os.remove(path)


def _check_claim(directory: str, bank_id: str) -> None:
    """On a worker, before a chunk file takes its name: the directory is still this bank's."""
    path = os.path.join(directory, LOCK)
    try:
        held = _read_claim(path)
    except FileNotFoundError:
        held = {"bank": None}
    if held is None or held.get("bank") != bank_id:
        raise RuntimeError(
            f"the bank's directory {directory} is no longer claimed by this bank ({LOCK} "
            f"{'is gone' if held and held.get('bank') is None else 'names another bank'}): its chunk is not written"
        )


def _prepare_output(output: Union[str, os.PathLike], overwrite: bool, bank_id: str) -> Tuple[str, str]:
    """(the directory, its claim) for a new bank; old bank files removed with ``overwrite``."""
    directory = os.path.abspath(os.fspath(output))
    os.makedirs(directory, exist_ok=True)
    lock = _claim(directory, bank_id)
    try:
        old = [n for n in os.listdir(directory) if _CHUNK_FILE.fullmatch(n) or n == MANIFEST or _DEBRIS.fullmatch(n)]
        if old and not overwrite:
            raise FileExistsError(
                f"output = {directory!r} already holds a bank ({len(old)} files such as {sorted(old)[0]}): "
                "give another directory or overwrite=True"
            )
        for n in old:
            with contextlib.suppress(FileNotFoundError):
                os.remove(os.path.join(directory, n))
    except BaseException:
        _release(lock, bank_id)
        raise
    return directory, lock


# ---- On the worker -------------------------------------------------------------


def run_chunk(
    kind: str,
    chunk: int,
    first: int,
    entries: List[Dict[str, Any]],
    threads: int,
    directory: Optional[str],
    bank_id: str = "",
    modes: bool = True,
    compression: Optional[str] = None,
) -> Any:
    """One chunk on a worker: its results, or, with a directory, its file written and a small receipt."""
    start = time.perf_counter()
    results, failed = _batch.run_entries(_batch.KINDS[kind], entries, threads, first=first)
    seconds = time.perf_counter() - start
    if not modes:
        for w in results:
            if isinstance(w, Waveform):
                w.modes = {}
    if directory is None:
        return results, seconds
    path = os.path.join(directory, chunk_file(chunk))
    write_chunk(path, kind, chunk, first, entries, results, bank_id=bank_id, compression=compression)
    return {
        "chunk": chunk,
        "file": chunk_file(chunk),
        "first": first,
        "count": len(entries),
        "bytes": _nbytes(results),
        "seconds": seconds,
        "worker": _worker_address(),
        "errors": {i: (type(e).__name__, str(e)) for i, e in failed.items()},
    }


def _worker_address() -> Optional[str]:
    try:
        from distributed import get_worker

        return get_worker().address
    except (ImportError, ValueError):  # not on a Dask worker
        return None


# ---- HDF5 ----------------------------------------------------------------------


def _attr(value: Any) -> Any:
    """An attribute value h5py can store; ``_value`` reads it back."""
    import h5py

    if value is None:
        return h5py.Empty("f8")
    if isinstance(value, (bool, np.bool_)):
        return np.bool_(value)
    if isinstance(value, (str, int, float, complex, np.number)):
        return value
    if isinstance(value, (list, tuple, np.ndarray)):
        a = np.asarray(value)
        if a.dtype.kind not in "biufc":
            raise TypeError(f"a bank cannot store the value {value!r}: numbers, text or lists of numbers only")
        return a
    raise TypeError(f"a bank cannot store the value {value!r} ({type(value).__name__})")


def _value(a: Any) -> Any:
    """The Python value of an attribute: lists for 1-d arrays, lists of tuples (mode pairs) for 2-d ones."""
    import h5py

    if isinstance(a, h5py.Empty):
        return None
    if isinstance(a, np.ndarray):
        if a.ndim == 2:
            return [tuple(row) for row in a.tolist()]
        return a.tolist()
    if isinstance(a, np.generic):
        return a.item()
    return a


def _write_attrs(node, d: Mapping[str, Any]) -> None:
    for k, v in d.items():
        node.attrs[k] = _attr(v)


def _mode_name(key: Any) -> str:
    return ",".join(str(x) for x in key) if isinstance(key, tuple) else str(key)


class _Writer:
    """Datasets written compressed (byte-shuffled first: the exponents of a waveform's samples repeat)."""

    def __init__(self, compression: Optional[str]):
        self.compression = compression

    def array(self, group, name: str, x: Any) -> None:
        x = np.asarray(x)
        if self.compression and x.size >= 64:
            group.create_dataset(name, data=x, compression=self.compression, shuffle=True)
        else:
            group[name] = x


def _reflected(h: np.ndarray, l: int) -> np.ndarray:
    """(-1)^l conj(h), as the model's (l, -m) multipole is made from its (l, m) one, bit for bit."""
    sign = 1.0 if l % 2 == 0 else -1.0
    out = np.empty_like(h)
    out.real = sign * h.real
    out.imag = sign * -h.imag
    return out


def _mirrored(series: Mapping[Any, Any]) -> List[Tuple[int, int]]:
    """The (l, -m) keys that are exactly the reflection of their stored (l, m) multipole (aligned spins)."""
    out = []
    for key, h in series.items():
        if not (isinstance(key, tuple) and len(key) == 2 and key[1] < 0):
            continue
        pos = series.get((key[0], -key[1]))
        if (
            isinstance(h, np.ndarray)
            and isinstance(pos, np.ndarray)
            and h.dtype == pos.dtype == np.complex128
            and h.shape == pos.shape
            and np.array_equal(h.view(np.uint64), _reflected(pos, key[0]).view(np.uint64))
        ):
            out.append(key)
    return out


def _write_series(group, series: Mapping[Any, Any], writer: _Writer) -> None:
    """Arrays, or sequences of arrays (the dictionary front's (amplitude, phase)), by key.

    A (l, -m) multipole that is exactly the reflection of the (l, m) one is
    not stored: the reader makes it again, bit for bit.
    """
    group.attrs["keys"] = "lm" if any(isinstance(k, tuple) for k in series) else "text"
    group.attrs["order"] = json.dumps([_mode_name(k) for k in series])
    mirrored = _mirrored(series)
    group.attrs["mirrored"] = json.dumps([_mode_name(k) for k in mirrored])
    for key, v in series.items():
        if key in mirrored:
            continue
        name = _mode_name(key)
        if isinstance(v, (tuple, list)):
            sub = group.create_group(name, track_order=True)
            sub.attrs["sequence"] = type(v).__name__
            for j, x in enumerate(v):
                writer.array(sub, str(j), x)
        else:
            writer.array(group, name, v)


def _read_series(group) -> Dict[Any, Any]:
    import h5py

    lm = group.attrs["keys"] == "lm"

    def key_of(name: str) -> Any:
        return tuple(int(x) for x in name.split(",")) if lm else str(name)

    out = {}
    for name, node in group.items():
        if isinstance(node, h5py.Group):
            seq = [node[str(j)][()] for j in range(len(node))]
            out[key_of(name)] = tuple(seq) if node.attrs["sequence"] == "tuple" else seq
        else:
            out[key_of(name)] = node[()]
    if "order" not in group.attrs:  # the first format: every key stored, in order
        return out
    for name in json.loads(group.attrs["mirrored"]):
        l, m = key_of(name)
        out[(l, m)] = _reflected(out[(l, -m)], l)
    return {key_of(name): out[key_of(name)] for name in json.loads(group.attrs["order"])}


def _grid(x: np.ndarray, step_hint: Any) -> Optional[Tuple[int, float]]:
    """(k0, step) with x = (k0 + arange(n)) * step exactly, the front's uniform grids; else None."""
    if x.ndim != 1 or len(x) < 2 or x.dtype != np.float64:
        return None
    candidates = [step_hint] if isinstance(step_hint, float) else []
    candidates.append(float(x[1] - x[0]))
    for step in candidates:
        if not (math.isfinite(step) and step > 0):
            continue
        k0 = round(float(x[0]) / step)
        if abs(k0) < 2**52 and np.array_equal(np.arange(k0, k0 + len(x), dtype=np.float64) * step, x):
            return k0, step
    return None


def _tagged(v: Any) -> Any:
    """JSON-ready, tuples kept apart from lists (mode pairs are tuples)."""
    if isinstance(v, tuple):
        return {"tuple": [_tagged(x) for x in v]}
    if isinstance(v, (list, np.ndarray)):
        return [_tagged(x) for x in list(v)]
    if isinstance(v, dict):
        return {str(k): _tagged(x) for k, x in v.items()}
    return v.item() if isinstance(v, np.generic) else v


def _untagged(text: str) -> Dict[str, Any]:
    return json.loads(text, object_hook=lambda o: tuple(o["tuple"]) if o.keys() == {"tuple"} else o)


def _write_waveform(group, w: Waveform, entry: Mapping[str, Any], writer: _Writer) -> None:
    # params and eob_params as one JSON text each (exact for floats): an
    # HDF5 attribute costs tens of microseconds, a waveform a few milliseconds.
    _write_attrs(
        group,
        {
            "domain": w.domain,
            "merger_time": w.merger_time,
            "params": json.dumps(_tagged(w.params)),
            "eob_params": json.dumps(_tagged(w.eob_params)),
            **({} if w.encounter is None else {"encounter": w.encounter}),
        },
    )
    for name, hint in (("t", entry.get("delta_t")), ("f", entry.get("delta_f"))):
        x = getattr(w, name)
        if x is None:
            continue
        grid = _grid(np.asarray(x), hint)
        if grid is None:
            writer.array(group, name, x)
        else:  # a uniform grid is its first index and its step
            group.attrs[f"{name}_k0"], group.attrs[f"{name}_step"] = grid
            group.attrs[f"{name}_count"] = len(x)
    for name in ("hp", "hc"):
        if getattr(w, name) is not None:
            writer.array(group, name, getattr(w, name))
    for name, series in (("modes", w.modes), ("dynamics", w.dynamics)):
        if series:
            _write_series(group.create_group(name, track_order=True), series, writer)


def _read_waveform(group) -> Waveform:
    arrays = {}
    for name in ("t", "f", "hp", "hc"):
        if name in group:
            arrays[name] = group[name][()]
        elif f"{name}_step" in group.attrs:
            k0, step, n = (group.attrs[f"{name}_{a}"] for a in ("k0", "step", "count"))
            arrays[name] = np.arange(int(k0), int(k0) + int(n), dtype=np.float64) * float(step)
    series = {name: _read_series(group[name]) if name in group else {} for name in ("modes", "dynamics")}
    return Waveform(
        group.attrs["domain"],
        **arrays,
        **series,
        merger_time=_value(group.attrs["merger_time"]),
        params=_untagged(group.attrs["params"]),
        eob_params=_untagged(group.attrs["eob_params"]),
        encounter=group.attrs.get("encounter"),
    )


def write_chunk(
    path: str,
    kind: str,
    chunk: int,
    first: int,
    entries,
    results,
    bank_id: str = "",
    compression: Optional[str] = None,
) -> None:
    """One HDF5 file per chunk: a group per entry named by its index in the bank, its keywords as
    attributes, and the waveform (group "waveform") or the error (group "error", attributes type and message).

    The file carries the bank's identity (attribute "bank"), so that a
    directory holding chunks of two banks is refused when it loads. A
    uniform grid is stored as its first index and step, a (l, -m) multipole
    that is the exact reflection of (l, m) not at all, arrays compressed on request.
    Written under a temporary name and renamed, so that a worker dying
    mid-write leaves no partial file under the chunk's name.
    """
    import h5py

    writer = _Writer(compression)
    tmp = f"{path}.{uuid.uuid4().hex}.tmp"
    try:
        with h5py.File(tmp, "w") as f:
            _write_attrs(
                f,
                {
                    "format": _FORMAT,
                    "kind": kind,
                    "bank": bank_id,
                    "chunk": chunk,
                    "first": first,
                    "count": len(entries),
                },
            )
            for i, (entry, r) in enumerate(zip(entries, results), first):
                g = f.create_group(str(i), track_order=True)
                _write_attrs(g, entry)
                if isinstance(r, BaseException):
                    _write_attrs(g.create_group("error"), {"type": type(r).__name__, "message": str(r)})
                else:
                    _write_waveform(g.create_group("waveform", track_order=True), r, entry, writer)
        if bank_id:
            _check_claim(os.path.dirname(path), bank_id)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _exception(type_name: str, message: str) -> Exception:
    """A stored error as an exception: its own class for the package's and the common ones."""
    from EOBRun_module import QuorvelinSError

    known = {c.__name__: c for c in (QuorvelinSError, ValueError, TypeError, KeyError, RuntimeError, OSError)}
    if type_name in known:
        return known[type_name](message)
    return RuntimeError(f"{type_name}: {message}")


def _open_chunk(path: str):
    import h5py

    if not os.path.exists(path):
        raise FileNotFoundError(f"{path}: no such bank directory or chunk file")
    try:
        f = h5py.File(path, "r")
    except OSError as e:
        raise ValueError(f"{path} is not a bank's chunk file: it is not an HDF5 file ({e})") from None
    missing = [a for a in ("format", "kind", "first", "count") if a not in f.attrs]
    if missing:
        f.close()
        raise ValueError(f"{path} is an HDF5 file but not a bank's chunk file: it has no {', '.join(missing)}")
    if int(f.attrs["format"]) not in _READABLE:
        f.close()
        raise ValueError(
            f"{path} is a bank file of format {int(f.attrs['format'])}, which this version cannot read "
            f"(it reads formats {list(_READABLE)}): update quorvelins"
        )
    return f


def _iter_chunk(path: str, expect: Optional[Mapping[str, Any]] = None) -> Iterator[Union[Waveform, Exception]]:
    f = _open_chunk(path)
    with f:
        first, count = int(f.attrs["first"]), int(f.attrs["count"])
        if expect is not None:
            bank_id = _value(f.attrs["bank"]) if "bank" in f.attrs else None
            if expect["bank"] is not None and bank_id != expect["bank"]:
                raise ValueError(
                    f"{path} belongs to another bank ({bank_id}) than {expect['manifest']} ({expect['bank']}): "
                    "the directory mixes the files of two banks; compute the bank again into a directory of its own"
                )
            if (first, count) != (expect["first"], expect["count"]):
                raise ValueError(
                    f"{path} holds entries {first} to {first + count - 1}, but {expect['manifest']} "
                    f"expects {expect['first']} to {expect['first'] + expect['count'] - 1} in it"
                )
        for i in range(first, first + count):
            g = f[str(i)]
            if "error" in g:
                e = g["error"].attrs
                yield _exception(str(e["type"]), str(e["message"]))
            else:
                yield _read_waveform(g["waveform"])


def _manifest(path: str) -> Dict[str, Any]:
    manifest = os.path.join(path, MANIFEST)
    if not os.path.exists(manifest):
        raise FileNotFoundError(f"{path} holds no complete bank: {MANIFEST} is missing (the bank did not finish)")
    try:
        with open(manifest, encoding="utf-8") as f:
            m = json.load(f)
        chunks = m["chunks"]
        fmt = m["format"]
    except (ValueError, KeyError, TypeError) as e:
        raise ValueError(f"{manifest} is not a bank's manifest ({type(e).__name__}: {e})") from None
    if fmt not in _READABLE:
        raise ValueError(
            f"{manifest} is of format {fmt!r}, which this version cannot read (it reads formats {list(_READABLE)})"
        )
    for j, c in enumerate(chunks):
        name = c.get("file") if isinstance(c, dict) else None
        if name is not None and not (isinstance(name, str) and _CHUNK_FILE.fullmatch(name)):
            raise ValueError(
                f"{manifest}: chunk {j} names the file {name!r}, which is not a chunk file of the bank's directory "
                "(chunk-NNNNNN.h5)"
            )
    return m


def iter_bank(path: Union[str, os.PathLike]) -> Iterator[Union[Waveform, Exception]]:
    """The waveforms of a bank written with ``output=``, one at a time, in input order.

    ``path`` is the bank's directory or one chunk file. A failed entry
    yields its exception (QuorvelinSError, ValueError, ... as raised; other
    types as RuntimeError naming the type). A directory without the bank's
    ``bank.json`` (a bank that did not finish) is a FileNotFoundError; a
    file that is not a bank's, or a directory whose files come from more
    than one bank, a ValueError naming the file.
    """
    path = os.fspath(path)
    if not os.path.isdir(path):
        yield from _iter_chunk(path)
        return
    m = _manifest(path)
    manifest = os.path.join(path, MANIFEST)
    for c in m["chunks"]:
        if c["file"] is None:  # the chunk's task itself failed: its error stands for every entry
            for _ in range(c["count"]):
                yield _exception(*c["error"])
        else:
            expect = {"bank": m.get("bank"), "first": c["first"], "count": c["count"], "manifest": manifest}
            yield from _iter_chunk(os.path.join(path, c["file"]), expect)


def load_bank(path: Union[str, os.PathLike]) -> List[Union[Waveform, Exception]]:
    """Every waveform of a bank written with ``output=`` (or of one chunk file ``path``), in input order."""
    return list(iter_bank(path))


def _write_manifest(directory: str, manifest: Mapping[str, Any]) -> None:
    """bank.json under a temporary name, then renamed: a reader sees the whole manifest or none."""
    path = os.path.join(directory, MANIFEST)
    tmp = f"{path}.{uuid.uuid4().hex}.tmp"
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1)
        os.replace(tmp, path)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.remove(tmp)
        raise


# ---- On the client ---------------------------------------------------------------


def _check_count(name: str, value: Any, low: int = 0) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < low:
        raise ValueError(f"{name} = {value!r} is out of range: allowed an integer >= {low}")
    return value


class _Chunk:
    __slots__ = ("index", "first", "entries", "lost")

    def __init__(self, index: int, first: int, entries: List[Dict[str, Any]]):
        self.index, self.first, self.entries, self.lost = index, first, entries, 0

    @property
    def count(self) -> int:
        return len(self.entries)


def _outcome(fut, out: Any, chunk: _Chunk, to_disk: bool) -> Tuple[str, Any]:
    """("done", result), ("failed", exception) or ("lost", None) for a future as_completed handed back.

    The result gathered is taken whatever the future's status says by now:
    its worker may have died after the result came over, which makes the
    future "lost" although the result is here.
    """
    from concurrent.futures import CancelledError

    if to_disk:
        if isinstance(out, dict) and out.get("chunk") == chunk.index:
            return "done", out
    elif isinstance(out, tuple) and len(out) == 2 and isinstance(out[0], list) and len(out[0]) == chunk.count:
        return "done", out
    if isinstance(out, tuple) and len(out) == 3 and isinstance(out[1], BaseException):  # the task raised
        return "failed", out[1]
    if isinstance(out, CancelledError) or fut.status == "cancelled":
        return "failed", out if isinstance(out, BaseException) else CancelledError(f"chunk {chunk.index} was cancelled")
    return "lost", None


@_opt.strict_keywords()
def bank(
    items: Iterable[Mapping[str, Any]],
    client: Any = None,
    *,
    kind: str = "waveform",
    chunk_size: Optional[int] = None,
    output: Union[str, os.PathLike, None] = None,
    threads: int = 1,
    retries: int = 2,
    progress: Union[bool, str] = False,
    errors: str = "raise",
    overwrite: bool = False,
    modes: bool = True,
    compression: Optional[str] = None,
) -> List[Any]:
    """``batch`` on Dask's distributed scheduler: many waveforms over the workers of a cluster.

    ``items`` and ``kind`` as for ``batch`` (a generator is read lazily,
    chunk by chunk). ``client``: a ``dask.distributed.Client``, a scheduler
    address (``"tcp://host:8786"``) or a cluster object; by default a
    ``LocalCluster`` sized to this machine (``local_cluster_shape``), closed
    quietly when the bank is done. Where the bank started the cluster or
    connected to it, or with ``progress``, a line on standard error gives
    the address of the Dask dashboard.

    The entries travel in chunks, each chunk one task that runs the thread
    batch with ``threads`` threads (default 1: a worker runs as many chunks
    side by side as it has threads). ``chunk_size`` fixes the entries per
    chunk; by default each chunk is sized when it leaves, for the workers
    present at that moment: about four chunks per worker thread over the
    entries still to go, at most 256 entries, 64 MiB of waveforms and about
    five seconds of work (measured on the chunks done; 32 entries until the
    first is done; 64 for a generator). Workers that join late (an adaptive or batch
    cluster) thus get chunks of their own. At most twice as many chunks as
    the cluster has threads (counted every second) are in flight at once.
    Results are bitwise those of serial calls.

    A worker that dies hands its chunks back to the scheduler, which runs
    them on another worker (up to dask's ``distributed.scheduler.allowed-failures``
    times per chunk); a chunk whose result was lost with its worker is run
    again (three times at most, then it fails with that reason); ``retries``
    re-runs a chunk whose task raised (a failed file write, say).

    Without ``output``: the list of results in input order. With ``output``
    a directory (one that the client and every worker see, on a shared file
    system across machines): each chunk is written by its worker as
    ``chunk-NNNNNN.h5`` (NNNNNN the chunk index) and only a small receipt
    comes back, so a bank larger than memory streams to disk; ``bank.json``
    completes the bank and the return value is the list of chunk files;
    ``load_bank``/``iter_bank`` read them back. The directory is claimed by
    the file ``bank.lock`` while the bank runs: a second bank into it is a
    FileExistsError. A directory already holding a bank (or the leftovers of
    one that was killed) is a FileExistsError unless ``overwrite=True``,
    which removes them. ``modes=False`` keeps only h+ and hx (no
    multipoles); ``compression``: None (default), "lzf" or "gzip" for the
    files' arrays (byte-shuffled first): a waveform's samples compress by
    some 5 to 15 per cent, at two to three times the time to write them.

    ``errors`` and ``progress`` as for ``batch``: a failing entry does not
    stop the bank; ``"raise"`` raises a ``BatchError`` after the bank (with
    ``output``, its ``.results`` is the list of files and the failing
    entries are recorded in them), ``"return"`` puts the exception in the
    entry's place.
    """
    _batch.check_choice("kind", kind, list(_batch.KINDS))
    _batch.check_choice("errors", errors, ["raise", "return"])
    func = _batch.KINDS[kind]
    if chunk_size is not None:
        _check_count("chunk_size", chunk_size, 1)
    threads = _check_count("threads", threads, 1)
    retries = _check_count("retries", retries)
    if progress not in (False, None, True, "always"):
        _batch.progress_bar(progress, 0)  # its ValueError
    if not isinstance(modes, bool):
        raise ValueError(f"modes = {modes!r} is out of range: allowed True or False")
    if compression is not None:
        _batch.check_choice("compression", compression, [c for c in COMPRESSIONS if c])
    source = _batch.iterate(items)
    sized = len(items) if hasattr(items, "__len__") else None

    bank_id = uuid.uuid4().hex
    directory, lock = (None, None) if output is None else _prepare_output(output, overwrite, bank_id)
    client_, own_client, cluster = None, False, None
    futures: Dict[Any, _Chunk] = {}
    bar = None
    try:
        client_, own_client, cluster = _connect(client, directory is not None)
        if own_client or progress:
            print(dashboard(client_), file=sys.stderr, flush=True)
        bar = _batch.progress_bar(progress, sized)
        from dask.distributed import as_completed

        token = bank_id[:8]
        chunk_count = itertools.count()
        total = 0
        per_waveform = 0  # the most bytes a waveform of this bank took so far
        per_entry = 0.0  # and the most seconds an entry took a chunk
        slots, waiting = _slots(client_), time.monotonic()
        while slots == 0:  # an adaptive cluster's first worker is still on its way
            if waiting is not None and time.monotonic() - waiting > 10.0:
                print(f"quorvelins.bank: waiting for a worker to join {client_.scheduler.address}", file=sys.stderr)
                waiting = None
            time.sleep(0.2)
            slots = _slots(client_)
        # On the bank's client's own event loop: by default as_completed takes the
        # loop of the process's default client, which may be another client's, and
        # would then gather through this client's connections from a foreign thread.
        done = as_completed(loop=client_.loop, with_results=True, raise_errors=False)

        def size() -> int:
            if chunk_size is not None:
                return chunk_size
            if per_waveform:
                cap = min(_CHUNK_CAP, max(1, _CHUNK_BYTES // per_waveform), max(1, int(_CHUNK_SECONDS / per_entry)))
            else:
                cap = _CHUNK_CAP_UNMEASURED
            if sized is None:
                return min(64, cap)
            return max(1, min(cap, math.ceil((sized - total) / (4 * slots))))

        def send(chunk: _Chunk) -> None:
            key = f"quorvelins-bank-{token}-{chunk.index}" + (f"-again{chunk.lost}" if chunk.lost else "")
            fut = client_.submit(
                run_chunk,
                kind,
                chunk.index,
                chunk.first,
                chunk.entries,
                threads,
                directory,
                bank_id,
                modes,
                compression,
                key=key,
                retries=retries,
            )
            futures[fut] = chunk
            done.add(fut)

        def submit() -> bool:
            nonlocal total
            entries = [_batch.entry(total + j, p) for j, p in enumerate(itertools.islice(source, size()))]
            if not entries:
                return False
            _batch.check_entries(func, entries, total)
            send(_Chunk(next(chunk_count), total, entries))
            total += len(entries)
            return True

        counted = time.monotonic()
        exhausted = False

        def fill() -> None:
            nonlocal slots, counted, exhausted
            if time.monotonic() - counted > 1.0:
                slots, counted = max(1, _slots(client_)), time.monotonic()
            while not exhausted and len(futures) < 2 * slots:
                exhausted = not submit()

        fill()
        chunks: Dict[int, Any] = {}
        failed: Dict[int, BaseException] = {}
        while futures:
            if not done.has_ready():
                # Not blocking on the next chunk: workers that join meanwhile get chunks at once.
                time.sleep(0.02)
                fill()
                continue
            for fut, out in done.next_batch(block=False):
                chunk = futures.pop(fut)
                state, out = _outcome(fut, out, chunk, directory is not None)
                fut.release()
                c, first, count = chunk.index, chunk.first, chunk.count
                if state == "lost":
                    chunk.lost += 1
                    if chunk.lost <= _LOST_TRIES:
                        send(chunk)
                        continue
                    state, out = (
                        "failed",
                        RuntimeError(
                            f"chunk {c} (entries {first} to {first + count - 1}) was lost {chunk.lost} times: "
                            "each time the worker that held its result died before the result came back"
                        ),
                    )
                if state == "done":
                    if directory is None:
                        out, seconds = out
                        failed.update({first + i: r for i, r in enumerate(out) if isinstance(r, BaseException)})
                        measured = _nbytes(out)
                    else:
                        failed.update({int(i): _exception(*e) for i, e in out["errors"].items()})
                        measured, seconds = int(out["bytes"]), float(out["seconds"])
                    per_waveform = max(per_waveform, 1, math.ceil(measured / count))
                    per_entry = max(per_entry, 1e-9, seconds / count)
                else:  # the task itself failed (its retries spent, or a worker killed too often)
                    e = out
                    if directory is None:
                        out = [e] * count
                    else:
                        out = {
                            "chunk": c,
                            "file": None,
                            "first": first,
                            "count": count,
                            "error": (type(e).__name__, str(e)),
                        }
                    failed.update({first + i: e for i in range(count)})
                chunks[c] = out
                if bar is not None:
                    if failed:
                        bar.set_postfix(failed=len(failed), refresh=False)
                    bar.update(count)
            fill()
        failed = dict(sorted(failed.items()))
        if directory is None:
            results: List[Any] = [r for c in sorted(chunks) for r in chunks[c]]
        else:
            receipts = [chunks[c] for c in sorted(chunks)]
            _write_manifest(
                directory,
                {
                    "format": _FORMAT,
                    "bank": bank_id,
                    "kind": kind,
                    "entries": total,
                    "errors": len(failed),
                    "chunks": [{k: r.get(k) for k in ("file", "first", "count", "worker", "error")} for r in receipts],
                },
            )
            results = [os.path.join(directory, r["file"]) for r in receipts if r["file"] is not None]
    finally:
        if futures and client_ is not None:  # interrupted: nothing left running for nobody
            with _quiet_logs():
                client_.cancel(list(futures))
        if bar is not None:
            bar.close()
        if own_client:
            _close_quietly(client_, cluster)
        if lock is not None:
            _release(lock, bank_id)
    if failed and errors == "raise":
        raise _batch.batch_error(results, failed, total)
    return results
