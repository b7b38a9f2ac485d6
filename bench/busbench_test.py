"""Checks how the benchmark reads the flasher's writes (messages told by their bytes, windows
from their ends, every way a run is not a normal one reported), what it takes from the
simulator's summary (void runs, verified devices, the MCUs' margins) and that its table of runs
holds together.

Usage: /usr/bin/python3 bench/busbench_test.py BUILD   (BUILD holds busflash-sim)
"""

import dataclasses
import os
import sys
import tempfile
import unittest

from busbench import measure, parse, plan, protocol, report

P = None  # the protocol table, from the build's simulator


class Log:
    """Write-log rows as the preloaded library keeps them, on a clock that moves 5 µs a call."""

    def __init__(self):
        self.rows, self.now = [], 1000

    def write(self, data, returned=None):
        n = len(data) if returned is None else returned
        kept = data[:max(n, 0)][:8]
        self.rows.append(parse.Write("write", 4, n, self.now, self.now + 5, bytes(kept)))
        self.now += 5

    def close(self):
        self.rows.append(parse.Write("close", 4, -1, self.now, self.now + 5, b""))
        self.now += 5

    def wait(self, us):
        self.now += us


def page_parts(address):
    """A page frame as the flasher writes it: header, data, checksum."""
    header = bytes([P["page_command"]]) + address.to_bytes(P["page_header"] - 1, "little")
    data = bytes(k % 256 for k in range(P["page_size"]))
    checksum = bytes(P["page_frame"] - P["page_header"] - P["page_size"])
    return [header, data, checksum]


def normal_run(log, gap_us=100, page=None, split_data=False, retry_header=False):
    """Writes a normal run into log, each message gap_us after the one before; page(k, parts)
    may change how page k is written, split_data cuts each page's data in two writes, and
    retry_header has the first write of each page frame fail (EAGAIN: the terminal was full)
    and be made again. Returns the windows as written, by kind."""
    gaps = {}
    messages = [("entry", [bytes([b]) for b in P["entry_sequence"]]),
                ("count", [bytes([P["count_request"]])])]
    messages += [("page", page_parts(k * P["page_size"])) for k in range(P["page_count"])]
    messages += [("finish", [bytes([P["finish_command"]])])]
    for k, (kind, parts) in enumerate(messages):
        if k > 0:
            log.wait(gap_us)
            gaps.setdefault(messages[k - 1][0], []).append(gap_us)
        if page and kind == "page":
            parts = page(k - 2, parts)
        if retry_header and kind == "page":
            log.write(parts[0], returned=-1)
        for part in parts:
            if split_data and len(part) == P["page_size"]:
                log.write(part[:100])
                log.write(part[100:])
            else:
                log.write(part)
    log.wait(gap_us)
    gaps["finish"] = [gap_us]
    log.close()
    return gaps


class Classify(unittest.TestCase):
    def test_normal_runs(self):
        floor = protocol.floor(P)
        for name, options in (("as the flasher writes", {}),
                              ("a page's data in two writes", {"split_data": True}),
                              ("a page frame's first write made twice", {"retry_header": True})):
            with self.subTest(name):
                log = Log()
                gaps = normal_run(log, **options)
                side = parse.classify_writes(log.rows, P)
                self.assertEqual(side.problems, [])
                self.assertIsNone(measure.sequence_problem(side, floor))
                self.assertEqual(measure.windows_us(side), gaps)
                written = sum(w.bytes for w in log.rows if w.call == "write" and w.bytes > 0)
                self.assertEqual(written, floor.wire_bytes)

    def test_runs_that_are_not_normal(self):
        def checksum_with_next(k, parts):
            return parts[:2] + [parts[2] + bytes([P["count_request"]])] if k == 5 else parts

        def wrong_byte(k, parts):
            return [bytes([P["ack"]])] + parts if k == 3 else parts

        def swapped(k, parts):
            swap = {3: 4, 4: 3}.get(k)
            return page_parts(swap * P["page_size"]) if swap is not None else parts

        def cut(log):
            normal_run(log)
            del log.rows[-4:]

        def no_close(log):
            normal_run(log)
            del log.rows[-1]

        def wrong_entry(log):
            normal_run(log)
            log.rows[2] = dataclasses.replace(log.rows[2], head=bytes([P["ack"]]))

        cases = (
            ("a message ends inside a write", lambda log: normal_run(log, page=checksum_with_next),
             "ends inside a write"),
            ("a byte that starts no message", lambda log: normal_run(log, page=wrong_byte),
             "which starts no message"),
            ("the log ends inside a page frame", cut, "end inside a page"),
            ("the port is not closed", no_close, "not closed"),
            ("a wrong entry byte", wrong_entry, "entry message holds"),
            ("pages out of order", lambda log: normal_run(log, page=swapped), "in order"),
        )
        floor = protocol.floor(P)
        for name, make, text in cases:
            with self.subTest(name):
                log = Log()
                make(log)
                side = parse.classify_writes(log.rows, P)
                problems = side.problems or [measure.sequence_problem(side, floor)]
                self.assertIn(text, " ".join(p for p in problems if p))

    def test_reset_before_entry(self):
        """A run whose first entry went unanswered: the finish flood and the reset bytes, then
        a normal run; named as such."""
        log = Log()
        for b in P["entry_sequence"]:
            log.write(bytes([b]))
        for _ in range(P["finish_flood"]):
            log.write(bytes([P["finish_command"]]))
        for _ in range(P["reset_bytes"]):
            log.write(bytes([P["reset_byte"]]))
        normal_run(log)
        side = parse.classify_writes(log.rows, P)
        self.assertEqual(side.problems, [])
        self.assertIn(f"entry, finish ×{P['finish_flood']}, reset ×{P['reset_bytes']}, entry",
                      measure.sequence_problem(side, protocol.floor(P)))


