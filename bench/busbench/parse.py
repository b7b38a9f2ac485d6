"""Reads what the measured programs wrote: the simulator's timing CSV and summary, the preloaded
library's write log (bench/write_times.cpp), run_measured's cost, Google Benchmark's and
hyperfine's JSON. Times are in µs unless named otherwise.
"""

import dataclasses
import glob
import json
import os

from . import protocol


@dataclasses.dataclass(frozen=True)
class Message:
    """One message of the flasher: its kind, the page it carries, when it started and ended."""
    kind: str
    page: int | None
    first_us: int
    last_us: int


@dataclasses.dataclass
class Side:
    """The messages of a run as one side saw them, and the end of the run on that side (the
    flasher's exit, or the port's close); problems says why they cannot be read as a run."""
    messages: list
    end_us: int | None
    problems: list


def read_timing(path):
    """The simulator's CSV: one row per message, as its first and last byte were read from the
    terminal, then the command's exit."""
    messages, end = [], None
    if not os.path.exists(path):
        return Side([], None, ["no timing file"])
    with open(path) as f:
        next(f)
        for line in f:
            kind, page, first, last, _reply = line.rstrip("\n").split(",")
            if kind == "exit":
                end = int(first)
                continue
            messages.append(Message(kind, int(page, 16) if kind == "page" else None, int(first),
                                    int(last)))
    return Side(messages, end, [] if end is not None else ["no exit line in the timing file"])


@dataclasses.dataclass(frozen=True)
class Write:
    call: str  # write or close
    fd: int
    bytes: int  # what write returned: -1 for a close or a failed write
    start_us: int
    end_us: int
    head: bytes  # the first bytes written


def read_write_log(path):
    """One process's write log: its calls on the port, and how many did not fit."""
    writes, dropped = [], 0
    with open(path) as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split(",")
            if fields[0] == "dropped":
                dropped = int(fields[1])
                continue
            call, fd, n, start, end, head = fields
            writes.append(Write(call, int(fd), int(n), int(start), int(end), bytes.fromhex(head)))
    return writes, dropped


def read_flasher_side(prefix, p):
    """The flasher's messages out of the write logs of the command's processes (several under
    Wine), each told by its bytes."""
    logs = [read_write_log(path) for path in sorted(glob.glob(prefix + ".*"))]
    logs = [(writes, dropped) for writes, dropped in logs if writes or dropped]
    if not logs:
        return Side([], None, ["no write on the port was logged (was the library preloaded?)"])
    if len(logs) > 1:
        return Side([], None, [f"{len(logs)} processes wrote to the port"])
    writes, dropped = logs[0]
    if dropped:
        return Side([], None, [f"the write log dropped {dropped} calls"])
    return classify_writes(writes, p)


def classify_writes(writes, p):
    """Cuts the bytes written to the port into messages as the devices would, by their first
    byte and length (the log keeps the first bytes of every write, so a message must begin
    where the log kept its bytes). A message starts at the call of the first write after the
    one that ended the message before, and ends at the return of the write of its last byte;
    the run ends at the close of the port after the last message."""
    by_first = {s.start[0]: s for s in protocol.shapes(p)}
    messages, problems, closes = [], [], []
    shape, got, start, called = None, b"", 0, None
    descriptors = {w.fd for w in writes}
    if len(descriptors) > 1:
        problems.append(f"the port was written through {len(descriptors)} descriptors")
    for w in writes:
        if w.call == "close":
            closes.append(w.start_us)
            continue
        if called is None:
            called = w.start_us
        offset = 0
        while offset < w.bytes:
            if shape is None:
                if offset >= len(w.head):
                    problems.append("a message starts where the log kept no bytes")
                    return Side(messages, None, problems)
                shape = by_first.get(w.head[offset])
                if shape is None:
                    problems.append(f"a write holds 0x{w.head[offset]:02x}, which starts no "
                                    "message")
                    return Side(messages, None, problems)
                got, start = b"", called
            take = min(w.bytes - offset, shape.length - len(got))
            kept = w.head[offset:offset + take]
            got += kept + bytes(take - len(kept))  # bytes the log did not keep count as zero
            offset += take
            if len(got) < shape.length:
                continue
            if shape.kind != "page" and got != shape.start:
                problems.append(f"a {shape.kind} message holds {got.hex()}, not "
                                f"{shape.start.hex()}")
            page = protocol.page_address(p, got) if shape.kind == "page" else None
            messages.append(Message(shape.kind, page, start, w.end_us))
            if offset < w.bytes:
                problems.append(f"a {shape.kind} message ends inside a write, before the next")
            shape, called = None, None
    if shape is not None:
        problems.append(f"the writes end inside a {shape.kind} message")
    end = None
    if messages:
        end = next((c for c in closes if c > messages[-1].last_us), None)
        if end is None:
            problems.append("the port was not closed after the last message")
    return Side(messages, end, problems)


