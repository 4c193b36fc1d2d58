#!/usr/bin/env python3
"""Builds the translation files of examples/Languages from their UTF-8 sources.

".strings" files are read as UTF-16 whose first unit is a byte-order mark, so each source
file examples/Languages.src/<language>/<name>.strings (UTF-8, no byte-order mark) becomes
examples/Languages/<language>/<name>.strings in UTF-16 little-endian with FF FE in front.
Run from anywhere; pass --check to only report files that are out of date (exit 1).
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SOURCE = ROOT / "examples" / "Languages.src"
TARGET = ROOT / "examples" / "Languages"


def encode(text: str) -> bytes:
    return b"\xff\xfe" + text.encode("utf-16-le")


def main() -> int:
    check = "--check" in sys.argv[1:]
    stale = []
    for source in sorted(SOURCE.rglob("*.strings")):
        target = TARGET / source.relative_to(SOURCE)
        data = encode(source.read_text(encoding="utf-8"))
        if target.exists() and target.read_bytes() == data:
            continue
        stale.append(target)
        if not check:
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
    for target in stale:
        print(("out of date: " if check else "wrote: ") + str(target.relative_to(ROOT)))
    return 1 if check and stale else 0


if __name__ == "__main__":
    sys.exit(main())