class Logs(unittest.TestCase):
    def test_which_process_wrote_to_the_port(self):
        header = "call,fd,bytes,start_us,end_us,head\n"
        row = f"write,4,1,10,20,{P['count_request']:02x}\n"
        cases = (
            ("no process", [header, header], "no write on the port"),
            ("two processes", [header + row, header + row], "2 processes"),
            ("a full log", [header + row + "dropped,3\n"], "dropped 3"),
        )
        for name, files, text in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as work:
                prefix = os.path.join(work, "writes")
                for pid, content in enumerate(files):
                    with open(f"{prefix}.{pid}", "w") as f:
                        f.write(content)
                side = parse.read_flasher_side(prefix, P)
                self.assertIn(text, " ".join(side.problems))


def mcu(number, behind=0.1, writes=(36.7,), finish=0.01, verified=True):
    """One MCU of the simulator's summary, with the fields the benchmark reads."""
    return {"number": number, "max_behind_ms": behind, "max_ahead_ms": 0.0, "verified": verified,
            "page_writes_ms": [[k * P["page_size"], ms] for k, ms in enumerate(writes)],
            "finish_answer_ms": finish, "cpu_s": 0.4, "simulated_s": 4.0}


def mcu_summary(*mcus, late=0.05, waited=0.1):
    return {"mcus": {"max_behind_allowed_ms": 1.0, "collisions": 0, "failures": [],
                     "simulator_late_ms": late, "input_wait_ms": waited, "mcus": list(mcus)}}


def model_summary(*verified):
    return {"devices": [{"pages_written": 29, "verified": v} for v in verified]}


class Summaries(unittest.TestCase):
    def test_void_runs(self):
        cases = (
            ("no summary", None, []),
            ("the protocol model", model_summary(True, True), []),
            ("every MCU in time, one at the limit", mcu_summary(mcu(1, 0.9), mcu(2, 1.0)), []),
            ("one MCU behind", mcu_summary(mcu(1, 0.2), mcu(2, 1.3), mcu(3, 0.5)),
             ["MCU 2 fell 1.300 ms behind"]),
            ("the simulator at the limit", mcu_summary(mcu(1), late=1.0, waited=1.0), []),
            ("the simulator late itself", mcu_summary(mcu(1), late=1.5, waited=150.2),
             ["the simulator sent a byte 1.500 ms after its time",
              "the flasher's bytes waited 150.200 ms unread"]),
        )
        for name, summary, texts in cases:
            with self.subTest(name):
                reasons = parse.void_reasons(summary)
                self.assertEqual(len(reasons), len(texts))
                for reason, text in zip(reasons, texts):
                    self.assertIn(text, reason)

    def test_verified_devices(self):
        cases = (
            ("no summary", None, (0, 0)),
            ("every model device", model_summary(True, True, True), (3, 3)),
            ("a model device that differs", model_summary(True, False, True), (2, 3)),
            ("the model without --verify", model_summary(None, None), (0, 2)),
            ("an MCU not running the application", mcu_summary(mcu(1), mcu(2, verified=False)),
             (1, 2)),
        )
        for name, summary, expected in cases:
            with self.subTest(name):
                self.assertEqual(parse.verified_devices(summary), expected)

    def test_mcu_figures_pool_the_runs(self):
        first = mcu_summary(mcu(1, writes=(36.0, 36.7), finish=0.009),
                            mcu(2, writes=(30.3, 30.4), finish=-1))["mcus"]
        second = mcu_summary(mcu(1, behind=0.6, writes=(36.1, 36.2), finish=0.03),
                             mcu(2, writes=(30.2, 30.5), finish=0.048))["mcus"]
        m = measure.summarise_mcus([first, second], P)
        self.assertEqual(m["page_write_ms"]["max"], 36.7)
        self.assertEqual(m["page_write_ms_by_mcu"]["2"], {"min": 30.2, "median": 30.35,
                                                         "max": 30.5})
        self.assertEqual(m["page_write_ms_by_page"]["0x0200"]["max"], 36.7)
        self.assertAlmostEqual(m["page_margin_ms"], P["page_window_ms"] - 36.7)
        # An MCU that never answered the finish has no answer time, not a negative one.
        self.assertEqual(m["finish_answer_ms"]["min"], 0.009)
        self.assertAlmostEqual(m["finish_margin_ms"],
                               P["finish_pause_ms"] + P["finish_window_ms"] - 0.048)
        self.assertEqual(m["max_behind_ms"], 0.6)
        self.assertAlmostEqual(m["cpu_share"]["median"], 0.1)

    def test_the_physical_limit_keeps_the_finish_whole(self):
        floor = protocol.floor(P)
        report = mcu_summary(mcu(1, writes=(36.0, 30.0)), mcu(2, writes=(31.0, 37.0)))["mcus"]
        self.assertAlmostEqual(measure.physical_limit_ms(floor, P, report),
                               floor.wire_ms + 36.0 + 37.0 + P["finish_pause_ms"]
                               + P["finish_window_ms"])

    def test_a_peers_run_counts_on_its_status_and_the_mcus_flash(self):
        def peer_summary(verification, behind=0.1):
            summary = mcu_summary(mcu(1, behind=behind))
            summary["mcus"]["mcus"][0]["verification"] = verification
            return summary
        ok = {"exit_status": 0, "wall_s": 7.9}
        cases = (
            ("verified, the bootloader still waiting to start the application",
             peer_summary("verified, but not running the application"), ok, None),
            ("the tool failed", peer_summary("verified"), {"exit_status": 1}, "status 1"),
            ("the flash differs", peer_summary("differs from f.hex at 0x0000 (0xff, 0x33)"), ok,
             "differs from f.hex"),
            ("behind real time", peer_summary("verified", behind=1.5), ok, "1.500 ms behind"),
            ("no summary", None, ok, "no summary"),
        )
        for name, summary, cost, text in cases:
            with self.subTest(name):
                problem = parse.peer_problem(summary, cost)
                if text is None:
                    self.assertIsNone(problem)
                else:
                    self.assertIn(text, problem)

    def test_runs_without_a_normal_one(self):
        void = {"void": ["MCU 1 fell 2.000 ms behind real time (more than 1 ms: void)"]}
        odd = {"void": [], "problems": ["the simulator received pages out of order"]}
        void["problems"] = void["void"]
        flash = plan.FLASH_RUNS[0]
        floor = protocol.floor(P)
        result = measure.summarise(flash, floor, P, [void, void], 0.003)
        self.assertTrue(result["void"])
        self.assertEqual([n["run"] for n in result["not_normal"]], [1, 2])
        for name, runs in (("one not normal", [odd]), ("void and not normal", [void, odd])):
            with self.subTest(name), self.assertRaises(SystemExit):
                measure.summarise(flash, floor, P, runs, 0.003)


