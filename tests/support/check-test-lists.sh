#!/usr/bin/env bash
# Fails when a test a test program lists is not run by exactly one ctest test: for every test
# program ctest runs in the build folder $1, the cases its ctest tests name (every split of the
# program together: window tests, tests alone, the rest) must be the tests the program lists, each
# once, disabled ones (DISABLED_ at the start of a suite's or a test's name, or after a '/') aside.
set -euo pipefail
dir=$1
cd "$dir"
ctest --show-only=json-v1 | /usr/bin/python3 -c '
import collections, json, re, subprocess, sys
tests = json.load(sys.stdin)["tests"]
ran = collections.defaultdict(collections.Counter)
for t in tests:
    cmd = t.get("command") or []
    at = [i for i, a in enumerate(cmd) if a.startswith("--gtest_filter=")]
    if not at or at[0] == 0:
        continue
    program = cmd[at[0] - 1]
    for case in cmd[at[0]][len("--gtest_filter="):].split(":"):
        ran[program][case] += 1
status = 0
total = 0
for program, counts in sorted(ran.items()):
    out = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True)
    if out.returncode != 0:
        print(f"{program} could not list its tests:\n{out.stderr}")
        status = 1
        continue
    listed, suite = [], ""
    for line in out.stdout.splitlines():
        line = line.split("#")[0].rstrip()
        if line and not line.startswith(" "):
            suite = line
        elif line.startswith("  ") and suite:
            name = line.strip()
            if not re.search(r"(^|/)DISABLED_", suite) and not re.search(r"(^|/)DISABLED_", name):
                listed.append(suite + name)
    total += len(listed)
    missing = [c for c in listed if counts[c] == 0]
    extra = sorted(c for c in counts if c not in set(listed))
    twice = sorted(c for c in counts if counts[c] > 1)
    if missing or extra or twice:
        status = 1
        print(f"== {program}")
        for what, cases in (("listed, run by no ctest test", missing), ("run by a ctest test, not listed", extra),
                            ("run by more than one ctest test", twice)):
            if cases:
                print(what + ":\n  " + "\n  ".join(cases))
print(f"{total} listed tests of {len(ran)} programs checked")
sys.exit(status)
'
