#!/usr/bin/env python3
"""Times hueward-survey --deep beside gifsicle, ImageMagick and giflib on a
folder of real GIFs, on one core and on two.

The peers: `gifsicle --info --color-info`, which reads every block but
decodes no frame; ImageMagick's `identify -format %k` (each frame's count of
distinct colours), which decodes every frame into pixels; and giflib_read
(bench/giflib_read.cpp), giflib decoding every frame row by row and counting
its indices, the least a decoding peer can do.

Every tool reads the same files of the deep folder (bench/make_deep_folder.py),
on each set of cores given, each run pinned with taskset; the peers run as
many processes as the set has cores, each on fixed chunks of the sorted
names (xargs -P). In each round the runs of every tool on every set of
cores go in a new random order, after a warm-up run each, so that the
machine's drift falls on all of them alike; each is reported as its median
and its ratio to the deep survey's on the same cores. The classic survey
(no --deep) runs beside them on the deep folder, and on a classic folder of
generated files, where --baseline BINARY (an earlier build) runs too, so the
classic survey's figure can be seen unchanged. Then, untimed: the deep
survey's peak memory at each --threads count, and on one hostile file
(a 65535 x 65535 frame of 4.3 billion pixels from 1.6 MB of LZW data) beside
a folder of one small file. The tables go to standard output and
bench/out/results-deep.md (.json).

  bench/run_deep.py                            2,000 files, cores 5,6 and 5, 5 rounds
  bench/run_deep.py --cpus 5,6/5 --rounds 9    the sets of cores (taskset lists, / between)
  bench/run_deep.py --baseline DIR/hueward-survey
  bench/run_deep.py --smoke                    a folder of 40 files made from tests/data/deep,
                                               one round, the cores this runs on (CI)
"""
import argparse
import json
import os
import platform
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.path.join(ROOT, "build", "bin")
OUT = os.path.join(ROOT, "bench", "out")
SURVEY = os.path.join(BIN, "hueward-survey")
# The peers' chunk: files a process is given at a time.
CHUNK = 50

sys.path.insert(0, os.path.join(ROOT, "bench"))
sys.dont_write_bytecode = True  # no __pycache__ beside the sources
from run import machine_load, make_folder  # noqa: E402  (the classic folders and the load line)


def cpu_count(cpus):
    count = 0
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        count += int(last or first) - int(first) + 1
    return count


def deep_tools(folder, names_file, cores, baseline, classic_folder):
    """Each tool's command and the folder it reads; the peers read the
    names in names_file (NUL-separated)."""
    peers = ["xargs", "-0", "-n", str(CHUNK), "-P", str(cores)]
    tools = {
        "hueward-survey --deep": ([SURVEY, "--deep", "-q", folder], None),
        "hueward-survey": ([SURVEY, "-q", folder], None),
        "gifsicle --info --color-info": (peers + ["gifsicle", "--info", "--color-info"], names_file),
        "identify -format %k": (peers + ["identify", "-format", "%k\\n"], names_file),
        # A peer that decodes every frame, as the deep survey must: giflib.
        "giflib_read": (peers + [os.path.join(BIN, "giflib_read")], names_file),
        "classic: hueward-survey": ([SURVEY, "-q", classic_folder], None),
    }
    if baseline:
        tools["classic: baseline"] = ([baseline, "-q", classic_folder], None)
    return tools


def run_once(command, cpus, names=None):
    """Wall seconds and peak resident memory (KiB: the largest of the process
    and every process it waited for) of one run, pinned to cpus."""
    with tempfile.NamedTemporaryFile("r") as memory, open(os.devnull, "wb") as null:
        stdin = open(names, "rb") if names else subprocess.DEVNULL
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", memory.name, "taskset", "-c", cpus] + command,
                                stdin=stdin, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
        if names:
            stdin.close()
        peak = int(memory.read().split()[-1])
    # The survey's 1 is a folder with unusable files; xargs' 123 a peer that
    # complained of a file (gifsicle of trailing bytes), which it still read.
    if result.returncode not in (0, 1, 123):
        raise RuntimeError(f"{command} failed ({result.returncode})")
    return seconds, peak


def number(text):
    return int(text.replace(",", ""))


