#!/usr/bin/env python3
"""Runs the scanner over the hostile fixtures and reports, for each case, the exit status, the
wall time and the peak of the memory the command and its readers held together (the sum of
their resident sets, sampled every 50 ms), with the problems recorded.

    bench/scan/hostile_runs.py build/plain/src/velmorandi build/plain/bench/scan/hostile_files

With --corpus DIR it first scans 40 real PDFs of DIR loose and zipped and compares the findings;
--only NAME... runs only the cases whose "command file" text holds one of the names, and
--readers N pins the command to N processors, which sets how many readers it starts.
Each case runs in a fresh folder under $TMPDIR, removed afterwards. A case still running after
--limit seconds (default 300) is ended and reported as such.
"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time


def processes_in(folder):
    """Process ids whose working folder is `folder`: the command and its readers."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink(f"/proc/{name}/cwd") == folder:
                out.append(int(name))
        except OSError:
            pass
    return out


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_case(exe, folder, args, limit, cpus=None):
    start = time.monotonic()
    with open(os.path.join(folder, "out.txt"), "wb") as out, open(os.path.join(folder, "err.txt"), "wb") as err:
        pin = (lambda: os.sched_setaffinity(0, range(cpus))) if cpus else None
        proc = subprocess.Popen([exe] + args, cwd=folder, stdout=out, stderr=err, preexec_fn=pin)
        peak = 0
        while proc.poll() is None:
            peak = max(peak, sum(resident_kb(p) for p in processes_in(folder)))
            if time.monotonic() - start > limit:
                proc.kill()
                proc.wait()
                return None, time.monotonic() - start, peak
            time.sleep(0.05)
    return proc.returncode, time.monotonic() - start, peak


def problems(folder, case):
    if case == "textextract":
        with open(os.path.join(folder, "err.txt"), errors="replace") as f:
            return [line.strip() for line in f if line.strip()][-3:]
    if case == "scanfile":
        try:
            with open(os.path.join(folder, "out.txt")) as f:
                records = json.load(f) or []
        except (OSError, ValueError):
            return []
        return [r.get("results", "") for r in records]
    db = os.path.join(folder, "velmorandi.db")
    if not os.path.exists(db):
        return []
    con = sqlite3.connect(db)
    rows = con.execute("select path, coalesce(results,'') from files").fetchall()
    con.close()
    return [f"{os.path.basename(p)}: {r}" for p, r in rows]


def matches(folder, strip):
    """(file name, type, text) rows of a scan, the member's name for a ZIP member."""
    con = sqlite3.connect(os.path.join(folder, "velmorandi.db"))
    rows = con.execute("select file_path, type, text from matches").fetchall()
    con.close()
    # Members get no known-form step, loose files do: "documents" rows are left out.
    return sorted((os.path.basename(p.split("::")[-1] if strip else p), t, x) for p, t, x in rows
                  if t != "documents")


