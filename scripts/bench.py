#!/usr/bin/env python3
"""Benchmark of the nightly maintenance run against the floor.

Builds a synthetic RemoteAccess board of AREAS areas with FILES files each
(FILES - 3 listed in FILES.BBS with one short description line, plus 3
uploads per area that arrive after a first run; an area may hold any number
of files), then alternates the nightly run of pellox with the
floor program (scripts/bench_floor.cpp: list and stat each area directory,
read the listing, write and sync a copy of it and rename it over a scratch
name whose old file goes, as a run drops the previous backup). Before each timed program the
state the nightly run changes (the listings, the work directory with the
announced files list, message and log) is restored and synced, untimed.

Prints the medians of wall and CPU time, the median of the per-pair ratios,
the time per file and the peak resident set of the runs, and then the same
for quiet nights (nothing new since the night before) against the floor. Refuses to report
when a run ended with an error, skipped an area or did not add and announce
every upload.

Called by scripts/bench.sh, which builds both programs.
"""
import argparse
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

UPLOADS = 3

CONFIG = """[SYSTEM]
SYSOPNAME      Bench Sysop
BBSNAME        Bench Board
BBSADDRESS     2:999/999
BBSTYPE        RA
AREALISTTYPE   RA
AREALISTPATH   C:\\RA\\
LOGFILE        pellox.log
LOGLEVEL       NORMAL
TEXTWINDOW     NO
[MAINTENANCE]
UPDATEAREAFILE YES
ADDNEWFILES    YES
MISSINGDESCR   No description available
[ANNOUNCE]
UPDATELIST     YES
CREATEMESSAGE  YES
MINFILES       1
ANNOUNCEMISSING YES
LISTFILE       pellox.old
MSGTYPE        TEXT
MSGNAME        message.txt
MSGHEADER      msghead.txt
AREAHEADER     msgarea.txt
MSGFOOTER      msgfoot.txt
"""


def counted(text, size):
    data = text.encode("cp437")
    return bytes([len(data)]) + data + bytes(size - 1 - len(data))


def make_file(path, size):
    # Sparse: the run never reads file contents, and 500 000 real files would
    # fill the disk.
    with open(path, "wb") as fh:
        fh.truncate(size)


def build_board(work, areas, files, missing, announced):
    board = os.path.join(work, "c")
    pellox = os.path.join(board, "PELLOX")
    os.makedirs(os.path.join(board, "RA"))
    os.makedirs(pellox)
    rnd = random.Random(7)
    listed = files - UPLOADS
    if listed < 1:
        sys.exit("bench: at least %d files per area" % (UPLOADS + 1))
    area_lines = []
    with open(os.path.join(board, "RA", "FILES.RA"), "wb") as ra:
        for a in range(1, areas + 1):
            d = "AREA%03d" % a
            path = os.path.join(board, "FILES", d)
            os.makedirs(path)
            ra.write(counted("Area %d" % a, 32) + counted("C:\\FILES\\%s\\" % d, 82) +
                     struct.pack("<H", 10) + bytes(10))
            lines = []
            for f in range(listed):
                name = "F%07d.ZIP" % ((a - 1) * files + f)
                if rnd.random() >= missing:
                    make_file(os.path.join(path, name), rnd.randint(2000, 20000))
                lines.append("%-12s Synthetic file %d of area %d" % (name, f, a))
            with open(os.path.join(path, "FILES.BBS"), "w", newline="\r\n") as fb:
                fb.write("\n".join(lines) + "\n")
            area_lines.append("%s\t%s\n" % (path, os.path.join(path, "FILES.BBS")))
    with open(os.path.join(work, "areas.txt"), "w") as fh:
        fh.writelines(area_lines)
    with open(os.path.join(pellox, "msghead.txt"), "w") as fh:
        fh.write("New files of ~BBSNAME~\n")
    with open(os.path.join(pellox, "msgfoot.txt"), "w") as fh:
        fh.write("--- end of list\n")
    with open(os.path.join(pellox, "msgarea.txt"), "w") as fh:
        fh.write("HEADSTART\nArea ~AREANAME~\n~!\nHEADEND\n")
    with open(os.path.join(pellox, "pellox.cfg"), "w") as fh:
        fh.write(CONFIG)
    return board