def check_reads(folder, names_file, files):
    """What each tool says it read of the folder, once, untimed: files and
    frames. The deep survey's summary line, gifsicle's file and image
    headers, identify's line per frame."""
    deep = subprocess.run([SURVEY, "--deep", "-q", folder], capture_output=True, text=True).stderr
    found = re.search(r"Deep survey: ([\d,]+) frames? in ([\d,]+) files?", deep)
    deep_frames, deep_files = (number(found.group(1)), number(found.group(2))) if found else (None, None)
    with open(names_file, "rb") as names:
        gifsicle = subprocess.run(["xargs", "-0", "-n", str(CHUNK), "gifsicle", "--info"], stdin=names,
                                  capture_output=True, text=True, errors="replace").stdout
    with open(names_file, "rb") as names:
        identify = subprocess.run(["xargs", "-0", "-n", str(CHUNK), "identify", "-format", "%f\\n"], stdin=names,
                                  capture_output=True, text=True, errors="replace").stdout.splitlines()
    with open(names_file, "rb") as names:
        giflib = subprocess.run(["xargs", "-0", "-n", str(CHUNK), os.path.join(BIN, "giflib_read")], stdin=names,
                                capture_output=True, text=True).stdout.split()
    return {"files": files, "deep files": deep_files, "deep frames": deep_frames,
            "giflib files": sum(map(int, giflib[1::6])), "giflib frames": sum(map(int, giflib[3::6])),
            "gifsicle files": gifsicle.count("\n* ") + gifsicle.startswith("* "),
            "gifsicle frames": gifsicle.count("\n  + image"),
            "identify files": len(set(identify)), "identify frames": len(identify)}


