#!/usr/bin/env python3
"""What `ctest --preset windows` is run with: the tests side by side, where
one at a time took eight minutes, in the prefix the build preset starts
Wine in, and a test that fails run once more, since Wine under load now and
then fails to start a program at all. Each failure is printed on a line of
its own; the exit status is 1 if any.

    presets_test.py CMakePresets.json"""
import json
import sys

presets = json.load(open(sys.argv[1]))
failures = []
tests = {preset["name"]: preset for preset in presets.get("testPresets", [])}
builds = {preset["name"]: preset for preset in presets.get("buildPresets", [])}
windows = tests.get("windows")
if windows is None:
    failures.append("no windows test preset")
else:
    execution = windows.get("execution", {})
    jobs = execution.get("jobs", 1)
    if not isinstance(jobs, int) or jobs < 2:
        failures.append(f"the windows tests run {jobs!r} at a time")
    repeat = execution.get("repeat", {})
    if repeat.get("mode") != "until-pass" or repeat.get("count", 1) < 2:
        failures.append(f"a windows test that fails is not run again: repeat {repeat!r}")
    prefix = windows.get("environment", {}).get("WINEPREFIX")
    built = builds.get("windows", {}).get("environment", {}).get("WINEPREFIX")
    if prefix is None or prefix != built:
        failures.append(f"the tests' Wine prefix {prefix!r} is not the build's {built!r}")
for message in failures:
    print(message)
sys.exit(1 if failures else 0)
