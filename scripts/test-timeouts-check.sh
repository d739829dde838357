#!/usr/bin/env bash
# Checks that every test of a build folder has a time limit (the TIMEOUT property), so that a
# test that hangs fails within its limit and is named, instead of holding up the whole run.
#   scripts/test-timeouts-check.sh BUILD-FOLDER
set -euo pipefail
build=${1:?usage: $0 BUILD-FOLDER}
ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
unbounded = [t["name"] for t in tests
             if not any(p["name"] == "TIMEOUT" and float(p["value"]) > 0
                        for p in t.get("properties", []))]
for name in unbounded:
    print(f"test-timeouts-check: {name} has no TIMEOUT", file=sys.stderr)
if not tests:
    sys.exit("test-timeouts-check: no tests listed in " + sys.argv[1])
if unbounded:
    sys.exit(1)
print(f"test-timeouts-check: {len(tests)} tests, each with a TIMEOUT")
' "$build"
