"""Measures busflash and prints one markdown table, then the same figures as one JSON object.

Run through scripts/bench, which builds what this needs. Every figure comes from this one run;
the parts are in bench/busbench (see its __init__.py).
"""

import argparse
import os
import time

from busbench import measure, plan, protocol, report


def pinned_figures(tools, swept, launcher, p, work, results, verdicts):
    """The MCUs kept in real time with the simulator pinned to one core and to two, and the void
    runs of three on one core: the rows, with the figures in results."""
    rows = []
    for cores, target in plan.PINNED_SWEEPS:
        pin = measure.pinned(cores)
        key = f"mcu_sweep_{cores}_cores"
        if pin is None:
            results[key] = None
            rows.append((f"Most MCUs simulated in real time on {cores} core(s)",
                         "skipped (fewer cores, or no taskset)", "", "—"))
            continue
        results[key] = measure.sweep_mcus(tools, swept, launcher, p, work, pin, f"sweep{cores}")
        rows += report.sweep_rows(results[key], target, verdicts)
    pin = measure.pinned(1)
    if pin is not None:
        results["mcu_pinned_runs"] = measure.pinned_runs(tools, swept, launcher, p, work, pin,
                                                         plan.PINNED_RUNS)
        rows += report.pinned_rows(results["mcu_pinned_runs"],
                                   "void_runs_of_3_mcus_on_one_core", verdicts)
    return rows


def line_figures(tools, p, work, results, smoke):
    """busflash into lines of 1 to 64 MCUs, beside the peer into one, and their picture: the
    rows, with the figures in results."""
    missing = measure.mcus_missing(tools)
    if missing:
        results["line"] = results["peer"] = None
        return [("Line of N MCUs and the peer beside it", f"skipped ({missing})", "", "—")]
    results["line"] = measure.bench_lines(tools, p, work, smoke=smoke)
    results["peer"] = measure.bench_peer(tools, work, results["line"]["image"], smoke=smoke)
    results["line_times_png"] = report.plot_lines(results["line"], results["peer"], work)
    return report.line_rows(results["line"], results["peer"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="build folder with the benchmark binaries")
    parser.add_argument("--work", required=True, help="folder for files and results")
    parser.add_argument("--windows-build", help="build folder with busflash.exe, run under Wine")
    parser.add_argument("--firmware", help="the firmware preset's build folder, for the runs into "
                        "simulated MCUs running our bootloader")
    parser.add_argument("--skip-loader", action="store_true")
    parser.add_argument("--skip-run", action="store_true")
    parser.add_argument("--skip-scan", action="store_true")
    parser.add_argument("--smoke", action="store_true",
                        help="only check that the benchmarks work: one run of each kind, no "
                        "Wine, no sweep of MCUs, the whole-process loader comparisons on the "
                        "small file only; the figures mean little")
    args = parser.parse_args()
    tools = measure.Tools(os.path.abspath(args.build),
                          os.path.abspath(args.firmware) if args.firmware else None)
    work = os.path.abspath(args.work)
    windows_build = os.path.abspath(args.windows_build) if args.windows_build else None
    os.makedirs(work, exist_ok=True)
    repeats = 1 if args.smoke else plan.REPEATS

    measure.run([tools.make_bench_hex, work])
    p = protocol.load(tools.busflash_sim)
    floor = protocol.floor(p)
    results = {"machine": measure.machine(), "time": time.strftime("%Y-%m-%dT%H:%M:%S%z"),
               "protocol": p, "floor_ms": floor.ms, "floor_at_1mbaud_ms": floor.at_baud_ms,
               "wire_bytes": floor.wire_bytes, "targets": plan.TARGETS,
               "simulator_realtime": bool(measure.realtime_prefix())}
    rows, verdicts = [], []
    if not args.skip_run:
        flash_runs = [f for f in plan.FLASH_RUNS if f.smoke or not args.smoke]
        for flash in flash_runs:
            launcher = measure.launcher_of(flash, tools, windows_build)
            missing = measure.missing(flash, tools, launcher)
            if missing:
                measure.log(f"{flash.label}: {missing}; skipped")
                results[flash.key] = None
                rows += report.skipped_rows(flash, missing)
                continue
            result = measure.bench_flash(tools, flash, launcher, p, work, repeats)
            if flash.against:
                result.update(measure.against(result, results.get(flash.against)))
            results[flash.key] = result
            rows += report.run_rows(flash, result, protocol.floor(p), p, verdicts)
        swept = next((f for f in flash_runs if f.key == plan.MCU_SWEEP_RUN), None)
        if swept and results[swept.key] is not None and not args.smoke:
            launcher = measure.launcher_of(swept, tools, windows_build)
            results["mcu_sweep"] = measure.sweep_mcus(tools, swept, launcher, p, work)
            rows += report.sweep_rows(results["mcu_sweep"])
            rows += pinned_figures(tools, swept, launcher, p, work, results, verdicts)
        results["page_windows_png"] = report.plot_windows(results, flash_runs, p, repeats, work,
                                                           smoke=args.smoke)
        rows += line_figures(tools, p, work, results, args.smoke)
    if not args.skip_scan:
        results["holder_scan"] = measure.bench_holder_scan(tools, work, smoke=args.smoke)
        rows += report.scan_rows(results["holder_scan"], verdicts)
    if not args.skip_run:
        results["mcu_frame_ms"] = measure.bench_mcu_frame(tools, work, smoke=args.smoke)
        rows += report.frame_rows(results["mcu_frame_ms"])
    if not args.skip_loader:
        results["loader"] = measure.bench_loader(tools, work, smoke=args.smoke)
        rows += report.loader_rows(results["loader"], verdicts)

    results["verdicts"] = dict(verdicts)
    report.print_table(rows)
    print()
    report.write_results(results, work)
    missed = [name for name, ok in verdicts if ok is False]
    if missed:
        measure.log("targets missed: " + ", ".join(missed))
    void = [f.label for f in plan.FLASH_RUNS if results.get(f.key) and results[f.key]["void"]]
    if void:
        measure.log("void, every run behind real time (a loaded machine?): " + ", ".join(void))


if __name__ == "__main__":
    main()
