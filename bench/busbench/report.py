"""Turns the figures into what the benchmark shows: one markdown table, the same figures as one
JSON object (printed, and written to results.json) and a picture of every page window.
"""

import json
import os
import shutil
import statistics
import subprocess

from . import measure, plan, protocol

MESSAGE_NAMES = {"entry": "entry sequence", "count": "count request", "finish": "finish command"}
# Filled points for the windows the devices saw, hollow for the flasher's own, a colour pair for
# each kind of run in turn.
POINT_STYLES = (
    ("pt 7 lc rgb '#0072b2'", "pt 6 lc rgb '#56b4e9'"),
    ("pt 5 lc rgb '#d55e00'", "pt 4 lc rgb '#e69f00'"),
    ("pt 9 lc rgb '#009e73'", "pt 8 lc rgb '#66c2a5'"),
    ("pt 13 lc rgb '#cc79a7'", "pt 12 lc rgb '#f0b6d8'"),
)


def fmt(value, digits=1, unit=""):
    if value is None:
        return "—"
    return f"{value:,.{digits}f}{unit}"


def verdict(ok):
    if ok is None:
        return "—"
    return "met" if ok else "**missed**"


def judge(flash, figure, ok, verdicts):
    """The verdict on a figure where the run is judged on it, else None."""
    target = flash.targets.get(figure)
    if target is None:
        return None
    verdicts.append((plan.verdict_name(target), ok))
    return ok


def target_value(flash, figure):
    target = flash.targets.get(figure)
    return None if target is None else plan.TARGETS[target]


def skipped_rows(flash, reason):
    return [(flash.label, f"skipped ({reason})", "", "—")]


def run_rows(flash, result, floor, p, verdicts):
    """The rows of one kind of flashing run; verdicts gets (name, met) for each of its targets,
    None where its runs were all void."""
    label = flash.label
    if result["void"]:
        for target in flash.targets.values():
            verdicts.append((plan.verdict_name(target), None))
        what = "; ".join(f"run {n['run']}: " + "; ".join(n["problems"])
                         for n in result["not_normal"])
        return [(f"{label}: every run void (its timing means nothing)", what, "", "**void**")]
    rows = []
    if result["not_normal"]:
        what = "; ".join(f"run {n['run']}: " + "; ".join(n["problems"])
                         for n in result["not_normal"])
        rows.append((f"{label}: runs left out as not normal", what, "", "**not normal**"))
    rows.append(ratio_row(flash, result, floor, verdicts))

    share, share_target = result["cpu_share"], target_value(flash, "cpu_share")
    ok = judge(flash, "cpu_share", share_target is not None and share <= share_target, verdicts)
    user, system = statistics.median(result["user_s"]), statistics.median(result["sys_s"])
    rows.append((f"{label}: the flasher's CPU time (user + system) / wall",
                 f"{fmt(share * 100, 3)} % (user {fmt(user * 1e3, 1)} ms, "
                 f"system {fmt(system * 1e3, 1)} ms)",
                 f"≤ {share_target * 100:g} %" if share_target is not None else "", verdict(ok)))
    rows.append((f"{label}: peak resident memory", f"{result['max_rss_kib']:,} KiB", "", "—"))
    if flash.fixed_windows:
        rows += overshoot_rows(flash, result, floor, p, verdicts)
    else:
        rows += early_window_rows(flash, result, floor, p)
    if flash.on_mcus:
        rows.append(physical_row(flash, result, verdicts))
        rows += mcu_rows(flash, result["mcus"], verdicts)
    return rows


def physical_row(flash, result, verdicts):
    """Run time against the line's physical limit."""
    ratio, target = result["physical_ratio"], target_value(flash, "physical")
    ok = judge(flash, "physical", target is not None and ratio <= target, verdicts)
    return (f"{flash.label}: run time / physical limit (wire time of every message + each page's "
            "slowest MCU write, from the MCUs' report, + the finish's pause and window)",
            f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall / "
            f"{fmt(result['physical_limit_ms'], 1)} ms = {fmt(ratio, 3)}",
            f"≤ {target}" if target is not None else "", verdict(ok))


