#!/usr/bin/env python3
"""Lists every test that CTest skipped, each with the reason its output gives, from the JUnit
files of `ctest --output-junit`: what a run of scripts/test did not judge.

  skipped_tests.py PRESET=FILE...

Prints nothing when no test was skipped."""

import re
import sys
import xml.etree.ElementTree as ElementTree


def reason(output, fallback):
    """The reason a skipped test gives: GoogleTest's message after "Skipped", the last VOID or
    SKIP line of the scenario drivers, or else the output's last line."""
    lines = [line.rstrip() for line in output.splitlines()]
    for at, line in enumerate(lines):
        if re.search(r": Skipped$", line):
            message = []
            for follow in lines[at + 1:]:
                if follow.startswith("[  SKIPPED ]"):
                    break
                message.append(follow.strip())
            if any(message):
                return " ".join(part for part in message if part)
    for line in reversed(lines):
        if line.startswith(("VOID ", "SKIP ")):
            return line
    for line in reversed(lines):
        if line.strip():
            return line.strip()
    return fallback


def skipped(path):
    """(test, reason) for each test of one JUnit file that was skipped or not run."""
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        mark = case.find("skipped")
        if mark is None and case.get("status") not in ("notrun", "disabled"):
            continue
        output = case.findtext("system-out") or ""
        fallback = mark.get("message", "") if mark is not None else case.get("status", "")
        yield case.get("name"), reason(output, fallback)


def main(args):
    found = []
    for arg in args:
        preset, _, path = arg.partition("=")
        try:
            found += [(preset, name, why) for name, why in skipped(path)]
        except (OSError, ElementTree.ParseError) as error:
            found.append((preset, "(its JUnit file)", f"cannot be read: {error}"))
    if found:
        print("Skipped, so not judged on this machine:")
        for preset, name, why in found:
            print(f"  {preset}: {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
