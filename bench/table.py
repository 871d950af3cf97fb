"""Prints the benchmark table from the results of one run of bench/run."""

import json
import statistics
import sys
from pathlib import Path

results = Path(sys.argv[1])


def benchmarks(name):
    data = json.loads((results / name).read_text())
    return {b["run_name"].split("/iterations")[0]: b for b in data["benchmarks"] if b.get("run_type") == "iteration"}


def row(what, copy, baseline, unit, goal):
    ratio = copy / baseline if baseline else float("nan")
    print(f"| {what} | {copy:,.1f} {unit} | {baseline:,.1f} {unit} | {ratio:.2f} | {goal} |")


# The first table, from the parts of the run that are there.
print("| benchmark | Quillory | baseline | ratio | goal |")
print("|---|---|---|---|---|")
if (results / "delivery.json").exists():
    delivery = benchmarks("delivery.json")
    # A line from a raw peer is timed in the copy's own thread, as the raw
    # pair is; Enter is timed until a peer asleep in recv has the bytes, so
    # it stands beside the raw send to such a peer, and beside the plain pair;
    # through the private channel, beside the plain Enter.
    raw, waiting = delivery["RawOneWay"], delivery["RawToWaitingPeer"]
    enter, enter_private = delivery["EnterToPeer/private:0"], delivery["EnterToPeer/private:1"]
    for percentile, goals in (("p50", ("≤ 3", "≤ 3", "reported", "≤ 1.2")),
                             ("p99", ("reported", "≤ 10", "reported", "reported"))):
        label = "median" if percentile == "p50" else "99th percentile"
        key = percentile + "_us"
        row(f"raw peer to history line, {label}", delivery["PeerToHistory"][key], raw[key], "µs", goals[0])
        row(f"Enter to raw peer asleep in recv, {label}", enter[key], waiting[key], "µs", goals[1])
        row(f"Enter to raw peer asleep in recv vs raw pair in one thread, {label}", enter[key], raw[key], "µs", goals[2])
        row(f"Enter to private peer asleep in its read vs raw peer, {label}", enter_private[key], enter[key], "µs",
            goals[3])
history = {}
if (results / "history.json").exists():
    for b in json.loads((results / "history.json").read_text())["benchmarks"]:
        history[b["run_name"].split("/iterations")[0], b.get("aggregate_name", "")] = b
    row("one append at 1,000,000 lines vs at 1,000 (no budget)", history["AppendAt/lines:1000000/budget:0", "median"]["real_time"],
        history["AppendAt/lines:1000/budget:0", "median"]["real_time"], "µs", "≤ 1.5")
memory = {}
if (results / "memory.txt").exists():
    for line in (results / "memory.txt").read_text().splitlines():
        mode, lines, per_line = line.split()
        memory[mode, int(lines)] = float(per_line)
    row("memory per 54-character line of 1,000,000 (no budget) vs bare QPlainTextEdit", memory["copy", 1000000],
        memory["bare", 1000000], "B", "≤ 1.1")
if (results / "startup.txt").exists():
    startup = {}
    for line in (results / "startup.txt").read_text().splitlines():
        program, ms, kib = line.split()
        startup.setdefault(program, []).append((float(ms), float(kib)))
    q, p = startup["quillory"], startup["plain_window"]
    row(f"start to window shown (median of {len(q)})", statistics.median(t for t, _ in q), statistics.median(t for t, _ in p), "ms", "≤ 1.1")
    row(f"resident memory when idle (median of {len(q)})", statistics.median(k for _, k in q), statistics.median(k for _, k in p), "KiB", "≤ 1.2")
