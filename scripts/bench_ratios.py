#!/usr/bin/python3
"""One line per benchmark ratio from the brief benchmark runs of a build tree
(BUILD/bench-results/*.json, written by the benchmarks' CTest runs), so that a
regression shows in the log of any run. Nothing is asserted: the brief runs
share the machine with the other tests and say little on their own."""
import json
import pathlib
import re
import sys

# Ratios that are not named vs_*: shares of the wire time, first against second.
OTHER_RATIOS = {"host_share_of_wire", "host_over_plain_write", "first_link_fraction", "second_link_fraction",
                "first_over_second", "tool_over_library"}

results = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "build-release") / "bench-results"
files = sorted(results.glob("*.json"))
if not files:
    sys.exit(f"no benchmark results in {results}")
for path in files:
    try:
        report = json.loads(path.read_text(encoding="utf-8"))
    except json.JSONDecodeError:
        print(f"ratio {path.stem}: unreadable results")
        continue
    context = report.get("context", {})
    print(f"{path.stem}: {context.get('cpu', '?')}, library path {context.get('instruction_set', '?')}")
    for bench in report.get("benchmarks", []):
        name = re.sub(r"/(iterations:\d+|manual_time)", "", bench["name"])
        for key, value in bench.items():
            if isinstance(value, (int, float)) and (key.startswith("vs_") or key in OTHER_RATIOS):
                print(f"ratio {path.stem} {name} {key} {value:.3f}")
