#!/usr/bin/env python3
"""busflash in a small Linux guest, through QEMU's emulated FTDI adapter and the guest kernel's
own xhci-pci, usbserial and ftdi_sio drivers.

One boot holds every run of the table (tests/usb/scenarios.txt): each run on an adapter of its
own gets one emulated FT232 on the guest's xHCI controller, whose far end is the terminal of a
busflash-sim of its own, serving until the guest is done. The guest's /init runs busflash for
each (as the table says, one after another) and reports on its console, ttyS1; ttyS0 is the
guest's 16550, which no device is behind.

  usb_guest.py boot --table FILE --guest DIR --sim PATH --qemu PATH --qboot PATH --cpio PATH
                    --root DIR --work DIR [--scenario NAME...]
      boots the guest once and writes each run's result into WORK/NAME.json (every scenario's,
      or those named)
  usb_guest.py check --table FILE --root DIR --work DIR --scenario NAME
      judges one run's result against the table
  usb_guest.py names --table FILE
      prints the scenarios' names, one a line

A scenario of the table:
  scenario NAME
  port adapter | DEVICE   an emulated FTDI adapter (the default), or a guest device (/dev/ttyS0)
  sim OPTIONS...          busflash-sim options, besides --link and --summary
  guest hold|alias|watch  hold: a process holds the port through the run (alias: through a
                          node of its own made with mknod); watch: the adapter's
                          latency timer is read while busflash runs
  args ARGS...            busflash's arguments (default: {port} {hex})
  hex PATH                the HEX file, relative to the repository's root
  status N                busflash's exit status (-2 stands for 254)
  out TEXT                one expected line of standard output; every space counts
  pages A B ECHO OK       the page lines from address A to B, as tests/e2e/scenarios.txt has them
  success N               the whole output of a run into N devices without a fault, as there
  err TEXT                standard error holds this line (none: standard error stays empty)
  line TEXT               standard output holds this whole line (in place of out lines, which
                          give the whole output)
  latency MS              the latency timer read MS while busflash ran, and what it read before
                          (another value) again afterwards
  detached                the adapter is gone from the guest's sysfs after the run
Placeholders: {port} the guest's port, {hex} the HEX file's path in the guest, {holder} the pid
of the process that holds the port.
"""

import argparse
import base64
import ctypes
import json
import os
import pathlib
import re
import signal
import subprocess
import sys
import time

GUEST_DATA = "/data"   # where the initramfs holds the HEX files
BOOT_LIMIT_S = 240     # the whole boot, every run included, on a slow machine under TCG
SIM_START_S = 10       # for each simulator's terminal to appear
PR_SET_PDEATHSIG = 1   # prctl(2)


class Interrupted(Exception):
    """A signal that ends the boot: the simulators and QEMU are stopped on the way out."""


def interrupted(number, _frame):
    raise Interrupted(signal.Signals(number).name)


def ends_with_us():
    """For Popen's preexec_fn: the child gets SIGTERM when this process ends, however it ends
    (CTest's time limit kills with SIGKILL, which no handler sees)."""
    parent = os.getpid()
    prctl = ctypes.CDLL(None, use_errno=True).prctl

    def arrange():
        prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
        if os.getppid() != parent:  # gone already, before the request took hold
            os._exit(1)
    return arrange


class Scenario:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.port = "adapter"
        self.sim = []
        self.guest = []
        self.args = ["{port}", "{hex}"]
        self.hex = None
        self.status = None
        self.out = ""
        self.err = []
        self.lines = []
        self.latency = None
        self.detached = False

    @property
    def on_adapter(self):
        return self.port == "adapter"

    def guest_hex(self):
        return f"{GUEST_DATA}/{os.path.basename(self.hex)}"


def page_lines(words, where):
    if len(words) != 4:
        sys.exit(f"{where}: pages FIRST LAST ECHO OK expected")
    first, last = int(words[0], 0), int(words[1], 0)
    return "".join(f"{words[2]} | Address 0x{a:04x} written, devices ok = {words[3]} \n"
                   for a in range(first, last + 1, 0x200))


