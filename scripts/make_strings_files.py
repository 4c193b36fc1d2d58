#!/usr/bin/env python3
"""Builds the shipped translation files from their UTF-8 sources.

".strings" files are read as UTF-16 whose first unit is a byte-order mark, so each source
file SOURCE/<language>/<name>.strings (UTF-8, no byte-order mark) becomes
TARGET/<language>/<name>.strings in UTF-16 little-endian with FF FE in front. The build runs
this into the "Languages" folder beside the program; files whose bytes are already right are
only touched, and files in TARGET without a source are removed.

Usage: make_strings_files.py SOURCE TARGET     (for example examples/Languages.src build/dev/app/Languages)
"""
import pathlib
import sys


def encode(text: str) -> bytes:
    return b"\xff\xfe" + text.encode("utf-16-le")


def main(argv) -> int:
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_root, target_root = pathlib.Path(argv[1]), pathlib.Path(argv[2])
    sources = sorted(source_root.rglob("*.strings"))
    if not sources:
        print(f"{source_root}: no .strings sources", file=sys.stderr)
        return 1
    wanted = set()
    for source in sources:
        target = target_root / source.relative_to(source_root)
        wanted.add(target)
        data = encode(source.read_text(encoding="utf-8"))
        if target.exists() and target.read_bytes() == data:
            target.touch()  # newer than its source, so the build does not ask again
            continue
        target.parent.mkdir(parents=True, exist_ok=True)
        temporary = target.with_name(target.name + ".tmp")
        temporary.write_bytes(data)
        temporary.replace(target)
    for stale in target_root.rglob("*.strings"):
        if stale not in wanted:
            stale.unlink()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