def ratio_row(flash, result, floor, verdicts):
    """Run time against the floor, or against the run this one is measured beside."""
    label, runs = flash.label, f"median of {result['runs']}"
    ratio_target = target_value(flash, "ratio")
    if flash.against:
        base = next(f for f in plan.FLASH_RUNS if f.key == flash.against)
        ratio = result["against_ratio"]
        every = all(good == total and total > 0 for good, total in result["verified"])
        ok = judge(flash, "ratio", ratio is not None and ratio_target is not None
                   and ratio <= ratio_target and every, verdicts)
        counts = ", ".join(sorted({f"{good} of {total}" for good, total in result["verified"]}))
        options = " ".join(o.replace("{devices}", str(flash.devices))
                           for o in flash.flasher_options)
        base_wall = result["against_wall_s"]
        value = (f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall ({runs}) / "
                 f"{fmt(base_wall * 1e3 if base_wall else None, 1)} ms = {fmt(ratio, 3)}; "
                 f"devices verified: {counts} in each run")
        return (f"{label}: run time with `{options}` / without ({base.label}), every device "
                "verified", value, f"≤ {ratio_target}" if ratio_target is not None else "",
                verdict(ok))
    if flash.ratio_of == "wall":
        ratio = result["run_ratio_wall"]
        value = (f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall ({runs}) / {floor.ms:,} ms "
                 f"= {fmt(ratio, 4)}; less {fmt(result['startup_s'] * 1e3, 1)} ms of "
                 f"{flash.startup}: {fmt(result['run_ratio_open_to_close'], 4)}")
    else:
        ratio = result["run_ratio_open_to_close"]
        value = (f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall ({runs}) less "
                 f"{fmt(result['startup_s'] * 1e3, 1)} ms of {flash.startup} = "
                 f"{fmt(result['open_to_close_s'] * 1e3, 1)} ms / {floor.ms:,} ms = "
                 f"{fmt(ratio, 4)}")
    ok = judge(flash, "ratio", ratio_target is not None and ratio <= ratio_target, verdicts)
    return (f"{label}: run time / floor (pseudo-terminal floor {floor.ms:,} ms)", value,
            f"≤ {ratio_target}" if ratio_target is not None else "", verdict(ok))


def overshoot_rows(flash, result, floor, p, verdicts):
    """How far the fixed windows lasted beyond their floor."""
    label, rows = flash.label, []
    o, own = result["overshoot_ms"]["page"], result["own_overshoot_ms"]["page"]
    median_target = target_value(flash, "page_overshoot_median")
    max_target = target_value(flash, "page_overshoot_max")

    def within(figures, figure, target):
        return target is None or (figures[figure] is not None and figures[figure] <= target)

    median_ok = judge(flash, "page_overshoot_median", within(o, "median", median_target),
                      verdicts)
    max_ok = judge(flash, "page_overshoot_max", within(o, "max", max_target), verdicts)
    judged = median_ok is not None or max_ok is not None
    met = median_ok is not False and max_ok is not False
    page_verdict = verdict(met) if judged else "—"
    if judged and not met and own["median"] is not None and (
            within(own, "median", median_target) and within(own, "max", max_target)):
        # The terminal delivered some frame late: the flasher's own side shows whose it is.
        page_verdict += " (met from the flasher's own side)"
    page_targets = [f"{what} ≤ {target:g} ms" for what, target in
                    (("median", median_target), ("max", max_target)) if target is not None]
    n = sum(len(w) for w in result["page_windows_ms"])
    rows.append((f"{label}: page window overshoot beyond {floor.after_ms['page']} ms "
                 f"({n} windows)",
                 f"median {fmt(o['median'], 3)} ms, max {fmt(o['max'], 3)} ms "
                 f"(min {fmt(o['min'], 3)} ms); "
                 f"{result['windows_beyond_bound']['page']} beyond "
                 f"{protocol.STOPWATCH_TICK_MS} ms + 1 byte",
                 ", ".join(page_targets), page_verdict))
    if own["median"] is not None:
        rows.append((f"{label}: the same windows from the flasher's own writes",
                     f"median {fmt(own['median'], 3)} ms, max {fmt(own['max'], 3)} ms "
                     f"(min {fmt(own['min'], 3)} ms)", "", "—"))

    return rows + other_window_rows(label, floor, result["overshoot_ms"],
                                    result["own_overshoot_ms"], "", "overshoot")