if (results / "delivery.json").exists():
    # 64 MiB each way, checked byte for byte, the copy's also through the
    # private channel; the history's beside a bare QPlainTextEdit appending
    # the same reads, and the loop's longest pause.
    raw_bulk, bare_bulk = delivery["RawBulk"]["real_time"], delivery["BareEditBulk"]
    to_peer, to_history = delivery["CopyToPeerBulk/private:0"], delivery["PeerToHistoryBulk"]
    to_private = delivery["CopyToPeerBulk/private:1"]
    row(f"64 MiB, copy to raw peer (truncated bytes: {to_peer['truncated_bytes']:.0f}, "
        f"mismatch: {to_peer['mismatch']:.0f})", to_peer["real_time"], raw_bulk, "ms", "≤ 2")
    row(f"64 MiB, copy to private peer (truncated bytes: {to_private['truncated_bytes']:.0f}, "
        f"mismatch: {to_private['mismatch']:.0f}) vs raw peer", to_private["real_time"], to_peer["real_time"], "ms",
        "≤ 1.5")
    row(f"64 MiB, raw peer to history (truncated bytes: {to_history['truncated_bytes']:.0f}, "
        f"mismatch: {to_history['mismatch']:.0f}) vs raw", to_history["real_time"], raw_bulk, "ms", "reported")
    row("64 MiB, raw peer to history vs bare QPlainTextEdit appending the same reads", to_history["real_time"],
        bare_bulk["real_time"], "ms", "≤ 1")
    for b, what in ((to_peer, "copy to raw peer"), (to_private, "copy to private peer"),
                    (to_history, "raw peer to history"), (bare_bulk, "bare QPlainTextEdit")):
        print(f"| longest pause of the loop, 64 MiB, {what} | {b['longest_pause_ms']:,.0f} ms | | | ≤ 100 ms |")

if (results / "private.json").exists():
    # The private channel beside the plain one, at the sockets' level: a
    # server socket against a peer thread that speaks the channel or plain TCP.
    private = benchmarks("private.json")

    def pair(name, key, what, unit, goal):
        row(f"{what} (private vs plain)", private[f"{name}/private:1"][key], private[f"{name}/private:0"][key], unit,
            goal)

    connect = private["Connect/private:1"]
    pair("Connect", "p50_us", f"connect, handshake and code on loopback, median of {connect['iterations']:.0f} "
         f"(codes differing: {connect['codes_differ']:.0f})", "µs", "≤ 50 ms")
    pair("Connect", "max_us", f"connect, handshake and code on loopback, max of {connect['iterations']:.0f}", "µs",
         "≤ 50 ms")
    first = private["FirstConnect/private:1"]
    pair("FirstConnect", "p50_us", f"the same, the first of a process (key and certificate made), median of "
         f"{first['iterations']:.0f} processes", "µs", "≤ 50 ms")
    pair("FirstConnect", "max_us", f"the same, the first of a process, max of {first['iterations']:.0f}", "µs",
         "≤ 50 ms")
    pair("SendToWaitingPeer", "p50_us", "line handed to the connection until a peer asleep in its read has it, median",
         "µs", "≤ 1.2")
    pair("SendToWaitingPeer", "p99_us", "the same, 99th percentile", "µs", "reported")
    for name, what in (("BulkToPeer", "64 MiB, connection to peer"), ("BulkFromPeer", "64 MiB, peer to connection")):
        b = private[f"{name}/private:1"]
        pair(name, "real_time", f"{what} (truncated bytes: {b['truncated_bytes']:.0f}, mismatch: {b['mismatch']:.0f})",
             "ms", "≤ 1.5")
        print(f"| longest pause of the loop, {what}, private / plain | {b['longest_pause_ms']:,.0f} ms "
              f"| {private[f'{name}/private:0']['longest_pause_ms']:,.0f} ms | | ≤ 100 ms |")
    flood, calm = private["LinesDuringFlood/flood_threads:4"], private["LinesDuringFlood/flood_threads:0"]
    row(f"line to the partner during a flood of handshakes ({flood['stalled_per_s']:,.0f} stalled and "
        f"{flood['completed_per_s']:,.0f} complete a second), longest (missing: {flood['lines_missing']:.0f}) vs no flood",
        flood["line_max_ms"], calm["line_max_ms"], "ms", "≤ 100 ms")
    row("longest pause of the loop during the flood of handshakes vs no flood", flood["longest_pause_ms"],
        calm["longest_pause_ms"], "ms", "≤ 100 ms")

