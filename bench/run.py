#!/usr/bin/env python3
"""Times hueward-survey beside the floor and the peers on generated folders.

Every tool runs on the same folders, interleaved in a new random order in each
of several rounds, and is reported as its median and its ratio to the fastest
floor measured on that folder in the same run (and to each floor beside it):
the machines this runs on are shared and noisy, so absolute times alone mean
little. Each table says the command, when it ran and the machine's load. Peak memory comes from
/usr/bin/time. The table goes to standard output and bench/out/results.md,
the plot (time per file against folder size) to bench/out/time-per-file.png.

  bench/run.py                      the standard folders, every tool
  bench/run.py --folders 10000:10   chosen folders, FILES:PALETTES[:OTHER_ENTRIES]
  bench/run.py --tools a,b          a subset of the tools (the floors always run)
  bench/run.py --smoke              one small folder, one round (CI)
  bench/run.py --cold               drop the page cache before every run (root only)
  bench/run.py --layout names       drop the caches before each folder and read its files once
                                    in name order first (root only; or --layout listing)
  bench/run.py --name NAME          the results as bench/out/NAME.md and .json

Where the kernel keeps a folder's entries and files in memory follows the order
they were first opened in, and reading them in that order is faster (on one
core, by a tenth to a fifth for 100,000 files). The survey reads in name order
(but for what it reads while it lists), floor-best and floor-ring-one in the
order they sort, the other floors in listing order; --layout says which order
the kernel's objects are in.
"""
import argparse
import json
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
PEERS = os.path.join(ROOT, "bench", "peers")
OUT = os.path.join(ROOT, "bench", "out")

STANDARD_FOLDERS = ["10000:10", "10000:1000", "10000:50000", "100000:10", "100000:1000",
                    "100000:50000", "1000000:1000", "1000000:50000",
                    # a million entries, of which 100,000 are GIFs
                    "100000:1000:900000"]
# Peers are slow; past this many files they are left out of a run.
PEER_LIMIT = {"python-pillow": 100000, "gifsicle": 100000}


def survey_threads():
    """The survey's own count of reading threads: a helper for each core it may
    use but one, at least two and at most 16, and the survey thread, which
    reads while it would wait."""
    cores = len(os.sched_getaffinity(0))
    return 1 if cores <= 1 else min(max(cores - 1, 2), 16) + 1


def limit_threads():
    return min(len(os.sched_getaffinity(0)), 16)


# Every floor runs in every run: the best of them on each folder is the
# yardstick each ratio is first taken against.
FLOORS = ("floor-best", "floor-ring-one", "floor-ring", "floor-parts", "floor-limit", "floor-threads", "floor-group",
          "floor-read")
GROUPING_FLOORS = [f for f in FLOORS if f != "floor-read"]


def budget_mib(folder):
    """The survey's memory budget for a folder: 1.5 x (groups x 800 B + the
    names' bytes) + 15 MiB, the groups as the grouping floor counts them."""
    names = sum(len(os.fsencode(n)) for n in os.listdir(folder) if n.lower().endswith(".gif"))
    out = subprocess.run([os.path.join(BIN, "floor"), "group", "-j", str(limit_threads()), folder],
                         capture_output=True, text=True, check=True).stdout
    groups = int(out.split(",")[1].split()[0])
    return (1.5 * (groups * 800 + names) + 15 * 2**20) / 2**20


def machine_load():
    """The load averages and the share of time tasks waited for a core (the
    last ten seconds), which say how busy the machine was beside the run."""
    one, five, _ = os.getloadavg()
    waiting = "?"
    try:
        with open("/proc/pressure/cpu") as pressure:
            waiting = pressure.readline().split()[1].split("=")[1] + " %"
    except OSError:
        pass
    return f"load {one:.2f} (1 min), {five:.2f} (5 min), tasks waiting for a core {waiting}"


# With the page cache dropped the disk gives more the more reads are queued:
# the cold floors read with this many threads, each with a table of its own.
COLD_FLOOR_THREADS = [8, 16, 64]


