"""Compares two results.json files of scripts/bench: one markdown table of the chief figures,
the earlier run's beside the later one's, with the change.

Usage: /usr/bin/python3 bench/compare_results.py EARLIER.json LATER.json
"""

import json
import sys

# (label, path into the results, unit, whether smaller is better)
FIGURES = [
    ("Full run / floor", ("run", "run_ratio_wall"), "×", True),
    ("Full run CPU share", ("run", "cpu_share"), "%", True),
    ("Full run peak memory", ("run", "max_rss_kib"), "KiB", True),
    ("Page window overshoot, median", ("run", "overshoot_ms", "page", "median"), "ms", True),
    ("Page window overshoot, max", ("run", "overshoot_ms", "page", "max"), "ms", True),
    ("Page window overshoot, own side, median", ("run", "own_overshoot_ms", "page", "median"),
     "ms", True),
    ("Page window overshoot, own side, max", ("run", "own_overshoot_ms", "page", "max"), "ms",
     True),
    ("Count window overshoot, median", ("run", "overshoot_ms", "count", "median"), "ms", True),
    ("Fast run / full run", ("fast_run", "against_ratio"), "×", True),
    ("Under Wine / floor", ("wine_run", "run_ratio_open_to_close"), "×", True),
    ("Under Wine page overshoot, median", ("wine_run", "overshoot_ms", "page", "median"), "ms",
     True),
    ("3 MCUs / floor", ("mcu_run", "run_ratio_wall"), "×", True),
    ("3 MCUs, fast / 3 MCUs", ("mcu_fast_run", "against_ratio"), "×", True),
    ("3 MCUs, fast / physical limit", ("mcu_fast_run", "physical_ratio"), "×", True),
    ("3 MCUs: CPU per MCU, median", ("mcu_run", "mcus", "cpu_share", "median"), "%", True),
    ("3 MCUs: page write time, max", ("mcu_run", "mcus", "page_write_ms", "max"), "ms", True),
    ("3 MCUs: furthest behind real time", ("mcu_run", "mcus", "max_behind_ms"), "ms", True),
    ("Most MCUs in real time", ("mcu_sweep", "max_realtime_mcus"), "MCUs", False),
    ("Peer into one MCU", ("peer", "wall_median_s"), "s", True),
    ("loadIntelHex, 16 KiB image", ("loader", "files", "image", "loadIntelHex_mb_s"), "MB/s",
     False),
    ("loadIntelHex, 64 MiB file", ("loader", "files", "big", "loadIntelHex_mb_s"), "MB/s", False),
    ("Holder scan beside 200 processes: first byte later by",
     ("holder_scan", "beside", "200", "extra_ms"), "ms", True),
    ("Holder scan beside 2,000 processes: first byte later by",
     ("holder_scan", "beside", "2000", "extra_ms"), "ms", True),
    ("Holder scan beside 5,000 processes: first byte later by",
     ("holder_scan", "beside", "5000", "extra_ms"), "ms", True),
    ("Ours / srec_cat, 64 MiB, as processes",
     ("loader", "files", "big", "ratio_process", "srec_cat"), "×", False),
]


def lookup(results, path):
    for key in path:
        if not isinstance(results, dict) or key not in results:
            return None
        results = results[key]
    return results


def show(value, unit):
    if value is None:
        return "—"
    if unit == "%":
        return f"{value * 100:.3f} %"
    if unit in ("KiB", "MCUs"):
        return f"{value:,.0f} {unit}"
    digits = 4 if unit == "×" and value < 2 else 3 if unit in ("ms", "s") else 1
    return f"{value:,.{digits}f} {unit}"


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare_results.py EARLIER.json LATER.json")
    with open(sys.argv[1]) as f:
        earlier = json.load(f)
    with open(sys.argv[2]) as f:
        later = json.load(f)
    print(f"| Figure | {earlier.get('time', 'earlier')} | {later.get('time', 'later')} "
          "| Change |")
    print("|---|---|---|---|")
    for label, path, unit, smaller_better in FIGURES:
        a, b = lookup(earlier, path), lookup(later, path)
        change = "—"
        if a is not None and b is not None and a != 0:
            percent = (b - a) / abs(a) * 100
            better = (b < a) == smaller_better
            change = f"{percent:+.1f} %" + ("" if abs(percent) < 5 else
                                            " (better)" if better else " (worse)")
        print(f"| {label} | {show(a, unit)} | {show(b, unit)} | {change} |")


if __name__ == "__main__":
    main()
