"""Wraps one PNG picture into an .ico file (a one-image icon directory), as Windows' resource
compiler takes icons only in that container."""
import struct
import sys

png = open(sys.argv[1], "rb").read()
if png[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit(f"{sys.argv[1]}: not a PNG file")
width, height = struct.unpack(">II", png[16:24])
# 256 and more is written as 0 in the directory entry.
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
open(sys.argv[2], "wb").write(struct.pack("<HHH", 0, 1, 1) + entry + png)