def tools():
    floor = os.path.join(BIN, "floor")
    cold = {f"floor-cold-{n}": [floor, "group", "-j", str(n), "--own-tables"] for n in COLD_FLOOR_THREADS}
    return {
        **cold,
        "floor-read": [floor, "read"],
        "floor-group": [floor, "group"],
        # The same reads with the survey's thread count, and at the machine's
        # limit: as many threads as cores, each with a descriptor table of its own.
        "floor-threads": [floor, "group", "-j", str(max(1, survey_threads()))],
        "floor-limit": [floor, "group", "-j", str(limit_threads()), "--own-tables"],
        # The same threads with no listing before the reads: each lists a
        # range of a hashed ext4 folder and reads what it lists, in no order.
        "floor-parts": [floor, "group", "-j", str(limit_threads()), "--own-tables", "--list-in-parts"],
        # The limit's threads reading through an io_uring each, as the survey
        # reads: eight files' opens, reads and closes in one system call.
        "floor-ring": [floor, "group", "-j", str(limit_threads()), "--ring"],
        # The best of them: each of the limit's threads lists its range of the
        # folder, sorts it and reads it through its ring, 64 files to a
        # system call, on a descriptor table of its own; the sorted parts and
        # the groups merged at the end, as a survey must.
        "floor-best": [floor, "group", "-j", str(limit_threads()), "--own-tables", "--list-in-parts", "--ring",
                       "--batch", "64", "--sort-parts"],
        # One thread listing the folder whole, sorting it and reading it
        # through a ring, 128 files to a system call: the one-core limit.
        "floor-ring-one": [floor, "group", "--list-in-parts", "--ring", "--batch", "128", "--sort-parts"],
        "hueward-survey": [os.path.join(BIN, "hueward-survey")],
        "hueward-one-at-a-time": [os.path.join(BIN, "hueward-survey"), "--threads", "0"],
        "python-raw": [sys.executable, os.path.join(PEERS, "raw_bytes.py")],
        "python-pillow": ["/usr/bin/python3", os.path.join(PEERS, "pillow_palette.py")],
        "gifsicle": [sys.executable, os.path.join(PEERS, "gifsicle_palette.py")],
    }


def make_folder(layout):
    parts = [int(p) for p in layout.split(":")]
    files, palettes = parts[0], parts[1]
    others = parts[2] if len(parts) > 2 else 0
    path = os.path.join(OUT, "folders", f"{files}-{palettes}-{others}")
    done = path + ".done"
    if not os.path.exists(done):
        shutil.rmtree(path, ignore_errors=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(f"making {path}", file=sys.stderr)
        subprocess.run([os.path.join(BIN, "make_folder"), path, str(files), str(palettes), "1",
                        "10", "1", str(others)], check=True)
        open(done, "w").close()
    return path, files


def drop_caches():
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3\n")


def lay_out(folder, order):
    """Drops the caches and opens every file of the folder once, in name order
    (as the survey reads) or in the order the folder lists them (as the floors
    read), so that the kernel lays its objects out in that order."""
    drop_caches()
    reader = [os.path.join(BIN, "floor"), "read", "-j", str(limit_threads()), "--own-tables"]
    if order == "names":
        reader.append("--in-name-order")
    subprocess.run(reader + [folder], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def run_once(command, folder, cold=False):
    """Wall seconds and peak resident memory (KiB) of one run."""
    if cold:
        drop_caches()
    with tempfile.NamedTemporaryFile("r") as memory, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memory.name] + command +
                                [folder], stdout=null, stderr=null)
        seconds = time.perf_counter() - start
        peak = int(memory.read().split()[-1])
    if result.returncode not in (0, 1):
        raise RuntimeError(f"{command} failed on {folder}")
    return seconds, peak


