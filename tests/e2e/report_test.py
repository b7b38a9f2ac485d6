"""busflash --report, read back with Python's own JSON parser: one line a run, whatever the run
came to, with every field in its place and every string escaped so that the line parses.

Run by CTest with BUSFLASH, BUSFLASH_SIM and BUSFLASH_SOURCE_DIR in the environment.
"""

import json
import os
import re
import subprocess
import tempfile
import unittest
import zlib

BUSFLASH = os.environ["BUSFLASH"]
SIM = os.environ["BUSFLASH_SIM"]
DEMO = os.path.join(os.environ["BUSFLASH_SOURCE_DIR"], "examples", "demo.hex")


def image_below_3a00(path):
    """The 14,848 bytes a run sends, from a well-formed HEX file's data records."""
    image = bytearray(b"\xff" * 0x4000)
    with open(path) as f:
        for line in f:
            line = line.strip()
            count, address, kind = int(line[1:3], 16), int(line[3:7], 16), int(line[7:9], 16)
            if kind == 0:
                image[address:address + count] = bytes.fromhex(line[9:9 + 2 * count])
    return bytes(image[:0x3A00])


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
        self.assertEqual(entry["version"], "0.1.0")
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


if __name__ == "__main__":
    unittest.main()
