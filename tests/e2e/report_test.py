"""busflash --report, read back with Python's own JSON parser: one line a run, whatever the run
came to, with every field in its place and every string escaped so that the line parses.

Run by CTest with BUSFLASH, BUSFLASH_SIM, BUSFLASH_SOURCE_DIR and BUSFLASH_VERSION in the
environment.
"""

import ctypes
import fcntl
import json
import os
import pty
import re
import resource
import select
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BUSFLASH = os.environ["BUSFLASH"]
SIM = os.environ["BUSFLASH_SIM"]
DEMO = os.path.join(os.environ["BUSFLASH_SOURCE_DIR"], "examples", "demo.hex")


def image_below_3a00(path):
    """The 14,848 bytes a run sends, as srec_cat reads the file (0xFF where it sets nothing)."""
    return subprocess.run(["srec_cat", path, "-intel", "-crop", "0", "0x3A00", "-fill", "0xFF",
                           "0", "0x3A00", "-o", "-", "-binary"],
                          stdout=subprocess.PIPE, check=True).stdout


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.report = os.path.join(self.dir.name, "runs.jsonl")

    def tearDown(self):
        self.dir.cleanup()

    def run_flasher(self, sim_options, options, hex_path=DEMO):
        done = subprocess.run([SIM, *sim_options, "--", BUSFLASH, "--report", self.report,
                               *options, "{port}", hex_path],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        with open(self.report, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        return done, json.loads(lines[-1]), done.stdout.decode("latin-1").splitlines()

    def check_common(self, entry, status, last_line, hex_path=DEMO):
        self.assertEqual(entry["version"], os.environ["BUSFLASH_VERSION"])
        self.assertRegex(entry["started"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsInstance(entry["duration_ms"], int)
        self.assertTrue(entry["port"].startswith("/dev/"))
        self.assertEqual(entry["status"], status)
        self.assertEqual(entry["message"], last_line)
        self.assertEqual(len(entry["pages"]), 29)
        if entry["crc32"] is not None:
            self.assertEqual(entry["crc32"], "%08x" % zlib.crc32(image_below_3a00(hex_path)))

    def test_a_run_that_succeeds(self):
        done, entry, out = self.run_flasher(["--verify", DEMO], ["--expect", "3"])
        self.assertEqual(done.returncode, 0)
        self.check_common(entry, 0, out[-1])
        self.assertEqual(entry["message"], "No errors. Bye.")
        self.assertEqual((entry["entry_attempts"], entry["device_count"], entry["expected"]),
                         (1, 3, 3))
        self.assertEqual(entry["pages"], [3] * 29)
        self.assertEqual((entry["final_count"], entry["errors"]), (3, 0))
        self.assertGreater(entry["duration_ms"], 3800)

    def test_a_run_with_errors_after_a_retried_entry(self):
        done, entry, out = self.run_flasher(["--entry-silent", "1", "--nak", "2:5"], [])
        self.assertEqual(done.returncode, 1)
        self.check_common(entry, 1, out[-1])
        self.assertEqual(entry["message"], "1 ERRORS OCCURED! TRY AGAIN...")
        self.assertEqual((entry["entry_attempts"], entry["expected"]), (2, None))
        self.assertEqual(entry["pages"], [3] * 5 + [2] + [3] * 23)
        self.assertEqual(entry["errors"], 1)

    def test_runs_that_stopped_early(self):
        done, entry, out = self.run_flasher(["--silent-from-page", "9"], [])
        self.assertEqual(done.returncode, 252)
        self.check_common(entry, -4, out[-1])
        self.assertEqual(entry["pages"], [3] * 9 + [None] * 20)
        self.assertIsNone(entry["final_count"])

        done, entry, out = self.run_flasher([], ["--expect", "4"])
        self.assertEqual(done.returncode, 249)
        self.check_common(entry, -7, out[-1])
        self.assertEqual(entry["message"], "Expected 4 devices, counted 3")
        self.assertEqual((entry["device_count"], entry["pages"]), (3, [None] * 29))
        with open(self.report, "rb") as f:
            self.assertEqual(len(f.read().splitlines()), 2)  # appended, one line a run

    def test_the_census_per_index(self):
        done, entry, out = self.run_flasher(["--nak", "3:0x1200"], ["--census"])
        self.assertEqual(done.returncode, 2)
        self.check_common(entry, 2, out[-1])
        self.assertIsNone(self.run_flasher([], [])[1]["census"])
        census = entry["census"]
        self.assertEqual((census["answers"], census["last_answers"], census["garbled_bytes"],
                          census["refused"]), (3, 3, 0, False))
        self.assertEqual([i["index"] for i in census["indexes"]], [0, 1, 2])
        tags = [i["tag"] for i in census["indexes"]]
        self.assertEqual(len(set(tags)), 3)
        self.assertTrue(all(0 <= tag < 1024 for tag in tags))
        self.assertEqual([(i["collision"], i["answered_last"], i["first_page_not_proved"])
                          for i in census["indexes"]],
                         [(False, True, None), (False, True, None), (False, True, 0x1200)])

        done, entry, out = self.run_flasher(["--indexes", "0,0,1"], ["--census"])
        self.assertEqual(done.returncode, 247)
        self.check_common(entry, -9, "Device count = 2")  # the echo before it is no message
        self.assertEqual(out[-1], "oo | Device count = 2")
        census = entry["census"]
        self.assertEqual((census["answers"], census["last_answers"], census["refused"]),
                         (2, None, True))
        self.assertEqual([(i["index"], i["tag"], i["collision"], i["answered_last"])
                          for i in census["indexes"]],
                         [(0, None, True, None), (1, census["indexes"][1]["tag"], False, None)])
        self.assertEqual(entry["pages"], [None] * 29)

    def test_strings_are_escaped_whatever_the_path_holds(self):
        # Quotes, a backslash, a tab, a line break, a character from outside ASCII and a byte
        # that is no UTF-8 at all; the file does not exist.
        name = os.fsencode(self.dir.name) + b"/a \"q\" \\ \t\n \xc3\xa9 \xff.hex"
        done, entry, out = self.run_flasher([], [], hex_path=name)
        self.assertEqual(done.returncode, 1)
        self.check_common(entry, 1, "Could not read hex-file.")
        self.assertEqual(entry["hex_file"],
                         os.fsdecode(self.dir.name) + "/a \"q\" \\ \t\n \u00e9 \ufffd.hex")
        self.assertIsNone(entry["crc32"])
        self.assertEqual(entry["entry_attempts"], 0)
        self.assertIsNone(entry["device_count"])

    def test_encoded_surrogates_and_overlong_forms_are_not_utf8(self):
        # ED A0 80 would be U+D800, E0 80 80 an overlong NUL: each byte becomes U+FFFD.
        name = os.fsencode(self.dir.name) + b"/s\xed\xa0\x80 o\xe0\x80\x80.hex"
        done, entry, out = self.run_flasher([], [], hex_path=name)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(entry["hex_file"],
                         os.fsdecode(self.dir.name) + "/s\ufffd\ufffd\ufffd o\ufffd\ufffd\ufffd.hex")

    def quick_run(self):
        """A run that ends at once, the HEX file missing: status 1, and one line in the report."""
        return subprocess.Popen([BUSFLASH, "--report", self.report, "/nonexistent/port",
                                 os.path.join(self.dir.name, "missing.hex")],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def read_lines(self):
        with open(self.report, "rb") as f:
            return f.read().decode("utf-8").splitlines()

    def test_a_line_that_cannot_be_written_whole_is_cut_back_and_fails_the_run(self):
        # A file-size limit 50 bytes past the line already there: the next line is cut short,
        # which would glue the line after it to its stump. The run itself succeeded, and the
        # limit's signal must not end it, so its status says only that the report failed (-8).
        self.assertEqual(self.quick_run().wait(timeout=20), 1)
        with open(self.report, "rb") as f:
            before = f.read()
        limit = len(before) + 50

        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        done = subprocess.run([SIM, "--verify", DEMO, "--", BUSFLASH, "--report", self.report,
                               "{port}", DEMO],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60,
                              preexec_fn=limited)
        self.assertEqual(done.returncode, 248, done.stderr)  # and not 40: the devices hold it
        self.assertIn(("busflash: the report %s could not be written\n" % self.report).encode(),
                      done.stderr)
        with open(self.report, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(self.quick_run().wait(timeout=20), 1)
        self.assertEqual(len([json.loads(line) for line in self.read_lines()]), 2)

    def test_a_run_ended_by_a_signal_leaves_no_report_it_made(self):
        # The run writes no line, so a report it made would be left empty. One that was there
        # before, empty or with lines, stays as it was.
        for signal_name, number in [("INT", 2), ("TERM", 15), ("HUP", 1)]:
            for before in [None, b"", b'{"a run":"before"}\n']:
                with self.subTest(signal=signal_name, before=before):
                    if os.path.exists(self.report):
                        os.remove(self.report)
                    if before is not None:
                        with open(self.report, "wb") as f:
                            f.write(before)
                    done = subprocess.run([SIM, "--kill-after-page", "%s:3" % signal_name, "--",
                                           BUSFLASH, "--report", self.report, "{port}", DEMO],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          timeout=60)
                    self.assertEqual(done.returncode, 128 + number, done.stderr)
                    if before is None:
                        self.assertFalse(os.path.exists(self.report), "an empty report was left")
                    else:
                        with open(self.report, "rb") as f:
                            self.assertEqual(f.read(), before)

    def test_a_run_waits_for_the_lock_of_the_report(self):
        # Another run holds the lock: this one must wait for it, not append beside it.
        with open(self.report, "ab") as held:
            fcntl.flock(held, fcntl.LOCK_EX)
            run = self.quick_run()
            time.sleep(0.5)
            self.assertIsNone(run.poll(), "the run did not wait for the lock")
            self.assertEqual(os.path.getsize(self.report), 0)
            fcntl.flock(held, fcntl.LOCK_UN)
            self.assertEqual(run.wait(timeout=20), 1)
        self.assertEqual(len(self.read_lines()), 1)

    def test_the_line_goes_out_in_one_write(self):
        # A reader that takes no lock (tail -f of the report) must never see part of a line:
        # the whole of it, its line break included, is one write.
        self.assertTrue(shutil.which("strace"), "needs strace (scripts/packages, set test)")
        trace = os.path.join(self.dir.name, "trace")
        done = subprocess.run(["strace", "-f", "-y", "-e", "trace=write", "-e", "signal=none",
                               "-o", trace, BUSFLASH, "--report", self.report,
                               "/nonexistent/port", os.path.join(self.dir.name, "missing.hex")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        if done.returncode != 1 and b"ptrace" in done.stderr:
            self.skipTest("strace cannot trace here: " + done.stderr.decode())
        self.assertEqual(done.returncode, 1, done.stderr)
        with open(trace) as f:
            writes = [line for line in f if "<%s>" % os.path.realpath(self.report) in line]
        size = os.path.getsize(self.report)
        self.assertEqual(len(writes), 1, writes)
        self.assertRegex(writes[0], r", %d\) = %d$" % (size, size))

    def test_lines_of_concurrent_runs_never_interleave(self):
        # Forty runs at once into one report, each line far longer than a stream's buffer: a tab
        # is written as six characters. The HEX files and the port do not exist.
        paths = []
        for run in range(40):
            paths.append(os.path.join(self.dir.name, "%02d" % run + "\t" * 3990 + ".hex"))
        runs = [subprocess.Popen([BUSFLASH, "--report", self.report, "/nonexistent/port", path],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for path in paths]
        for run in runs:
            self.assertEqual(run.wait(timeout=60), 1)
        with open(self.report, "rb") as f:
            lines = f.read().decode("utf-8").split("\n")
        self.assertEqual(lines[-1], "")
        entries = [json.loads(line) for line in lines[:-1]]
        self.assertEqual(sorted(entry["hex_file"] for entry in entries), sorted(paths))


class ReportTarget(unittest.TestCase):
    """--report names a regular file or a path that does not exist yet; anything else is a usage
    error found before the HEX file is read or the port touched, without waiting on it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.hex = os.path.join(self.dir.name, "fw.hex")
        with open(DEMO, "rb") as src, open(self.hex, "wb") as dst:
            dst.write(src.read())
        # The test keeps the terminal's other side open, so the master reads only what is written.
        self.master, self.slave = pty.openpty()
        self.port = os.ttyname(self.slave)

    def tearDown(self):
        os.close(self.slave)
        os.close(self.master)
        self.dir.cleanup()

    def refused(self, report, why, hex_path=None, port=None):
        done = subprocess.run([BUSFLASH, "--report", report, port or self.port,
                               hex_path or self.hex],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, b"")  # the HEX file was not read
        self.assertEqual(done.stderr.decode(), "busflash: the report %s %s\n" % (report, why))
        ready, _, _ = select.select([self.master], [], [], 0.05)
        self.assertEqual(ready, [], "something reached the port")

    def test_devices_fifos_sockets_and_directories_are_refused(self):
        fifo = os.path.join(self.dir.name, "fifo")
        os.mkfifo(fifo)
        self.refused(fifo, "is not a regular file")  # no reader: it must not wait for one
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            self.refused(fifo, "is not a regular file")
            self.assertEqual(os.read(reader, 100), b"")
        finally:
            os.close(reader)
        listening = socket.socket(socket.AF_UNIX)
        listening.bind(os.path.join(self.dir.name, "socket"))
        try:
            self.refused(os.path.join(self.dir.name, "socket"), "is not a regular file")
        finally:
            listening.close()
        self.refused(self.dir.name, "is not a regular file")
        self.refused("/dev/null", "is not a regular file")
        # The port itself, by its own name and through a link.
        self.refused(self.port, "is not a regular file")
        link = os.path.join(self.dir.name, "port-link")
        os.symlink(self.port, link)
        self.refused(link, "is not a regular file")

    def test_the_hex_file_is_refused_and_left_as_it_was(self):
        with open(self.hex, "rb") as f:
            before = f.read()
        self.refused(self.hex, "is the HEX file")
        link = os.path.join(self.dir.name, "also-fw.hex")
        os.link(self.hex, link)
        self.refused(link, "is the HEX file")
        with open(self.hex, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_a_new_report_that_would_be_the_hex_file_or_the_port_is_never_made(self):
        # Made empty and left behind, it would be flashed by the next run: every page erased.
        new = os.path.join(self.dir.name, "new.hex")
        same = os.path.join(self.dir.name, ".", "new.hex")
        link = os.path.join(self.dir.name, "link.hex")
        os.symlink("new.hex", link)  # to nothing yet: the report, once made
        for hex_path, port, why in [(new, None, "is the HEX file"),
                                    (same, None, "is the HEX file"),
                                    (link, None, "is the HEX file"),
                                    (None, same, "is the port")]:
            with self.subTest(hex_path=hex_path, port=port):
                self.refused(new, why, hex_path=hex_path, port=port)
                self.assertFalse(os.path.exists(new))

    def test_a_link_to_nothing_is_refused_and_nothing_is_made(self):
        # Followed, the link would make its target, wherever it points, and write there.
        target = os.path.join(self.dir.name, "made-through-the-link.jsonl")
        link = os.path.join(self.dir.name, "runs.jsonl")
        os.symlink(target, link)
        self.refused(link, "is a link to a file that does not exist")
        self.assertFalse(os.path.exists(target))
        self.assertTrue(os.path.islink(link))

    def test_nothing_swapped_in_for_the_report_is_ever_opened(self):
        # Another process swaps a FIFO and the report back and forth as the runs start. A check
        # of the path followed by an open of the path would now and then open the FIFO (its
        # reader lets an open for writing through); a terminal's open would pulse DTR.
        libc = ctypes.CDLL(None, use_errno=True)
        report = os.path.join(self.dir.name, "runs.jsonl")
        fifo = os.path.join(self.dir.name, "swapped")
        open(report, "w").close()
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        watch = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        in_open = 0x20  # any open of the FIFO, wherever it is renamed to
        self.assertGreaterEqual(libc.inotify_add_watch(watch, os.fsencode(fifo), in_open), 0)
        stop = threading.Event()

        def swap():
            at_fdcwd, rename_exchange = -100, 2
            while not stop.is_set():
                libc.renameat2(at_fdcwd, os.fsencode(report), at_fdcwd, os.fsencode(fifo),
                               rename_exchange)

        swapper = threading.Thread(target=swap)
        swapper.start()
        try:
            for _ in range(500):
                done = subprocess.run([BUSFLASH, "--report", report, "/nonexistent/port",
                                       os.path.join(self.dir.name, "missing.hex")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                      timeout=20)
                self.assertIn(done.returncode, (1, 2))  # run, or refused as no regular file
        finally:
            stop.set()
            swapper.join()
            os.close(reader)
        try:
            opened = os.read(watch, 4096)
        except BlockingIOError:
            opened = b""
        os.close(watch)
        self.assertEqual(opened, b"", "the FIFO was opened")

    def test_a_port_that_is_a_regular_file_is_refused(self):
        self.port = os.path.join(self.dir.name, "not-a-port")
        open(self.port, "w").close()
        self.refused(self.port, "is the port")
        self.assertEqual(os.stat(self.port).st_size, 0)


if __name__ == "__main__":
    unittest.main()
