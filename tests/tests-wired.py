#!/usr/bin/env python3
"""The suite as ctest runs it, checked for what no other test would see.

usage: tests-wired.py CTEST BUILD_DIR HVX_TMP

Fails, naming each, for:
- a test whose command does not start with hvx-tmp: what it leaves in /tmp
  or TMPDIR would go unseen (this test is one of them);
- a tool test (labels sdktool, radio_apply) whose limit is under 600 s: it
  passes in about a minute on an idle machine, but takes up to 270 s on a
  loaded one, still passing case after case, and a lower limit kills it;
- a test that sets a fixture up (FIXTURES_SETUP) whose limit is under
  1200 s: every test that needs it fails with it.  wpa_supplicant's first
  build took 84 s idle and 304 s at a load average of 35.
ctest lists the GoogleTest cases as it reads the suite, so they are here.
"""
import json
import os
import subprocess
import sys
import tempfile

TOOL_LABELS = {"sdktool", "radio_apply"}
TOOL_LIMIT = 600
SETUP_LIMIT = 1200


def under(name, props, least, why):
    """The line for a test whose limit is under LEAST seconds, if it is."""
    limit = props.get("TIMEOUT")
    if limit is not None and float(limit) >= least:
        return []
    shown = "none" if limit is None else f"{float(limit):g} s"
    return [f"{name}: TIMEOUT {shown}, under {least} s{why}"]


def main():
    ctest, build, wrapper = sys.argv[1:4]
    # Read through a directory of its own that names the build's: ctest
    # writes its log where it is started (Testing/Temporary), and the log
    # of the run this test is part of is in the build's.
    with tempfile.TemporaryDirectory() as own:
        with open(os.path.join(own, "CTestTestfile.cmake"), "w", encoding="utf-8") as f:
            f.write(f'subdirs("{build}")\n')
        listed = subprocess.run([ctest, "--test-dir", own, "--show-only=json-v1"],
                                capture_output=True, text=True, check=False)
    if listed.returncode != 0:
        print(f"tests_wired: ctest --show-only failed ({listed.returncode}): {listed.stderr.strip()}")
        return 1
    tests = json.loads(listed.stdout)["tests"]
    bad = []
    tools = 0
    for t in tests:
        name = t["name"]
        command = t.get("command", [])
        if not command or os.path.realpath(command[0]) != os.path.realpath(wrapper):
            bad.append(f"{name}: not under hvx-tmp: {' '.join(command) or 'no command'}")
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        if TOOL_LABELS & set(props.get("LABELS", [])):
            tools += 1
            bad += under(name, props, TOOL_LIMIT, "")
        if props.get("FIXTURES_SETUP"):
            bad += under(name, props, SETUP_LIMIT, " (other tests need it)")
    if not tests:
        bad.append("ctest lists no test at all")
    elif tools == 0:
        bad.append("no tool test listed (labels sdktool, radio_apply)")
    for line in bad:
        print(f"tests_wired: {line}")
    print(f"tests_wired: {len(tests)} tests, {tools} of them tool tests; {len(bad)} wrong")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
