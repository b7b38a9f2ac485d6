"""The protocol's numbers and what the benchmark derives from them: each message's bytes, the
messages of a normal run and its floor.

Every pause, window, count and wire byte comes from `busflash-sim --protocol-timing`, which
prints them from the flasher's own headers (flasher/protocol_timing.h,
flasher/bootloader_protocol.h, wire/bus_wire.h); none is written here.
"""

import dataclasses
import json
import subprocess

# A window of W ms ends when its millisecond stopwatch first shows more than W, so it lasts
# W + 1 ms at the least.
STOPWATCH_TICK_MS = 1
# The line is 8N1: a start bit, 8 data bits and a stop bit for every byte.
BITS_PER_BYTE = 10


def load(sim):
    """The protocol table, as the simulator prints it."""
    done = subprocess.run([sim, "--protocol-timing"], check=True, capture_output=True, text=True)
    return json.loads(done.stdout)


@dataclasses.dataclass(frozen=True)
class Step:
    """One step of a run: a message, the pause after it, then a reply window; each named by
    its key in the protocol table."""
    message: str | None  # entry, count, page or finish; None for the drain before the entry
    window: str
    pause: str | None = None
    repeat: str | None = None  # how many times the step is made, as for the pages


# A run of busflash's default mode, as flasher/flash_sequence.cpp makes it.
DEFAULT_STEPS = (
    Step(None, "drain_window_ms"),
    Step("entry", "entry_window_ms", pause="entry_pause_ms"),
    Step("count", "count_window_ms", pause="count_pause_ms"),
    Step("page", "page_window_ms", repeat="page_count"),
    Step("finish", "finish_window_ms", pause="finish_pause_ms"),
)


@dataclasses.dataclass(frozen=True)
class Shape:
    """How a message looks on the wire: its first bytes and its length."""
    kind: str
    start: bytes  # the whole message, except for a page frame: its command byte
    length: int


def shapes(p):
    """Every message the flasher can send, as the devices tell them apart by their first byte.
    The finish flood is finish commands one after the other."""
    return [
        Shape("entry", bytes(p["entry_sequence"]), len(p["entry_sequence"])),
        Shape("count", bytes([p["count_request"]]), 1),
        Shape("page", bytes([p["page_command"]]), p["page_frame"]),
        Shape("finish", bytes([p["finish_command"]]), 1),
        Shape("reset", bytes([p["reset_byte"]]), 1),
    ]


def page_address(p, header):
    """The address a page frame's header names: after the command, low byte first."""
    return int.from_bytes(header[1:p["page_header"]], "little")


@dataclasses.dataclass(frozen=True)
class Floor:
    """The least time a run can take, and the least of each of its reply windows."""
    parts: tuple  # (what, ms) for each pause and window
    ms: int  # from the port's open to its close, where bytes take no time (a pseudo-terminal)
    wire_bytes: int
    wire_ms: float  # the bytes' time on a line at the protocol's baud rate
    baud: int
    # By message kind: from its last byte to the next message's first (to the end of the run
    # after the last): the pause, the window and the stopwatch's tick.
    after_ms: dict
    pause_ms: dict
    window_ms: dict
    sequence: tuple  # a normal run's messages in order: (kind, page address or None)

    @property
    def at_baud_ms(self):
        return self.ms + self.wire_ms


def floor(p, steps=DEFAULT_STEPS):
    lengths = {s.kind: s.length for s in shapes(p)}
    parts, after, pauses, windows, sequence = [], {}, {}, {}, []
    wire_bytes = 0
    for step in steps:
        times = p[step.repeat] if step.repeat else 1
        window = p[step.window] + STOPWATCH_TICK_MS
        pause = p[step.pause] if step.pause else 0
        name = step.window.removesuffix("_ms").replace("_", " ")
        if step.pause:
            parts.append((step.pause.removesuffix("_ms").replace("_", " "), pause * times))
        if times == 1:
            parts.append((f"{name} {p[step.window]} + {STOPWATCH_TICK_MS}", window))
        else:
            parts.append((f"{times} {name}s of {p[step.window]} + {STOPWATCH_TICK_MS}",
                          window * times))
        if step.message is None:
            continue
        after[step.message] = pause + window
        pauses[step.message], windows[step.message] = pause, window
        wire_bytes += lengths[step.message] * times
        for k in range(times):
            address = k * p["page_size"] if step.message == "page" else None
            sequence.append((step.message, address))
    return Floor(parts=tuple(parts), ms=sum(ms for _, ms in parts), wire_bytes=wire_bytes,
                 wire_ms=wire_bytes * BITS_PER_BYTE * 1000 / p["baud"], baud=p["baud"],
                 after_ms=after, pause_ms=pauses, window_ms=windows, sequence=tuple(sequence))


def byte_us(p):
    """One byte's time on the line, in µs."""
    return BITS_PER_BYTE * 1e6 / p["baud"]