def other_window_rows(label, floor, seen, own, bound, figure):
    """A row for each window but the pages': the figure as the devices saw it, and as the
    flasher's own writes show it where they could be read."""
    rows, last = [], floor.sequence[-1][0]
    for kind in ("count", "finish", "entry"):
        if kind not in floor.after_ms:
            continue
        what = f"{floor.pause_ms[kind]} ms pause + {bound}{floor.window_ms[kind]} ms"
        if bound and kind == last:  # --fast keeps the last window whole
            what = f"{floor.pause_ms[kind]} ms pause + {floor.window_ms[kind]} ms, in full"
        elif bound:  # --fast takes the pause into the window
            what = f"one window of {bound}{floor.pause_ms[kind]} + {floor.window_ms[kind]} ms"
        if kind == last:
            what += "; to the flasher's exit, own: to the port's close"
        w, mine = seen[kind], own[kind]
        value = f"median {fmt(w['median'], 3)} ms, max {fmt(w['max'], 3)} ms"
        if mine["median"] is not None:
            value += (f"; from its own writes median {fmt(mine['median'], 3)} ms, "
                      f"max {fmt(mine['max'], 3)} ms")
        rows.append((f"{label}: {MESSAGE_NAMES[kind]} ({what}) {figure}", value, "", "—"))
    return rows


def early_window_rows(flash, result, floor, p):
    """Windows that end once the expected answers are in and the guard has passed: how long
    they lasted, from the end of each message to the start of the next (pauses included)."""
    label, rows = flash.label, []
    guard = p["fast_guard_ms"]
    w, own = result["window_ms"]["page"], result["own_window_ms"]["page"]
    n = sum(len(windows) for windows in result["page_windows_ms"])
    value = (f"median {fmt(w['median'], 3)} ms, max {fmt(w['max'], 3)} ms "
             f"(min {fmt(w['min'], 3)} ms)")
    if own["median"] is not None:
        value += (f"; from its own writes median {fmt(own['median'], 3)} ms, "
                  f"max {fmt(own['max'], 3)} ms")
    rows.append((f"{label}: page windows, ending {guard} ms after the last answer "
                 f"(`kFastGuardMs`; {n} windows, of {floor.window_ms['page']} ms at most)",
                 value, "", "—"))
    return rows + other_window_rows(label, floor, result["window_ms"], result["own_window_ms"],
                                    "at most ", "window")


