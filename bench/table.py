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

# Hostile peers (bench_flood), when that part has run.
if (results / "flood.json").exists():
    flood = json.loads((results / "flood.json").read_text())
    floods = {c["kind"]: c for c in flood["cases"] if c.get("case") == "flood"}
    kinds = [k for k in ("text", "breaks", "mixed") if k in floods]
    names = {"text": "text", "breaks": "bare line breaks", "mixed": "NULs, CRs, invalid UTF-8"}

    def flood_row(what, cell, goal):
        print(f"| {what} | " + " | ".join(cell(floods[k]) for k in kinds) + f" | {goal} |")

    def mid_and_most(values):
        return f"{statistics.median(values):,.0f} / {max(values):,.0f} ms" if values else "none"

    def grown(c):
        return c["resident_after_mib"] - c["resident_before_mib"]

    print()
    print(f"| flood of {flood['seconds']} s | " + " | ".join(names[k] for k in kinds) + " | goal |")
    print("|---|" + "---|" * len(kinds) + "---|")
    flood_row("received", lambda c: f"{c['mib_per_s']:,.1f} MiB/s", "reported")
    flood_row("longest pause of the loop (pauses over 100 ms)",
              lambda c: f"{c['longest_pause_ms']:,.0f} ms ({c['pauses_over_100ms']})", "≤ 100 ms")
    flood_row("second peer's wait for the busy notice, median / longest", lambda c: mid_and_most(c["busy_ms"]), "≤ 100 ms")
    flood_row("typed line to the partner, median / longest", lambda c: mid_and_most(c["typed_ms"]), "≤ 100 ms")
    flood_row("resident memory before → ceiling",
              lambda c: f"{c['resident_before_mib']:,.0f} → {c['resident_peak_mib']:,.0f} MiB", "a few hundred MiB")
    flood_row("memory per MiB received", lambda c: f"{grown(c) / c['received_with_drain_mib']:,.1f} MiB", "reported")
    flood_row("memory vs a bare QPlainTextEdit holding the same history",
              lambda c: f"{grown(c):,.0f} / {c['bare_holding_history_mib']:,.0f} MiB = {grown(c) / c['bare_holding_history_mib']:.2f}", "≤ 1")
    flood_row("history at the end", lambda c: f"{c['history_characters'] / 1e6:,.1f} M characters, {c['history_lines'] / 1e6:,.2f} M lines", "bounded")
    flood_row("kernel's backlog shown after the flood within", lambda c: f"{c['drain_ms'] / 1000:,.1f} s", "reported")

    print()
    print("| resident memory over time: s | " + " | ".join(f"{names[k]}: MiB received, resident" for k in kinds) + " |")
    print("|---|" + "---|" * len(kinds))
    step = max(1, flood["seconds"] // 6)
    for second in range(step, flood["seconds"] + 1, step):
        cells = []
        for k in kinds:
            sample = next((s for s in floods[k]["resident_timeline"] if s[0] == second), None)
            cells.append(f"{sample[1]:,.0f}, {sample[2]:,.0f}" if sample else "")
        print(f"| {second} | " + " | ".join(cells) + " |")

    stalled = [c for c in flood["cases"] if c.get("case") == "stalled"]
    if stalled:
        never, reading = (next(c for c in stalled if c["partner_reads"] == reads) for reads in (False, True))

        def median_growth(reads):
            return statistics.median(c["resident_after_mib"] - c["resident_before_mib"] for c in stalled if c["partner_reads"] == reads)
        queue_cost = median_growth(False) - median_growth(True)
        print()
        print(f"| partner that never reads: {never['lines']} Enters of {never['line_bytes'] // 1024} KiB | Quillory | goal |")
        print("|---|---|---|")
        print(f"| Enters refused (text kept in the input box, with a note) | {never['refused']} ({never['refused_kept_in_input_box']} kept) | past a few MiB |")
        print(f"| waiting in the program / in the kernel when refused | {never['waiting_in_program_mib']:,.1f} / {never['waiting_in_kernel_mib']:,.1f} MiB | a few MiB |")
        print(f"| memory per MiB waiting in the program (medians of {len(stalled) // 2} rounds, vs the same pastes with {reading['enters']} Enters to a reading partner) | {queue_cost / never['waiting_in_program_mib']:,.2f} MiB | reported |")
        whole = all(c["delivered_whole_in_order"] for c in stalled)
        print(f"| once the partner reads: {never['accepted']} lines arrive whole and in order | {'yes' if whole else 'NO'}, in {never['deliver_ms']:,.0f} ms | yes |")

# The history box under floods of 64 KiB reads (history_flood), and long
# pastes into the input box (paste_response), when those parts have run.
if (results / "history_flood.txt").exists():
    runs = {}
    for line in (results / "history_flood.txt").read_text().splitlines():
        kind, mode, *figures = line.split()
        runs[kind, mode] = [float(f) for f in figures]
    kinds = [k for k in ("text", "breaks", "nuls", "invalid", "mixed") if (k, "long") in runs]

    def history_row(what, cell, goal):
        print(f"| {what} | " + " | ".join(cell(runs, k) for k in kinds) + f" | {goal} |")

    print()
    print("| history box, 64 KiB reads of | " + " | ".join(kinds) + " | goal |")
    print("|---|" + "---|" * len(kinds) + "---|")
    history_row("memory per MiB, first 8 MiB (2 of breaks): Quillory / bare QPlainTextEdit",
                lambda r, k: f"{r[k, 'copy'][2]:.2f} / {r[k, 'bare'][2]:.2f} MiB", "≤ 1")
    history_row("ceiling of the growth over 128 MiB", lambda r, k: f"{r[k, 'long'][3]:,.1f} MiB", "a few hundred MiB")
    history_row("memory per MiB over 128 MiB", lambda r, k: f"{r[k, 'long'][2]:.2f} MiB", "reported")
    history_row("one append at the budget: median / 99th percentile / longest",
                lambda r, k: f"{r[k, 'long'][4]:.0f} / {r[k, 'long'][5]:.0f} / {r[k, 'long'][6]:.0f} ms", "a few tens of ms")
    history_row("one append below the budget, median: Quillory / bare",
                lambda r, k: f"{r[k, 'copy'][4]:.1f} / {r[k, 'bare'][4]:.1f} ms", "reported")

if (results / "paste.txt").exists():
    print()
    print("| paste of an unbroken run until the window answers | Quillory | bare QPlainTextEdit | ratio | goal |")
    print("|---|---|---|---|---|")
    for line in (results / "paste.txt").read_text().splitlines():
        kib, copy, bare = line.split()
        row(f"{int(kib):,} KiB", float(copy), float(bare), "ms", "≤ 200 ms")
