#!/usr/bin/env python3
"""The architecture's layers and the only edges allowed between them, checked against the code.

Reads every `#include "..."` of the product and fails on an edge that the table below does not
allow; reads the layers' CMakeLists and fails when a layer links a layer it may not use, links
one it does not include, or includes one that its links do not bring. Only the desktop front
end (ui/qt), the desktop program's wiring (app/desktop) and their tests include Qt or ui/qt,
and only ui/qt links Qt; the program's own wiring (app/main) stays free of both, so that
curatrix runs where Qt is not installed.

    layering_test.py SOURCE_FOLDER
"""

import os
import re
import sys

# Each unit and the units it may include. A unit is a folder of the source tree; its files
# are those of the folder, not of its subfolders that are units of their own.
ALLOWED = {
    "platform": set(),
    "formats": {"platform"},
    "i18n": {"formats", "platform"},
    "engine": {"i18n", "formats", "platform"},
    "ui": {"engine", "i18n", "formats", "platform"},
    "ui/console": {"ui", "engine", "i18n", "formats", "platform"},
    "ui/qt": {"ui", "engine", "i18n", "formats", "platform"},
    "app": {"ui", "ui/console", "engine", "i18n", "formats", "platform"},
    "app/main": {"app", "ui", "ui/console", "engine", "i18n", "formats", "platform"},
    "app/desktop": {"app/main", "app", "ui/qt", "ui", "ui/console", "engine", "i18n", "formats",
                    "platform"},
    "publish": {"engine", "i18n", "formats", "platform"},
}

# The library target of each unit, as its CMakeLists names it.
TARGETS = {
    "platform": "curatrix_platform",
    "formats": "curatrix_formats",
    "i18n": "curatrix_i18n",
    "engine": "curatrix_engine",
    "ui": "curatrix_ui",
    "ui/console": "curatrix_ui_console",
    "ui/qt": "curatrix_ui_qt",
    "app": "curatrix_app",
    "app/main": "curatrix_program",
    "app/desktop": "curatrix_desktop_program",
    "publish": "curatrix_publish",
}
UNIT_OF_ALIAS = {target.replace("curatrix_", "curatrix::"): unit
                 for unit, target in TARGETS.items()}

# Who may include Qt or the desktop front end's headers.
QT_INCLUDERS = ("ui/qt/", "app/desktop/", "tests/ui/qt/")
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"](ui/qt/|Q[A-Z][A-Za-z]*[">]|Qt[A-Za-z]*/)', re.M)
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")


def unit_of(relative):
    """The unit a path of the source tree belongs to, or None (tests, tools, ...)."""
    folder = os.path.dirname(relative)
    best = None
    for unit in ALLOWED:
        if folder == unit or folder.startswith(unit + "/"):
            if best is None or len(unit) > len(best):
                best = unit
    return best


def source_files(root, folders):
    for top in folders:
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, name)
                    yield os.path.relpath(path, root), path


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def include_edges(root, faults):
    """{unit: set of included units}; an edge the table forbids is a fault."""
    used = {unit: set() for unit in ALLOWED}
    for relative, path in source_files(root, sorted({u.split("/")[0] for u in ALLOWED})):
        unit = unit_of(relative)
        if unit is None:
            continue
        for match in LOCAL_INCLUDE.finditer(read(path)):
            target = unit_of(match.group(1))
            if target is None or target == unit:
                continue
            used[unit].add(target)
            if target not in ALLOWED[unit]:
                faults.append(f"{relative}: {unit} may not include {match.group(1)}")
    return used


def qt_includes(root, faults):
    folders = ["platform", "formats", "engine", "i18n", "ui", "app", "publish", "tests",
               "bench", "fuzz", "examples"]
    for relative, path in source_files(root, [f for f in folders
                                              if os.path.isdir(os.path.join(root, f))]):
        if relative.startswith(QT_INCLUDERS):
            continue
        for match in QT_INCLUDE.finditer(read(path)):
            faults.append(f"{relative}: only ui/qt, app/desktop and tests/ui/qt may include "
                          f"{match.group(0).strip()}")


def declared_links(root, faults):
    """{unit: set of units its library links}, from the CMakeLists of the product."""
    links = {}
    cmake_files = [os.path.join(root, unit, "CMakeLists.txt") for unit in ALLOWED
                   if os.path.isfile(os.path.join(root, unit, "CMakeLists.txt"))]
    layer_call = re.compile(r"curatrix_layer\(\s*(\w+)([^)]*)\)", re.S)
    link_call = re.compile(r"target_link_libraries\(\s*(\w+)([^)]*)\)", re.S)
    for cmake in cmake_files:
        text = re.sub(r"#[^\n]*", "", read(cmake))
        for name, arguments in layer_call.findall(text):
            links.setdefault(f"curatrix_{name}", set()).update(arguments.split())
        for target, arguments in link_call.findall(text):
            links.setdefault(target, set()).update(arguments.split())
        if "Qt6::" in text and not cmake.endswith(os.path.join("ui", "qt", "CMakeLists.txt")):
            faults.append(f"{os.path.relpath(cmake, root)}: only ui/qt/CMakeLists.txt may link Qt")
    result = {}
    for unit, target in TARGETS.items():
        words = links.get(target)
        if words is None:
            faults.append(f"{unit}: no library {target} found in its CMakeLists.txt")
            words = set()
        result[unit] = {UNIT_OF_ALIAS[word] for word in words if word in UNIT_OF_ALIAS}
    return result


def reachable(unit, links):
    seen, stack = set(), list(links.get(unit, ()))
    while stack:
        next_unit = stack.pop()
        if next_unit not in seen:
            seen.add(next_unit)
            stack.extend(links.get(next_unit, ()))
    return seen


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    faults = []
    used = include_edges(root, faults)
    qt_includes(root, faults)
    links = declared_links(root, faults)
    for unit in ALLOWED:
        for linked in sorted(links[unit] - ALLOWED[unit]):
            faults.append(f"{unit}: links {linked}, which it may not use")
        for linked in sorted(links[unit] - used[unit]):
            faults.append(f"{unit}: links {linked} but includes nothing of it")
        for included in sorted(used[unit] - reachable(unit, links)):
            faults.append(f"{unit}: includes {included} but does not link it")
    if faults:
        print("The layering is broken:", file=sys.stderr)
        for fault in faults:
            print("  " + fault, file=sys.stderr)
        return 1
    print(f"layering ok: {sum(len(edges) for edges in used.values())} edges between "
          f"{len(ALLOWED)} units")
    return 0


if __name__ == "__main__":
    sys.exit(main())
