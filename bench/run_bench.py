"""Measures busflash and prints one markdown table, then the same figures as one JSON object.

Run through scripts/bench, which builds what this needs. Every figure comes from this one run.
"""

import argparse
import glob
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

MB = 1e6  # throughput is in decimal megabytes of HEX text per second

# The floor of a run from port open to close: every pause, plus W + 1 ms for every window of W ms
# (a window ends when its stopwatch first shows more than W).
PAGES = 29
PAGE_FRAME_BYTES = 516
FLOOR_PARTS_MS = {
    "drain window": 300 + 1,
    "entry pause": 200,
    "entry window": 300 + 1,
    "count pause": 20,
    "count window": 100 + 1,
    "page windows": PAGES * (100 + 1),
    "finish pause": 20,
    "finish window": 20 + 1,
}
FLOOR_MS = sum(FLOOR_PARTS_MS.values())  # 3,893 ms on a pseudo-terminal
WIRE_BYTES = 4 + 1 + PAGES * PAGE_FRAME_BYTES + 1  # entry sequence, count, pages, finish
WIRE_MS = WIRE_BYTES * 10 / 1000  # 10 bits a byte at 1,000,000 baud
FLOOR_AT_BAUD_MS = FLOOR_MS + WIRE_MS

TARGETS = {
    "run_ratio": 1.005,
    "page_overshoot_median_ms": 0.3,
    "page_overshoot_max_ms": 2.0,
    "cpu_share": 0.01,
    "wine_run_ratio": 1.02,
    "loader_mb_s": 300.0,
    "loader_vs_srec_cat": 10.0,
}


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


def hyperfine(commands, json_path, runs=None, warmup=2):
    """Times whole processes; returns the median wall seconds of each command, in order."""
    cmd = ["hyperfine", "--shell=none", "--ignore-failure", "--style=none",
           f"--warmup={warmup}", f"--export-json={json_path}"]
    if runs is not None:
        cmd.append(f"--runs={runs}")
    run(cmd + commands, stdout=subprocess.DEVNULL)
    with open(json_path) as f:
        return [r["median"] for r in json.load(f)["results"]]


# ---------------------------------------------------------------------------------------------
# The loader


def python_intelhex_fits(big_path):
    """Python's intelhex keeps every byte it reads in a dict: about 110 bytes of memory for every
    data byte of the file. Skip it where that does not fit comfortably."""
    try:
        with open("/proc/meminfo") as f:
            info = {line.split(":")[0]: int(line.split()[1]) for line in f}
        available = info["MemAvailable"] * 1024
    except (OSError, KeyError, ValueError):
        return False
    return available > 2 * 0.4 * os.path.getsize(big_path) * 110


