"""Runs what is measured and makes the figures: flashing runs into simulated devices (the
protocol model, or our bootloader on simulated MCUs), measured by run_measured, the simulator's
timing and summary and the preloaded library's write log; the HEX loader under Google Benchmark
and hyperfine.
"""

import contextlib
import dataclasses
import glob
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

from . import parse, plan, protocol

MB = 1e6  # throughput is in decimal megabytes of HEX text per second
NO_PORT = "/dev/busflash-bench-no-port"  # a port that does not exist: busflash stops at its open
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def log(text):
    print(text, file=sys.stderr, flush=True)


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, **kwargs)


class Tools:
    """The programs of a build folder with the benchmarks, and the firmware build's folder (None
    without one)."""

    def __init__(self, build, firmware=None):
        self.build = build
        self.firmware = firmware
        for name in ("busflash", "busflash-sim", "run_measured", "make_bench_hex",
                     "intel_hex_bench", "mcu_frame_bench"):
            setattr(self, name.replace("-", "_"), os.path.join(build, name))
        self.write_times = os.path.join(build, "libwrite_times.so")

    def preload(self, log_prefix, port):
        """The words that run a command with its writes on port logged (bench/write_times.cpp)."""
        return ["env", "LD_PRELOAD=" + self.write_times, "BUSFLASH_WRITE_TIMES=" + log_prefix,
                "BUSFLASH_WRITE_PORT=" + port]


