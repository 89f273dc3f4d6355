#!/usr/bin/env python3
"""Makes a folder of real GIFs for the deep survey's benchmarks, the same for
the same arguments and packages:

  bench/make_deep_folder.py FOLDER [--files N] [--seed S] [--sources DIR]

The sources are the GIFs shipped in a few Debian 12 packages (downloaded with
apt-get download and unpacked with dpkg-deb -x into bench/out/deep-sources,
never installed) and tests/data/deep; --sources DIR takes the GIFs of DIR
instead, with no download (the smoke run). Each file of FOLDER is one of:

  still            a still as shipped
  still-colours    a still cut to fewer colours by gifsicle: another global table
  anim             an animation as shipped
  anim-local       stills of one size made into an animation by ImageMagick,
                   which keeps the first's table global and gives every frame
                   of another palette a local table
  anim-big-local   one of the larger stills, scaled by gifsicle, at a different
                   colour count in each frame: a local table each, ~0.1-2 MB
  anim-frames-local a shipped animation's frames, each cut to its own colour
                   count, made into an animation again: a local table each
  anim-global      an anim-local made by gifsicle into one global table
  no-global        an animation or still whose global table is moved into
                   every frame as a local one (tests/deep/gif_edit.py local-only)

FOLDER.json tells the kinds' counts and sizes, the packages and their
versions. A finished folder is marked by FOLDER.done and not made again.
"""
import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "bench", "out")
GIF_EDIT = os.path.join(ROOT, "tests", "deep", "gif_edit.py")
# The real ImageMagick: /usr/local/bin may hold a stand-in of the same name.
CONVERT = "/usr/bin/convert"

# Debian 12 packages that ship GIFs: flags, icons, logos, a few photographs
# of the earth, and the loading animations of JavaScript libraries.
PACKAGES = ["famfamfam-flag-gif", "tk8.6-doc", "libtk8.6", "cscope", "libcgi-pm-perl", "libjs-jquery-ui",
            "libjs-jquery-jstree", "libjs-jquery-fancybox", "libjs-dojo-dijit", "libjs-jquery-colorbox",
            "idle-python3.11", "libxslt1-dev"]

# Shares of the folder's files, by kind.
SHARES = [("still", 24), ("still-colours", 24), ("anim", 6), ("anim-local", 20), ("anim-big-local", 4),
          ("anim-frames-local", 8), ("anim-global", 8), ("no-global", 6)]


def run(command, **options):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)


def unpacked_packages():
    """The packages' files, unpacked once into bench/out/deep-sources/root,
    and each package's version."""
    sources = os.path.join(OUT, "deep-sources")
    root = os.path.join(sources, "root")
    versions_file = os.path.join(sources, "versions.json")
    if not os.path.exists(versions_file):
        shutil.rmtree(sources, ignore_errors=True)
        debs = os.path.join(sources, "debs")
        os.makedirs(debs)
        run(["apt-get", "download", "-q", *PACKAGES], cwd=debs)
        versions = {}
        for deb in sorted(os.listdir(debs)):
            path = os.path.join(debs, deb)
            run(["dpkg-deb", "-x", path, root])
            fields = subprocess.run(["dpkg-deb", "-f", path, "Package", "Version"], check=True,
                                    capture_output=True, text=True).stdout.split("\n")
            versions[fields[0].split(": ")[1]] = fields[1].split(": ")[1]
        with open(versions_file, "w") as out:
            json.dump(versions, out, indent=1)
    with open(versions_file) as versions:
        return [root, os.path.join(ROOT, "tests", "data", "deep")], json.load(versions)


def describe(path):
    """(images, screen width, height, has local tables, global colours) as
    gifsicle reads the file, or None when it cannot."""
    result = subprocess.run(["gifsicle", "--info", path], capture_output=True, text=True, errors="replace")
    if result.returncode != 0 or not result.stdout.startswith("* "):
        return None
    images = result.stdout.count("\n  + image")
    width = height = colours = 0
    for line in result.stdout.splitlines():
        if line.startswith("  logical screen "):
            width, height = (int(n) for n in line.split()[-1].split("x"))
        elif line.startswith("  global color table ["):
            colours = int(line.split("[")[1].rstrip("]"))
    return images, width, height, "local color table" in result.stdout, colours


def gather(folders):
    """The distinct GIFs gifsicle reads under folders, in path order: stills
    and animations."""
    stills, animations, seen = [], [], set()
    paths = sorted(os.path.join(top, name) for folder in folders for top, _, names in os.walk(folder)
                   for name in names if name.lower().endswith(".gif"))
    for path in paths:
        with open(path, "rb") as file:
            digest = hashlib.sha256(file.read()).hexdigest()
        if digest in seen:
            continue
        seen.add(digest)
        found = describe(path)
        if found is None or found[1] * found[2] == 0:
            continue
        (animations if found[0] > 1 else stills).append((path, found))
    return stills, animations