def add_uploads(board, areas, files):
    rnd = random.Random(11)
    for a in range(1, areas + 1):
        path = os.path.join(board, "FILES", "AREA%03d" % a)
        for u in range(UPLOADS):
            make_file(os.path.join(path, "U%07d.ZIP" % ((a - 1) * UPLOADS + u)), rnd.randint(2000, 20000))


def add_announced_records(board, count):
    # Records of files that are not (or no longer) on the board.
    with open(os.path.join(board, "PELLOX", "pellox.old"), "ab") as fh:
        for i in range(count):
            fh.write(b"X%07d.ARJ  %u\r\n" % (i, 1 + i % 500))


class Runner:
    def __init__(self, work, board, areas, pellox_bin, floor_bin):
        self.work = work
        self.board = board
        self.areas = areas
        self.pellox_bin = pellox_bin
        self.floor_bin = floor_bin
        self.snap = os.path.join(work, "snapshot")
        self.env = dict(os.environ, PELLOX=os.path.join(board, "PELLOX") + "/",
                        PELLOX_DRIVE_C=board, TMP=work + "/")

    def area_dir(self, a):
        return os.path.join(self.board, "FILES", "AREA%03d" % a)

    def snapshot(self):
        os.makedirs(os.path.join(self.snap, "listings"))
        for a in range(1, self.areas + 1):
            shutil.copy2(os.path.join(self.area_dir(a), "FILES.BBS"),
                         os.path.join(self.snap, "listings", "%d" % a))
        shutil.copytree(os.path.join(self.board, "PELLOX"), os.path.join(self.snap, "PELLOX"))

    def restore(self):
        for a in range(1, self.areas + 1):
            d = self.area_dir(a)
            shutil.copy2(os.path.join(self.snap, "listings", "%d" % a), os.path.join(d, "FILES.BBS"))
        shutil.rmtree(os.path.join(self.board, "PELLOX"))
        shutil.copytree(os.path.join(self.snap, "PELLOX"), os.path.join(self.board, "PELLOX"))
        os.sync()

    def timed(self, argv, cwd):
        # The floor program starts the measured program and reports its exit
        # code, times and peak resident set (see its --measure).
        result = os.path.join(self.work, "measure.txt")
        proc = subprocess.run([self.floor_bin, "--measure", result] + argv, cwd=cwd, env=self.env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if proc.returncode != 0:
            sys.exit("bench: could not measure %s: %s" % (argv[0], proc.stderr.decode(errors="replace").strip()))
        with open(result) as fh:
            rc, wall, user, system, rss = fh.read().split()
        return {"wall": float(wall), "cpu": float(user) + float(system), "rss": int(rss) * 1024,
                "rc": int(rc), "stderr": proc.stderr.decode(errors="replace")}

    def run_pellox(self):
        log = os.path.join(self.board, "PELLOX", "pellox.log")
        before = os.path.getsize(log) if os.path.exists(log) else 0
        r = self.timed([self.pellox_bin], os.path.join(self.board, "PELLOX"))
        with open(log, "rb") as fh:
            fh.seek(before)
            r["log"] = fh.read().decode("cp437")
        try:
            with open(os.path.join(self.board, "PELLOX", "message.txt"), "rb") as fh:
                r["message"] = fh.read().decode("cp437")
        except FileNotFoundError:
            r["message"] = ""
        return r

    def run_floor(self):
        return self.timed([self.floor_bin, os.path.join(self.work, "areas.txt")], self.work)


def check_run(r, expect_new, what):
    problems = []
    if r["rc"] >= 2:
        problems.append("exit code %d" % r["rc"])
    for pattern in (r"Skipping area", r"Error", r"Can't", r"Out of memory", r"Array too large",
                    r"not added"):
        m = re.search(r".*%s.*" % pattern, r["log"])
        if m:
            problems.append("log: %s" % m.group(0).strip())
    if expect_new is not None:
        if r["rc"] != 0:
            problems.append("exit code %d, no message created" % r["rc"])
        added = len(re.findall(r"File added: ", r["log"]))
        if added != expect_new:
            problems.append("%d files added, expected %d" % (added, expect_new))
        announced = len(re.findall(r"\bU\d{7}\.ZIP\b", r["message"], re.IGNORECASE))
        if announced != expect_new:
            problems.append("%d uploads announced, expected %d" % (announced, expect_new))
    if problems:
        sys.stderr.write("bench: the %s failed; nothing to report:\n  %s\n" % (what, "\n  ".join(problems)))
        tail = r["log"].splitlines()[-15:]
        if tail:
            sys.stderr.write("end of its log:\n  " + "\n  ".join(tail) + "\n")
        sys.exit(1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("areas", type=int, nargs="?", default=20)
    ap.add_argument("files", type=int, nargs="?", default=200, help="files per area, uploads included")
    ap.add_argument("--pairs", type=int, default=5, help="alternating run/floor pairs (default 5)")
    ap.add_argument("--missing", type=float, default=0.0, help="share of listed files missing on disk (0.25: 25%%)")
    ap.add_argument("--announced", type=int, default=0, help="extra records in the announced files list")
    ap.add_argument("--pellox", required=True)
    ap.add_argument("--floor", required=True)
    ap.add_argument("--keep", action="store_true", help="keep the board (its path is printed)")
    ap.add_argument("--sizes", help="area counts to measure one after another and show side by side (100,500,999)")
    args = ap.parse_args()
    if args.files < 1 or args.areas * args.files >= 10000000:
        sys.exit("bench: at least 1 file per area, fewer than 10 000 000 files in all (8.3 names)")

    sizes = [int(x) for x in args.sizes.split(",")] if args.sizes else [args.areas]
    if any(a < 1 or a > 999 or a * args.files >= 10000000 for a in sizes):
        sys.exit("bench: 1 to 999 areas, fewer than 10 000 000 files in all")
    results = []
    for areas in sizes:
        result = measure(args, areas)
        print_result(args, result)
        results.append(result)
    if len(results) > 1:
        print()
        print("side by side (run / floor: median of the pair ratios; load: 1-minute average before and after)")
        print("board          files  wall  CPU  CPU us/file  peak RSS MiB  quiet: wall  CPU  load")
        for r in results:
            print("%4d x %-5d %8d %5.2f %4.2f %12.2f %13.1f %12.2f %4.2f  %s-%s" %
                  (r["areas"], args.files, r["files"], r["ratio_wall"], r["ratio_cpu"], r["cpu_per_file"],
                   r["rss"], r["quiet_wall"], r["quiet_cpu"], r["load_before"], r["load_after"]))


def load_average():
    with open("/proc/loadavg") as fh:
        return fh.read().split()[0]


def measure(args, areas):
    """Times the nightly run and quiet nights of one board against the floor."""
    work = tempfile.mkdtemp(prefix="pellox-bench.", dir="/tmp")
    load_before = load_average()
    try:
        t0 = time.monotonic()
        board = build_board(work, areas, args.files, args.missing, args.announced)
        runner = Runner(work, board, areas, os.path.abspath(args.pellox), os.path.abspath(args.floor))
        first = runner.run_pellox()
        check_run(first, None, "first run")
        add_uploads(board, areas, args.files)
        if args.announced:
            add_announced_records(board, args.announced)
        runner.snapshot()
        # Once untimed, so that every timed floor renames over an existing
        # scratch file, as the run's rewrite replaces an existing listing.
        if runner.run_floor()["rc"] != 0:
            sys.exit("bench: the floor failed")
        sys.stderr.write("bench: board of %d files ready in %.0f s\n" % (areas * args.files, time.monotonic() - t0))

        expect = areas * UPLOADS
        runs, floors = [], []
        for i in range(args.pairs):
            runner.restore()
            r = runner.run_pellox()
            check_run(r, expect, "nightly run %d" % (i + 1))
            runs.append(r)
            runner.restore()
            f = runner.run_floor()
            if f["rc"] != 0:
                sys.exit("bench: the floor failed (exit code %d): %s" % (f["rc"], f["stderr"].strip()))
            floors.append(f)
            sys.stderr.write("bench: pair %d: run %.3f s (CPU %.3f s), floor %.3f s (CPU %.3f s)\n" %
                             (i + 1, r["wall"], r["cpu"], f["wall"], f["cpu"]))

        # A quiet night: the uploads are in (one untimed night), then nights
        # with nothing new, each against the floor. Nothing is restored
        # between them: a quiet night changes only the log and the stamp.
        runner.restore()
        check_run(runner.run_pellox(), expect, "night before the quiet ones")
        quiets, quiet_floors = [], []
        for i in range(args.pairs):
            q = runner.run_pellox()
            check_run(q, None, "quiet night %d" % (i + 1))
            if q["rc"] != 1 or "File added: " in q["log"]:
                sys.exit("bench: quiet night %d was not quiet (exit code %d)" % (i + 1, q["rc"]))
            quiets.append(q)
            quiet_floors.append(runner.run_floor())
    finally:
        if args.keep:
            sys.stderr.write("bench: board kept in %s\n" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)

    files = areas * args.files
    med = statistics.median
    return {
        "areas": areas, "files": files,
        "run_wall": med(x["wall"] for x in runs), "run_cpu": med(x["cpu"] for x in runs),
        "floor_wall": med(x["wall"] for x in floors), "floor_cpu": med(x["cpu"] for x in floors),
        "ratio_wall": med(r["wall"] / f["wall"] for r, f in zip(runs, floors)),
        "ratio_cpu": med(r["cpu"] / max(f["cpu"], 1e-6) for r, f in zip(runs, floors)),
        "cpu_per_file": med(x["cpu"] for x in runs) / files * 1e6,
        "wall_per_file": med(x["wall"] for x in runs) / files * 1e6,
        "rss": max(x["rss"] for x in runs) / 1048576.0,
        "quiet_wall_s": med(x["wall"] for x in quiets), "quiet_cpu_s": med(x["cpu"] for x in quiets),
        "quiet_wall": med(q["wall"] / f["wall"] for q, f in zip(quiets, quiet_floors)),
        "quiet_cpu": med(q["cpu"] / max(f["cpu"], 1e-6) for q, f in zip(quiets, quiet_floors)),
        "load_before": load_before, "load_after": load_average(),
    }


def print_result(args, r):
    variant = []
    if args.missing:
        variant.append("%g%% of listed files missing" % (args.missing * 100))
    if args.announced:
        variant.append("%d extra announced records" % args.announced)
    print("board: %d areas x %d files = %d files%s" %
          (r["areas"], args.files, r["files"], (", " + ", ".join(variant)) if variant else ""))
    print("pairs: %d, run and floor alternating, medians" % args.pairs)
    print("                  wall s    CPU s")
    print("nightly run     %8.3f %8.3f" % (r["run_wall"], r["run_cpu"]))
    print("floor           %8.3f %8.3f" % (r["floor_wall"], r["floor_cpu"]))
    print("run / floor     %8.2f %8.2f   (median of the pair ratios)" % (r["ratio_wall"], r["ratio_cpu"]))
    print("time per file   %8.2f %8.2f   us" % (r["wall_per_file"], r["cpu_per_file"]))
    print("peak RSS        %8.1f MiB" % r["rss"])
    print("quiet night     %8.3f %8.3f   (nothing new; the floor still writes every listing)" %
          (r["quiet_wall_s"], r["quiet_cpu_s"]))
    print("quiet / floor   %8.2f %8.2f   (median of the pair ratios)" % (r["quiet_wall"], r["quiet_cpu"]))
    print("load average    %s before, %s after" % (r["load_before"], r["load_after"]))


if __name__ == "__main__":
    main()
