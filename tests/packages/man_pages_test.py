"""Each man page describes exactly the options its program's --help lists, and names the
project's version; the comparison sees an option missing on either side.
Usage: man_pages_test.py SOURCE_DIR VERSION NAME=PROGRAM..."""

import pathlib
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import man_pages  # noqa: E402

SOURCE, VERSION, *PROGRAMS = sys.argv[1:]
del sys.argv[1:]


class ManPages(unittest.TestCase):
    def test_every_page_follows_its_programs_help(self):
        for name, program in (p.split("=", 1) for p in PROGRAMS):
            with self.subTest(name):
                page = (pathlib.Path(SOURCE) / "docs" / f"{name}.1").read_text()
                self.assertEqual(man_pages.mismatches(program, name, VERSION, page), [])

    def test_an_option_missing_on_either_side_is_named(self):
        page = textwrap.dedent(r"""
            .TH TOOL 1 "2026" "tool 1.0" "User Commands"
            .SH DESCRIPTION
            .TP
            .B \-\-described\-elsewhere
            .SH OPTIONS
            .SS One group
            .TP
            .BI \-\-count " N"
            Count.
            .TP
            .BR \-h ", " \-\-help
            Help, unlike
            .B \-\-in\-the\-text
            .TP
            .B \-\-gone
            .SH "EXIT STATUS"
            .TP
            .B \-1
            """)
        with tempfile.TemporaryDirectory() as folder:
            program = pathlib.Path(folder) / "tool"
            program.write_text(textwrap.dedent("""\
                #!/bin/sh
                cat <<'END'
                usage: tool [options] FILE
                Reads FILE; --in-the-text is not an option line.
                  --count N       count (see --gone)
                  -h, --help      this text
                  --new-option
                                  wrapped below its name
                Exit status:
                  -1          failed
                END
                """))
            program.chmod(program.stat().st_mode | stat.S_IXUSR)
            self.assertEqual(man_pages.mismatches(str(program), "tool", "1.0", page), [
                "tool.1 describes no --new-option, which --help lists",
                "tool.1 describes --gone, which --help does not list",
            ])
            self.assertEqual(man_pages.mismatches(str(program), "tool", "1.1", page)[-1],
                             "tool.1's .TH line does not name \"tool 1.1\"")


if __name__ == "__main__":
    unittest.main()