def mcu_rows(flash, m, verdicts):
    """What the simulated MCUs reported: their write times and margins, CPU, real time."""
    label = flash.label
    w, f = m["page_write_ms"], m["finish_answer_ms"]
    per_mcu = ", ".join(f"MCU {n}: {fmt(s['min'], 2)}–{fmt(s['max'], 2)}"
                        for n, s in m["page_write_ms_by_mcu"].items())
    behind_ok = m["max_behind_ms"] <= m["behind_allowed_ms"]
    verdicts.append((f"{flash.key}_realtime", behind_ok))
    return [
        (f"{label}: CPU per simulated MCU (the time spent running it / simulated time)",
         f"median {fmt(m['cpu_share']['median'] * 100, 1)} % of a core, max "
         f"{fmt(m['cpu_share']['max'] * 100, 1)} % ({fmt(m['cpu_s']['median'], 2)} s per run)",
         "", "—"),
        (f"{label}: page write time (frame's last byte on the line to the MCU's answer)",
         f"{fmt(w['min'], 2)}–{fmt(w['max'], 2)} ms ({per_mcu} ms); margin to the "
         f"{m['page_window_ms']} ms page window {fmt(m['page_margin_ms'], 1)} ms", "", "—"),
        (f"{label}: finish answer",
         f"{fmt(f['min'], 3)}–{fmt(f['max'], 3)} ms; margin to the {m['finish_pause_ms']} ms "
         f"pause + {m['finish_window_ms']} ms window {fmt(m['finish_margin_ms'], 1)} ms",
         "", "—"),
        (f"{label}: furthest behind real time (any MCU, any run)",
         f"{fmt(m['max_behind_ms'], 3)} ms behind, {fmt(m['max_ahead_ms'], 3)} ms ahead; "
         f"{m['collisions']} collisions", f"≤ {m['behind_allowed_ms']:g} ms, else void",
         verdict(behind_ok)),
    ]


def sweep_rows(sweep, target=None, verdicts=None):
    """The most MCUs this machine keeps in real time (pinned to a few cores, where it says so),
    and how far behind each number fell; judged on target where one is named."""
    steps = []
    for step in sweep["steps"]:
        text = f"{step['devices']}: {fmt(step['max_behind_ms'], 2)} ms"
        if step["cpu_share_per_mcu"] is not None:
            text += f" ({fmt(step['cpu_share_per_mcu'] * 100, 0)} % of a core each)"
        if step["behind"]:
            text += (f", void: {step['behind']} of {step['devices']} MCUs more than "
                     f"{step['behind_allowed_ms']:g} ms behind")
        elif step["status"] != 0:
            why = step["failures"][:1] or [f"status {step['status']}, see {step['output']}"]
            more = len(step["failures"]) - 1
            text += f", failed: {why[0]}" + (f" (and {more} more)" if more > 0 else "")
        steps.append(text)
    most = sweep["max_realtime_mcus"]
    value = (f"{most if most is not None else 'none'}"
             f"{'' if sweep['stopped'] else ' (every number tried)'}; furthest behind per "
             f"number: {'; '.join(steps)}")
    where = f", pinned: `{sweep['pinned']}`" if sweep.get("pinned") else ""
    goal, ok = "", None
    if target is not None:
        goal = f"≥ {plan.TARGETS[target]:g}"
        ok = most is not None and most >= plan.TARGETS[target]
        verdicts.append((plan.verdict_name(target), ok))
    return [(f"Most MCUs simulated in real time (one run each, up to the first that fails{where})",
             value, goal, verdict(ok))]


def pinned_rows(pinned, target, verdicts):
    """The void runs of three MCUs with the simulator pinned to one core."""
    ok = pinned["void"] <= plan.TARGETS[target]
    verdicts.append((plan.verdict_name(target), ok))
    return [(f"3 MCUs, pinned: `{pinned['pinned']}`: void runs (an MCU more than 1 ms behind "
             f"real time)", f"{pinned['void']} of {pinned['runs']}, {pinned['failed']} failed "
             f"otherwise; furthest behind {fmt(pinned['max_behind_ms'], 3)} ms",
             f"≤ {plan.TARGETS[target]:g}", verdict(ok))]