def success_lines(words, where):
    if len(words) != 1 or not words[0].isdigit() or int(words[0]) == 0:
        sys.exit(f"{where}: success N expected, N the devices (1 or more)")
    echo, n = "o" * int(words[0]), words[0]
    count = f"{echo} | Device count = {n}\n"
    return (f"1: {{port}} | {{hex}}\nSerial port opened successfully !\n{echo} | Bootloader "
            f"entered.\n{count}" + page_lines(["0", "0x3800", echo, n], where) + count +
            "No errors. Bye.\n")


def read_table(path):
    table = []
    for number, line in enumerate(pathlib.Path(path).read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        key, _, rest = line.partition(" ")
        where = f"{path}:{number}"
        if key == "scenario":
            table.append(Scenario(rest, number))
            continue
        if not table:
            sys.exit(f"{where}: the table must begin with a scenario line")
        s = table[-1]
        if key == "port":
            s.port = rest
        elif key == "sim":
            s.sim = rest.split()
        elif key == "guest":
            s.guest = rest.split()
        elif key == "args":
            s.args = rest.split()
        elif key == "hex":
            s.hex = rest
        elif key == "status":
            s.status = int(rest)
        elif key == "out":
            s.out += rest + "\n"
        elif key == "pages":
            s.out += page_lines(rest.split(), where)
        elif key == "success":
            s.out += success_lines(rest.split(), where)
        elif key == "err":
            s.err.append(rest)
        elif key == "line":
            s.lines.append(rest)
        elif key == "latency":
            s.latency = rest
        elif key == "detached":
            s.detached = True
        else:
            sys.exit(f"{where}: unknown key {key}")
    for s in table:
        if s.status is None or s.hex is None or not (s.out or s.lines):
            sys.exit(f"{path}:{s.line}: scenario {s.name} needs hex, status and out lines")
    return table


def serial_of(index):
    return f"busflash{index}"


def runs_script(table):
    """The guest's /runs.sh: one run per scenario, in table order."""
    lines = []
    for index, s in enumerate(table):
        how = ",".join(s.guest) or "-"
        args = " ".join(a.replace("{hex}", s.guest_hex()) for a in s.args)
        if s.on_adapter:
            lines.append(f"run_adapter {s.name} {serial_of(index)} {how} {args}")
        else:
            lines.append(f"run {s.name} {s.port} {how} {args}")
    return "\n".join(lines) + "\n"


def start_sims(table, sim, root, work, sims):
    """Starts a simulator for each scenario on an adapter, into sims as each starts, so that an
    interruption stops those already running."""
    for index, s in enumerate(table):
        if not s.on_adapter:
            continue
        link = work / f"{s.name}.port"
        summary = work / f"{s.name}.summary"
        for stale in (link, summary):
            stale.unlink(missing_ok=True)
        options = [o.replace("{hex}", str(root / s.hex)) for o in s.sim]
        log = open(work / f"{s.name}.sim.log", "wb")
        process = subprocess.Popen([sim, "--link", str(link), "--summary", str(summary),
                                    *options], stdout=subprocess.DEVNULL, stderr=log,
                                   preexec_fn=ends_with_us())
        sims[s.name] = (process, link, log)
    deadline = time.monotonic() + SIM_START_S
    for name, (process, link, _) in sims.items():
        while not link.exists():
            if process.poll() is not None or time.monotonic() > deadline:
                sys.exit(f"busflash-sim for {name} did not start: see {work}/{name}.sim.log")
            time.sleep(0.02)


def stop_sims(sims):
    statuses = {}
    for name, (process, _, log) in sims.items():
        if process.poll() is None:
            process.send_signal(signal.SIGINT)
        try:
            statuses[name] = process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            statuses[name] = process.wait()
        log.close()
    return statuses


def pack_runs(table, guest, cpio, work):
    """The guest's initramfs with /runs.sh added: the kernel unpacks archives one after another,
    so the table's runs go in a second archive behind the built one."""
    extra = work / "runs"
    extra.mkdir(exist_ok=True)
    (extra / "runs.sh").write_text(runs_script(table))
    boot = work / "initramfs.cpio"
    with open(boot, "wb") as out:
        out.write((guest / "initramfs.cpio").read_bytes())
        out.flush()
        subprocess.run([cpio, "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=extra,
                       input=b"runs.sh\n", stdout=out, check=True)
    return boot


def qemu_command(args, table, sims, initramfs, console):
    command = [args.qemu, "-accel", "tcg", "-M", "pc", "-m", "256", "-nodefaults",
               "-no-user-config", "-display", "none", "-no-reboot",
               "-bios", args.qboot, "-kernel", str(args.guest / "vmlinux"),
               "-initrd", str(initramfs),
               "-append", "console=ttyS1 loglevel=1 panic=-1",
               # ttyS0: the 16550 with nothing behind it; ttyS1: the console.
               "-serial", "null", "-serial", f"file:{console}",
               "-device", "qemu-xhci,id=xhci,p2=15,p3=15"]
    for index, s in enumerate(table):
        if s.on_adapter:
            command += ["-chardev", f"serial,id=line{index},path={sims[s.name][1]}",
                        "-device", f"usb-serial,bus=xhci.0,chardev=line{index},"
                                   f"serial={serial_of(index)}"]
    return command


def parse_console(text):
    results = {}
    failures = []
    for line in text.splitlines():
        line = line.rstrip("\r")
        if line.startswith("@@result "):
            _, name, status, port, *fields = line.split(" ")
            result = {"status": int(status), "port": port, "out": "", "err": ""}
            for field in fields:
                key, _, value = field.partition("=")
                result[key] = value
            result["during"] = [v for v in result.get("during", "").split(",") if v]
            results[name] = result
        elif line.startswith("@@out ") or line.startswith("@@err "):
            kind, name, chunk = (line.split(" ", 2) + [""])[:3]
            results[name][kind[2:] + "64"] = results[name].get(kind[2:] + "64", "") + chunk
        elif line.startswith("@@fail "):
            failures.append(line[7:])
    for result in results.values():
        for kind in ("out", "err"):
            result[kind] = base64.b64decode(result.pop(kind + "64", "")).decode(errors="replace")
    return results, failures, "@@done" in text


def boot(args):
    table = read_table(args.table)
    if args.scenario:
        unknown = set(args.scenario) - {s.name for s in table}
        if unknown:
            sys.exit(f"usb_guest: no scenario {', '.join(sorted(unknown))} in {args.table}")
        table = [s for s in table if s.name in args.scenario]
    args.work.mkdir(parents=True, exist_ok=True)
    for s in table:
        (args.work / f"{s.name}.json").unlink(missing_ok=True)
    for tool in (args.qemu, args.qboot, args.cpio, args.guest / "vmlinux",
                 args.guest / "initramfs.cpio"):
        if not os.path.exists(tool):
            sys.exit(f"usb_guest: {tool} is missing (the usb set of scripts/packages)")
    initramfs = pack_runs(table, args.guest, args.cpio, args.work)
    console = args.work / "console.log"
    # Whatever ends the boot, every process it started ends with it: a signal stops the
    # simulators and QEMU on the way out (subprocess.run kills QEMU), and SIGKILL, through
    # ends_with_us, takes them too.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, interrupted)
    sims = {}
    try:
        start_sims(table, args.sim, args.root, args.work, sims)
        started = time.monotonic()
        try:
            qemu = subprocess.run(qemu_command(args, table, sims, initramfs, console),
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=BOOT_LIMIT_S, preexec_fn=ends_with_us())
            qemu_status, qemu_err = qemu.returncode, qemu.stderr.decode(errors="replace")
        except subprocess.TimeoutExpired:
            qemu_status, qemu_err = None, f"the guest did not end within {BOOT_LIMIT_S} s"
        seconds = time.monotonic() - started
    finally:
        sim_statuses = stop_sims(sims)
    text = console.read_text(errors="replace") if console.exists() else ""
    results, failures, done = parse_console(text)
    print(f"the guest ran {len(results)} run(s) in {seconds:.1f} s")
    for s in table:
        if s.name not in results:
            continue
        result = results[s.name]
        print(f"  {s.name}: status {result['status']} after {result.get('seconds', '?')} s")
        if s.on_adapter:
            result["sim_status"] = sim_statuses[s.name]
            summary = args.work / f"{s.name}.summary"
            result["summary"] = (json.loads(summary.read_text() or "null")
                                 if summary.exists() else None)
            result["sim_log"] = (args.work / f"{s.name}.sim.log").read_text(errors="replace")
        (args.work / f"{s.name}.json").write_text(json.dumps(result, indent=1) + "\n")
    problems = failures[:]
    if qemu_status != 0:
        problems.append(f"QEMU ended with {qemu_status}: {qemu_err.strip()}")
    if not done:
        problems.append("the guest did not finish its runs")
    if problems:
        print("\n".join(problems))
        print("--- the guest's console:\n" + text)
        return 1
    return 0


def check(args):
    table = {s.name: s for s in read_table(args.table)}
    s = table.get(args.scenario)
    if s is None:
        sys.exit(f"usb_guest: no scenario {args.scenario} in {args.table}")
    path = args.work / f"{s.name}.json"
    if not path.exists():
        print(f"no result for {s.name}: the guest did not run it (see the usb.guest test)")
        return 1
    r = json.loads(path.read_text())

    def fill(text):
        return (text.replace("{port}", r["port"]).replace("{hex}", s.guest_hex())
                .replace("{holder}", r.get("holder", "")))

    problems = []
    if r["status"] != s.status % 256:
        problems.append(f"exit status {r['status']}, expected {s.status % 256} ({s.status})")
    expected = fill(s.out)
    for wanted in map(fill, s.lines):
        if wanted not in r["out"].splitlines():
            problems.append(f"standard output lacks the line {wanted!r}:\n" + r["out"])
    if s.out and r["out"] != expected:
        problems.append("standard output differs:\n--- expected\n" + expected +
                        "--- got\n" + r["out"])
    err_lines = r["err"].splitlines()
    for wanted in map(fill, s.err):
        if not any(wanted in line for line in err_lines):
            problems.append(f"standard error lacks {wanted!r}")
    if not s.err and r["err"]:
        problems.append("standard error should be empty")
    # A flashing run that exits 0 must have programmed every device (--list flashes nothing).
    if s.on_adapter and r["status"] == 0 and "{hex}" in s.args:
        summary = r.get("summary") or {}
        if r.get("sim_status") != 0 or not summary.get("passed") or \
                summary.get("acknowledged_runs", 0) < 1:
            problems.append("exit status 0, but the simulator saw no run acknowledged "
                            "throughout by every device")
    if s.latency is not None:
        if s.latency not in r["during"]:
            problems.append(f"the latency timer never read {s.latency} during the run "
                            f"(it read {r['during']})")
        if r.get("before") == s.latency or r.get("after") != r.get("before"):
            problems.append(f"the latency timer read {r.get('before')} before the run and "
                            f"{r.get('after')} after it")
    if s.detached and (not r.get("before") or r.get("after")):
        problems.append("the adapter was not detached: its latency timer read "
                        f"{r.get('before')!r} before the run and {r.get('after')!r} after it")
    print(f"{s.name}: busflash {' '.join(fill(a) for a in s.args)} -> status {r['status']}")
    if problems:
        print("\n".join(problems))
        print("--- standard error:\n" + r["err"])
        if "sim_log" in r:
            print("--- busflash-sim:\n" + r["sim_log"])
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("boot")
    c = sub.add_parser("check")
    for p in (b, c):
        p.add_argument("--table", required=True)
        p.add_argument("--root", required=True, type=pathlib.Path)
        p.add_argument("--work", required=True, type=pathlib.Path)
    b.add_argument("--guest", required=True, type=pathlib.Path)
    b.add_argument("--scenario", action="append", default=[],
                   help="run only this scenario (repeatable)")
    for name in ("--sim", "--qemu", "--qboot", "--cpio"):
        b.add_argument(name, required=True)
    c.add_argument("--scenario", required=True)
    n = sub.add_parser("names")
    n.add_argument("--table", required=True)
    args = parser.parse_args()
    if args.command == "names":
        print("\n".join(s.name for s in read_table(args.table)))
        return 0
    try:
        return boot(args) if args.command == "boot" else check(args)
    except Interrupted as signal_name:
        print(f"usb_guest: stopped by {signal_name}; its simulators and QEMU stopped too")
        return 1


if __name__ == "__main__":
    sys.exit(main())
