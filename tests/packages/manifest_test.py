"""The package manifest covers every find_* call of the CMake tree, and the check sees a call
that no package provides."""

import pathlib
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import find_calls  # noqa: E402

SOURCE = pathlib.Path(sys.argv.pop(1)) if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2]


class Manifest(unittest.TestCase):
    def test_every_find_of_the_tree_is_provided(self):
        self.assertEqual(find_calls.uncovered(SOURCE, SOURCE / "scripts" / "packages"), [])

    def test_a_call_no_package_provides_is_named_with_its_place(self):
        with tempfile.TemporaryDirectory() as folder:
            root = pathlib.Path(folder)
            (root / "scripts").mkdir()
            (root / "scripts" / "packages").write_text(textwrap.dedent("""\
                # comment
                build libfoo-dev Foo foo.h
                build tools fooc barc
                """))
            (root / "sub").mkdir()
            (root / "sub" / "CMakeLists.txt").write_text(textwrap.dedent("""\
                find_package(Foo 3 REQUIRED)
                find_path(FOO_INCLUDE foo.h PATH_SUFFIXES foo)
                find_program(FOOC NAMES nope barc PATHS /opt)
                pkg_check_modules(FOO REQUIRED IMPORTED_TARGET libfoo-dev>=1.2)
                find_library(QUX_LIBRARY qux)
                  pkg_check_modules(BAR REQUIRED bar)
                """))
            (root / "build").mkdir()
            (root / "build" / "x.cmake").write_text("find_package(InBuild)\n")
            self.assertEqual(find_calls.uncovered(root, root / "scripts" / "packages"), [
                f"sub/CMakeLists.txt:5: find_library(qux) is provided by no package of "
                f"{root / 'scripts' / 'packages'}",
                f"sub/CMakeLists.txt:6: pkg_check_modules(bar) is provided by no package of "
                f"{root / 'scripts' / 'packages'}",
            ])


if __name__ == "__main__":
    unittest.main()
