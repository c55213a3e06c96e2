#!/usr/bin/env bash
# Takes docs/windows.png: the Windows window (Dulmot32.exe of the win64
# build) under wine64 and Xvfb against the simulated server, as the window
# test leaves it after a command, a notification and the Config menu. Needs
# a build in build/win64 (cmake --preset win64 && cmake --build --preset
# win64), wine64 and xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
DULMO_SCREENSHOT="Z:$PWD/docs/windows.png" \
  scripts/wine-xvfb.sh build/win64/wine-window build/win64/bin/window_test.exe \
  --gtest_filter='WindowTest.*'
# The test writes the picture uncompressed; compress it.
python3 - docs/windows.png <<'PY'
import struct, sys, zlib
name = sys.argv[1]
data = open(name, 'rb').read()
chunks, at, idat = [], 8, b''
while at < len(data):
    length, kind = struct.unpack('>I4s', data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    at += 12 + length
    if kind == b'IDAT':
        idat += body
    else:
        chunks.append((kind, body))
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
out = data[:8] + chunk(*chunks[0]) + chunk(b'IDAT', zlib.compress(zlib.decompress(idat), 9))
out += b''.join(chunk(k, b) for k, b in chunks[1:])
open(name, 'wb').write(out)
PY