def plot(results):
    """Time per file against folder size, for the folders of 1,000 palettes."""
    series = {}
    for r in results:
        if r["folder"].split(":")[1:] == ["1000"]:
            series.setdefault(r["tool"], []).append((r["files"], r["us_per_file"]))
    if not series or not shutil.which("gnuplot"):
        return
    data = os.path.join(OUT, "plot.dat")
    with open(data, "w") as out:
        for tool, points in series.items():
            out.write(f'"{tool}"\n')
            for files, us in sorted(points):
                out.write(f"{files} {us}\n")
            out.write("\n\n")
    script = f"""
set terminal pngcairo size 900,560 font "DejaVu Sans,10"
set output "{os.path.join(OUT, 'time-per-file.png')}"
set title "Time per file, 1,000 distinct palettes (median of the rounds, warm cache)"
set logscale xy
set xlabel "files in the folder"
set ylabel "microseconds per file"
set key outside right
set grid
plot for [i=0:{len(series) - 1}] "{data}" index i with linespoints title columnheader(1)
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--folders", default=",".join(STANDARD_FOLDERS))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--tools", default=None, help="comma-separated subset")
    parser.add_argument("--cold", action="store_true", help="drop the page cache before each run")
    parser.add_argument("--layout", choices=["names", "listing"], default=None,
                        help="drop the caches before each folder and open its files in this order first")
    parser.add_argument("--name", default=None,
                        help="the results' file name in bench/out (results, results-cold, results-smoke unless given)")
    args = parser.parse_args()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = machine_load()
    if (args.cold or args.layout) and os.geteuid() != 0:
        parser.error("--cold and --layout drop the caches, which only root may")
    if args.smoke:
        args.folders, args.rounds = "2000:100", 1

    available = tools()
    cold_floors = [f"floor-cold-{n}" for n in COLD_FLOOR_THREADS]
    chosen = args.tools.split(",") if args.tools else [t for t in available if t not in cold_floors]
    for floor in FLOORS:
        if floor not in chosen:
            chosen.insert(0, floor)
    if args.cold:
        chosen = cold_floors + [t for t in chosen if t not in cold_floors]
    results = []
    for layout in args.folders.split(","):
        folder, files = make_folder(layout)
        here = [t for t in chosen if files <= PEER_LIMIT.get(t, files)]
        times = {name: [] for name in here}
        memory = {name: 0 for name in here}
        if args.layout and not args.cold:
            lay_out(folder, args.layout)
        for name in [] if args.cold else here:  # a warm-up run each, for a warm page cache
            run_once(available[name], folder)
        for _ in range(args.rounds):
            order = list(here)
            random.shuffle(order)
            for name in order:
                seconds, peak = run_once(available[name], folder, args.cold)
                times[name].append(seconds)
                memory[name] = max(memory[name], peak)
        medians = {name: statistics.median(times[name]) for name in here}
        best_floor = min((t for t in GROUPING_FLOORS if t in medians), key=lambda t: medians[t])
        best = medians[best_floor]
        budget = budget_mib(folder)
        floor = statistics.median(times["floor-group"])
        threaded = statistics.median(times["floor-threads"])
        limit = statistics.median(times["floor-limit"])
        parts = statistics.median(times["floor-parts"])
        ring = statistics.median(times["floor-ring"])
        if args.cold:
            # Cold, the limit is the best of the cold floors.
            limit = min([limit] + [statistics.median(times[t]) for t in cold_floors])
        for name in here:
            median = statistics.median(times[name])
            results.append({"folder": layout, "files": files, "tool": name, "median_s": median,
                            "us_per_file": median / files * 1e6, "best_floor": best_floor,
                            "best_s": best, "ratio_best": median / best,
                            "ratio_floor_best": median / medians["floor-best"],
                            "ratio_ring_one": median / medians["floor-ring-one"],
                            "spread": (max(times[name]) - min(times[name])) / median,
                            "budget_mib": budget, "ratio": median / floor,
                            "ratio_threads": median / threaded, "ratio_limit": median / limit,
                            "ratio_parts": median / parts, "ratio_ring": median / ring,
                            "peak_mib": memory[name] / 1024})

    machine = f"{platform.machine()}, {os.cpu_count()} cores, {platform.release()}"
    cache = "page cache dropped before every run" if args.cold else "warm page cache"
    if args.layout and not args.cold:
        cache += (f", each folder's files first opened in {'name' if args.layout == 'names' else 'listing'}"
                  " order after the caches were dropped")
    limit_text = (f"floor-limit {limit_threads()} threads with descriptor tables of their own"
                  + (f"; × floor-limit is against the best of it and the cold floors "
                     f"({', '.join(map(str, COLD_FLOOR_THREADS))} threads, own tables)" if args.cold else ""))
    command = " ".join(["bench/run.py"] + sys.argv[1:])
    cores = len(os.sched_getaffinity(0))
    lines = [f"Machine: {machine}, {cores} of them usable by the run; {args.rounds} rounds, medians, {cache}. "
             f"Command: `{command}`, {started}. Before the run: {load_before}; after it: {machine_load()}.", "",
             f"Floors: floor-best {limit_threads()} threads each listing its range of the folder, sorting it "
             f"and reading it through an io_uring of its own 64 files to a system call, the parts and groups "
             f"merged at the end; floor-ring-one one thread listing, sorting and reading through a ring 128 "
             f"files to a system call; floor-group one thread; floor-threads {survey_threads()} threads "
             f"sharing one descriptor table (the survey's own count of reading threads); {limit_text}; "
             f"floor-parts the same threads each listing a range of the folder and reading as it lists; "
             f"floor-ring the same threads reading through an io_uring each, 8 files to a system call. "
             f"× best is against the fastest floor of the run on that folder (named), spread is "
             f"(slowest − fastest) ÷ median of the survey's rounds.", "",
             "| folder (files:palettes[:other entries]) | best floor | best floor ms | hueward-survey ms "
             "| × best | × floor-best | × floor-ring-one | × floor-parts | × floor-ring | × floor-limit "
             "| hueward-one-at-a-time × best | python-raw ÷ hueward-survey | python-pillow ÷ hueward-survey "
             "| gifsicle ÷ hueward-survey | spread | peak MiB | budget MiB | peak ÷ budget |",
             "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for layout in dict.fromkeys(r["folder"] for r in results):
        row = {r["tool"]: r for r in results if r["folder"] == layout}
        survey = row.get("hueward-survey")
        if survey is None:
            continue
        alone = row.get("hueward-one-at-a-time")
        alone_best = f"{alone['ratio_best']:.2f}" if alone else "–"

        def slower(peer):
            return f"{row[peer]['median_s'] / survey['median_s']:.1f}" if peer in row else "–"

        lines.append(
            f"| {layout} | {survey['best_floor']} | {survey['best_s'] * 1000:.0f} | {survey['median_s'] * 1000:.0f} "
            f"| {survey['ratio_best']:.2f} | {survey['ratio_floor_best']:.2f} | {survey['ratio_ring_one']:.2f} "
            f"| {survey['ratio_parts']:.2f} | {survey['ratio_ring']:.2f} | {survey['ratio_limit']:.2f} "
            f"| {alone_best} "
            f"| {slower('python-raw')} | {slower('python-pillow')} | {slower('gifsicle')} "
            f"| {survey['spread']:.2f} | {survey['peak_mib']:.1f} | {survey['budget_mib']:.1f} "
            f"| {survey['peak_mib'] / survey['budget_mib']:.2f} |")
    lines += ["", "Every tool:", "",
              "| folder | tool | median s | µs/file | × best | × floor-group | × floor-threads | × floor-limit "
              "| × floor-parts | × floor-ring | peak MiB |",
              "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for r in results:
        lines.append(f"| {r['folder']} | {r['tool']} | {r['median_s']:.3f} | "
                     f"{r['us_per_file']:.2f} | {r['ratio_best']:.2f} | {r['ratio']:.2f} | {r['ratio_threads']:.2f} | "
                     f"{r['ratio_limit']:.2f} | {r['ratio_parts']:.2f} | {r['ratio_ring']:.2f} | "
                     f"{r['peak_mib']:.1f} |")
    print("\n".join(lines))
    os.makedirs(OUT, exist_ok=True)
    name = args.name or ("results-smoke" if args.smoke else "results-cold" if args.cold else "results")
    with open(os.path.join(OUT, name + ".json"), "w") as out:
        json.dump(results, out, indent=1)
    with open(os.path.join(OUT, name + ".md"), "w") as out:
        out.write("\n".join(lines) + "\n")
    if name == "results":
        plot(results)


if __name__ == "__main__":
    main()
