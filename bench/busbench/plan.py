"""What the benchmark measures: the flashing runs, each described by data, and the targets.

A new kind of run is one more entry in FLASH_RUNS; the report gives it the same rows as the
others, under its label, with its key in results.json.
"""

import dataclasses

from . import protocol

TARGETS = {
    "run_ratio": 1.005,
    "page_overshoot_median_ms": 0.3,
    "page_overshoot_max_ms": 2.0,
    "cpu_share": 0.01,
    "wine_run_ratio": 1.02,
    "loader_mb_s": 300.0,
    "loader_vs_srec_cat": 10.0,
}

REPEATS = 3  # runs of each kind; one in a smoke check
STARTUP_REPEATS = 5  # runs stopped at the port's open, to time process start-up


@dataclasses.dataclass(frozen=True)
class FlashRun:
    key: str  # its object in results.json, and the prefix of its files
    label: str  # the start of its rows in the table
    launcher: str  # how busflash starts: "native", or "wine" for busflash.exe under Wine
    sim_options: tuple  # busflash-sim's options; {image} is the image's path
    flasher_options: tuple = ()  # busflash's options, before its port and file
    steps: tuple = protocol.DEFAULT_STEPS  # the run the flasher makes: its floor and messages
    # The time set against the floor: "wall", or "open_to_close" where starting the process is
    # not the flasher's (Wine's), less the median start-up.
    ratio_of: str = "wall"
    startup: str = "process start"  # what the start-up time is, in the table
    # The targets the run is judged on, by figure: ratio, cpu_share, page_overshoot_median,
    # page_overshoot_max; each names a key of TARGETS, whose verdict it gives.
    targets: dict = dataclasses.field(default_factory=dict)
    smoke: bool = False  # made in a smoke check as well


FLASH_RUNS = (
    FlashRun(key="run", label="Full run", launcher="native",
             sim_options=("--devices", "3", "--verify", "{image}"),
             targets={"ratio": "run_ratio", "cpu_share": "cpu_share",
                      "page_overshoot_median": "page_overshoot_median_ms",
                      "page_overshoot_max": "page_overshoot_max_ms"},
             smoke=True),
    # Wine maps the Windows settings onto the terminal in its own way and cannot put them back
    # exactly, so the simulator does not check them.
    FlashRun(key="wine_run", label="Under Wine", launcher="wine",
             sim_options=("--devices", "3", "--verify", "{image}", "--no-settings-check"),
             ratio_of="open_to_close", startup="Wine's process start",
             targets={"ratio": "wine_run_ratio"}),
)


def verdict_name(target):
    """The name of a target's verdict in results.json: its key without the unit."""
    return target.removesuffix("_ms")
