#!/usr/bin/env python3
# Source of the hostile-* inputs in fuzz_corpus/: archives whose claims far
# exceed their bytes (65536 empty or one-byte stream records, 8 million
# zero-size entries in 55 KiB of Zstandard, a 101-byte archive whose member
# claims 1 GiB, a record claiming 2 GiB), one without its entries, and a
# valid archive among skippable frames. Each fuzz input starts with the
# target's mode byte (0 plain, 1 Zstandard).
#   python3 hostile_corpus.py OUT_DIR EXTENSION   (tst for the fuzz target)
# then prefix the mode byte:  { printf '\x00'; cat OUT_DIR/NAME; } > fuzz_corpus/hostile-NAME
import struct, subprocess, sys, os
out = sys.argv[1]; ext = sys.argv[2]   # ext: "raw" for the tool, "tst" for the fuzz target
os.makedirs(out, exist_ok=True)
M0, M1 = 0x50C00100, 0x05ABAF01
def header(n, v=6): return struct.pack('<IIII', M0, M1, v, n)
def entry(name, e, size):
    f = name.encode().ljust(64, b'\0') + e.encode().ljust(8, b'\0')
    return f + struct.pack('<I', size)
def record(i, c, present=b''): return struct.pack('<II', i, c) + present
def zstd(b):
    return subprocess.run(['zstd', '-q', '-c'], input=b, stdout=subprocess.PIPE, check=True).stdout
cases = {}
cases['empty-records'] = header(1) + entry('a.'+ext, ext, 10) + b''.join(record(i, 0) for i in range(65536))
cases['one-byte-records'] = header(1) + entry('a.'+ext, ext, 10) + b''.join(record(i, 1, b'A') for i in range(65536))
cases['zero-size-entries.zst'] = zstd(header(8000000) + entry('e.'+ext, ext, 0) * 8000000)
cases['claims-1GiB'] = header(1) + entry('big.'+ext, ext, 1 << 30) + record(2049, 1, b'x')
cases['record-claims-2GiB'] = header(1) + entry('a.'+ext, ext, 100) + record(2049, 0x7FFFFFFF, b'\1' * 100)
cases['entries-missing'] = header(1000)
plain = header(2) + entry('a.'+ext, ext, 5000) + entry('b.'+ext, ext, 1) + record(2049, 5001, b'a' * 5000 + b'b')
sk = lambda v, p: bytes([0x50 | v, 0x2A, 0x4D, 0x18]) + struct.pack('<I', len(p)) + p
cases['skippable-frames.zst'] = sk(0, b'\1\2\3') + zstd(plain[:200]) + sk(15, b'') + zstd(plain[200:]) + sk(7, b'\x09' * 70000)
for k, v in cases.items():
    open(os.path.join(out, k), 'wb').write(v)