class Plan(unittest.TestCase):
    def test_the_runs_hold_together(self):
        tools = measure.Tools("/build", "/firmware")
        keys = []
        for flash in plan.FLASH_RUNS + plan.LINE_RUNS:
            with self.subTest(flash.key):
                image = measure.image_of(flash, "/bench-work")
                options = [*measure.filled(flash.sim_options, flash, tools, image),
                           *measure.filled(flash.flasher_options, flash, tools, image), image]
                self.assertEqual([o for o in options if "{" in o or "}" in o], [])
                self.assertTrue(all(t in plan.TARGETS for t in flash.targets.values()))
                # The run set against another is measured after it.
                self.assertTrue(flash.against is None or flash.against in keys)
                keys.append(flash.key)
        self.assertIn(plan.MCU_SWEEP_RUN, keys)
        self.assertTrue(all(t in plan.TARGETS for _, t in plan.PINNED_SWEEPS))

    def test_pinned_sweeps_are_judged_on_the_most_mcus_kept(self):
        def sweep(kept, stopped_at):
            steps = [{"devices": n, "status": 0 if n <= kept else 40, "max_behind_ms": 0.1,
                      "cpu_share_per_mcu": 0.02, "behind": 0 if n <= kept else n,
                      "behind_allowed_ms": 1.0, "failures": [], "output": "out"}
                     for n in plan.MCU_SWEEP if n <= stopped_at]
            return {"steps": steps, "max_realtime_mcus": kept if kept else None,
                    "stopped": stopped_at < plan.MCU_SWEEP[-1], "pinned": "taskset -c 0"}
        goal = plan.TARGETS["mcus_on_one_core"]
        for name, kept, stopped_at, met in (("kept to the goal", goal, goal + 8, True),
                                            ("short of it", 24, goal, False),
                                            ("not even the first", 0, 3, False)):
            with self.subTest(name):
                verdicts = []
                [(label, value, target, shown)] = report.sweep_rows(
                    sweep(kept, stopped_at), "mcus_on_one_core", verdicts)
                self.assertEqual(verdicts, [("mcus_on_one_core", met)])
                self.assertIn("taskset -c 0", label)
                self.assertEqual(shown, "met" if met else "**missed**")
        verdicts = []
        report.pinned_rows({"runs": 20, "void": 1, "failed": 0, "pinned": "taskset -c 0",
                            "max_behind_ms": 1.2}, "void_runs_of_3_mcus_on_one_core", verdicts)
        self.assertEqual(verdicts, [("void_runs_of_3_mcus_on_one_core", False)])


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: busbench_test.py BUILD")
    P = protocol.load(os.path.join(sys.argv[1], "busflash-sim"))
    unittest.main(argv=sys.argv[:1], verbosity=0)
