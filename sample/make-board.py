#!/usr/bin/env python3
"""Builds the binary files of the sample board: the RemoteAccess area list
(RA/FILES.RA, and installed/FILES.RA, the same board under /srv/bbs as the
package installs it), the picture LOGO.GIF and the archives (made with `zip`).

The text files of the board (listings, templates, pellox.cfg) are kept as they
are in the repository; run this script only to rebuild the binary ones.
"""
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
BOARD = os.path.join(HERE, "board")
INCOMING = os.path.join(HERE, "incoming")

# Area list: (name, DOS path, level); None is an unused record, which still
# uses up an area number.
AREAS = [
    ("Utilities", "C:\\FILES\\UTIL\\", 10),
    ("Graphics", "C:\\FILES\\GFX\\", 10),
    None,
    ("Documents", "C:\\FILES\\DOCS\\", 10),
]


def counted(text, size):
    """A counted string: one length byte, the characters, zero padding."""
    data = text.encode("cp437")
    assert len(data) < size
    return bytes([len(data)]) + data + bytes(size - 1 - len(data))


def ra_record(area):
    if area is None:
        return bytes(126)
    name, path, level = area
    rec = counted(name, 32) + counted(path, 82) + struct.pack("<H", level) + bytes(10)
    assert len(rec) == 126
    return rec


def write_area_list(target, areas):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        for area in areas:
            f.write(ra_record(area))


def linux_area(area):
    """The area with its drive C: path as the host path below /srv/bbs."""
    if area is None:
        return None
    name, path, level = area
    return (name, "/srv/bbs/" + path[3:].replace("\\", "/"), level)


def gif(width, height):
    """A valid GIF89a picture in four colours: diagonal stripes. The image data
    is LZW coded with a clear code after every two pixels, so that the code
    width stays at three bits."""
    palette = bytes([0, 0, 170, 255, 255, 85, 0, 170, 0, 255, 255, 255])
    header = b"GIF89a" + struct.pack("<HHBBB", width, height, 0xF1, 0, 0) + palette
    comment = b"!\xfe" + bytes([40]) + b"Sample board logo, made by make-board.py" + b"\x00"
    descriptor = b"," + struct.pack("<HHHHB", 0, 0, width, height, 0)
    clear, eoi = 4, 5
    codes = []
    pixels = [((x + y) // 2) % 4 for y in range(height) for x in range(width)]
    for i, p in enumerate(pixels):
        if i % 2 == 0:
            codes.append(clear)
        codes.append(p)
    codes.append(eoi)
    bits, nbits, out = 0, 0, bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 3
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    blocks = bytearray([2])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    blocks += b"\x00"
    return header + comment + descriptor + bytes(blocks) + b";"


def make_zip(target, files):
    """Packs files (name -> text) into target with the real zip tool, with DOS
    line ends and a fixed date so that rebuilding gives the same archive."""
    with tempfile.TemporaryDirectory() as tmp:
        names = []
        for name, text in files.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(text.replace("\n", "\r\n").encode("cp437"))
            os.utime(path, (739000000, 739000000))
            names.append(name)
        if os.path.exists(target):
            os.remove(target)
        subprocess.run(["zip", "-q", "-X", os.path.abspath(target)] + names, cwd=tmp, check=True)


def main():
    if shutil.which("zip") is None:
        raise SystemExit("make-board.py needs the zip tool")
    write_area_list(os.path.join(BOARD, "RA", "FILES.RA"), AREAS)
    write_area_list(os.path.join(HERE, "installed", "FILES.RA"), [linux_area(a) for a in AREAS])
    with open(os.path.join(BOARD, "FILES", "GFX", "LOGO.GIF"), "wb") as f:
        f.write(gif(32, 16))
    make_zip(os.path.join(BOARD, "FILES", "UTIL", "PKTOOLS.ZIP"), {
        "FILE_ID.DIZ": "Packing tools for the sysop\nversion 2.04g\n",
        "PKTOOLS.DOC": "Pack and unpack your archives.\n",
    })
    os.makedirs(INCOMING, exist_ok=True)
    make_zip(os.path.join(INCOMING, "NEWTOOL.ZIP"), {
        "FILE_ID.DIZ": "NewTool 1.0 - checks your file areas\n",
        "NEWTOOL.DOC": "NewTool checks the listings of your file areas.\n",
    })


if __name__ == "__main__":
    main()
