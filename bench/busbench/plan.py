"""What the benchmark measures: the flashing runs, each described by data, and the targets.

A new kind of run is one more entry in FLASH_RUNS; the report gives it the rows of its kind,
under its label, with its key in results.json: run time against the floor and the windows'
overshoot where its windows are fixed, against another run and the windows' lengths where they
end early (--fast), and the MCUs' own figures where it runs on simulated MCUs.
"""

import dataclasses


TARGETS = {
    "run_ratio": 1.005,
    "page_overshoot_median_ms": 0.3,
    "page_overshoot_max_ms": 2.0,
    "cpu_share": 0.01,
    "wine_run_ratio": 1.02,
    "fast_ratio": 0.10,  # --fast against the default mode, into the protocol model
    # --fast into simulated MCUs against its physical limit: the wire time of every message, the
    # slowest MCU's write of every page and the finish's pause and window, which stay whole
    "mcu_fast_physical_ratio": 1.06,
    # The simulator pinned to one core, then to two (taskset): the MCUs it keeps in real time,
    # and the void runs of three MCUs on one core
    "mcus_on_one_core": 32,
    "mcus_on_two_cores": 64,
    "void_runs_of_3_mcus_on_one_core": 0,
    "loader_mb_s": 300.0,
    "loader_vs_srec_cat": 10.0,
    # The holder scan beside 2,000 and 5,000 processes that hold 30 descriptors each: the first
    # byte's delay beyond that of a run on an otherwise idle machine
    "holder_scan_2000_extra_ms": 150.0,
    "holder_scan_5000_extra_ms": 150.0,
}

# The holder scan: processes that each hold this many descriptors (of /dev/null, a character
# device, so that every one is compared with the port), in these numbers; the first byte on the
# line timed this many times for each.
SCAN_HOLDERS = (200, 2000, 5000)
SCAN_DESCRIPTORS = 30
SCAN_REPEATS = 7

REPEATS = 3  # runs of each kind; one in a smoke check
STARTUP_REPEATS = 5  # runs stopped at the port's open, to time process start-up


@dataclasses.dataclass(frozen=True)
class FlashRun:
    key: str  # its object in results.json, and the prefix of its files
    label: str  # the start of its rows in the table
    launcher: str  # how busflash starts: "native", or "wine" for busflash.exe under Wine
    # busflash-sim's options: {image} is the image's path, {devices} the devices' number and
    # {firmware} the firmware build's folder; with {firmware} the devices are simulated MCUs.
    sim_options: tuple
    flasher_options: tuple = ()  # busflash's options, before its port and file; {devices} too
    devices: int = 3
    # The file flashed: {work} is the benchmark's folder, {source} the repository's.
    image: str = "{work}/image.hex"
    # The time set against the floor: "wall", or "open_to_close" where starting the process is
    # not the flasher's (Wine's), less the median start-up.
    ratio_of: str = "wall"
    startup: str = "process start"  # what the start-up time is, in the table
    # The key of the run whose wall time this one's is set against instead of the floor: a run
    # whose windows end early (--fast), so the floor and the windows' overshoot say nothing.
    against: str | None = None
    # The simulator reads the frames under a real-time policy where it can; not with MCUs,
    # whose threads spin before each event and would starve the flasher.
    realtime_simulator: bool = True
    # The targets the run is judged on, by figure: ratio (against the floor, or the run it is
    # set against), cpu_share, page_overshoot_median, page_overshoot_max; each names a key of
    # TARGETS, whose verdict it gives.
    targets: dict = dataclasses.field(default_factory=dict)
    smoke: bool = False  # made in a smoke check as well, once

    @property
    def on_mcus(self):
        return any("{firmware}" in option for option in self.sim_options)

    @property
    def fixed_windows(self):
        return self.against is None


MODEL = ("--devices", "{devices}", "--verify", "{image}")
# Our bootloader on simulated MCUs; --verify also checks that each runs the application
# afterwards, so the file is a real one.
MCUS = ("--firmware", "{firmware}/busflash-boot.elf", "--devices", "{devices}", "--verify",
        "{image}")
DEMO = "{source}/examples/demo.hex"
FAST = ("--expect", "{devices}", "--fast")

