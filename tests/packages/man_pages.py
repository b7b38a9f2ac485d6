"""A program's man page against its --help: the same options, and the version in its .TH line."""

import re
import subprocess

HELP_OPTION = re.compile(r"^  (-[A-Za-z]|--[a-z0-9][a-z0-9-]*)\b")
OPTION = re.compile(r"(?<![\w-])(-[A-Za-z]|--[a-z0-9][a-z0-9-]*)\b")


def help_options(text):
    """The options --help lists: those that begin one of its indented lines, with the short
    form of "-h, --help"."""
    options = set()
    for line in text.splitlines():
        if HELP_OPTION.match(line):
            head = re.split(r"\s{2,}", line.strip(), maxsplit=1)[0]
            options.update(OPTION.findall(head))
    return options


def page_options(page):
    """The options the page's OPTIONS section describes: the tag line of each .TP there."""
    options = set()
    in_options = False
    lines = page.splitlines()
    for number, line in enumerate(lines):
        if line.startswith(".SH "):
            in_options = line.strip() in (".SH OPTIONS", '.SH "OPTIONS"')
        elif in_options and line.startswith(".TP") and number + 1 < len(lines):
            tag = re.sub(r"\\f[BIRP]", "", lines[number + 1].replace("\\-", "-"))
            options.update(OPTION.findall(tag))
    return options


def page_version(page):
    """The "NAME VERSION" that the .TH line gives as its source, or None."""
    match = re.search(r'^\.TH \S+ \S+ "[^"]*" "([^"]*)"', page, re.MULTILINE)
    return match.group(1) if match else None


def mismatches(program, name, version, page):
    """What the page of program NAME says otherwise than its --help and VERSION."""
    shown = subprocess.run([program, "--help"], capture_output=True, text=True, check=True,
                           timeout=30).stdout
    listed, described = help_options(shown), page_options(page)
    faults = [f"{name}.1 describes no {option}, which --help lists"
              for option in sorted(listed - described)]
    faults += [f"{name}.1 describes {option}, which --help does not list"
               for option in sorted(described - listed)]
    if page_version(page) != f"{name} {version}":
        faults.append(f"{name}.1's .TH line does not name \"{name} {version}\"")
    return faults
