#!/usr/bin/env python3
"""Writes the hand-broken zip archives of this folder. Each archive is built byte by byte so
that names, attributes, sizes and checksums can be made wrong on purpose. Run it from any
folder; it writes next to itself. The expected result of each file is in zip_archive_test.cpp.
"""
import bz2
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
UNIX_HOST = 3
S_IFLNK = 0o120000
S_IFREG = 0o100000


def entry(name, data, method=8, declared_size=None, crc=None, mode=S_IFREG | 0o644):
    raw = name.encode("utf-8")
    if method == 8:
        compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
        body = compressor.compress(data) + compressor.flush()
    elif method == 12:
        body = bz2.compress(data)
    else:
        body = data
    return {
        "name": raw,
        "body": body,
        "method": method,
        "crc": zlib.crc32(data) if crc is None else crc,
        "size": len(data) if declared_size is None else declared_size,
        "attributes": mode << 16,
    }


def archive(entries):
    out = bytearray()
    central = bytearray()
    for e in entries:
        offset = len(out)
        flags = 0x800 if any(b > 0x7F for b in e["name"]) else 0
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, e["method"], 0, 0x5021,
                           e["crc"], len(e["body"]), e["size"], len(e["name"]), 0)
        out += e["name"] + e["body"]
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (UNIX_HOST << 8) | 20, 20,
                               flags, e["method"], 0, 0x5021, e["crc"], len(e["body"]),
                               e["size"], len(e["name"]), 0, 0, 0, 0, e["attributes"], offset)
        central += e["name"]
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       cd_offset, 0)
    return bytes(out)


def zip64_archive(name, data):
    """One deflated entry whose sizes and offset live in Zip64 extra fields, with the Zip64 end
    records, as tools write them for large archives."""
    raw = name.encode("utf-8")
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    body = compressor.compress(data) + compressor.flush()
    crc = zlib.crc32(data)
    ones = 0xFFFFFFFF
    local_extra = struct.pack("<HHQQ", 1, 16, len(data), len(body))
    out = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0x5021, crc, ones, ones,
                      len(raw), len(local_extra)) + raw + local_extra + body
    central_extra = struct.pack("<HHQQQ", 1, 24, len(data), len(body), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (UNIX_HOST << 8) | 45, 45, 0, 8, 0,
                          0x5021, crc, ones, ones, len(raw), len(central_extra), 0, 0, 0,
                          (S_IFREG | 0o644) << 16, ones) + raw + central_extra
    cd_offset = len(out)
    out += central
    end64_offset = len(out)
    out += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), cd_offset)
    out += struct.pack("<IIQI", 0x07064B50, 0, end64_offset, 1)
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, ones, ones, 0)
    return out


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def main():
    text = b"Gallery content line.\n" * 200
    good = archive([entry("folder/", b"", method=0, mode=0o040755),
                    entry("folder/a.txt", text),
                    entry("b.bin", bytes(range(256)), method=0)])
    write("good.zip", good)
    write("empty.zip", archive([]))
    write("zero_length.zip", b"")
    write("truncated.zip", good[: len(good) // 2])
    broken = bytearray(good)
    broken[good.rindex(b"PK\x01\x02")] = ord("X")  # last central directory record
    write("bad_central_directory.zip", bytes(broken))
    write("crc_mismatch.zip", archive([entry("a.txt", text, crc=zlib.crc32(text) ^ 1)]))
    # The dangerous entry comes after a harmless one: nothing at all may be written.
    write("path_traversal.zip", archive([entry("ok.txt", b"ok"), entry("../evil.txt", b"x")]))
    write("path_traversal_backslash.zip",
          archive([entry("ok.txt", b"ok"), entry("a\\..\\..\\evil.txt", b"x")]))
    write("absolute_name.zip", archive([entry("ok.txt", b"ok"), entry("/tmp/evil.txt", b"x")]))
    write("drive_letter.zip", archive([entry("ok.txt", b"ok"), entry("C:/evil.txt", b"x")]))
    write("symlink_entry.zip",
          archive([entry("ok.txt", b"ok"), entry("link", b"/tmp", method=0, mode=S_IFLNK | 0o777),
                   entry("link/evil.txt", b"x")]))
    # 128 MiB of zeros deflate to about 128 KiB: a ratio above 1000 past the 64 MiB floor.
    write("bomb.zip", archive([entry("zeros.bin", bytes(128 << 20))]))
    # Declares 100 bytes (a harmless ratio) but inflates to 16 MiB.
    write("lying_size.zip", archive([entry("zeros.bin", bytes(16 << 20), declared_size=100)]))
    write("bzip2.zip", archive([entry("docs/a.txt", text, method=12), entry("b.txt", b"plain")]))
    write("zip64.zip", zip64_archive("big/a.txt", text))
    moved = bytearray(good)
    moved[good.index(b"PK\x03\x04", 1)] = ord("X")  # the second local header loses its signature
    write("bad_local_header.zip", bytes(moved))
    # Two entries name one file, far enough apart to fall to different extraction threads:
    # the later one wins, as when entries are written one after the other.
    many = [entry("f/n%03d.txt" % i, b"n") for i in range(600)]
    write("repeated_name.zip", archive([entry("dup.txt", b"first")] + many +
                                       [entry("./dup.txt", b"last")]))
    non_ascii = "Ärger/日本語.txt"
    write("non_ascii.zip", archive([entry(non_ascii, non_ascii.encode("utf-8"))]))


if __name__ == "__main__":
    main()
