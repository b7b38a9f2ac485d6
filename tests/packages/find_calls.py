"""Every find_* call of a CMake tree, with the names it looks for, checked against the
package manifest (scripts/packages): each call must be provided by a package of some set."""

import pathlib
import re
import sys

CALL = re.compile(
    r"^[ \t]*(find_package|pkg_check_modules|pkg_search_module|find_program|find_path|"
    r"find_library)\s*\(([^)]*)\)", re.MULTILINE | re.IGNORECASE)
# Keywords that end a NAMES list or stand among pkg_check_modules' modules.
KEYWORDS = re.compile(r"^(NAMES|NAMES_PER_DIR|HINTS|PATHS|PATH_SUFFIXES|DOC|REQUIRED|QUIET|"
                      r"OPTIONAL|NO_\w+|CMAKE_FIND_ROOT_PATH_BOTH|ONLY_CMAKE_FIND_ROOT_PATH|"
                      r"IMPORTED_TARGET|GLOBAL|VALIDATOR|REGISTRY_VIEW|ENV)$")


def manifest(path):
    """{name: (set, package)} for every package and every CMake name the manifest gives."""
    provided = {}
    for line in pathlib.Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) < 2:
            continue
        group, package, *names = fields
        for name in [package, *names]:
            provided.setdefault(name, (group, package))
    return provided


def names_of(command, args):
    """What one call looks for: a package or module name, or the file names of a find_*."""
    command = command.lower()
    if command == "find_package":
        return args[:1]
    if command in ("pkg_check_modules", "pkg_search_module"):
        return [re.split(r"[<>=]", a)[0] for a in args[1:] if not KEYWORDS.match(a)]
    rest = args[1:]
    if rest[:1] == ["NAMES"]:
        names = []
        for a in rest[1:]:
            if KEYWORDS.match(a):
                break
            names.append(a)
        return names
    return rest[:1]


def find_calls(root):
    """(file, line, command, names) for every find_* call under root, build folders aside."""
    root = pathlib.Path(root)
    files = [p for p in root.rglob("*") if p.is_file() and
             (p.name == "CMakeLists.txt" or p.suffix == ".cmake") and
             "build" not in p.relative_to(root).parts[:1]]
    for path in sorted(files):
        text = path.read_text()
        for match in CALL.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            args = match.group(2).split()
            yield path.relative_to(root), line, match.group(1), names_of(match.group(1), args)


def uncovered(root, manifest_path):
    """The calls that no package of the manifest provides, as printable lines."""
    provided = manifest(manifest_path)
    return [f"{path}:{line}: {command}({' '.join(names)}) is provided by no package of "
            f"{manifest_path}" for path, line, command, names in find_calls(root)
            if not any(n in provided for n in names)]


if __name__ == "__main__":
    root = sys.argv[1]
    lines = uncovered(root, pathlib.Path(root) / "scripts" / "packages")
    for line in lines:
        print(line, file=sys.stderr)
    sys.exit(1 if lines else 0)