# The history as it grows: memory, appends and delivery at 10^3 to 10^6
# lines, with the window's scrollback budget and without one.
sizes = (1000, 10000, 100000, 1000000)
if memory or history:
    print()
    print("| history sent N lines of 54 characters | " + " | ".join(f"{n:,}" for n in sizes) + " | goal |")
    print("|---|" + "---|" * len(sizes) + "---|")
    modes = (("budget", "1", "as the window configures it (at most 10,000 lines kept)"),
             ("copy", "0", "without a budget"),
             ("bare", None, "bare QPlainTextEdit"))
    for mode, _, what in modes:
        if all((mode, n) in memory for n in sizes):
            cells = " | ".join(f"{memory[mode, n] * n / 2**20:,.1f} MiB ({memory[mode, n]:,.0f} B/line)" for n in sizes)
            print(f"| resident memory, {what} | {cells} | reported |")
    for mode, budget, what in modes:
        keys = [(f"AppendAt/lines:{n}/budget:{budget}", "median") for n in sizes]
        if budget and all(k in history for k in keys):
            cells = " | ".join(f"{history[k]['real_time']:,.0f} µs" for k in keys)
            ratio = history[keys[-1]]["real_time"] / history[keys[0]]["real_time"]
            print(f"| one append, laid out and painted (median of 3 runs of 300), {what} | {cells} "
                  f"| {ratio:.2f} at 10^6 vs 10^3, ≤ 1.5 |")

    start = history.get(("PeerToHistoryAfter/lines:0/budget:1", ""))
    if start:
        print()
        print("| raw peer to history line, 2,000 messages: median / 99th percentile | Quillory | "
              "ratio of medians to an empty history | goal |")
        print("|---|---|---|---|")
        for lines, budget, what in ((0, 1, "empty history"),
                                    (1000000, 1, "after 1,000,000 lines sent, as the window configures it"),
                                    (1000000, 0, "after 1,000,000 lines sent, without a budget")):
            b = history[f"PeerToHistoryAfter/lines:{lines}/budget:{budget}", ""]
            print(f"| {what} ({b['lines']:,.0f} lines in the history at the end) | {b['p50_us']:,.1f} / {b['p99_us']:,.1f} µs "
                  f"| {b['p50_us'] / start['p50_us']:.2f} | ≤ 1.5 |")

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
    print("| paste of | window answers | whole paste stands | longest pause of the loop | a key after it "
          "| Enter sends it into the history | bare QPlainTextEdit | goal |")
    print("|---|---|---|---|---|---|---|---|")
    shapes = {"unbroken": "an unbroken run", "words": "words in one line"}
    for line in (results / "paste.txt").read_text().splitlines():
        shape, kib, answered, whole, pause, key, enter, bare = line.split()
        # The bare box is not run where it would take hours.
        baseline = f"{float(bare):,.1f} ms" if float(bare) else "not run"
        print(f"| {int(kib):,} KiB, {shapes[shape]} | {float(answered):,.1f} ms | {float(whole):,.1f} ms "
              f"| {float(pause):,.0f} ms | {float(key):,.1f} ms | {float(enter):,.1f} ms | {baseline} "
              f"| answers ≤ 200 ms, pauses ≤ 100 ms |")

# Keypress to pixels on a private Xvfb (keypress_pixels), when it has run.
if (results / "keypress.txt").exists():
    keypress = {}
    for line in (results / "keypress.txt").read_text().splitlines():
        program, path, rounds, median, p99 = line.split()
        keypress[program, path] = (int(rounds), float(median), float(p99))
    print()
    print("| keypress to pixels on Xvfb: median / 99th percentile | Quillory | Qt window | floor (Xlib) "
          "| Quillory / Qt window | Quillory / floor | goal |")
    print("|---|---|---|---|---|---|---|")
    for path, what in (("key_to_peer", "key and Return through XTest until the bytes are at a raw peer"),
                       ("peer_to_pixels", "raw peer's send until damage inside the history box")):
        figures = [keypress.get((program, path)) for program in ("quillory", "qt_chat", "xlib_chat")]
        if None in figures:
            continue
        cells = " | ".join(f"{median:,.0f} / {p99:,.0f} µs" for _, median, p99 in figures)
        ratios = f"{figures[0][1] / figures[1][1]:.2f} | {figures[0][1] / figures[2][1]:.2f}"
        print(f"| {what} ({figures[0][0]} messages) | {cells} | {ratios} | ≤ 1 and ≤ 2 |")