def plan(files, seed, stills, animations):
    """What each file is made of: (name, kind, arguments), decided in order by
    one seeded generator, so that the plan is the same wherever it runs."""
    rng = random.Random(seed)
    by_size = collections.defaultdict(list)
    for path, (_, width, height, _, _) in stills:
        by_size[(width, height)].append(path)
    sizes = sorted(size for size, paths in by_size.items() if len(paths) >= 3)
    # Larger stills of enough colours that each frame's count below them
    # makes a table of its own.
    large = [(path, colours) for path, (_, width, height, _, colours) in stills
             if width * height >= 6000 and colours >= 16]
    total = sum(share for _, share in SHARES)
    kinds = [kind for kind, share in SHARES for _ in range(round(files * share / total))]
    kinds = (kinds + ["still"] * files)[:files]
    rng.shuffle(kinds)
    still_paths = [path for path, _ in stills]
    animation_paths = [path for path, _ in animations]

    def local_animation():
        size = rng.choice(sizes)
        frames = rng.sample(by_size[size], rng.randint(3, min(40, len(by_size[size]))))
        return {"frames": frames, "delay": rng.choice([5, 10, 20, 50])}

    steps = []
    for index, kind in enumerate(kinds):
        step = {}
        if kind == "still":
            step = {"source": rng.choice(still_paths)}
        elif kind == "still-colours":
            step = {"source": rng.choice(still_paths), "colours": rng.randint(2, 200)}
        elif kind == "anim":
            step = {"source": rng.choice(animation_paths)}
        elif kind in ("anim-local", "anim-global"):
            step = local_animation()
        elif kind == "anim-big-local":
            count = rng.randint(4, 16)
            source, most = rng.choice(large)
            step = {"source": source, "scale": rng.choice([1, 1, 2, 3]),
                    "colours": [rng.randint(4, most - 1) for _ in range(count)], "delay": rng.choice([4, 8, 12])}
        elif kind == "anim-frames-local":
            source = rng.choice(animation_paths)
            step = {"source": source, "colours": [rng.randint(2, 128) for _ in range(256)],
                    "delay": rng.choice([5, 8, 10])}
        elif kind == "no-global":
            if rng.random() < 0.5:
                step = {"source": rng.choice(animation_paths + still_paths)}
            else:
                step = local_animation()
        steps.append((f"{index:05d}-{kind}.gif", kind, step))
    return steps


def make(target, kind, step, scratch):
    if kind in ("still", "anim"):
        shutil.copyfile(step["source"], target)
    elif kind == "still-colours":
        run(["gifsicle", "--colors", str(step["colours"]), step["source"], "-o", target])
    elif kind in ("anim-local", "anim-global") or (kind == "no-global" and "frames" in step):
        made = target if kind == "anim-local" else os.path.join(scratch, "made.gif")
        run([CONVERT, "-delay", str(step["delay"]), "-loop", "0", *step["frames"], made])
        if kind == "anim-global":
            run(["gifsicle", "--colors", "256", made, "-o", target])
        elif kind == "no-global":
            run([sys.executable, GIF_EDIT, "local-only", made, target])
    elif kind == "no-global":
        run([sys.executable, GIF_EDIT, "local-only", step["source"], target])
    elif kind == "anim-big-local":
        frames = []
        for number, colours in enumerate(step["colours"]):
            frame = os.path.join(scratch, f"frame{number:03d}.gif")
            run(["gifsicle", "--colors", str(colours), "--scale", str(step["scale"]), step["source"], "-o", frame])
            frames.append(frame)
        run([CONVERT, "-delay", str(step["delay"]), "-loop", "0", *frames, target])
    elif kind == "anim-frames-local":
        run(["gifsicle", "-U", "--explode", step["source"], "-o", os.path.join(scratch, "frame")])
        frames = sorted(f for f in os.listdir(scratch) if f.startswith("frame."))
        for frame, colours in zip(frames, step["colours"]):
            path = os.path.join(scratch, frame)
            run(["gifsicle", "-b", "--colors", str(colours), path])
        run([CONVERT, "-delay", str(step["delay"]), "-loop", "0",
             *(os.path.join(scratch, f) for f in frames), target])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sources", default=None, help="take the GIFs of this folder, download nothing")
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    if os.path.exists(folder + ".done"):
        return
    if args.sources:
        source_folders, versions = [args.sources], {}
    else:
        source_folders, versions = unpacked_packages()
    stills, animations = gather(source_folders)
    if not stills or not animations:
        raise SystemExit("make_deep_folder: the sources need both stills and animations")
    steps = plan(args.files, args.seed, stills, animations)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)

    def one(entry):
        name, kind, step = entry
        with tempfile.TemporaryDirectory() as scratch:
            make(os.path.join(folder, name), kind, step, scratch)

    with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
        list(pool.map(one, steps))
    kinds = collections.defaultdict(lambda: {"files": 0, "bytes": 0})
    for name, kind, _ in steps:
        kinds[kind]["files"] += 1
        kinds[kind]["bytes"] += os.path.getsize(os.path.join(folder, name))
    manifest = {"files": len(steps), "seed": args.seed, "bytes": sum(k["bytes"] for k in kinds.values()),
                "sources": {"stills": len(stills), "animations": len(animations)}, "packages": versions,
                "kinds": dict(sorted(kinds.items()))}
    with open(folder + ".json", "w") as out:
        json.dump(manifest, out, indent=1)
    open(folder + ".done", "w").close()


if __name__ == "__main__":
    main()
