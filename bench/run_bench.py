"""Measures busflash and prints one markdown table, then the same figures as one JSON object.

Run through scripts/bench, which builds what this needs. Every figure comes from this one run.
"""

import argparse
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


def bench_loader(build, work):
    files = {"image": os.path.join(work, "image.hex"), "big": os.path.join(work, "big.hex")}
    sizes = {k: os.path.getsize(p) for k, p in files.items()}

    log("loader: Google Benchmark of loadIntelHex")
    gb_json = os.path.join(work, "intel_hex_bench.json")
    run([os.path.join(build, "intel_hex_bench"), f"--hex-dir={work}",
         "--benchmark_repetitions=5", "--benchmark_report_aggregates_only=true",
         f"--benchmark_out={gb_json}", "--benchmark_out_format=json"],
        stdout=subprocess.DEVNULL)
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
    for key, path in files.items():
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
        ours_process = rate(process["busflash"][key], key)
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
            if entry["process_mb_s"][n]}
        result["files"][key] = entry
    return result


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
    parser.add_argument("--skip-loader", action="store_true")
    args = parser.parse_args()
    build, work = os.path.abspath(args.build), os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)

    run([os.path.join(build, "make_bench_hex"), work])
    results = {"machine": machine(), "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
               "floor_ms": FLOOR_MS, "floor_at_1mbaud_ms": FLOOR_AT_BAUD_MS,
               "targets": TARGETS}
    rows, targets = [], []
    if not args.skip_loader:
        results["loader"] = bench_loader(build, work)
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
