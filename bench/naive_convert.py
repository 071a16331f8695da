#!/usr/bin/env python3
"""The conversion as a user might script it: the whole file in memory, three pieces out."""
import sys

MARKER = b"\x0a\x01\x29\x11"

with open(sys.argv[1], "rb") as f:
    data = f.read()
end = data.find(MARKER, 0, 201)
if end < 0 or end + 4 >= len(data):
    sys.exit("Invalid file or file does not exist")
end += 4
with open(sys.argv[2], "wb") as f:
    f.write(data[:end] + b"\x06\x02\x00\x00\xff\xff" + data[end:-1] + b"\x07\x00\x00\x00\x00")