def line_rows(lines, peer):
    """busflash's run time by the number of MCUs on the line, in each mode, and the peer's into
    one MCU beside them."""
    chip = plan.LINE_CHIP_NAME
    where = f", pinned: `{lines['pinned']}`" if lines["pinned"] else ""
    rows = []
    for flash in plan.LINE_RUNS:
        options = " ".join(flash.flasher_options).replace("{devices}", "N")
        points = []
        for point in lines["runs"][flash.key]:
            n = point["devices"]
            if point["ok"]:
                text = f"{n}: {fmt(point['wall_s'] * 1e3, 1)} ms"
                if point["runs"] > 1:
                    text += f" (after {point['runs'] - 1} void)"
            elif point["void"]:
                text = (f"{n}: void in {point['runs']} run(s), {fmt(point['max_behind_ms'], 2)} "
                        "ms behind real time")
            else:
                good, total = point["verified"]
                text = (f"{n}: failed, status {point['status']}, {good} of {total} verified, "
                        f"see {point['output']}")
            points.append(text)
        every = all(point["ok"] for point in lines["runs"][flash.key])
        rows.append((f"{flash.label}: run time{f' with `{options}`' if options else ''} into N "
                     f"{chip} MCUs running our bootloader, the same file of "
                     f"{lines['image_bytes']:,} bytes into each{where}",
                     "; ".join(points) + ("; every MCU verified" if every else ""), "", "—"))
    rows.append(peer_row(peer, chip))
    return rows


def peer_row(peer, chip):
    label = f"Peer: {peer['label']} into one {chip} MCU"
    if "missing" in peer:
        return (label, f"skipped ({peer['missing']})", "", "—")
    runs = peer["runs"]
    label += (f" at {peer['baud']:,} baud, its read-back verify included (`{peer['command']}`"
              f"{', pinned: `' + peer['pinned'] + '`' if peer['pinned'] else ''})")
    good = [r for r in runs if r["problem"] is None]
    value = (f"{fmt(peer['wall_median_s'] * 1e3 if good else None, 1)} ms wall (median of "
             f"{len(good)}); flash verified in {len(good)} of {len(runs)}")
    bad = [f"run {k + 1}: {r['problem']}" for k, r in enumerate(runs) if r["problem"]]
    if bad:
        value += " (" + "; ".join(bad) + ")"
    return (label, value, "", "—")


def plot_lines(lines, peer, work):
    """busflash's run time by the number of MCUs on the line, each mode, beside the peer's one
    board and its boards one after another, as a PNG made with gnuplot."""
    if shutil.which("gnuplot") is None:
        measure.log("plot: no gnuplot; skipped")
        return None
    plots = []
    styles = ("lw 2 pt 7 lc rgb '#0072b2'", "lw 2 pt 5 lc rgb '#d55e00'")
    for flash, style in zip(plan.LINE_RUNS, styles):
        points = [pt for pt in lines["runs"][flash.key] if pt["ok"]]
        if not points:
            continue
        path = os.path.join(work, f"{flash.key}-times.dat")
        with open(path, "w") as f:
            for point in points:
                f.write(f"{point['devices']} {point['wall_s']:.4f}\n")
        options = " ".join(flash.flasher_options).replace("{devices}", "N")
        name = f"busflash{' ' + options if options else ''}, every device at once"
        plots.append(f"'{path}' using 1:2 with linespoints {style} title \"{name}\"")
    counts = [pt["devices"] for pt in lines["runs"][plan.LINE_RUNS[0].key]]
    if peer.get("wall_median_s"):
        t = peer["wall_median_s"]
        path = os.path.join(work, "peer-times.dat")
        with open(path, "w") as f:
            f.write("".join(f"{n} {n * t:.4f}\n" for n in counts))
        plots.append(f"'{path}' using 1:2 with lines dt 2 lw 2 lc rgb '#009e73' "
                     f"title \"{peer['label']}, {peer['baud']} baud: one board after another\"")
        one = os.path.join(work, "peer-one.dat")
        with open(one, "w") as f:
            f.write(f"1 {t:.4f}\n")
        plots.append(f"'{one}' using 1:2 with points pt 9 ps 1.5 lc rgb '#009e73' "
                     f"title \"{peer['label']}: one board, measured\"")
    if not plots:
        return None
    png = os.path.join(work, "line-times.png")
    top = max(counts) * (peer.get("wall_median_s") or 4.0) * 2
    script = [
        "set terminal pngcairo size 960,540 font ',10'" if pngcairo() else
        "set terminal png size 960,540",
        f"set output '{png}'",
        f"set title 'One file of {lines['image_bytes']:,} bytes into N simulated "
        f"{plan.LINE_CHIP_NAME} MCUs: wall time of the run'",
        "set xlabel 'devices'",
        "set ylabel 'run time (s)'",
        "set logscale xy",
        f"set xrange [0.8:{max(counts) * 1.25:g}]",
        f"set yrange [0.5:{top:g}]",
        "set xtics (" + ", ".join(str(n) for n in counts) + ")",
        "set ytics (" + ", ".join(f"{y:g}" for y in (0.5, 1, 2, 5, 10, 20, 50, 100, 200, 500,
                                                       1000) if y <= top) + ")",
        "set key top left",
        "set grid xtics ytics mytics",
        "plot " + ", ".join(plots),
    ]
    measure.run(["gnuplot"], input="\n".join(script).encode())
    return png