def read_json(path):
    with open(path) as f:
        return json.load(f)


def void_reasons(summary):
    """Why a run on simulated MCUs means nothing, from the simulator's summary: every MCU that
    fell further behind real time than the simulator allows, and the simulator itself where it
    sent a byte late or left the flasher's bytes unread that long. Empty for a run that kept
    time, or one on the protocol model."""
    if not summary or "mcus" not in summary:
        return []
    mcus = summary["mcus"]
    allowed = mcus["max_behind_allowed_ms"]
    reasons = [f"MCU {m['number']} fell {m['max_behind_ms']:.3f} ms behind real time (more than "
               f"{allowed:g} ms: void)"
               for m in mcus["mcus"] if m["max_behind_ms"] > allowed]
    for key, what in (("simulator_late_ms", "the simulator sent a byte {:.3f} ms after its time"),
                      ("input_wait_ms", "the flasher's bytes waited {:.3f} ms unread")):
        if mcus.get(key, 0) > allowed:
            reasons.append(what.format(mcus[key]) + f" (more than {allowed:g} ms: void)")
    return reasons


def peer_problem(summary, cost):
    """Why a peer's run into one MCU gives no figure, or None: its own exit status, the MCU's
    flash against the file, and real time. The simulator's other checks are of busflash's
    protocol (such a run ends with its status 40) and are not read; nor is whether the MCU runs
    the application yet, which a bootloader may start only after a time of quiet."""
    if not cost:
        return "the command was not measured"
    if cost["exit_status"] != 0:
        return f"it ended with status {cost['exit_status']}"
    if not summary or "mcus" not in summary:
        return "the simulator wrote no summary of its MCUs"
    reasons = void_reasons(summary)
    if reasons:
        return reasons[0]
    verification = summary["mcus"]["mcus"][0].get("verification", "")
    if not verification.startswith("verified"):
        return f"the MCU's flash: {verification or 'not checked'}"
    return None


def verified_devices(summary):
    """(devices verified, devices) from the simulator's summary of a run with --verify: the
    model's devices, or the MCUs (each verified only when it also runs the application)."""
    if not summary:
        return 0, 0
    devices = summary["mcus"]["mcus"] if "mcus" in summary else summary["devices"]
    return sum(1 for d in devices if d["verified"] is True), len(devices)


def read_google_benchmark(path, aggregate="median"):
    """The median real time of each benchmark, in seconds, by name (aggregate None: the one run
    of each)."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    medians = {}
    for b in read_json(path)["benchmarks"]:
        if b.get("aggregate_name") != aggregate:
            continue
        if b.get("error_occurred"):
            raise SystemExit(f"{b['name']}: {b.get('error_message')}")
        medians[b["run_name"]] = b["real_time"] * scale[b["time_unit"]]
    return medians


def read_hyperfine(path):
    """The median wall seconds of each command, in the order they were given."""
    return [r["median"] for r in read_json(path)["results"]]
