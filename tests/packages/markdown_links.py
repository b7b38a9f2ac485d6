"""The relative links of Markdown files that resolve to nothing under a root folder: a file
that is not there, or a path that leaves the root. Web and mail links, and links to a place in
the same file, are not followed; nor is anything inside a fenced code block or a code span.
Usage: markdown_links.py ROOT FILE...  (prints each dead link, exits 1 if there is one)"""

import pathlib
import re
import sys
import urllib.parse

INLINE = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
CODE_SPAN = re.compile(r"`+[^`]*`+")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def link_targets(text):
    """(line number, target) for every link outside code."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if re.match(r"^\s{0,3}(```|~~~)", line):
            fenced = not fenced
            continue
        if fenced:
            continue
        line = CODE_SPAN.sub("", line)
        for match in INLINE.finditer(line):
            yield number, match.group(1)
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)


def dead_links(root, markdown):
    """'FILE:LINE: TARGET' for every relative link of the Markdown file that leaves root or
    names nothing under it."""
    root = pathlib.Path(root).resolve()
    markdown = pathlib.Path(markdown).resolve()
    dead = []
    for number, target in link_targets(markdown.read_text(encoding="utf-8")):
        if SCHEME.match(target) or target.startswith("#"):
            continue
        path = urllib.parse.unquote(target.split("#", 1)[0])
        resolved = (markdown.parent / path).resolve()
        if not resolved.is_relative_to(root) or not resolved.exists():
            dead.append(f"{markdown.relative_to(root)}:{number}: {target}")
    return dead


if __name__ == "__main__":
    top = sys.argv[1]
    found = [line for name in sys.argv[2:] for line in dead_links(top, name)]
    for line in found:
        print(f"dead link: {line}", file=sys.stderr)
    sys.exit(1 if found else 0)