FLASH_RUNS = (
    FlashRun(key="run", label="Full run", launcher="native", sim_options=MODEL,
             targets={"ratio": "run_ratio", "cpu_share": "cpu_share",
                      "page_overshoot_median": "page_overshoot_median_ms",
                      "page_overshoot_max": "page_overshoot_max_ms"},
             smoke=True),
    FlashRun(key="fast_run", label="Fast run", launcher="native", sim_options=MODEL,
             flasher_options=FAST, against="run", targets={"ratio": "fast_ratio"}, smoke=True),
    # Wine maps the Windows settings onto the terminal in its own way and cannot put them back
    # exactly, so the simulator does not check them.
    FlashRun(key="wine_run", label="Under Wine", launcher="wine",
             sim_options=MODEL + ("--no-settings-check",),
             ratio_of="open_to_close", startup="Wine's process start",
             targets={"ratio": "wine_run_ratio"}),
    FlashRun(key="mcu_run", label="3 MCUs", launcher="native", sim_options=MCUS, image=DEMO,
             realtime_simulator=False, smoke=True),
    FlashRun(key="mcu_fast_run", label="3 MCUs, fast", launcher="native", sim_options=MCUS,
             flasher_options=FAST, image=DEMO, against="mcu_run", realtime_simulator=False,
             targets={"physical": "mcu_fast_physical_ratio"}, smoke=True),
)

# The most MCUs this machine simulates in real time: the run of this key into each number of
# MCUs in turn, once, up to the first run that fails or falls behind. Not in a smoke check.
MCU_SWEEP_RUN = "mcu_run"
MCU_SWEEP = (3, 6, 12, 16, 24, 32, 40, 48, 56, 64)
# The same sweep with the simulator and the flasher pinned to this many cores (taskset), each
# judged on the target named; and runs of MCU_SWEEP_RUN pinned to one core, whose void runs are
# counted.
PINNED_SWEEPS = ((1, "mcus_on_one_core"), (2, "mcus_on_two_cores"))
PINNED_RUNS = 20


def verdict_name(target):
    """The name of a target's verdict in results.json: its key without the unit."""
    return target.removesuffix("_ms")


# A line as a production user has one: N MCUs of one chip running our bootloader, flashed with
# one file that fills every page (the demo application, the rest of the pages filled with
# LINE_FILL), in the default mode and with --fast, one run each; a run void because an MCU fell
# behind real time is made again, up to LINE_RETRIES times. Pinned to LINE_CORES cores (the
# most MCUs need two), as is the peer beside it. In a smoke check, the first count only.
LINE_CHIP = "atmega328p"
LINE_CHIP_NAME = "ATmega328P"
LINE_COUNTS = (1, 2, 4, 8, 16, 32, 48, 64)
LINE_CORES = 2
LINE_RETRIES = 2
LINE_APP = "{firmware}/demo-app-atmega328p.hex"
LINE_IMAGE = "{work}/line-image.hex"
LINE_FILL = 0xA5
LINE_MCUS = ("--firmware", "{firmware}/busflash-boot-atmega328p.elf", "--mcu", LINE_CHIP,
             "--devices", "{devices}", "--verify", "{image}")
LINE_RUNS = (
    FlashRun(key="line", label="Line", launcher="native", sim_options=LINE_MCUS,
             image=LINE_IMAGE, realtime_simulator=False),
    FlashRun(key="line_fast", label="Line, fast", launcher="native", sim_options=LINE_MCUS,
             flasher_options=FAST, image=LINE_IMAGE, realtime_simulator=False),
)


@dataclasses.dataclass(frozen=True)
class Peer:
    """A tool that programs one board over its own serial bootloader, run as a user runs it into
    one simulated MCU of the line's chip with the same file: the bootloader as its distribution
    ships it, read where installed, at the line rate its UART runs."""
    label: str
    bootloader: str
    package: str  # the Debian package of the bootloader
    baud: int
    command: tuple  # {port}, {image} and {baud} filled in


# avrdude as the Arduino tools run it (-D: no chip erase; the bootloader erases each page as it
# writes it), with its read-back verify. Debian's optiboot for the ATmega328P (115,200 baud) is
# 532 bytes, built for a 512-byte boot section: its code runs past the end of the flash and its
# version word lies over it, so no chip can run it; the older Arduino bootloader beside it can.
PEER = Peer(label="avrdude, Arduino's bootloader",
            bootloader="/usr/share/arduino/hardware/arduino/avr/bootloaders/atmega/"
                       "ATmegaBOOT_168_atmega328.hex",
            package="arduino-core-avr", baud=57600,
            command=("avrdude", "-c", "arduino", "-p", "m328p", "-P", "{port}", "-b", "{baud}",
                     "-D", "-U", "flash:w:{image}:i"))
PEER_REPEATS = 3  # one in a smoke check