def scan_rows(scan, verdicts):
    """The first byte's delay, alone and beside many processes that hold descriptors."""
    rows = [("Holder scan: first byte on the line, alone", fmt(scan["alone_ms"], 1, " ms"), "",
             "—")]
    for n, e in scan["beside"].items():
        value = (f"{fmt(e['first_byte_ms'], 1, ' ms')} (+{fmt(e['extra_ms'], 1, ' ms')})"
                 if e["extra_ms"] is not None else "—")
        target, ok = "", None
        key = f"holder_scan_{n}_extra_ms"
        if key in plan.TARGETS:
            limit = plan.TARGETS[key]
            ok = e["extra_ms"] is not None and e["extra_ms"] <= limit
            target = f"≤ +{limit:.0f} ms"
            verdicts.append((key, ok))
        rows.append((f"Holder scan: first byte beside {int(n):,} processes holding "
                     f"{scan['descriptors_each']} descriptors each", value, target, verdict(ok)))
    return rows


def frame_rows(frames):
    """The simulator's CPU for one page frame per MCU running our bootloader, by line length."""
    if frames is None:
        return [("Simulator: one page frame per MCU", "skipped (no firmware build or no simavr)",
                 "", "—")]
    value = "; ".join(f"{n} MCU{'s' if n != '1' else ''}: {fmt(ms, 3)} ms"
                      for n, ms in frames.items())
    return [("Simulator: CPU for one page frame per MCU on virtual time (bench/mcu_frame_bench)",
             value, "", "—")]


def loader_rows(loader, verdicts):
    rows = []
    labels = {"image": "16 KiB image", "big": "64 MiB file"}
    for key, e in loader["files"].items():
        size = loader["file_bytes"][key]
        label = f"{labels[key]} ({size:,} B)"
        ours = e["loadIntelHex_mb_s"]
        met = ours >= plan.TARGETS["loader_mb_s"]
        verdicts.append(("loader_mb_s_" + key, met))
        rows.append((f"Loader, {label}: `loadIntelHex` in process",
                     f"{fmt(e['loadIntelHex_s'] * 1e3, 3)} ms = {fmt(ours, 0)} MB/s",
                     f"≥ {plan.TARGETS['loader_mb_s']:.0f} MB/s", verdict(met)))
        for name, what in (("busflash", "busflash (whole process)"),
                           ("srec_cat", "srec_cat (whole process)"),
                           ("intelhex", "Python intelhex (whole process)")):
            t = e["process_s"][name]
            if t is None:
                rows.append((f"Loader, {label}: {what}", "skipped", "", "—"))
                continue
            value = f"{fmt(t * 1e3, 1)} ms = {fmt(e['process_mb_s'][name], 1)} MB/s"
            target, ok = "", None
            if name != "busflash":
                value += (f"; ours {fmt(e['ratio_in_process'][name], 1)}× in process, "
                          f"{fmt(e['ratio_process'][name], 1)}× as processes")
            if name == "srec_cat" and key == "big":
                ok = e["ratio_process"][name] >= plan.TARGETS["loader_vs_srec_cat"]
                target = f"≥ {plan.TARGETS['loader_vs_srec_cat']:.0f}× (as processes)"
                verdicts.append(("loader_vs_srec_cat", ok))
            rows.append((f"Loader, {label}: {what}", value, target, verdict(ok)))
    return rows


