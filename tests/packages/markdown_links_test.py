"""The link check of the packages' READMEs sees every kind of dead link and passes the rest."""

import pathlib
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import markdown_links  # noqa: E402


class DeadLinks(unittest.TestCase):
    def test_each_relative_link_must_name_a_file_inside_the_root(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "firmware").mkdir()
            (root / "firmware" / "boot.hex").write_text(":00000001FF\n")
            (root / "LICENSE").write_text("MIT\n")
            inner = root / "firmware" / "README.md"
            inner.write_text(textwrap.dedent("""\
                [the licence](../LICENSE) and [boot](boot.hex "the bootloader")
                [the folder](.) and [a place](#fuses) and [web](https://example.org/x.md)
                [missing](missing.hex), ![picture](pic.png) and [escape](../../etc/passwd)
                [a place elsewhere](../docs/usage.md#options)
                `[in code](nowhere.md)`
                ```
                [in a block](nowhere.md)
                ```
                [ref]: ../LICENSE
                [dead ref]: gone.md
                """))
            self.assertEqual(markdown_links.dead_links(root / "firmware", inner), [
                "README.md:1: ../LICENSE",
                "README.md:3: missing.hex",
                "README.md:3: pic.png",
                "README.md:3: ../../etc/passwd",
                "README.md:4: ../docs/usage.md#options",
                "README.md:9: ../LICENSE",
                "README.md:10: gone.md",
            ])
            self.assertEqual(markdown_links.dead_links(root, inner), [
                "firmware/README.md:3: missing.hex",
                "firmware/README.md:3: pic.png",
                "firmware/README.md:3: ../../etc/passwd",
                "firmware/README.md:4: ../docs/usage.md#options",
                "firmware/README.md:10: gone.md",
            ])


if __name__ == "__main__":
    unittest.main()
