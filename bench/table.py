"""Prints the benchmark table from the results of one run of bench/run."""

import json
import statistics
import sys
from pathlib import Path

results = Path(sys.argv[1])


def benchmarks(name):
    data = json.loads((results / name).read_text())
    return {b["run_name"].split("/")[0] + ("/" + b["run_name"].split("/")[1] if b["run_name"].split("/")[1].isdigit() else ""): b
            for b in data["benchmarks"] if b.get("run_type") == "iteration"}


def row(what, copy, baseline, unit, goal):
    ratio = copy / baseline if baseline else float("nan")
    print(f"| {what} | {copy:,.1f} {unit} | {baseline:,.1f} {unit} | {ratio:.2f} | {goal} |")


delivery = benchmarks("delivery.json")
history = json.loads((results / "history.json").read_text())["benchmarks"]
medians = {b["run_name"]: b["real_time"] for b in history if b.get("aggregate_name") == "median"}
copy_memory, bare_memory = map(float, (results / "memory.txt").read_text().split())
startup = {}
for line in (results / "startup.txt").read_text().splitlines():
    program, ms, kib = line.split()
    startup.setdefault(program, []).append((float(ms), float(kib)))

print("| benchmark | Quillory | baseline | ratio | goal |")
print("|---|---|---|---|---|")
raw = delivery["RawOneWay"]
for name, what in (("PeerToHistory", "raw peer to history line, median"), ("EnterToPeer", "Enter to raw peer, median")):
    row(what, delivery[name]["p50_us"], raw["p50_us"], "µs", "≤ 3")
for name, what in (("PeerToHistory", "raw peer to history line, 99th percentile"), ("EnterToPeer", "Enter to raw peer, 99th percentile")):
    row(what, delivery[name]["p99_us"], raw["p99_us"], "µs", "reported")
at = {k.split("/")[1]: v for k, v in medians.items() if k.startswith("AppendAt/")}
row("one append at 1,000,000 lines vs at 1,000", at["1000000"], at["1000"], "µs", "≤ 1.5")
row("memory per 54-character line vs bare QPlainTextEdit", copy_memory, bare_memory, "B", "≤ 1.1")
q, p = startup["quillory"], startup["plain_window"]
row("start to window shown (median of 7)", statistics.median(t for t, _ in q), statistics.median(t for t, _ in p), "ms", "≤ 1.2")
row("resident memory when idle (median of 7)", statistics.median(k for _, k in q), statistics.median(k for _, k in p), "KiB", "≤ 1.2")
for name, what in (("CopyToPeerBulk", "64 MiB, copy to raw peer"), ("PeerToHistoryBulk", "64 MiB, raw peer to history")):
    b = delivery[name]
    row(what + f" (truncated bytes: {b['truncated_bytes']:.0f})", b["real_time"], delivery["RawBulk"]["real_time"], "ms", "reported")
