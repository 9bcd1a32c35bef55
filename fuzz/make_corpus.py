#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/: small images
of every kind (blank, with entries, with a file, and damaged 1541 images) in the image
input form the targets read, drive traffic for the job loop and command lines.
Needs build/bin/vesparo-image. Run from the repository's top folder."""
import os
import shutil
import subprocess
import tempfile

TOOL = "build/bin/vesparo-image"
OUT = "fuzz/corpus"
# Kind index of the image input, extension, first system track, sectors of the system
# part (from that track on), sectors per track of the tracks before it.
KINDS = [
    (0, "d64", 18, 19, [21] * 17),
    (1, "d71", 18, 19, [21] * 17),
    (2, "d81", 40, 40, [40] * 39),
    (3, "d80", 38, 58, [29] * 37),
    (4, "d30", 18, 20, [21] * 17),
    (5, "d64", 18, 19, [21] * 17),
    (6, "d82", 38, 58, [29] * 37),
    (7, "d16", 18, 256, [256] * 17),
]
KIND_NAMES = {4: "3040", 5: "4040"}


def tool(*args):
    subprocess.run([TOOL, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def image_input(kind, system, files=b""):
    system = system.rstrip(b"\0")
    return bytes([kind, len(system) & 0xFF, len(system) >> 8]) + system + files.rstrip(b"\0")


def system_part(image, before, sectors):
    start = sum(before) * 256
    return image[start:start + sectors * 256]


def write(target, name, data):
    folder = os.path.join(OUT, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def d64_offset(track, sector):
    counts = [21] * 17 + [19] * 7 + [18] * 6 + [17] * 5
    return (sum(counts[: track - 1]) + sector) * 256


def images(work):
    seeds = {}
    for kind, ext, _, sectors, before in KINDS:
        path = os.path.join(work, f"k{kind}.{ext}")
        extra = ["--kind", KIND_NAMES[kind]] if kind in KIND_NAMES else []
        tool("create", path, "--label", "SEED", *extra)
        seeds[f"blank-{kind}"] = image_input(kind, system_part(open(path, "rb").read(), before, sectors))
        for name, kind_text in (("GAME", "PRG"), ("NOTES", "SEQ"), ("RECORDS", "REL"), ("PART", "DIR")):
            tool("add", path, name, "--type", kind_text, *extra)
        seeds[f"entries-{kind}"] = image_input(kind, system_part(open(path, "rb").read(), before, sectors))

    # 1541 images with files whose blocks lie on track 1, sound and damaged.
    base = bytearray(open(os.path.join(work, "k0.d64"), "rb").read())
    header = d64_offset(18, 0)
    dirsec = d64_offset(18, 1)

    def entry(image, slot, type_, name, track, sector, blocks, side=(0, 0)):
        at = dirsec + 32 * slot + 2
        image[at:at + 30] = bytes(30)
        image[at] = type_
        image[at + 1], image[at + 2] = track, sector
        image[at + 3:at + 19] = name.encode().ljust(16, b"\xa0")
        image[at + 19], image[at + 20] = side
        image[at + 28] = blocks

    def chain(image, blocks, last=(0, 0xFF)):
        for i, (t, s) in enumerate(blocks):
            at = d64_offset(t, s)
            image[at], image[at + 1] = blocks[i + 1] if i + 1 < len(blocks) else last
            image[at + 2:at + 8] = b"BLOCK!"
            bits = header + 4 * t + 1 + s // 8
            if image[bits] & (1 << (s % 8)):
                image[bits] &= ~(1 << (s % 8)) & 0xFF
                image[header + 4 * t] -= 1

    def seed(name, image):
        files = bytes(image[: d64_offset(2, 0)])
        seeds[name] = image_input(0, bytes(image[header:header + 19 * 256]), files)

    sound = bytearray(base)
    chain(sound, [(1, 0), (1, 10), (1, 20)])
    chain(sound, [(1, 1)])
    chain(sound, [(1, 2)])
    for i in range(8):
        entry(sound, i, 0x82, f"FILE{i}", 0, 0, 0)
    entry(sound, 0, 0x82, "THREE", 1, 0, 3)
    entry(sound, 1, 0x84, "REL", 1, 1, 2, (1, 2))
    seed("files-1541", sound)

    full_free = bytearray(sound)  # the map calls the header and directory free
    full_free[header + 4 * 18 + 1] |= 0x03
    seed("damaged-map-1541", full_free)

    cross = bytearray(sound)  # two files share a block
    entry(cross, 2, 0x82, "CROSS", 1, 10, 2)
    seed("damaged-cross-1541", cross)

    into_header = bytearray(sound)  # a chain runs into the header, a side sector too
    at = d64_offset(1, 20)
    into_header[at], into_header[at + 1] = 18, 0
    entry(into_header, 1, 0x84, "REL", 1, 1, 2, (18, 0))
    seed("damaged-header-1541", into_header)

    loop = bytearray(sound)  # the directory chain and a file chain loop
    loop[dirsec], loop[dirsec + 1] = 18, 1
    at = d64_offset(1, 20)
    loop[at], loop[at + 1] = 1, 0
    seed("damaged-loops-1541", loop)

    dir_into_header = bytearray(sound)  # the directory links on into the header
    dir_into_header[dirsec], dir_into_header[dirsec + 1] = 18, 0
    seed("damaged-dirlink-1541", dir_into_header)
    return seeds


def jobs():
    sector = bytes(range(256))
    return {
        "read-header": bytes([1, 18, 0, 3, 1, 18, 1, 9]),
        "write-back": bytes([1, 18, 0, 3, 4]) + sector + bytes([1, 17, 3, 4]) + sector,
        "format": bytes([6, 1, ord("A"), ord("B"), 8, 5, 4, 5, 0xFC, 2, 1]),
        "header": bytes([7]) + bytes(range(11)),
        "switch": bytes([10, 7]) + b"I:OTHER" + bytes([1, 18, 0, 3, 4]) + sector,
        "imagedir": bytes([11, 1, 18, 0, 3, 1, 18, 1, 3, 10, 6]) + b"I:DISK" + bytes([240]),
        "names": bytes([10, 6]) + b"I:LINK" + bytes([10, 6]) + b"I:GONE" + bytes([10, 3]) + b"I:." + bytes([3]),
    }


def arguments():
    return {
        "server": b"/P1\0/D1541\0/FDISK.D64",
        "server-options": b"--cable=X\0--direct-io=0x378\0/p2\0/d1571\0/f",
        "server-help": b"/?\0--version",
        "create": b"create\0X.d64\0--label\0HELLO\0--id\0AB",
        "add": b"create\0Y.d81\0add\0Y.d81\0NAME\0--type\0SEQ",
        "dir": b"dir\0X.d71\0--kind\0001571",
        "scratch": b"scratch\0X.d64\0*\0--force",
        "read": b"read\0X.d80\00039\0001",
        "help": b"--help",
    }


def main():
    shutil.rmtree(OUT, ignore_errors=True)
    with tempfile.TemporaryDirectory() as work:
        for name, data in images(work).items():
            write("read", name, data)
            if data[0] == 7:
                continue  # the change target takes no D16
            ops = (("add", 0x28), ("scratch", 0x02))
            if name.startswith("damaged") or name.startswith("files"):
                ops += (("replace", 0x29), ("readonly", 0x06))
            for op, choice in ops:
                write("change", f"{name}-{op}", data + bytes([choice]))
    for name, data in jobs().items():
        write("jobs", name, data)
    for name, data in arguments().items():
        write("args", name, data)


if __name__ == "__main__":
    main()