def zip_against_loose(exe, work, corpus, count):
    """Scans `count` corpus PDFs loose and as one ZIP archive; the findings must be the same."""
    names = sorted(n for n in os.listdir(corpus) if n.endswith(".pdf"))
    # The largest under 5 MB: the most text to find things in.
    names = [n for n in names if os.path.getsize(os.path.join(corpus, n)) < 5 << 20]
    names = sorted(names, key=lambda n: os.path.getsize(os.path.join(corpus, n)))[-count:]
    loose = os.path.join(work, "loose")
    zipped = os.path.join(work, "zipped")
    os.makedirs(os.path.join(loose, "tree"))
    os.makedirs(os.path.join(zipped, "tree"))
    for n in names:
        shutil.copy(os.path.join(corpus, n), os.path.join(loose, "tree", n))
    import zipfile
    with zipfile.ZipFile(os.path.join(zipped, "tree", "pdfs.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        for n in names:
            z.write(os.path.join(corpus, n), n)
    results = []
    for folder in (loose, zipped):
        status, seconds, peak = run_case(exe, folder, ["scan", "tree"], 600)
        results.append(matches(folder, folder == zipped))
        print(f"scan {count} corpus PDFs {os.path.basename(folder)}: exit {status}, {seconds:.1f} s, "
              f"peak {peak / 1024:.0f} MB, {len(results[-1])} matches")
    print(f"    findings {'the same' if results[0] == results[1] else 'DIFFER'}")
    shutil.rmtree(loose, ignore_errors=True)
    shutil.rmtree(zipped, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("velmorandi")
    ap.add_argument("hostile_files")
    ap.add_argument("--limit", type=float, default=300)
    ap.add_argument("--corpus", help="a folder of real PDFs: 40 of them scanned loose and zipped")
    ap.add_argument("--only", nargs="*", help="run only the cases whose text holds one of these")
    ap.add_argument("--readers", type=int, help="processors the command may use (4 to 16 readers)")
    a = ap.parse_args()
    exe = os.path.abspath(a.velmorandi)
    work = tempfile.mkdtemp(prefix="velmorandi-hostile-")
    fixtures = os.path.join(work, "fixtures")
    subprocess.run([os.path.abspath(a.hostile_files), fixtures], check=True, stdout=subprocess.DEVNULL)
    # A mix: the ZIP of bombs, four loose bombs and eight page scans for OCR, in one tree.
    mix = os.path.join(fixtures, "mix")
    os.makedirs(mix)
    shutil.copy(os.path.join(fixtures, "bombs10.zip"), mix)
    for i in range(4):
        shutil.copy(os.path.join(fixtures, "bomb.pdf"), os.path.join(mix, f"bomb{i}.pdf"))
    png = os.path.join(work, "page.png")
    text = "\\n".join(f"Employee {i} SSN 078-05-1120 john@example.com" for i in range(30))
    subprocess.run(["convert", "-size", "2480x3508", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "40",
                    "-fill", "black", "-annotate", "+150+200", text, "-density", "300", png], check=True)
    for i in range(8):
        subprocess.run(["img2pdf", "-o", os.path.join(mix, f"scan{i}.pdf"), png], check=True)
    # OCR: four page scans of noise and four of 100 million white pixels, among 200 text files.
    ocrmix = os.path.join(fixtures, "ocrmix")
    os.makedirs(ocrmix)
    for i in range(4):
        shutil.copy(os.path.join(fixtures, "noise6000.png"), os.path.join(ocrmix, f"noise{i}.png"))
        shutil.copy(os.path.join(fixtures, "blank10000.png"), os.path.join(ocrmix, f"blank{i}.png"))
    for i in range(200):
        with open(os.path.join(ocrmix, f"note{i}.txt"), "w") as f:
            f.write(f"Employee {i} SSN 078-05-1120\n")
    # OCR: six page scans of diagonal lines, whose layout the engine's cancel hook does not
    # reach, among 200 text files.
    linesmix = os.path.join(fixtures, "linesmix")
    os.makedirs(linesmix)
    for i in range(6):
        shutil.copy(os.path.join(fixtures, "lines6000.png"), os.path.join(linesmix, f"lines{i}.png"))
    for i in range(200):
        with open(os.path.join(linesmix, f"note{i}.txt"), "w") as f:
            f.write(f"Employee {i} SSN 078-05-1120\n")
    cases = [
        ("scan", "mix"),
        ("scan", "bombs10.zip"),
        ("scanfile", "bombs10.zip"),
        ("scanfile", "bombs100.mbox"),
        ("scan", "crash.pdf"),
        ("scan", "crash_tint.pdf"),
        ("scan", "crash_ps.pdf"),
        ("scanfile", "images.pdf"),
        ("scan", "stall.pdf"),
        ("textextract", "noise3000.png"),
        ("scanfile", "noise6000.png"),
        ("scanfile", "noise400.pdf"),
        ("scan", "noise4.zip"),
        ("scanfile", "blank10000.png"),
        ("scan", "ocrmix"),
        ("textextract", "lines4000.png"),
        ("scanfile", "lines6000.png"),
        ("scanfile", "lines10000.png"),
        ("scanfile", "lines_page2.pdf"),
        ("scan", "linesmix"),
        ("scan", "linesmix", 4),
    ]
    if a.only:
        cases = [c for c in cases if any(n in f"{c[0]} {c[1]}" for n in a.only)]
    try:
        if a.corpus:
            zip_against_loose(exe, work, a.corpus, 40)
        for command, name, *cpus in cases:
            folder = os.path.join(work, f"{command}-{name}-{cpus[0] if cpus else 'all'}")
            if os.path.isdir(os.path.join(fixtures, name)):
                shutil.copytree(os.path.join(fixtures, name), os.path.join(folder, "tree"))
            else:
                os.makedirs(os.path.join(folder, "tree"))
                shutil.copy(os.path.join(fixtures, name), os.path.join(folder, "tree", name))
            target = "tree" if command == "scan" else os.path.join("tree", name)
            status, seconds, peak = run_case(exe, folder, [command, target], a.limit, cpus[0] if cpus else a.readers)
            shown = "still running, ended" if status is None else f"exit {status}"
            size = sum(os.path.getsize(os.path.join(dp, f)) for dp, _, fs in os.walk(os.path.join(folder, "tree"))
                       for f in fs)
            pinned = f" on {cpus[0]} processors" if cpus else ""
            print(f"{command} {name}{pinned} ({size} bytes): "
                  f"{shown}, {seconds:.1f} s, peak {peak / 1024:.0f} MB")
            seen = {}
            if command == "scanfile" and name.endswith(".pdf"):
                try:
                    with open(os.path.join(folder, "out.txt")) as f:
                        found = sum(len((r.get("matches") or {}).get("ssn") or []) for r in json.load(f) or [])
                    print(f"    {found} SSN matches")
                except (OSError, ValueError):
                    pass
            if command == "scan" and name in ("ocrmix", "linesmix"):
                found = sum(1 for _, t, _ in matches(folder, False) if t == "ssn")
                print(f"    {found} SSN matches")
            for p in problems(folder, command):
                key = p.split(": ", 1)[-1] if p else "(no problem)"
                seen[key] = seen.get(key, 0) + 1
            for text, n in sorted(seen.items()):
                print(f"    {n} x {text}")
            sys.stdout.flush()
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
