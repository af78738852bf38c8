#!/usr/bin/env python3
"""Two builds side by side on the same cores, alternated run by run: the readers' cost.

  readers_ab.py [--cores 0,1] [--rounds 5] [--work DIR] [--only drive,pdfs,pngs,bench]
                BEFORE_BUILD AFTER_BUILD

Each BUILD is a build folder (build/plain) of the release configuration with benchmarks
(-DBUILD_BENCHMARKS=ON). The trees come from make_corpora.py under --work (made once): a
shared drive's stand-in, 2,000 one-page text PDFs and 40 small PNGs, each scanned by
`velmorandi scan` into a fresh database; `bench` runs every scan_bench case once a round.
Wall time is the clock's; CPU the user and system time of the whole process tree
(/usr/bin/time: the scanner waits for every reader and child). Prints the median of the
rounds for each build and their ratio."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TREES = {"drive": ("drive", 3000), "pdfs": ("pdfs", 2000), "pngs": ("pngs", 40)}


def tree(work, name):
    kind, n = TREES[name]
    path = os.path.join(work, name)
    if not os.path.isdir(path):
        subprocess.run([sys.executable, os.path.join(HERE, "make_corpora.py"), kind, path, str(n)], check=True)
    return path


def scan(build, cores, path, run):
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    out = os.path.join(run, "time")
    subprocess.run(["/usr/bin/time", "-o", out, "-f", "%e %U %S", "taskset", "-c", cores,
                    os.path.join(build, "src", "velmorandi"), "scan", path],
                   cwd=run, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    wall, user, system = (float(x) for x in open(out).read().split()[-3:])
    return {"wall": wall, "cpu": user + system, "sys": system}


def bench(build, cores, run):
    shutil.rmtree(run, ignore_errors=True)
    os.makedirs(run)
    out = os.path.join(run, "bench.json")
    env = dict(os.environ, TMPDIR=run)
    subprocess.run(["taskset", "-c", cores, os.path.join(build, "bench", "scan", "scan_bench"),
                    "--benchmark_out=" + out, "--benchmark_out_format=json"],
                   cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return {b["name"]: {"ms": b["real_time"], "readers_MB": b.get("readers_peak_MB", 0)}
            for b in json.load(open(out))["benchmarks"]}


def median(rows, key):
    return statistics.median(r[key] for r in rows)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--cores", default="0,1")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work", default="/tmp/readers_ab")
    ap.add_argument("--only", default="drive,pdfs,pngs,bench")
    ap.add_argument("before")
    ap.add_argument("after")
    a = ap.parse_args()
    works = a.only.split(",")
    builds = {"before": os.path.abspath(a.before), "after": os.path.abspath(a.after)}
    results = {w: {b: [] for b in builds} for w in works}
    for w in works:
        if w != "bench":
            tree(a.work, w)
    for r in range(a.rounds):
        for w in works:
            # Alternated: the build that runs first changes from round to round.
            order = list(builds) if r % 2 == 0 else list(reversed(builds))
            for b in order:
                run = os.path.join(a.work, "run-" + b)
                if w == "bench":
                    got = bench(builds[b], a.cores, run)
                else:
                    got = scan(builds[b], a.cores, tree(a.work, w), run)
                results[w][b].append(got)
                print("round %d %s %s: %s" % (r + 1, w, b, json.dumps(got) if w != "bench" else
                                              ", ".join("%s %.0f ms" % (k, v["ms"]) for k, v in got.items())),
                      flush=True)
    print("\nmedians of %d rounds on cores %s" % (a.rounds, a.cores))
    for w in works:
        if w == "bench":
            names = results[w]["before"][0].keys()
            for n in names:
                before = statistics.median(x[n]["ms"] for x in results[w]["before"])
                after = statistics.median(x[n]["ms"] for x in results[w]["after"])
                mb = [statistics.median(x[n]["readers_MB"] for x in results[w][b]) for b in builds]
                print("%-32s %9.0f ms %9.0f ms  x%.2f  (readers_peak_MB %.0f, %.0f)" % (
                    n, before, after, after / before, mb[0], mb[1]))
            continue
        b, n = results[w]["before"], results[w]["after"]
        print("%-6s wall %6.2f s -> %6.2f s x%.2f   CPU %6.2f s -> %6.2f s x%.2f   (sys %.2f -> %.2f)" % (
            w, median(b, "wall"), median(n, "wall"), median(n, "wall") / median(b, "wall"),
            median(b, "cpu"), median(n, "cpu"), median(n, "cpu") / median(b, "cpu"),
            median(b, "sys"), median(n, "sys")))


if __name__ == "__main__":
    main()
