#!/usr/bin/env python3
"""usb_guest.py boot interrupted while the guest runs, as a Ctrl-C (SIGINT), a TERM and CTest's
time limit (SIGKILL) interrupt it: every busflash-sim and the QEMU it started end with it.

  interrupted_test.py --work DIR -- usb_guest.py boot ARGS...

Each signal gets a boot of its own (two scenarios, so two simulators), in a folder of its own
under DIR."""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import time

START_LIMIT_S = 60   # for the simulators and QEMU to be running
END_LIMIT_S = 15     # for every one of them to be gone after the signal


def stat_of(pid):
    """(command, state, parent) of a process, or None once it is gone."""
    try:
        text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return None
    command = text[text.index("(") + 1:text.rindex(")")]
    state, parent = text[text.rindex(")") + 2:].split()[:2]
    return command, state, int(parent)


def children(pid):
    found = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = stat_of(int(entry))
            if stat and stat[2] == pid:
                found[int(entry)] = stat[0]
    return found


def running(pid):
    stat = stat_of(pid)
    return stat is not None and stat[1] != "Z"


def interrupt(boot, work, number):
    """Starts the boot, signals it once the simulators and QEMU run, and returns what of them is
    still running afterwards (empty: all gone)."""
    work.mkdir(parents=True, exist_ok=True)
    with open(work / "driver.log", "wb") as log:
        driver = subprocess.Popen([*boot, "--work", str(work)], stdout=log, stderr=log)
    deadline = time.monotonic() + START_LIMIT_S
    started = {}
    while time.monotonic() < deadline and driver.poll() is None:
        started = children(driver.pid)
        if any(name.startswith("qemu") for name in started.values()) and \
                sum(name == "busflash-sim" for name in started.values()) >= 2:
            break
        time.sleep(0.05)
    else:
        driver.kill()
        driver.wait()
        sys.exit(f"the boot did not get its simulators and QEMU running: see {work}/driver.log")
    os.kill(driver.pid, number)
    driver.wait(timeout=END_LIMIT_S)
    deadline = time.monotonic() + END_LIMIT_S
    while time.monotonic() < deadline and any(running(pid) for pid in started):
        time.sleep(0.05)
    left = {pid: name for pid, name in started.items() if running(pid)}
    for pid in left:
        os.kill(pid, signal.SIGKILL)
    return started, left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--work", required=True, type=pathlib.Path)
    parser.add_argument("boot", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    boot = args.boot[1:] if args.boot[:1] == ["--"] else args.boot
    failed = False
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
        name = signal.Signals(number).name
        started, left = interrupt(boot, args.work / name, number)
        print(f"{name}: started {sorted(started.values())}, left running {sorted(left.values())}")
        failed = failed or bool(left)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
