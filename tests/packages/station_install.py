"""A programming station's install of the Debian packages, in a new minimal Debian root, judged
from outside it (scripts/check-station-install runs it as mmdebstrap's customize hook):

- busflash alone installs nothing but itself: the C and C++ runtimes are there already, and no
  simulator library (simavr, srecord) comes with it; it runs, with its man page and completion;
- with busflash-sim and busflash-firmware beside it, a user of the dialout group (not root)
  programs each chip's packaged demo application into three simulated MCUs running that chip's
  packaged bootloader, and the RS-485 bootloader's, every MCU verified.

A run in which an MCU fell behind real time (the machine was busy) has no verdict; it runs again,
up to three times, and if every run was void the whole check ends with 77, no verdict.
Usage: station_install.py ROOT DEB_DIR VERSION"""

import json
import pathlib
import shutil
import subprocess
import sys

FIRMWARE = "/usr/share/busflash/firmware"
USER = "station"
RUNS = 3
NO_VERDICT = 77


class Failed(Exception):
    pass


def inside(root, *command, user=None, timeout=600):
    """Runs command in the root (as user where given), its output captured."""
    prefix = ["chroot", str(root)]
    if user:
        prefix += ["runuser", "-u", user, "--"]
    return subprocess.run(prefix + list(command), capture_output=True, text=True,
                          timeout=timeout, env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
                                                "LANG": "C.UTF-8", "HOME": "/root",
                                                "DEBIAN_FRONTEND": "noninteractive"})


def must(result, what):
    if result.returncode != 0:
        raise Failed(f"{what}: status {result.returncode}\n{result.stdout}{result.stderr}")
    return result.stdout


def installed(root):
    listed = must(inside(root, "dpkg-query", "-W", "-f", "${db:Status-Status} ${Package}\\n"),
                  "dpkg-query")
    return {line.split()[1] for line in listed.splitlines() if line.startswith("installed ")}


def apt_install(root, *debs):
    must(inside(root, "apt-get", "install", "-y", "-q", *debs), f"apt-get install {' '.join(debs)}")


def check_busflash_alone(root, version):
    before = installed(root)
    apt_install(root, "/debs/busflash.deb")
    added = installed(root) - before
    simulators = sorted(p for p in added if "simavr" in p or "srecord" in p)
    if simulators:
        raise Failed(f"busflash alone installed {', '.join(simulators)}")
    if added != {"busflash"}:
        raise Failed(f"busflash alone installed more than itself: {', '.join(sorted(added))}")
    shown = must(inside(root, "busflash", "--version", user=USER), "busflash --version")
    if shown != f"busflash {version}\n":
        raise Failed(f"busflash --version printed {shown!r}")
    for path in ("/usr/share/man/man1/busflash.1.gz",
                 "/usr/share/bash-completion/completions/busflash"):
        if not (root / path.lstrip("/")).is_file():
            raise Failed(f"busflash installed no {path}")
    print(f"station: busflash {version} alone installs only itself, and runs")


def summary_faults(summary):
    """Why the simulator's summary is not a run every MCU took and holds, or []."""
    mcus = summary.get("mcus", {})
    faults = [] if summary.get("passed") else ["the simulator's checks failed"]
    faults += mcus.get("failures", [])
    each = mcus.get("mcus", [])
    if len(each) != 3:
        faults.append(f"{len(each)} MCUs reported, not 3")
    faults += [f"MCU {m.get('number')} not verified: {m.get('verification')}"
               for m in each if not m.get("verified") or not m.get("runs_application")]
    return faults


def program_three_mcus(root, chip, boot, options=()):
    """One verified run of busflash into three simulated MCUs of chip running the bootloader
    boot, with the demo application: None when it passed, "void" when it had no verdict."""
    app = f"{FIRMWARE}/demo-app-{chip}.hex"
    summary_file = root / "tmp" / f"summary-{boot}.json"
    summary_file.unlink(missing_ok=True)
    result = inside(root, "busflash-sim", "--mcu", chip, "--firmware", f"{FIRMWARE}/{boot}.elf",
                    "--devices", "3", "--verify", app, *options,
                    "--summary", f"/tmp/{summary_file.name}", "--", "busflash", "{port}", app,
                    user=USER, timeout=120)
    summary = json.loads(summary_file.read_text()) if summary_file.exists() else {}
    if summary.get("mcus", {}).get("timing_void"):
        return "void"
    faults = summary_faults(summary)
    if result.returncode != 0 or not result.stdout.endswith("No errors. Bye.\n") or faults:
        raise Failed(f"{boot} with {app}: status {result.returncode}, {'; '.join(faults)}\n"
                     f"{result.stdout}{result.stderr}")
    return None


def check_programming(root):
    apt_install(root, "/debs/busflash-sim.deb", "/debs/busflash-firmware.deb")
    firmware = root / FIRMWARE.lstrip("/")
    chips = sorted(p.stem.removeprefix("busflash-boot-")
                   for p in firmware.glob("busflash-boot-*.elf")
                   if p.stem not in ("busflash-boot-rs485", "busflash-boot-census"))
    if not chips:
        raise Failed(f"busflash-firmware installed no bootloader in {FIRMWARE}")
    runs = [(chip, f"busflash-boot-{chip}", ()) for chip in chips]
    runs.append(("atmega168pa", "busflash-boot-rs485", ("--rs485-txen", "D4")))
    runs.append(("atmega168pa", "busflash-boot-census", ()))
    void = []
    for chip, boot, options in runs:
        for attempt in range(1, RUNS + 1):
            if program_three_mcus(root, chip, boot, options) is None:
                print(f"station: {USER} programmed demo-app-{chip}.hex into three simulated "
                      f"{chip} running {boot}.elf, verified")
                break
            print(f"station: VOID {boot}, run {attempt}: an MCU fell behind real time")
        else:
            void.append(boot)
    return void


def main(root, debs, version):
    root = pathlib.Path(root)
    (root / "debs").mkdir()
    for name in ("busflash", "busflash-sim", "busflash-firmware"):
        found = sorted(pathlib.Path(debs).glob(f"{name}_{version}_*.deb"))
        if len(found) != 1:
            raise Failed(f"not one {name}_{version}_*.deb in {debs}")
        shutil.copy(found[0], root / "debs" / f"{name}.deb")
    must(inside(root, "useradd", "--create-home", "--groups", "dialout", USER), "useradd")
    check_busflash_alone(root, version)
    # mmdebstrap's /dev/pts gives every new terminal to uid 5; a station's, as a Debian system
    # mounts it, to the user who opens it.
    pts = root / "dev" / "pts"
    must(subprocess.run(["mount", "-t", "devpts", "-o", "newinstance,gid=5,mode=620,ptmxmode=666",
                         "devpts", str(pts)], capture_output=True, text=True), "mount devpts")
    try:
        void = check_programming(root)
    finally:
        subprocess.run(["umount", str(pts)], check=False)
    if void:
        print(f"station: no verdict on {', '.join(void)}: every run was void (a busy machine)")
        return NO_VERDICT
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(*sys.argv[1:4]))
    except (Failed, OSError) as failure:
        print(f"station: {failure}", file=sys.stderr)
        sys.exit(1)
