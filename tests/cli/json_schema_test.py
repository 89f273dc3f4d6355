#!/usr/bin/env python3
"""hueward-survey's JSON, from real folders, against its published schema.

   json_schema_test.py HUEWARD_SURVEY SCHEMA

The schema must hold every document the program writes (a folder with
groups, with an unusable file, with a name that is no UTF-8, one with no
.gif entry at all), and refuse documents that lack a key or carry one it
does not know, so that it says as much as the program does."""
import base64
import copy
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

program, schema_path = sys.argv[1], sys.argv[2]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failures = []


def gif(colour_bits, colours):
    """A GIF89a screen of 1x1 with a global table of 2 << colour_bits entries,
    the first ones the given RGB triples, the rest zeros."""
    table = bytearray(3 * (2 << colour_bits))
    for i, rgb in enumerate(colours):
        table[3 * i:3 * i + 3] = bytes(rgb)
    return b"GIF89a\x01\x00\x01\x00" + bytes([0x80 | colour_bits, 0, 0]) + bytes(table) + b"\x3b"


def survey(folder, *options):
    run = subprocess.run([program, "--format", "json", *options, os.fsencode(folder)], capture_output=True)
    try:
        return run.returncode, json.loads(run.stdout.decode("utf-8")), run.stderr
    except ValueError as error:
        failures.append(f"{folder}: no JSON on standard output ({error}): {run.stdout!r}")
        return run.returncode, None, run.stderr


def check(why, document, expect_valid=True):
    errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
    if expect_valid and errors:
        failures.append(f"{why}: refused by the schema: " + "; ".join(
            f"{list(e.path)}: {e.message}" for e in errors))
    if not expect_valid and not errors:
        failures.append(f"{why}: the schema holds a document it should refuse")


with tempfile.TemporaryDirectory() as root:
    root = os.fsencode(root)

    def folder(name, files):
        path = os.path.join(root, name)
        os.mkdir(path)
        for file_name, data in files.items():
            with open(os.path.join(path, file_name), "wb") as f:
                f.write(data)
        return path

    groups = folder(b"groups", {b"a.gif": gif(0, [(1, 2, 3)]), b"b.gif": gif(1, [(1, 2, 3)]),
                                b"c.gif": gif(7, [(9, 9, 9)])})
    unusable = folder(b"unusable", {b"a.gif": gif(0, []), b"bad.gif": b"text"})
    latin1 = folder(b"caf\xe9", {b"caf\xe9.gif": gif(0, []), b"ok.gif": gif(0, []), b"\xffbad.gif": b"GIF8"})
    empty = folder(b"empty", {b"notes.txt": b"text"})

    real = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "deep")
    cases = [
        ("a folder with groups", groups, 0, ()),
        ("a folder with an unusable file", unusable, 0, ()),
        ("names and a folder that are no UTF-8", latin1, 0, ()),
        ("a folder with no .gif entry", empty, 1, ()),
        ("a deep survey of real animations and stills", real, 0, ("--deep",)),
        ("a deep survey of names that are no UTF-8", latin1, 0, ("--deep",)),
        ("a deep survey of no .gif entry", empty, 1, ("--deep",)),
    ]
    documents = {}
    for why, path, status, options in cases:
        code, document, stderr = survey(path, *options)
        if code != status:
            failures.append(f"{why}: exit status {code}, not {status}: {stderr!r}")
        if document is None:
            continue
        documents[why] = document
        check(why, document)

    # What the schema leaves to prose, checked here against the real bytes.
    latin = documents.get("names and a folder that are no UTF-8")
    if latin and validator.is_valid(latin):
        if base64.b64decode(latin["folder_base64"]) != latin1:
            failures.append("folder_base64 is not the folder's bytes")
        names = [base64.b64decode(b) if b else n.encode() for group in latin["groups"]
                 for n, b in zip(group["files"], group["files_base64"] or [None] * len(group["files"]))]
        if names != [b"caf\xe9.gif", b"ok.gif"]:
            failures.append(f"the names' bytes are not the files': {names!r}")
        bad = latin["unusable"]
        if [base64.b64decode(u["file_base64"]) for u in bad] != [b"\xffbad.gif"]:
            failures.append(f"file_base64 is not the unusable file's bytes: {bad!r}")

    # The schema says no less than the program: a document with a key gone,
    # a key it does not know, or a value of another kind is refused.
    full = documents.get("names and a folder that are no UTF-8")
    if full and validator.is_valid(full):
        def changed(change):
            document = copy.deepcopy(full)
            change(document)
            return document

        wrong = [
            ("without its version", lambda d: d.pop("version")),
            ("of another version", lambda d: d.update(version=2)),
            ("without folder_base64", lambda d: d.pop("folder_base64")),
            ("with a key it does not know", lambda d: d.update(extra=1)),
            ("without the unusable files", lambda d: d.pop("unusable")),
            ("an unusable file without its warning", lambda d: d["unusable"][0].pop("warning")),
            ("a group without files_base64", lambda d: d["groups"][0].pop("files_base64")),
            ("a group of no file", lambda d: d["groups"][0].update(count=0)),
            ("a colour in capitals", lambda d: d["groups"][0]["palette"].__setitem__(0, "#ABCDEF")),
            ("base64 that is none", lambda d: d.update(folder_base64="not base64!")),
        ]
        for why, change in wrong:
            check(why, changed(change), expect_valid=False)

    deep = documents.get("a deep survey of real animations and stills")
    if deep and validator.is_valid(deep):
        if deep["deep"] is None or len(deep["deep"]["groups"]) != len(deep["groups"]):
            failures.append("the deep survey has not one entry a group")

        def deep_changed(change):
            document = copy.deepcopy(deep)
            change(document)
            return document

        first_file = lambda d: d["deep"]["groups"][0]["files"][0]
        wrong = [
            ("a deep file without its frames", lambda d: first_file(d).pop("frames")),
            ("a frame without the entries it uses", lambda d: first_file(d)["frames"][0].pop("used")),
            ("an entry past 255", lambda d: first_file(d)["frames"][0].update(used=[[0, 256]])),
            ("a fault of no known kind", lambda d: first_file(d)["faults"].append(
                {"kind": "gremlins", "offset": 0, "frame": None})),
            ("a merge set of one group", lambda d: d["deep"]["merge_sets"].append({"groups": [1], "differing": []})),
        ]
        for why, change in wrong:
            check(why, deep_changed(change), expect_valid=False)

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("every document holds to the schema")