def bomb_gif():
    """A GIF of one 65535 x 65535 frame whose LZW data is a bomb: the code
    table kept full of ever longer runs of colour 0 (2 to 4,091 pixels), then
    its longest code again and again until the frame's 4.3 billion pixels are
    made, some 2,700 pixels a byte (as the deep reader's own test makes one)."""
    codes = []  # (code, width)
    width, next_code = 3, 6
    codes += [(4, width), (0, width)]  # clear, then colour 0
    for code in range(6, 4096):
        codes.append((code, width))
        next_code += 1
        if next_code >= (1 << width) and width < 12:
            width += 1
    built = 1 + (4091 * 4092 // 2 - 1)
    repeats = (65535 * 65535 - built) // 4091
    packed = bytearray()
    bits = count = 0
    for code, size in codes:
        bits |= code << count
        count += size
        while count >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    for _ in range(repeats):
        bits |= 4095 << count
        count += 12
        while count >= 8:
            packed.append(bits & 0xFF)
            bits >>= 8
            count -= 8
    # The pixels left, as the code of a run that long (code c is c - 4
    # pixels), then the end code.
    for code in (65535 * 65535 - built - repeats * 4091 + 4, 5):
        bits |= code << count
        count += 12
    while count > 0:
        packed.append(bits & 0xFF)
        bits >>= 8
        count -= 8
    # GIF89a sections 18-22: a screen of 65535 x 65535 with a global table
    # of 4 entries, one image descriptor as large, code size 2, the data in
    # sub-blocks of 255, the trailer.
    data = bytearray(b"GIF89a" + (65535).to_bytes(2, "little") * 2 + bytes([0x81, 0, 0]) + bytes(12))
    data += b"\x2c" + bytes(4) + (65535).to_bytes(2, "little") * 2 + b"\x00" + b"\x02"
    for at in range(0, len(packed), 255):
        block = packed[at:at + 255]
        data += bytes([len(block)]) + block
    data += b"\x00;"
    return bytes(data)


def memory_checks(folder, cpus, threads):
    """Peak memory of the deep survey of folder at each thread count, and on
    the hostile file beside one small file, each run once."""
    rows = []
    for count in threads:
        seconds, peak = run_once([SURVEY, "--deep", "-q", "--threads", str(count), folder], cpus)
        rows.append({"what": f"deep folder, --threads {count}", "seconds": seconds, "peak_mib": peak / 1024})
    small = os.path.join(OUT, "deep-folders", "one-small")
    hostile = os.path.join(OUT, "deep-folders", "hostile")
    for path in (small, hostile):
        os.makedirs(path, exist_ok=True)
    with open(os.path.join(ROOT, "tests", "data", "deep", "wilogo.gif"), "rb") as source, \
            open(os.path.join(small, "wilogo.gif"), "wb") as copy:
        copy.write(source.read())
    bomb = os.path.join(hostile, "bomb.gif")
    if not os.path.exists(bomb):
        with open(bomb, "wb") as out:
            out.write(bomb_gif())
    for what, path in (("one small file (wilogo.gif, 2 colours)", small),
                       (f"one hostile file (65535 x 65535 frame, {os.path.getsize(bomb) / 2**20:.1f} MB)", hostile)):
        seconds, peak = run_once([SURVEY, "--deep", "-q", path], cpus)
        rows.append({"what": what, "seconds": seconds, "peak_mib": peak / 1024})
    summary = subprocess.run([SURVEY, "--deep", "-q", hostile], capture_output=True, text=True).stderr.strip()
    rows[-1]["summary"] = summary.splitlines()[0] if summary else ""
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--cpus", default="5,6/5", help="sets of cores, as taskset -c takes them, / between")
    parser.add_argument("--classic", default="100000:1000", help="the classic folder, FILES:PALETTES as run.py")
    parser.add_argument("--baseline", default=None, help="an earlier hueward-survey, run on the classic folder")
    parser.add_argument("--tools", default=None,
                        help="a comma-separated subset of the tools, as the table of every run names them")
    parser.add_argument("--smoke", action="store_true")
    parser.add_argument("--name", default=None, help="the results' name in bench/out (results-deep unless given)")
    args = parser.parse_args()
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    load_before = machine_load()
    here = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    if args.smoke:
        args.files, args.rounds, args.cpus, args.classic = 40, 1, here, "2000:100"
    cpu_sets = args.cpus.split("/")

    folder = os.path.join(OUT, "deep-folders", f"deep-{args.files}" + ("-smoke" if args.smoke else ""))
    maker = [sys.executable, os.path.join(ROOT, "bench", "make_deep_folder.py"), folder, "--files", str(args.files)]
    if args.smoke:
        maker += ["--sources", os.path.join(ROOT, "tests", "data", "deep")]
    subprocess.run(maker, check=True)
    with open(folder + ".json") as manifest:
        made = json.load(manifest)
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".gif"))
    names_file = folder + ".names"
    with open(names_file, "wb") as out:
        out.write(b"".join(os.fsencode(os.path.join(folder, n)) + b"\0" for n in names))
    classic_folder, classic_files = make_folder(args.classic)
    reads = check_reads(folder, names_file, len(names))
    # Every file of the folder is a whole GIF: each tool must read each file
    # and find the same frames, or its times are of something else.
    if len({reads["files"], reads["deep files"], reads["gifsicle files"], reads["identify files"],
            reads["giflib files"]}) != 1 or \
            len({reads["deep frames"], reads["gifsicle frames"], reads["identify frames"],
                 reads["giflib frames"]}) != 1:
        raise SystemExit(f"run_deep: the tools did not all read every file and frame: {reads}")

    chosen = args.tools.split(",") if args.tools else None
    runs = [(cpus, tool) for cpus in cpu_sets
            for tool in deep_tools(folder, names_file, cpu_count(cpus), args.baseline, classic_folder)
            if chosen is None or tool in chosen]
    commands = {(cpus, tool): command for cpus in cpu_sets
                for tool, command in deep_tools(folder, names_file, cpu_count(cpus), args.baseline,
                                                classic_folder).items()}
    times = {run: [] for run in runs}
    memory = {run: 0 for run in runs}
    for run in runs:  # a warm-up run each, for a warm page cache
        run_once(commands[run][0], run[0], commands[run][1])
    for _ in range(args.rounds):
        order = list(runs)
        random.shuffle(order)
        for run in order:
            seconds, peak = run_once(commands[run][0], run[0], commands[run][1])
            times[run].append(seconds)
            memory[run] = max(memory[run], peak)
    medians = {run: statistics.median(times[run]) for run in runs}
    threads = [0, 1, 2, 4, 8] if not args.smoke else [0, 2]
    memory_rows = memory_checks(folder, cpu_sets[0], threads)

    machine = f"{platform.machine()}, {os.cpu_count()} cores, {platform.release()}"
    command = " ".join(["bench/run_deep.py"] + sys.argv[1:])
    megabytes = made["bytes"] / 2**20
    kinds = ", ".join(f"{k['files']} {kind} ({k['bytes'] / 2**20:.1f} MiB)" for kind, k in made["kinds"].items())
    lines = [f"Machine: {machine}; each run pinned to the cores named (taskset -c); {args.rounds} rounds, medians, "
             f"warm page cache. Command: `{command}`, {started}. Before the run: {load_before}; "
             f"after it: {machine_load()}.", "",
             f"Deep folder: {len(names)} files, {megabytes:.1f} MiB ({kinds}); "
             f"made from {made['sources']['stills']} stills and {made['sources']['animations']} animations"
             + (f" of {', '.join(f'{p} {v}' for p, v in made['packages'].items())}" if made["packages"] else
                " of tests/data/deep") + ".",
             "",
             f"Read by each tool: {reads['deep files']} files and {reads['deep frames']} frames by the deep survey, "
             f"{reads['gifsicle files']} and {reads['gifsicle frames']} by gifsicle, {reads['identify files']} and "
             f"{reads['identify frames']} by identify, {reads['giflib files']} and {reads['giflib frames']} "
             f"by giflib_read, of {reads['files']} files.", "",
             f"The peers run `xargs -0 -n {CHUNK} -P CORES` over the sorted names; ÷ deep is a tool's median over "
             f"the deep survey's on the same cores (above 1: slower than it). Peak memory from GNU time (for the "
             f"peers the largest of their processes); spread is (slowest − fastest) ÷ median.", "",
             "| cores | hueward-survey --deep ms | hueward-survey ms | gifsicle --info --color-info ms "
             "| identify -format %k ms | giflib_read ms | gifsicle ÷ deep | identify ÷ deep | giflib_read ÷ deep "
             "| deep ÷ classic | deep peak MiB | deep spread |",
             "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    deep_folder_tools = ("hueward-survey --deep", "hueward-survey", "gifsicle --info --color-info",
                         "identify -format %k", "giflib_read")
    for cpus in cpu_sets if chosen is None or all(t in chosen for t in deep_folder_tools) else []:
        deep = medians[(cpus, "hueward-survey --deep")]
        classic = medians[(cpus, "hueward-survey")]
        gifsicle = medians[(cpus, "gifsicle --info --color-info")]
        identify = medians[(cpus, "identify -format %k")]
        giflib = medians[(cpus, "giflib_read")]
        spread = times[(cpus, "hueward-survey --deep")]
        lines.append(f"| {cpus} ({cpu_count(cpus)}) | {deep * 1000:.0f} | {classic * 1000:.0f} "
                     f"| {gifsicle * 1000:.0f} | {identify * 1000:.0f} | {giflib * 1000:.0f} | {gifsicle / deep:.2f} "
                     f"| {identify / deep:.1f} | {giflib / deep:.2f} | {deep / classic:.1f} "
                     f"| {memory[(cpus, 'hueward-survey --deep')] / 1024:.1f} "
                     f"| {(max(spread) - min(spread)) / deep:.2f} |")
    lines += ["", f"The classic survey on the classic folder {args.classic} ({classic_files} generated files), "
              "in the same rounds" + (f"; baseline: `{args.baseline}`" if args.baseline else "") + ":", "",
              "| cores | hueward-survey ms | baseline ms | this ÷ baseline | spread | baseline spread "
              "| peak MiB | baseline peak MiB |", "|---|---:|---:|---:|---:|---:|---:|---:|"]
    for cpus in cpu_sets if (cpu_sets[0], "classic: hueward-survey") in times else []:
        this = times[(cpus, "classic: hueward-survey")]
        base = times.get((cpus, "classic: baseline"))
        this_median = statistics.median(this)
        if base:
            base_median = statistics.median(base)
            lines.append(f"| {cpus} ({cpu_count(cpus)}) | {this_median * 1000:.0f} | {base_median * 1000:.0f} "
                         f"| {this_median / base_median:.2f} | {(max(this) - min(this)) / this_median:.2f} "
                         f"| {(max(base) - min(base)) / base_median:.2f} "
                         f"| {memory[(cpus, 'classic: hueward-survey')] / 1024:.1f} "
                         f"| {memory[(cpus, 'classic: baseline')] / 1024:.1f} |")
        else:
            lines.append(f"| {cpus} ({cpu_count(cpus)}) | {this_median * 1000:.0f} | – | – "
                         f"| {(max(this) - min(this)) / this_median:.2f} | – "
                         f"| {memory[(cpus, 'classic: hueward-survey')] / 1024:.1f} | – |")
    lines += ["", f"Peak memory of the deep survey, one run each on cores {cpu_sets[0]}:", "",
              "| what | seconds | peak MiB |", "|---|---:|---:|"]
    for row in memory_rows:
        lines.append(f"| {row['what']} | {row['seconds']:.2f} | {row['peak_mib']:.1f} |")
    if memory_rows[-1].get("summary"):
        lines += ["", f"The hostile file's summary: \"{memory_rows[-1]['summary']}\""]
    lines += ["", "Every run:", "", "| cores | tool | median ms | fastest ms | slowest ms | peak MiB |",
              "|---|---|---:|---:|---:|---:|"]
    for run in runs:
        lines.append(f"| {run[0]} | {run[1]} | {medians[run] * 1000:.0f} | {min(times[run]) * 1000:.0f} "
                     f"| {max(times[run]) * 1000:.0f} | {memory[run] / 1024:.1f} |")
    print("\n".join(lines))
    name = args.name or ("results-deep-smoke" if args.smoke else "results-deep")
    with open(os.path.join(OUT, name + ".md"), "w") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(OUT, name + ".json"), "w") as out:
        json.dump({"started": started, "reads": reads, "folder": made, "memory": memory_rows,
                   "runs": [{"cpus": r[0], "tool": r[1], "seconds": times[r], "peak_kib": memory[r]} for r in runs]},
                  out, indent=1)


if __name__ == "__main__":
    main()
