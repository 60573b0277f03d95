"""A template bank on a cluster: SLURM through dask-jobqueue, Kubernetes or any running Dask scheduler.

    python cluster_bank.py --slurm 20 --cores 8 --memory 16GB --walltime 02:00:00 \\
        --venv /home/me/quorvelins/.venv --output /shared/bank
    python cluster_bank.py --scheduler tcp://dask-scheduler:8786 --output /shared/bank
    python cluster_bank.py --local 4 --output bank

The bank is a grid over the component masses (``--entries`` waveforms of
generate_td from ``--f-lower``), written by the workers into ``--output``,
which every worker must see at the same path (a shared file system). SLURM
jobs start as the queue lets them: the bank sizes each chunk for the workers
present when it leaves, so late workers get work of their own. At the end
the script prints how many chunks ran, their sizes and the workers that
wrote them.
"""

from __future__ import annotations

import argparse
import collections
import json
import os
import sys
from typing import List, Optional

import quorvelins as qv


def entries(n: int, f_lower: float, delta_t: float) -> List[dict]:
    """n binaries on a grid over (mass1, mass2) in [10, 60] solar masses, mass1 >= mass2."""
    side = 1
    while side * (side + 1) // 2 < n:
        side += 1
    grid = [10.0 + 50.0 * i / max(1, side - 1) for i in range(side)]
    out = [
        dict(mass1=m1, mass2=m2, f_lower=f_lower, delta_t=delta_t) for j, m1 in enumerate(grid) for m2 in grid[: j + 1]
    ]
    return out[:n]


def slurm_cluster(args):
    from dask_jobqueue import SLURMCluster

    prologue = [f"source {os.path.join(args.venv, 'bin', 'activate')}"] if args.venv else []
    cluster = SLURMCluster(
        cores=args.cores,
        processes=args.cores,  # one thread per worker process: h5py writes under a lock per process
        memory=args.memory,
        walltime=args.walltime,
        queue=args.queue,
        account=args.account,
        job_script_prologue=prologue,
        log_directory=args.logs,
        scheduler_options={"dashboard_address": ":8787"},
    )
    if args.dry_run:
        print(cluster.job_script())
        cluster.close()
        sys.exit(0)
    cluster.adapt(minimum_jobs=0, maximum_jobs=args.slurm)
    return cluster


def report(directory: str) -> str:
    with open(os.path.join(directory, "bank.json"), encoding="utf-8") as f:
        m = json.load(f)
    sizes = [c["count"] for c in m["chunks"]]
    workers = collections.Counter(c.get("worker") for c in m["chunks"])
    each = ", ".join(str(n) for n in sorted(workers.values()))
    return (
        f"{m['entries']} waveforms ({m['errors']} failed) in {len(sizes)} chunks of {min(sizes)} to {max(sizes)} "
        f"entries, written by {len(workers)} workers ({each} chunks each) into {directory}"
    )


def main(argv: Optional[List[str]] = None) -> int:
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    where = p.add_mutually_exclusive_group(required=True)
    where.add_argument("--slurm", type=int, metavar="JOBS", help="SLURM jobs through dask-jobqueue, at most JOBS")
    where.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler (tcp://host:8786)")
    where.add_argument("--local", type=int, metavar="WORKERS", help="a LocalCluster of WORKERS single-thread workers")
    p.add_argument("--output", required=True, help="the bank's directory, on a file system every worker sees")
    p.add_argument("--entries", type=int, default=2000)
    p.add_argument("--f-lower", type=float, default=20.0, help="Hz")
    p.add_argument("--delta-t", type=float, default=1 / 2048, help="s")
    p.add_argument("--no-modes", action="store_true", help="keep h+ and hx only")
    p.add_argument("--overwrite", action="store_true")
    slurm = p.add_argument_group("SLURM (with --slurm)")
    slurm.add_argument("--cores", type=int, default=8, help="cores per job")
    slurm.add_argument("--memory", default="16GB", help="memory per job")
    slurm.add_argument("--walltime", default="02:00:00")
    slurm.add_argument("--queue", help="the partition")
    slurm.add_argument("--account")
    slurm.add_argument("--venv", help="the virtual environment with quorvelins that each job activates")
    slurm.add_argument("--logs", default="dask-logs", help="directory of the jobs' output")
    slurm.add_argument("--dry-run", action="store_true", help="print the job script and exit")
    args = p.parse_args(argv)

    cluster = None
    if args.slurm is not None:
        cluster = slurm_cluster(args)
        client = cluster
    elif args.local is not None:
        from dask.distributed import LocalCluster

        cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, dashboard_address=":0")
        client = cluster
    else:
        client = args.scheduler
    try:
        qv.bank(
            entries(args.entries, args.f_lower, args.delta_t),
            client,
            kind="td",
            output=args.output,
            overwrite=args.overwrite,
            modes=not args.no_modes,
            errors="return",
            progress=True,
        )
    finally:
        if cluster is not None:
            cluster.close()
    print(report(args.output))
    return 0


if __name__ == "__main__":  # Dask's worker processes import this file: keep its work under the guard
    sys.exit(main())