def print_table(rows):
    print("| Measure | Value | Target | Verdict |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


def write_results(results, work):
    """Prints the results as one JSON object and keeps them in results.json."""
    text = json.dumps(results, indent=2, sort_keys=True)
    with open(os.path.join(work, "results.json"), "w") as f:
        f.write(text + "\n")
    print(text)


def plot_windows(results, flash_runs, p, repeats, work, smoke=False):
    """Every page window's duration across the runs of each kind with fixed windows, as a PNG
    made with gnuplot."""
    if shutil.which("gnuplot") is None:
        if smoke:  # the full run would go without its picture
            raise RuntimeError("plot: no gnuplot (scripts/packages, set bench)")
        measure.log("plot: no gnuplot; skipped")
        return None
    series, values, floors = [], [], set()
    fixed = [flash for flash in flash_runs if flash.fixed_windows]
    for flash, styles in zip(fixed, POINT_STYLES):
        result = results.get(flash.key)
        if not result or result["void"]:
            continue
        floors.add(protocol.floor(p).after_ms["page"])
        for field, side, style in (("page_windows_ms", "seen by the devices", styles[0]),
                                   ("own_page_windows_ms", "its own writes", styles[1])):
            if not result.get(field):
                continue
            path = os.path.join(work, f"{flash.key}-{field}.dat")
            with open(path, "w") as f:
                for n, windows in enumerate(result[field]):
                    for page, ms in enumerate(windows):
                        f.write(f"{page + n * 0.15 - 0.15:.2f} {ms:.3f}\n")
            series.append((path, f"{flash.label}, {side}", style))
            values += [ms for windows in result[field] for ms in windows]
    if not series:
        return None
    png = os.path.join(work, "page-windows.png")
    bound_ms = protocol.STOPWATCH_TICK_MS + protocol.byte_us(p) / 1000
    plots = []
    for floor_ms in sorted(floors):
        plots += [f"{floor_ms} with lines dt 2 lc rgb 'black' title 'floor {floor_ms} ms'",
                  f"{floor_ms + bound_ms} with lines dt 3 lc rgb 'red' "
                  f"title 'floor + {protocol.STOPWATCH_TICK_MS} ms + 1 byte'"]
    plots += [f"'{path}' using 1:2 with points {style} ps 0.8 title '{title}'"
              for path, title, style in series]
    low, high = min(floors), max(floors) + bound_ms
    pages = p["page_count"]
    script = "\n".join([
        "set terminal pngcairo size 960,540 font ',10'" if pngcairo() else
        "set terminal png size 960,540",
        f"set output '{png}'",
        f"set title 'Page reply windows, {repeats} runs each: end of a page frame to the start "
        "of the next message'",
        f"set xlabel 'page (0-{pages - 1})'",
        "set ylabel 'window (ms)'",
        f"set xrange [-1:{pages}]",
        f"set yrange [{min(low - 0.5, min(values) - 0.2):.1f}:"
        f"{max(high + 1, max(values) + 0.5):.1f}]",
        "set key top left",
        "set grid ytics",
        "plot " + ", ".join(plots),
    ])
    measure.run(["gnuplot"], input=script.encode())
    return png


def pngcairo():
    done = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
    return "pngcairo" in done.stdout + done.stderr