def realtime_prefix():
    """The simulator is the measuring instrument: where the system allows it, it runs under a
    real-time policy so that it reads each frame as it arrives, and its children (the flasher)
    go back to the normal policy."""
    cmd = ["chrt", "--fifo", "--reset-on-fork", "10"]
    if shutil.which("chrt") is None:
        return []
    done = subprocess.run(cmd + ["true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return cmd if done.returncode == 0 else []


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


# ---------------------------------------------------------------------------------------------
# How busflash is started


class Native:
    """busflash itself, given the simulator's terminal."""

    env = None
    link = None
    port = "{port}"
    no_port = NO_PORT

    def __init__(self, tools, _windows_build):
        self.tools = tools

    def missing(self):
        return None

    def session(self):
        return contextlib.nullcontext()

    def command(self, options, port, image):
        return [self.tools.busflash, *options, port, image]


class Wine:
    """busflash.exe of the windows preset under Wine, with the build folder's own prefix; COM9
    of the prefix is linked to the simulator's terminal while it runs."""

    port = "COM9"
    no_port = "COM97"

    def __init__(self, _tools, windows_build):
        self.exe = os.path.join(windows_build or "", "busflash.exe")
        self.wine = shutil.which("wine") or shutil.which("wine64")
        prefix = os.path.join(windows_build or "", "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
        self.link = os.path.join(prefix, "dosdevices", "com9")
        self.windows_build = windows_build

    def missing(self):
        if not self.windows_build:
            return "no Windows build"
        if not os.path.exists(self.exe) or self.wine is None:
            return "no busflash.exe or no Wine"
        return None

    @contextlib.contextmanager
    def session(self):
        """A wineserver kept alive across the runs, so each run pays only Wine's process start."""
        quiet = {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
        subprocess.run(["wineserver", "-p"], env=self.env, check=False, **quiet)
        try:
            yield
        finally:
            subprocess.run(["wineserver", "-k"], env=self.env, check=False, **quiet)

    def command(self, options, port, image):
        return [self.wine, self.exe, *options, port, "Z:" + image.replace("/", "\\")]


LAUNCHERS = {"native": Native, "wine": Wine}


def mcus_missing(tools):
    """Why the simulator cannot run our bootloader on MCUs here, or None: no firmware build, or
    a simulator built without simavr, which says so when asked to start one."""
    if tools.firmware is None:
        return "no firmware build: needs gcc-avr, avr-libc, binutils-avr and libsimavr-dev"
    done = subprocess.run([tools.busflash_sim, "--firmware",
                           os.path.join(tools.firmware, "busflash-boot.elf"), "--devices", "1",
                           "--", "true"], capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        return done.stderr.strip().splitlines()[0].removeprefix("busflash-sim: ")
    return None


# ---------------------------------------------------------------------------------------------
# Flashing runs


def fresh_prefix(prefix):
    for old in glob.glob(prefix + ".*"):
        os.remove(old)
    return prefix


def image_of(flash, work):
    return flash.image.format(work=work, source=SOURCE)


def filled(options, flash, tools, image):
    """A run's options with its placeholders filled in."""
    values = {"{image}": image, "{devices}": str(flash.devices),
              "{firmware}": tools.firmware or ""}
    out = []
    for option in options:
        for name, value in values.items():
            option = option.replace(name, value)
        out.append(option)
    return out


def one_run(tools, flash, launcher, p, work, name, pin=()):
    """One flashing run into the simulated devices, measured by run_measured: what each side
    saw of it, the simulator's summary and its exit status, and why the run is void if it is
    (an MCU fell behind real time). pin: a command the simulator runs under (taskset)."""
    image = image_of(flash, work)
    timing = os.path.join(work, f"{name}-timing.csv")
    summary = os.path.join(work, f"{name}-summary.json")
    writes = fresh_prefix(os.path.join(work, f"{name}-writes"))
    measured = os.path.join(work, f"{name}-measured.json")
    out = os.path.join(work, f"{name}-output.txt")
    for old in (summary, measured):
        if os.path.exists(old):
            os.remove(old)
    # {port} is the terminal, or the link to it; the simulator fills it in.
    command = [tools.run_measured, measured, *tools.preload(writes, "{port}"),
               *launcher.command(filled(flash.flasher_options, flash, tools, image),
                                 launcher.port, image)]
    sim = [*pin, *(realtime_prefix() if flash.realtime_simulator else []), tools.busflash_sim,
           *filled(flash.sim_options, flash, tools, image), "--timing", timing,
           "--summary", summary]
    if launcher.link:
        sim += ["--link", launcher.link]
    with open(out, "w") as f:
        done = subprocess.run(sim + ["--"] + command, stdout=f, stderr=subprocess.STDOUT,
                              env=launcher.env, timeout=120)
    seen = parse.read_json(summary) if os.path.exists(summary) else None
    return {"status": done.returncode, "output": out, "summary": seen,
            "void": parse.void_reasons(seen),
            "cost": parse.read_json(measured) if os.path.exists(measured) else None,
            "devices": parse.read_timing(timing), "flasher": parse.read_flasher_side(writes, p)}


def startup_seconds(tools, flash, launcher, work):
    """Median wall time of the same command stopped at the port's open (a port that does not
    exist): process start-up, loading and exit, to be told apart from the run itself."""
    image = image_of(flash, work)
    options = filled(flash.flasher_options, flash, tools, image)
    writes = fresh_prefix(os.path.join(work, f"{flash.key}-startup-writes"))
    walls = []
    for i in range(plan.STARTUP_REPEATS):
        out = os.path.join(work, f"{flash.key}-startup-{i}.json")
        subprocess.run([tools.run_measured, out, *tools.preload(writes, launcher.no_port),
                        *launcher.command(options, launcher.no_port, image)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=launcher.env)
        walls.append(parse.read_json(out)["wall_s"])
    return statistics.median(walls)


def sequence_problem(side, floor):
    """Why the messages one side saw are not a normal run's, or None."""
    seen = [(m.kind, m.page) for m in side.messages]
    if seen == list(floor.sequence):
        return None
    if [kind for kind, _ in seen] == [kind for kind, _ in floor.sequence]:
        pages = ", ".join(f"0x{page:04x}" for kind, page in seen if kind == "page")
        return f"pages {pages}, where a normal run has them in order from 0x0000"
    return f"{describe(seen)}, where a normal run is {describe(floor.sequence)}"


def describe(sequence):
    """Messages in order, a repeated kind once with its count: entry, count, page ×29, finish."""
    parts = []
    for kind, _ in sequence:
        if parts and parts[-1][0] == kind:
            parts[-1][1] += 1
        else:
            parts.append([kind, 1])
    return ", ".join(kind if n == 1 else f"{kind} ×{n}" for kind, n in parts) or "nothing"


def run_problems(r, floor):
    """Why a run cannot be set against its floor: both sides must show exactly the messages of
    a normal run."""
    problems = []
    for side, who, did in ((r["devices"], "the simulator", "received"),
                           (r["flasher"], "the flasher's writes", "held")):
        problems += [f"{who}: {text}" for text in side.problems]
        problem = None if side.problems else sequence_problem(side, floor)
        if problem:
            problems.append(f"{who} {did} {problem}")
    return problems


def windows_us(side):
    """The reply windows of a normal run by message kind: from the end of each message to the
    start of the next, and from the last to the end of the run."""
    found = {}
    ends = [m.first_us for m in side.messages[1:]] + [side.end_us]
    for message, end in zip(side.messages, ends):
        found.setdefault(message.kind, []).append(end - message.last_us)
    return found


def stats(values):
    if not values:
        return {"min": None, "median": None, "max": None}
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def summarise(flash, floor, p, runs, startup_s):
    """Figures over the normal runs: medians of the per-run figures, windows pooled. When every
    run was void (MCUs behind real time), only that."""
    not_normal = [{"run": i + 1, "problems": r["problems"]} for i, r in enumerate(runs)
                  if r["problems"]]
    normal = [r for r in runs if not r["problems"]]
    if not normal and all(r["void"] for r in runs):
        return {"runs": 0, "void": True, "not_normal": not_normal}
    if not normal:
        raise SystemExit(f"{flash.label}: no run was normal: " + "; ".join(
            f"run {n['run']}: " + "; ".join(n["problems"]) for n in not_normal))
    floors_us = {kind: ms * 1000 for kind, ms in floor.after_ms.items()}
    bound_us = protocol.STOPWATCH_TICK_MS * 1000 + protocol.byte_us(p)
    devices = [windows_us(r["devices"]) for r in normal]
    own = [windows_us(r["flasher"]) for r in normal]

    def pooled(per_run):
        return {k: [d for w in per_run for d in w[k]] for k in floors_us}

    def overshoot_ms(per_run):
        return {k: stats([(d - floors_us[k]) / 1000 for d in v])
                for k, v in pooled(per_run).items()}

    def window_ms(per_run):
        return {k: stats([d / 1000 for d in v]) for k, v in pooled(per_run).items()}

    costs = [r["cost"] for r in normal]
    walls = [c["wall_s"] for c in costs]
    wall = statistics.median(walls)
    result = {
        "runs": len(normal),
        "void": False,
        "not_normal": not_normal,
        "floor_ms": floor.ms,
        "wall_s": walls,
        "wall_median_s": wall,
        "startup_s": startup_s,
        "open_to_close_s": wall - startup_s,
        "run_ratio_wall": wall * 1000 / floor.ms,
        "run_ratio_open_to_close": (wall - startup_s) * 1000 / floor.ms,
        "cpu_share": statistics.median([(c["user_s"] + c["sys_s"]) / c["wall_s"] for c in costs]),
        "user_s": [c["user_s"] for c in costs],
        "sys_s": [c["sys_s"] for c in costs],
        "max_rss_kib": max(c["max_rss_kib"] for c in costs),
        "verified": [parse.verified_devices(r["summary"]) for r in normal],
        "window_ms": window_ms(devices),
        "own_window_ms": window_ms(own),
        "page_windows_ms": [[d / 1000 for d in w["page"]] for w in devices],
        "own_page_windows_ms": [[d / 1000 for d in w["page"]] for w in own],
    }
    if flash.fixed_windows:
        result["overshoot_ms"] = overshoot_ms(devices)
        result["own_overshoot_ms"] = overshoot_ms(own)
        result["windows_beyond_bound"] = {k: sum(1 for d in v if d - floors_us[k] > bound_us)
                                          for k, v in pooled(devices).items()}
    if flash.on_mcus:
        result["mcus"] = summarise_mcus([r["summary"]["mcus"] for r in normal], p)
        limits = [physical_limit_ms(floor, p, r["summary"]["mcus"]) for r in normal]
        result["physical_limit_ms"] = statistics.median(limits)
        result["physical_ratio"] = wall * 1000 / result["physical_limit_ms"]
    return result


def physical_limit_ms(floor, p, report):
    """What no flasher can beat on this line: the wire time of every message it sends, for
    every page the write time of the slowest MCU, from the MCUs' own report of one run, and the
    finish's pause and window, which stay whole: no window follows them to catch a late or
    extra answer."""
    slowest = {}
    for m in report["mcus"]:
        for address, ms in m["page_writes_ms"]:
            slowest[int(address)] = max(slowest.get(int(address), 0.0), ms)
    return floor.wire_ms + sum(slowest.values()) + p["finish_pause_ms"] + p["finish_window_ms"]


def summarise_mcus(reports, p):
    """What the MCUs' reports in the simulator's summaries show over the normal runs: each
    page's write time (from the frame's last byte on the line to the MCU's answer) and its
    margin to the page window, the finish answer's margin to the finish pause and window, CPU
    per MCU, and how far they ran from real time."""
    mcus = [m for report in reports for m in report["mcus"]]
    writes = [ms for m in mcus for _, ms in m["page_writes_ms"]]
    by_mcu, by_page = {}, {}
    for m in mcus:
        for address, ms in m["page_writes_ms"]:
            by_mcu.setdefault(m["number"], []).append(ms)
            by_page.setdefault(int(address), []).append(ms)
    finish = [m["finish_answer_ms"] for m in mcus if m["finish_answer_ms"] >= 0]
    return {
        "page_write_ms": stats(writes),
        "page_write_ms_by_mcu": {str(n): stats(v) for n, v in sorted(by_mcu.items())},
        "page_write_ms_by_page": {f"0x{a:04x}": stats(v) for a, v in sorted(by_page.items())},
        "page_window_ms": p["page_window_ms"],
        "page_margin_ms": p["page_window_ms"] - max(writes) if writes else None,
        "finish_answer_ms": stats(finish),
        "finish_pause_ms": p["finish_pause_ms"],
        "finish_window_ms": p["finish_window_ms"],
        "finish_margin_ms": (p["finish_pause_ms"] + p["finish_window_ms"] - max(finish)
                             if finish else None),
        "cpu_s": stats([m["cpu_s"] for m in mcus]),
        "cpu_share": stats([m["cpu_s"] / m["simulated_s"] for m in mcus if m["simulated_s"]]),
        "max_behind_ms": max(m["max_behind_ms"] for m in mcus),
        "max_ahead_ms": max(m["max_ahead_ms"] for m in mcus),
        "behind_allowed_ms": reports[0]["max_behind_allowed_ms"],
        "collisions": sum(report["collisions"] for report in reports),
    }


def launcher_of(flash, tools, windows_build):
    """How the flasher of a kind of run starts; its missing() says why it cannot, if so."""
    return LAUNCHERS[flash.launcher](tools, windows_build)


def missing(flash, tools, launcher):
    """Why a kind of run cannot be made here, or None."""
    return launcher.missing() or (mcus_missing(tools) if flash.on_mcus else None)


def bench_flash(tools, flash, launcher, p, work, repeats):
    """The runs of one kind, summarised. A run that fails stops the benchmark, unless it is
    void: its MCUs fell behind real time, which is the machine's doing, not the flasher's."""
    floor = protocol.floor(p)
    runs = []
    with launcher.session():
        startup = startup_seconds(tools, flash, launcher, work)
        for i in range(repeats):
            log(f"{flash.label}: run {i + 1}/{repeats}")
            r = one_run(tools, flash, launcher, p, work, f"{flash.key}-{i}")
            if r["status"] != 0 and not r["void"]:
                raise SystemExit(f"{flash.label}: run {i + 1} failed with status {r['status']}; "
                                 f"see {r['output']}")
            r["problems"] = r["void"] or run_problems(r, floor)
            for problem in r["problems"]:
                log(f"{flash.label}: run {i + 1} is not normal: {problem}")
            runs.append(r)
    return summarise(flash, floor, p, runs, startup)


def against(result, base):
    """A run whose windows end early, set against the run it is measured beside: the other's
    median wall time and the ratio of theirs, None where either has none."""
    if result["void"] or not base or base["void"]:
        return {"against_wall_s": None, "against_ratio": None}
    return {"against_wall_s": base["wall_median_s"],
            "against_ratio": result["wall_median_s"] / base["wall_median_s"]}


def pinned(cores):
    """taskset's command that keeps a process and its children on the first cores this process
    may use; None when there are fewer or no taskset."""
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < cores or shutil.which("taskset") is None:
        return None
    return ["taskset", "-c", ",".join(str(c) for c in mine[:cores])]


def sweep_mcus(tools, flash, launcher, p, work, pin=(), name="sweep"):
    """One run of flash into each number of MCUs in plan.MCU_SWEEP, up to the first that fails
    (an MCU fell behind real time, or anything else): the most MCUs that kept real time."""
    steps = []
    for n in plan.MCU_SWEEP:
        log(f"MCU sweep{' under ' + ' '.join(pin) if pin else ''}: {n} MCUs")
        r = one_run(tools, dataclasses.replace(flash, devices=n), launcher, p, work,
                    f"{name}-{n}", pin)
        report = (r["summary"] or {}).get("mcus") or {"mcus": [], "failures": []}
        mcus = report["mcus"]
        shares = [m["cpu_s"] / m["simulated_s"] for m in mcus if m["simulated_s"]]
        steps.append({
            "devices": n,
            "status": r["status"],
            "output": r["output"],
            "failures": report["failures"],
            "behind": len(r["void"]),  # MCUs further behind real time than allowed
            "behind_allowed_ms": report.get("max_behind_allowed_ms"),
            "wall_s": r["cost"]["wall_s"] if r["cost"] else None,
            "max_behind_ms": max((m["max_behind_ms"] for m in mcus), default=None),
            "cpu_share_per_mcu": statistics.median(shares) if shares else None,
        })
        if r["status"] != 0:
            break
    kept = [step["devices"] for step in steps if step["status"] == 0]
    return {"steps": steps, "max_realtime_mcus": max(kept) if kept else None,
            "stopped": steps[-1]["status"] != 0, "pinned": " ".join(pin)}


def pinned_runs(tools, flash, launcher, p, work, pin, runs):
    """runs runs of flash under pin: how many were void (an MCU behind real time), how many
    failed otherwise, and the furthest any MCU fell behind."""
    void, failed, behind = 0, 0, []
    for i in range(runs):
        log(f"{flash.label} under {' '.join(pin)}: run {i + 1}/{runs}")
        r = one_run(tools, flash, launcher, p, work, f"pinned-{i}", pin)
        mcus = ((r["summary"] or {}).get("mcus") or {}).get("mcus", [])
        behind += [m["max_behind_ms"] for m in mcus]
        void += 1 if r["void"] else 0
        failed += 1 if r["status"] != 0 and not r["void"] else 0
    return {"runs": runs, "void": void, "failed": failed, "pinned": " ".join(pin),
            "max_behind_ms": max(behind, default=None)}


# ---------------------------------------------------------------------------------------------
# A line of N MCUs, and a peer into one


def line_image(tools, p, work):
    """The file of the line and of its peer: the demo application for the line's chip, every
    other byte of the pages filled, so that each tool writes and checks all of them."""
    app = plan.LINE_APP.format(firmware=tools.firmware)
    image = plan.LINE_IMAGE.format(work=work)
    end = hex(p["programmed_end"])
    run(["srec_cat", app, "-intel", "-crop", "0", end, "-fill", hex(plan.LINE_FILL), "0", end,
         "-o", image, "-intel", "-output-block-size", "16"])
    return image


def line_point(tools, flash, n, p, work, pin):
    """One run of flash into n MCUs, made again while it is void: its wall time, or why it has
    none."""
    launcher = launcher_of(flash, tools, None)
    tries = []
    for attempt in range(1 + plan.LINE_RETRIES):
        log(f"{flash.label}: {n} MCUs{f', again ({attempt + 1})' if attempt else ''}")
        r = one_run(tools, dataclasses.replace(flash, devices=n), launcher, p, work,
                    f"{flash.key}-{n}", pin)
        tries.append(r)
        if not r["void"]:
            break
    r = tries[-1]
    good, total = parse.verified_devices(r["summary"])
    point = {"devices": n, "runs": len(tries), "void": bool(r["void"]), "status": r["status"],
             "output": r["output"], "verified": [good, total],
             "wall_s": r["cost"]["wall_s"] if r["cost"] else None,
             "max_behind_ms": max((m["max_behind_ms"] for m in
                                   ((r["summary"] or {}).get("mcus") or {}).get("mcus", [])),
                                  default=None)}
    point["ok"] = not point["void"] and r["status"] == 0 and good == total == n
    return point


def bench_lines(tools, p, work, smoke=False):
    """busflash into lines of plan.LINE_COUNTS MCUs running our bootloader, in the default mode
    and with --fast, pinned to plan.LINE_CORES cores where there are as many."""
    pin = pinned(plan.LINE_CORES) or []
    image = line_image(tools, p, work)
    counts = plan.LINE_COUNTS[:1] if smoke else plan.LINE_COUNTS
    runs = {flash.key: [line_point(tools, flash, n, p, work, pin) for n in counts]
            for flash in plan.LINE_RUNS}
    return {"chip": plan.LINE_CHIP, "pinned": " ".join(pin), "image": image,
            "image_bytes": p["programmed_end"], "runs": runs}


def peer_missing(peer):
    """Why the peer cannot run here, or None."""
    if shutil.which(peer.command[0]) is None:
        return f"no {peer.command[0]}: install it (scripts/packages, set bench)"
    if not os.path.exists(peer.bootloader):
        return f"no {peer.bootloader}: install {peer.package} (scripts/packages, set bench)"
    return None


def peer_run(tools, peer, command, image, work, i, pin):
    """One run of the peer's command into one MCU, measured by run_measured."""
    summary = os.path.join(work, f"peer-{i}-summary.json")
    measured = os.path.join(work, f"peer-{i}-measured.json")
    out = os.path.join(work, f"peer-{i}-output.txt")
    for old in (summary, measured):
        if os.path.exists(old):
            os.remove(old)
    sim = [*pin, *realtime_prefix(), tools.busflash_sim, "--firmware", peer.bootloader, "--mcu",
           plan.LINE_CHIP, "--devices", "1", "--baud", str(peer.baud), "--verify", image,
           "--summary", summary, "--", tools.run_measured, measured, *command]
    with open(out, "w") as f:
        subprocess.run(sim, stdout=f, stderr=subprocess.STDOUT, timeout=300)
    seen = parse.read_json(summary) if os.path.exists(summary) else None
    cost = parse.read_json(measured) if os.path.exists(measured) else None
    mcus = ((seen or {}).get("mcus") or {}).get("mcus", [])
    return {"wall_s": cost["wall_s"] if cost else None, "problem": parse.peer_problem(seen, cost),
            "void": bool(parse.void_reasons(seen)), "output": out,
            "max_behind_ms": mcus[0]["max_behind_ms"] if mcus else None}


def bench_peer(tools, work, image, smoke=False):
    """The peer into one MCU of the line's chip running its own bootloader, on a line at its
    rate, pinned as the line's runs are: its wall time, judged by parse.peer_problem. Its
    bootloader answers every command at once, so each answer can be run only once the command
    has arrived: the simulator reads under a real-time policy where it can (one MCU, a tenth of
    a core, starves nothing), so that its thread is not woken late (at the normal policy on a
    loaded machine the MCU fell 1-7 ms behind, the wall time the same within 0.5 %). A void run
    is made again, up to plan.LINE_RETRIES times."""
    peer = plan.PEER
    missing = peer_missing(peer)
    if missing:
        return {"label": peer.label, "missing": missing}
    pin = pinned(plan.LINE_CORES) or []
    values = {"{image}": image, "{baud}": str(peer.baud)}
    command = []
    for word in peer.command:
        for name, value in values.items():
            word = word.replace(name, value)
        command.append(word)  # {port}: the simulator fills it in
    runs, retries = [], plan.LINE_RETRIES
    while len([r for r in runs if not r["void"]]) < (1 if smoke else plan.PEER_REPEATS):
        log(f"{peer.label}: run {len(runs) + 1}")
        r = peer_run(tools, peer, command, image, work, len(runs), pin)
        runs.append(r)
        if r["problem"]:
            log(f"{peer.label}: run {len(runs)}: {r['problem']}; see {r['output']}")
        if r["void"] and retries == 0:
            break
        if r["void"]:
            retries -= 1
        elif r["problem"]:
            break  # not the machine's: once is enough to see it
    walls = [r["wall_s"] for r in runs if r["problem"] is None]
    shown = " ".join(peer.command).replace("{image}", "FILE").replace("{baud}", str(peer.baud))
    return {"label": peer.label, "command": shown, "baud": peer.baud,
            "bootloader": peer.bootloader, "pinned": " ".join(pin),
            "realtime": bool(realtime_prefix()), "runs": runs,
            "wall_median_s": statistics.median(walls) if walls else None}


# ---------------------------------------------------------------------------------------------
# The holder scan


def first_byte_ms(tools, image):
    """How long after its start busflash sends its first byte onto an idle terminal that only
    the benchmark's master side holds: the drain's 300 ms, and before it the scan of /proc."""
    master, slave = os.openpty()
    name = os.ttyname(slave)
    os.close(slave)  # a port that another process holds is refused
    os.set_blocking(master, False)
    try:
        start = time.monotonic()
        flasher = subprocess.Popen([tools.busflash, name, image], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            while time.monotonic() - start < 10:
                try:
                    if os.read(master, 64):
                        return (time.monotonic() - start) * 1e3
                except BlockingIOError:
                    pass
                except OSError:  # EIO: the flasher has not opened the terminal yet
                    pass
                time.sleep(0.0001)
            return None
        finally:
            flasher.kill()
            flasher.wait()
    finally:
        os.close(master)


@contextlib.contextmanager
def holders(count, descriptors):
    """count sleeping processes that each hold descriptors descriptors of /dev/null."""
    held = [os.open("/dev/null", os.O_RDONLY) for _ in range(descriptors)]
    started = []
    try:
        for _ in range(count):
            started.append(subprocess.Popen(["sleep", "3600"], pass_fds=held))
        time.sleep(0.5)
        yield
    finally:
        for process in started:
            process.kill()
        for process in started:
            process.wait()
        for fd in held:
            os.close(fd)


def bench_holder_scan(tools, work, smoke=False):
    """The first byte's delay with no holders added and beside each number of plan.SCAN_HOLDERS,
    each the median of plan.SCAN_REPEATS runs (one in a smoke check, beside the fewest)."""
    image = os.path.join(work, "image.hex")
    repeats = 1 if smoke else plan.SCAN_REPEATS
    numbers = plan.SCAN_HOLDERS[:1] if smoke else plan.SCAN_HOLDERS

    def median_ms():
        times = [first_byte_ms(tools, image) for _ in range(repeats)]
        return None if None in times else statistics.median(times)

    log("holder scan: alone")
    alone = median_ms()
    result = {"descriptors_each": plan.SCAN_DESCRIPTORS, "alone_ms": alone, "beside": {}}
    for n in numbers:
        log(f"holder scan: beside {n} processes")
        with holders(n, plan.SCAN_DESCRIPTORS):
            ms = median_ms()
        result["beside"][str(n)] = {
            "first_byte_ms": ms,
            "extra_ms": None if ms is None or alone is None else ms - alone}
    return result


# ---------------------------------------------------------------------------------------------
# The loader


def hyperfine(commands, json_path, runs=None, warmup=2):
    """Times whole processes; returns the median wall seconds of each command, in order."""
    cmd = ["hyperfine", "--shell=none", "--ignore-failure", "--style=none",
           f"--warmup={warmup}", f"--export-json={json_path}"]
    if runs is not None:
        cmd.append(f"--runs={runs}")
    run(cmd + commands, stdout=subprocess.DEVNULL)
    return parse.read_hyperfine(json_path)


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


LOADER_BENCHMARKS = {"image": "BM_LoadFullImage", "big": "BM_LoadBigFile"}
FRAME_MCUS = (1, 8, 32)


def bench_mcu_frame(tools, work, smoke=False):
    """What one page frame costs the simulator per MCU on our bootloader (bench/mcu_frame_bench),
    in CPU milliseconds, by the number of MCUs on the line; None without the firmware build or
    simavr."""
    if tools.firmware is None or not os.path.exists(tools.mcu_frame_bench):
        return None
    log("MCU page frames: Google Benchmark of the simulator")
    gb_json = os.path.join(work, "mcu_frame_bench.json")
    repeat = ["--benchmark_repetitions=1", "--benchmark_min_time=0.01"] if smoke else [
        "--benchmark_repetitions=3", "--benchmark_min_time=2"]
    run([tools.mcu_frame_bench, f"--firmware={tools.firmware}/busflash-boot.elf", *repeat,
         f"--benchmark_out={gb_json}",
         "--benchmark_out_format=json"], stdout=subprocess.DEVNULL)
    frames = parse.read_google_benchmark(gb_json, aggregate=None if smoke else "median")
    return {str(n): frames[f"pageFrame/{n}/real_time"] * 1e3 / n for n in FRAME_MCUS}


def bench_loader(tools, work, smoke=False):
    files = {"image": os.path.join(work, "image.hex"), "big": os.path.join(work, "big.hex")}
    sizes = {k: os.path.getsize(p) for k, p in files.items()}

    log("loader: Google Benchmark of loadIntelHex")
    gb_json = os.path.join(work, "intel_hex_bench.json")
    # A smoke run only checks that everything works: two short repetitions, and the whole
    # processes once each on the small file.
    repeat = ["--benchmark_repetitions=2", "--benchmark_min_time=0.01"] if smoke else [
        "--benchmark_repetitions=5"]
    run([tools.intel_hex_bench, f"--hex-dir={work}", *repeat,
         "--benchmark_report_aggregates_only=true", f"--benchmark_out={gb_json}",
         "--benchmark_out_format=json"], stdout=subprocess.DEVNULL)
    medians = parse.read_google_benchmark(gb_json)
    in_process = {key: medians[name] for key, name in LOADER_BENCHMARKS.items()}

    script = os.path.join(work, "intelhex_load.py")
    with open(script, "w") as f:
        f.write("import sys\nfrom intelhex import IntelHex\n"
                "IntelHex(sys.argv[1]).tobinstr(start=0, size=0x4000)\n")
    # Each tool reads the whole file and keeps the image 0x0000-0x3FFF. busflash is given a port
    # that does not exist, so it loads the file and stops at the open.
    tools_cmd = {
        "busflash": lambda path: f"{tools.busflash} {NO_PORT} {path}",
        "srec_cat": lambda path: f"srec_cat {path} -intel -crop 0 0x4000 -o /dev/null -binary",
        "intelhex": lambda path: f"/usr/bin/python3 {script} {path}",
    }
    process = {name: {} for name in tools_cmd}
    if smoke:
        # hyperfine ignores the commands' statuses (busflash's open fails by design), so a
        # missing tool would pass unseen: each other tool runs once first, checked.
        for name in ("srec_cat", "intelhex"):
            run(tools_cmd[name](files["image"]).split(), stdout=subprocess.DEVNULL)
    for key, path in ({"image": files["image"]} if smoke else files).items():
        log(f"loader: whole processes on {os.path.basename(path)}")
        names = list(tools_cmd)
        if key == "big" and not python_intelhex_fits(path):
            log("loader: not enough memory for Python intelhex on the big file; skipped")
            names.remove("intelhex")
        slow = [n for n in names if n == "intelhex" and key == "big"]
        fast = [n for n in names if n not in slow]
        times = hyperfine([tools_cmd[n](path) for n in fast], os.path.join(work, f"hf-{key}.json"),
                          runs=2 if smoke else 10 if key == "big" else None,
                          warmup=0 if smoke else 2)
        process.update({n: {**process[n], key: t} for n, t in zip(fast, times)})
        for n in slow:
            t = hyperfine([tools_cmd[n](path)], os.path.join(work, f"hf-{key}-{n}.json"), runs=2,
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
            "process_s": {n: process[n].get(key) for n in tools_cmd},
            "process_mb_s": {n: rate(process[n].get(key), key) for n in tools_cmd},
        }
        entry["ratio_in_process"] = {
            n: ours / entry["process_mb_s"][n] for n in ("srec_cat", "intelhex")
            if entry["process_mb_s"][n]}
        entry["ratio_process"] = {
            n: ours_process / entry["process_mb_s"][n] for n in ("srec_cat", "intelhex")
            if entry["process_mb_s"][n] and ours_process}
        result["files"][key] = entry
    return result
