#!/usr/bin/env python3
"""Times hueward-survey beside the floor on generated folders.

Every tool runs on the same folders, interleaved over several rounds, and is
reported as its median and its ratio to the grouping floor measured in the
same run: the machines this runs on are shared and noisy, so absolute times
alone mean little.

  bench/run.py                      the standard folders
  bench/run.py --folders 10000:10   chosen folders, FILES:PALETTES[:OTHERS]
  bench/run.py --smoke              one small folder, one round (CI)
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build")
OUT = os.path.join(ROOT, "bench", "out")

STANDARD_FOLDERS = ["10000:10", "10000:1000", "10000:50000", "100000:10", "100000:1000",
                    "100000:50000", "1000000:1000", "1000000:50000"]


def tools():
    bench = os.path.join(BUILD, "bin")
    return {
        "floor-read": [os.path.join(bench, "floor"), "read"],
        "floor-group": [os.path.join(bench, "floor"), "group"],
        "hueward-survey": [os.path.join(BUILD, "bin", "hueward-survey")],
    }


def make_folder(spec):
    parts = [int(p) for p in spec.split(":")]
    files, palettes = parts[0], parts[1]
    others = parts[2] if len(parts) > 2 else 0
    path = os.path.join(OUT, "folders", f"{files}-{palettes}-{others}")
    done = path + ".done"
    if not os.path.exists(done):
        subprocess.run(["rm", "-rf", path], check=True)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        print(f"making {path}", file=sys.stderr)
        subprocess.run([os.path.join(BUILD, "bin", "make_folder"), path, str(files),
                        str(palettes), "1", "10", "1", str(others)], check=True)
        open(done, "w").close()
    return path, files


def run_once(command, folder):
    """Wall seconds and peak resident memory (KiB) of one run."""
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen(command + [folder], stdout=null, stderr=null)
        _, status, usage = os.wait4(process.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in (0, 1):
        raise RuntimeError(f"{command} failed on {folder}")
    return seconds, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--folders", default=",".join(STANDARD_FOLDERS))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--tools", default=None, help="comma-separated subset")
    args = parser.parse_args()
    if args.smoke:
        args.folders, args.rounds = "2000:100", 1

    available = tools()
    chosen = args.tools.split(",") if args.tools else list(available)
    results = []
    for spec in args.folders.split(","):
        folder, files = make_folder(spec)
        times = {name: [] for name in chosen}
        memory = {name: 0 for name in chosen}
        for name in chosen:  # one warm-up run each, so that the cache is warm
            run_once(available[name], folder)
        for _ in range(args.rounds):
            order = list(chosen)
            random.shuffle(order)
            for name in order:
                seconds, peak = run_once(available[name], folder)
                times[name].append(seconds)
                memory[name] = max(memory[name], peak)
        floor = statistics.median(times["floor-group"]) if "floor-group" in times else None
        for name in chosen:
            median = statistics.median(times[name])
            results.append({"folder": spec, "files": files, "tool": name, "median_s": median,
                            "us_per_file": median / files * 1e6,
                            "ratio": median / floor if floor else None,
                            "peak_mib": memory[name] / 1024})

    print(f"{'folder':>16} {'tool':>16} {'median s':>9} {'us/file':>8} {'x floor':>8} {'peak MiB':>9}")
    for r in results:
        ratio = f"{r['ratio']:.2f}" if r["ratio"] else "-"
        print(f"{r['folder']:>16} {r['tool']:>16} {r['median_s']:9.3f} {r['us_per_file']:8.2f} "
              f"{ratio:>8} {r['peak_mib']:9.1f}")
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "results.json"), "w") as out:
        json.dump(results, out, indent=1)


if __name__ == "__main__":
    main()