def bench_loader(build, work, smoke=False):
    files = {"image": os.path.join(work, "image.hex"), "big": os.path.join(work, "big.hex")}
    sizes = {k: os.path.getsize(p) for k, p in files.items()}

    log("loader: Google Benchmark of loadIntelHex")
    gb_json = os.path.join(work, "intel_hex_bench.json")
    # A smoke run only checks that everything works: two short repetitions, no processes.
    repeat = ["--benchmark_repetitions=2", "--benchmark_min_time=0.01"] if smoke else [
        "--benchmark_repetitions=5"]
    run([os.path.join(build, "intel_hex_bench"), f"--hex-dir={work}", *repeat,
         "--benchmark_report_aggregates_only=true", f"--benchmark_out={gb_json}",
         "--benchmark_out_format=json"], stdout=subprocess.DEVNULL)
    with open(gb_json) as f:
        gb = json.load(f)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    in_process = {}
    for b in gb["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        key = "image" if "FullImage" in b["name"] else "big"
        in_process[key] = b["real_time"] * scale[b["time_unit"]]

    busflash = os.path.join(build, "busflash")
    script = os.path.join(work, "intelhex_load.py")
    with open(script, "w") as f:
        f.write("import sys\nfrom intelhex import IntelHex\n"
                "IntelHex(sys.argv[1]).tobinstr(start=0, size=0x4000)\n")
    # Each tool reads the whole file and keeps the image 0x0000-0x3FFF. busflash is given a port
    # that does not exist, so it loads the file and stops at the open.
    tools = {
        "busflash": lambda p: f"{busflash} /dev/busflash-bench-no-port {p}",
        "srec_cat": lambda p: f"srec_cat {p} -intel -crop 0 0x4000 -o /dev/null -binary",
        "intelhex": lambda p: f"/usr/bin/python3 {script} {p}",
    }
    process = {name: {} for name in tools}
    for key, path in ({} if smoke else files).items():
        log(f"loader: whole processes on {os.path.basename(path)}")
        names = list(tools)
        if key == "big" and not python_intelhex_fits(path):
            log("loader: not enough memory for Python intelhex on the big file; skipped")
            names.remove("intelhex")
        slow = [n for n in names if n == "intelhex" and key == "big"]
        fast = [n for n in names if n not in slow]
        times = hyperfine([tools[n](path) for n in fast], os.path.join(work, f"hf-{key}.json"),
                          runs=10 if key == "big" else None)
        process.update({n: {**process[n], key: t} for n, t in zip(fast, times)})
        for n in slow:
            t = hyperfine([tools[n](path)], os.path.join(work, f"hf-{key}-{n}.json"), runs=2,
                          warmup=0)
            process[n][key] = t[0]

    def rate(seconds, key):
        return sizes[key] / seconds / MB if seconds else None

    result = {"file_bytes": sizes, "files": {}}
    for key in files:
        ours = rate(in_process[key], key)
        ours_process = rate(process["busflash"].get(key), key)
        entry = {
            "loadIntelHex_s": in_process[key],
            "loadIntelHex_mb_s": ours,
            "process_s": {n: process[n].get(key) for n in tools},
            "process_mb_s": {n: rate(process[n].get(key), key) for n in tools},
        }
        entry["ratio_in_process"] = {
            n: ours / entry["process_mb_s"][n] for n in ("srec_cat", "intelhex")
            if entry["process_mb_s"][n]}
        entry["ratio_process"] = {
            n: ours_process / entry["process_mb_s"][n] for n in ("srec_cat", "intelhex")
            if entry["process_mb_s"][n] and ours_process}
        result["files"][key] = entry
    return result


# ---------------------------------------------------------------------------------------------
# A full run into simulated devices

DEVICES = 3
PAGE_WINDOW_FLOOR_US = (100 + 1) * 1000
COUNT_FLOOR_US = (20 + 100 + 1) * 1000  # count pause and window, to the first page frame
ENTRY_FLOOR_US = (200 + 300 + 1) * 1000  # entry pause and window, to the count request
FINISH_FLOOR_US = (20 + 20 + 1) * 1000  # finish pause and window, to the flasher's exit
# A window may end one byte's delivery (10 µs at 1,000,000 baud) and a millisecond after its
# floor, no later.
WINDOW_BOUND_US = 1000 + 10
RUNS = 3


def read_timing(path):
    """The simulator's CSV: one row per message, then the command's exit; times in µs."""
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            kind, page, first, last, _reply = line.rstrip("\n").split(",")
            rows.append({"kind": kind, "page": int(page, 16), "first": int(first),
                         "last": int(last)})
    return rows


def windows_of(rows):
    """The reply windows as the devices see them: from the last byte of a message to the first
    byte of the next (to the flasher's exit after the finish command), in µs."""
    found = {"entry": [], "count": [], "page": [], "finish": []}
    for this, after in zip(rows, rows[1:]):
        if this["kind"] in found:
            found[this["kind"]].append(after["first"] - this["last"])
    return found


def own_windows(prefix):
    """The windows from the flasher's side, out of the times the preloaded library kept: from
    the return of a message's last write to the call of the next message's first write (to the
    close of the port after the finish command), in µs, by kind. None when the library left
    nothing (it could not be preloaded)."""
    for path in glob.glob(prefix + ".*"):
        with open(path) as f:
            rows = [line.strip().split(",") for line in f][1:]
        rows = [(call, int(fd), int(n), int(start), int(end)) for call, fd, n, start, end in rows]
        port = {fd for call, fd, n, _, _ in rows if call == "write" and n == PAGE_FRAME_BYTES - 4}
        if len(port) != 1:
            continue  # another process of the command (one of Wine's own)
        (fd,) = port
        writes = [r for r in rows if r[0] == "write" and r[1] == fd]
        headers = [k for k, r in enumerate(writes) if r[2] == 3]
        if len(headers) != PAGES or headers[0] < 2:
            return None  # not a normal run
        found = {"entry": [], "count": [], "page": [], "finish": []}
        count = headers[0] - 1  # the count request, after the entry sequence's last byte
        found["entry"].append(writes[count][3] - writes[count - 1][4])
        found["count"].append(writes[headers[0]][3] - writes[count][4])
        for k in headers:
            if k + 3 < len(writes):
                found["page"].append(writes[k + 3][3] - writes[k + 2][4])
        finish = writes[-1]
        closes = [r for r in rows if r[0] == "close" and r[1] == fd and r[3] > finish[4]]
        if closes:
            found["finish"].append(closes[0][3] - finish[4])
        return found
    return None


def overshoot_ms(durations_us, floor_us):
    return [(d - floor_us) / 1000 for d in durations_us]


def stats(values):
    if not values:
        return {"min": None, "median": None, "max": None}
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def realtime_prefix():
    """The simulator is the measuring instrument: where the system allows it, it runs under a
    real-time policy so that it reads each frame as it arrives, and its children (the flasher)
    go back to the normal policy."""
    cmd = ["chrt", "--fifo", "--reset-on-fork", "10"]
    if shutil.which("chrt") is None:
        return []
    done = subprocess.run(cmd + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cmd if done.returncode == 0 else []


def one_run(sim, command, image, work, name, env=None, link=None):
    """One flashing run into DEVICES simulated devices, measured by run_measured. The command
    may hold {writes}, the prefix for the preloaded library's write times."""
    timing = os.path.join(work, f"{name}-timing.csv")
    writes = os.path.join(work, f"{name}-writes")
    for old in glob.glob(writes + ".*"):
        os.remove(old)
    command = [c.replace("{writes}", writes) for c in command]
    measured = os.path.join(work, f"{name}-measured.json")
    out = os.path.join(work, f"{name}-output.txt")
    cmd = realtime_prefix() + [sim, "--devices", str(DEVICES), "--verify", image, "--timing",
                               timing]
    if link:
        cmd += ["--link", link]
    with open(out, "w") as f:
        done = subprocess.run(cmd + ["--"] + command, stdout=f, stderr=subprocess.STDOUT,
                              env=env, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"{name}: the run failed with status {done.returncode}; see {out}")
    with open(measured) as f:
        cost = json.load(f)
    rows = read_timing(timing)
    return {"cost": cost, "windows_us": windows_of(rows), "rows": len(rows),
            "own_windows_us": own_windows(writes)}


def summarise_runs(runs, startup_s):
    """Figures over the runs: medians of the per-run figures, windows pooled."""
    walls = [r["cost"]["wall_s"] for r in runs]
    pooled = {k: [d for r in runs for d in r["windows_us"][k]] for k in runs[0]["windows_us"]}
    floors = {"page": PAGE_WINDOW_FLOOR_US, "count": COUNT_FLOOR_US, "entry": ENTRY_FLOOR_US,
              "finish": FINISH_FLOOR_US}
    over = {k: overshoot_ms(pooled[k], floors[k]) for k in pooled}
    own = [r["own_windows_us"] for r in runs]
    own_pooled = ({k: [d for w in own for d in w[k]] for k in own[0]} if all(own) else
                  {k: [] for k in floors})
    own_over = {k: overshoot_ms(own_pooled[k], floors[k]) for k in own_pooled}
    wall = statistics.median(walls)
    cpu = statistics.median([(r["cost"]["user_s"] + r["cost"]["sys_s"]) / r["cost"]["wall_s"]
                             for r in runs])
    return {
        "runs": len(runs),
        "wall_s": walls,
        "wall_median_s": wall,
        "startup_s": startup_s,
        "open_to_close_s": wall - startup_s,
        "run_ratio_wall": wall * 1000 / FLOOR_MS,
        "run_ratio_open_to_close": (wall - startup_s) * 1000 / FLOOR_MS,
        "cpu_share": cpu,
        "user_s": [r["cost"]["user_s"] for r in runs],
        "sys_s": [r["cost"]["sys_s"] for r in runs],
        "max_rss_kib": max(r["cost"]["max_rss_kib"] for r in runs),
        "overshoot_ms": {k: stats(v) for k, v in over.items()},
        "page_windows_ms": [[d / 1000 for d in r["windows_us"]["page"]] for r in runs],
        "own_overshoot_ms": {k: stats(v) for k, v in own_over.items()},
        "own_page_windows_ms": [[d / 1000 for d in w["page"]] for w in own] if all(own) else None,
        "windows_beyond_bound": {
            k: sum(1 for d in pooled[k] if d - floors[k] > WINDOW_BOUND_US) for k in pooled},
    }


def preload(build):
    """The words that run a command with its writes timed (see bench/write_times.cpp)."""
    return ["env", "LD_PRELOAD=" + os.path.join(build, "libwrite_times.so"),
            "BUSFLASH_WRITE_TIMES={writes}"]


def startup_seconds(measure, command, work, name, env=None):
    """Median wall time of the same command stopped at the port open (a port that does not
    exist): process start-up, loading and exit, to be told apart from the run itself."""
    writes = os.path.join(work, f"{name}-startup-writes")
    for old in glob.glob(writes + ".*"):
        os.remove(old)
    command = [c.replace("{writes}", writes) for c in command]
    walls = []
    for i in range(5):
        out = os.path.join(work, f"{name}-startup-{i}.json")
        subprocess.run([measure, out] + command, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        with open(out) as f:
            walls.append(json.load(f)["wall_s"])
    return statistics.median(walls)


def bench_native(build, work):
    sim, measure = os.path.join(build, "busflash-sim"), os.path.join(build, "run_measured")
    image = os.path.join(work, "image.hex")
    flasher = os.path.join(build, "busflash")
    runs = []
    for i in range(RUNS):
        log(f"full run {i + 1}/{RUNS}: busflash into {DEVICES} simulated devices")
        measured = os.path.join(work, f"native-{i}-measured.json")
        runs.append(one_run(sim, [measure, measured, *preload(build), flasher, "{port}", image],
                            image, work, f"native-{i}"))
    startup = startup_seconds(measure, [*preload(build), flasher, "/dev/busflash-bench-no-port",
                                        image], work, "native")
    return summarise_runs(runs, startup)


def bench_wine(build, windows_build, work):
    exe = os.path.join(windows_build, "busflash.exe")
    wine = shutil.which("wine") or shutil.which("wine64")
    if not os.path.exists(exe) or wine is None:
        log("wine: no busflash.exe or no Wine; skipped")
        return None
    sim, measure = os.path.join(build, "busflash-sim"), os.path.join(build, "run_measured")
    image = os.path.join(work, "image.hex")
    prefix = os.path.join(windows_build, "wineprefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    # COM9 of the prefix is the simulator's terminal while it runs.
    link = os.path.join(prefix, "dosdevices", "com9")
    windows_image = "Z:" + image.replace("/", "\\")
    # A wineserver kept alive across the runs, so each run pays only Wine's process start.
    quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-p"], env=env, check=False, **quiet)
    try:
        startup = startup_seconds(measure, [*preload(build), wine, exe, "COM97", windows_image],
                                  work, "wine", env=env)
        runs = []
        for i in range(RUNS):
            log(f"full run {i + 1}/{RUNS} under Wine: busflash.exe into {DEVICES} devices")
            measured = os.path.join(work, f"wine-{i}-measured.json")
            runs.append(one_run(sim, [measure, measured, *preload(build), wine, exe, "COM9",
                                      windows_image], image, work, f"wine-{i}", env=env,
                                link=link))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, check=False, **quiet)
    return summarise_runs(runs, startup)


# ---------------------------------------------------------------------------------------------
# Real firmware on simulated MCUs


MCU_SWEEP = (3, 6, 12, 16, 20, 24, 32, 48, 64)  # MCUs on the line, until one falls behind
PAGE_WINDOW_MS = 100
FINISH_DEADLINE_MS = 20 + 20  # the finish command's pause and window


def mcu_run(build, firmware, devices, work, name, measured=None):
    """One run of the flasher into DEVICES MCUs running our bootloader; the simulator's summary,
    or None when it failed (an MCU behind real time, a check)."""
    demo = os.path.abspath("examples/demo.hex")
    summary = os.path.join(work, f"{name}-summary.json")
    out = os.path.join(work, f"{name}-output.txt")
    flasher = [os.path.join(build, "busflash"), "{port}", demo]
    if measured:
        flasher = [os.path.join(build, "run_measured"), measured] + flasher
    cmd = [os.path.join(build, "busflash-sim"), "--firmware",
           os.path.join(firmware, "busflash-boot.elf"), "--devices", str(devices), "--verify",
           demo, "--summary", summary, "--"] + flasher
    with open(out, "w") as f:
        done = subprocess.run(cmd, stdout=f, stderr=subprocess.STDOUT, timeout=120)
    with open(summary) as f:
        result = json.load(f)
    result["status"] = done.returncode
    return result


def bench_mcu(build, firmware, work, smoke=False):
    runs = []
    for i in range(RUNS):
        log(f"MCU run {i + 1}/{RUNS}: busflash into 3 simulated MCUs running our bootloader")
        measured = os.path.join(work, f"mcu-{i}-measured.json")
        runs.append(mcu_run(build, firmware, 3, work, f"mcu-{i}", measured))
        with open(measured) as f:
            runs[-1]["cost"] = json.load(f)
        if runs[-1]["status"] != 0:
            raise SystemExit(f"MCU run {i + 1} failed: see {work}/mcu-{i}-output.txt")
    mcus = [m for r in runs for m in r["mcus"]]
    writes = [w[1] for m in mcus for w in m["page_writes_ms"]]
    finish = [m["finish_answer_ms"] for m in mcus]
    wall = statistics.median(r["cost"]["wall_s"] for r in runs)
    result = {
        "runs": len(runs),
        "wall_median_s": wall,
        "run_ratio_wall": wall * 1000 / FLOOR_MS,
        "flasher_cpu_share": statistics.median(
            (r["cost"]["user_s"] + r["cost"]["sys_s"]) / r["cost"]["wall_s"] for r in runs),
        "mcu_cpu_s": stats([m["cpu_s"] for m in mcus]),
        "mcu_cpu_share": statistics.median(m["cpu_s"] / m["simulated_s"] for m in mcus),
        "page_write_ms": stats(writes),
        "page_margin_ms": PAGE_WINDOW_MS - max(writes),
        "finish_answer_ms": stats(finish),
        "finish_margin_ms": FINISH_DEADLINE_MS - max(finish),
        "max_behind_ms": max(m["max_behind_ms"] for m in mcus),
        "collisions": sum(r["collisions"] for r in runs),
    }
    sweep = {}
    if not smoke:
        for n in MCU_SWEEP:
            log(f"MCU sweep: {n} MCUs")
            r = mcu_run(build, firmware, n, work, f"mcu-sweep-{n}")
            behind = max(m["max_behind_ms"] for m in r["mcus"])
            sweep[n] = {"status": r["status"], "max_behind_ms": behind,
                        "cpu_s": sum(m["cpu_s"] for m in r["mcus"])}
            if r["status"] != 0:
                break
    result["sweep"] = sweep
    kept = [n for n, v in sweep.items() if v["status"] == 0]
    result["max_realtime_mcus"] = max(kept) if kept else None
    return result


def mcu_rows(result):
    p, f = result["page_write_ms"], result["finish_answer_ms"]
    rows = [
        ("3 MCUs: run time / floor",
         f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall (median of {result['runs']}) / "
         f"{FLOOR_MS:,} ms = {fmt(result['run_ratio_wall'], 4)}", "", "—"),
        ("3 MCUs: the flasher's CPU time / wall", f"{fmt(result['flasher_cpu_share'] * 100, 3)} %",
         "", "—"),
        ("3 MCUs: CPU per simulated MCU",
         f"{fmt(result['mcu_cpu_s']['median'], 2)} s per run = "
         f"{fmt(result['mcu_cpu_share'] * 100, 1)} % of a core", "", "—"),
        ("3 MCUs: page answer (the device's write time)",
         f"{fmt(p['min'], 2)}–{fmt(p['max'], 2)} ms; margin to the {PAGE_WINDOW_MS} ms window "
         f"{fmt(result['page_margin_ms'], 1)} ms", "", "—"),
        ("3 MCUs: finish answer",
         f"{fmt(f['min'], 3)}–{fmt(f['max'], 3)} ms; margin to the 20 ms pause + 20 ms window "
         f"{fmt(result['finish_margin_ms'], 1)} ms", "", "—"),
        ("3 MCUs: furthest behind real time", f"{fmt(result['max_behind_ms'], 3)} ms",
         "≤ 1 ms", verdict(result["max_behind_ms"] <= 1)),
    ]
    if result["sweep"]:
        steps = ", ".join(f"{n}: {fmt(v['max_behind_ms'], 2)} ms" +
                          ("" if v["status"] == 0 else f" (status {v['status']})")
                          for n, v in result["sweep"].items())
        rows.append(("Most MCUs simulated in real time on this machine",
                     f"{result['max_realtime_mcus']} (furthest behind per count: {steps})", "",
                     "—"))
    return rows


def plot_windows(results, work):
    """Every page window's duration across the runs, as a PNG made with gnuplot."""
    if shutil.which("gnuplot") is None:
        log("plot: no gnuplot; skipped")
        return None
    series, lowest, highest = [], None, None
    for key, field, title, style in (
            ("run", "page_windows_ms", "busflash, seen by the devices", "pt 7 lc rgb '#0072b2'"),
            ("run", "own_page_windows_ms", "busflash, its own writes", "pt 6 lc rgb '#56b4e9'"),
            ("wine_run", "page_windows_ms", "busflash.exe under Wine, seen by the devices",
             "pt 5 lc rgb '#d55e00'"),
            ("wine_run", "own_page_windows_ms", "busflash.exe under Wine, its own writes",
             "pt 4 lc rgb '#e69f00'")):
        run_result = results.get(key)
        if not run_result or not run_result.get(field):
            continue
        path = os.path.join(work, f"{key}-{field}.dat")
        with open(path, "w") as f:
            for n, windows in enumerate(run_result[field]):
                for page, ms in enumerate(windows):
                    f.write(f"{page + n * 0.15 - 0.15:.2f} {ms:.3f}\n")
        series.append((path, title, style))
        flat = [ms for windows in run_result[field] for ms in windows]
        lowest = min(flat + ([lowest] if lowest is not None else []))
        highest = max(flat + ([highest] if highest is not None else []))
    png = os.path.join(work, "page-windows.png")
    floor = PAGE_WINDOW_FLOOR_US / 1000
    bound = floor + WINDOW_BOUND_US / 1000
    plots = [f"{floor} with lines dt 2 lc rgb 'black' title 'floor {floor:.0f} ms'",
             f"{bound} with lines dt 3 lc rgb 'red' title 'floor + 1 ms + 1 byte'"]
    plots += [f"'{p}' using 1:2 with points {st} ps 0.8 title '{t}'" for p, t, st in series]
    script = "\n".join([
        "set terminal pngcairo size 960,540 font ',10'" if pngcairo() else
        "set terminal png size 960,540",
        f"set output '{png}'",
        f"set title 'Page reply windows, {RUNS} runs each: end of a page frame to the start of "
        "the next message'",
        "set xlabel 'page (0-28)'",
        "set ylabel 'window (ms)'",
        "set xrange [-1:29]",
        f"set yrange [{min(floor - 0.5, (lowest or floor) - 0.2):.1f}:"
        f"{max(bound + 1, (highest or floor) + 0.5):.1f}]",
        "set key top left",
        "set grid ytics",
        "plot " + ", ".join(plots),
    ])
    run(["gnuplot"], input=script.encode())
    return png


def pngcairo():
    done = subprocess.run(["gnuplot", "-e", "set terminal"], capture_output=True, text=True)
    return "pngcairo" in done.stdout + done.stderr


def run_rows(result, key, label, ratio_target, targets):
    rows = []
    if result is None:
        rows.append((f"{label}", "skipped (no Wine or no Windows build)", "", "—"))
        return rows
    o = result["overshoot_ms"]
    if key == "run":
        ratio = result["run_ratio_wall"]
        value = (f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall (median of {result['runs']}) "
                 f"/ {FLOOR_MS:,} ms = {fmt(ratio, 4)}; less {fmt(result['startup_s'] * 1e3, 1)} "
                 f"ms of process start: {fmt(result['run_ratio_open_to_close'], 4)}")
    else:
        ratio = result["run_ratio_open_to_close"]
        value = (f"{fmt(result['wall_median_s'] * 1e3, 1)} ms wall (median of {result['runs']}) "
                 f"less {fmt(result['startup_s'] * 1e3, 1)} ms of Wine's process start "
                 f"= {fmt(result['open_to_close_s'] * 1e3, 1)} ms / {FLOOR_MS:,} ms = "
                 f"{fmt(ratio, 4)}")
    ok = ratio <= ratio_target
    targets.append((key + "_ratio", ok))
    rows.append((f"{label}: run time / floor (pseudo-terminal floor {FLOOR_MS:,} ms)", value,
                 f"≤ {ratio_target}", verdict(ok)))
    share = result["cpu_share"]
    ok = share <= TARGETS["cpu_share"] if key == "run" else None
    if ok is not None:
        targets.append(("cpu_share", ok))
    user, system = statistics.median(result["user_s"]), statistics.median(result["sys_s"])
    rows.append((f"{label}: CPU time (user + system) / wall",
                 f"{fmt(share * 100, 3)} % (user {fmt(user * 1e3, 1)} ms, "
                 f"system {fmt(system * 1e3, 1)} ms)",
                 "≤ 1 %" if key == "run" else "", verdict(ok)))
    rows.append((f"{label}: peak resident memory", f"{result['max_rss_kib']:,} KiB", "", "—"))
    p = o["page"]
    med_ok = p["median"] <= TARGETS["page_overshoot_median_ms"]
    max_ok = p["max"] <= TARGETS["page_overshoot_max_ms"]
    if key == "run":
        targets += [("page_overshoot_median", med_ok), ("page_overshoot_max", max_ok)]
    n = sum(len(w) for w in result["page_windows_ms"])
    beyond = result["windows_beyond_bound"]
    page_verdict = verdict(med_ok and max_ok) if key == "run" else "—"
    own = result["own_overshoot_ms"]["page"]
    if key == "run" and not (med_ok and max_ok) and own["median"] is not None and (
            own["median"] <= TARGETS["page_overshoot_median_ms"]
            and own["max"] <= TARGETS["page_overshoot_max_ms"]):
        # The terminal delivered some frame late: the flasher's own side shows whose it is.
        page_verdict += " (met from the flasher's own side)"
    rows.append((f"{label}: page window overshoot beyond 101 ms ({n} windows)",
                 f"median {fmt(p['median'], 3)} ms, max {fmt(p['max'], 3)} ms "
                 f"(min {fmt(p['min'], 3)} ms); "
                 f"{beyond['page']} beyond 1 ms + 1 byte",
                 "median ≤ 0.3 ms, max ≤ 2 ms" if key == "run" else "", page_verdict))
    if own["median"] is not None:
        rows.append((f"{label}: the same windows from the flasher's own writes",
                     f"median {fmt(own['median'], 3)} ms, max {fmt(own['max'], 3)} ms "
                     f"(min {fmt(own['min'], 3)} ms)", "", "—"))
    for kind, what in (("count", "count request (20 ms pause + 101 ms)"),
                       ("finish", "finish command (20 ms pause + 21 ms; to the flasher's exit, "
                                  "own: to the port's close)"),
                       ("entry", "entry sequence (200 ms pause + 301 ms)")):
        value = f"median {fmt(o[kind]['median'], 3)} ms, max {fmt(o[kind]['max'], 3)} ms"
        mine = result["own_overshoot_ms"][kind]
        if mine["median"] is not None:
            value += (f"; from its own writes median {fmt(mine['median'], 3)} ms, "
                      f"max {fmt(mine['max'], 3)} ms")
        rows.append((f"{label}: {what} overshoot", value, "", "—"))
    return rows


# ---------------------------------------------------------------------------------------------
# The table


def fmt(value, digits=1, unit=""):
    if value is None:
        return "—"
    return f"{value:,.{digits}f}{unit}"


def verdict(ok):
    if ok is None:
        return "—"
    return "met" if ok else "**missed**"


def loader_rows(loader, targets):
    rows = []
    labels = {"image": "16 KiB image", "big": "64 MiB file"}
    for key, e in loader["files"].items():
        size = loader["file_bytes"][key]
        label = f"{labels[key]} ({size:,} B)"
        ours = e["loadIntelHex_mb_s"]
        met = ours >= TARGETS["loader_mb_s"]
        targets.append(("loader_mb_s_" + key, met))
        rows.append((f"Loader, {label}: `loadIntelHex` in process",
                     f"{fmt(e['loadIntelHex_s'] * 1e3, 3)} ms = {fmt(ours, 0)} MB/s",
                     f"≥ {TARGETS['loader_mb_s']:.0f} MB/s", verdict(met)))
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
                ok = e["ratio_process"][name] >= TARGETS["loader_vs_srec_cat"]
                target = f"≥ {TARGETS['loader_vs_srec_cat']:.0f}× (as processes)"
                targets.append(("loader_vs_srec_cat", ok))
            rows.append((f"Loader, {label}: {what}", value, target, verdict(ok)))
    return rows


def print_table(rows):
    print("| Measure | Value | Target | Verdict |")
    print("|---|---|---|---|")
    for row in rows:
        print("| " + " | ".join(row) + " |")


# ---------------------------------------------------------------------------------------------


def machine():
    model = ""
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release(),
            "system": platform.system()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build folder with the benchmark binaries")
    parser.add_argument("--work", required=True, help="folder for files and results")
    parser.add_argument("--windows-build", help="build folder with busflash.exe, run under Wine")
    parser.add_argument("--firmware", help="the firmware preset's build folder: runs into "
                        "simulated MCUs running our bootloader")
    parser.add_argument("--skip-loader", action="store_true")
    parser.add_argument("--skip-run", action="store_true")
    parser.add_argument("--smoke", action="store_true",
                        help="only check that the benchmarks work: one run, no Wine, no "
                        "whole-process loader comparisons; the figures mean little")
    args = parser.parse_args()
    global RUNS
    if args.smoke:
        RUNS = 1
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    run([os.path.join(build, "make_bench_hex"), work])
    results = {"machine": machine(), "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
               "floor_ms": FLOOR_MS, "floor_at_1mbaud_ms": FLOOR_AT_BAUD_MS,
               "targets": TARGETS, "simulator_realtime": bool(realtime_prefix())}
    rows, targets = [], []
    if not args.skip_run:
        results["run"] = bench_native(build, work)
        rows += run_rows(results["run"], "run", "Full run", TARGETS["run_ratio"], targets)
        if args.windows_build and not args.smoke:
            results["wine_run"] = bench_wine(build, os.path.abspath(args.windows_build), work)
            rows += run_rows(results["wine_run"], "wine_run", "Under Wine",
                             TARGETS["wine_run_ratio"], targets)
        results["page_windows_png"] = plot_windows(results, work)
        if args.firmware:
            results["mcu_run"] = bench_mcu(build, os.path.abspath(args.firmware), work,
                                           smoke=args.smoke)
            rows += mcu_rows(results["mcu_run"])
    if not args.skip_loader:
        results["loader"] = bench_loader(build, work, smoke=args.smoke)
        rows += loader_rows(results["loader"], targets)

    results["verdicts"] = {name: ok for name, ok in targets}
    print_table(rows)
    print()
    text = json.dumps(results, indent=2, sort_keys=True)
    with open(os.path.join(work, "results.json"), "w") as f:
        f.write(text + "\n")
    print(text)
    missed = [name for name, ok in targets if ok is False]
    if missed:
        log("targets missed: " + ", ".join(missed))


if __name__ == "__main__":
    main()
