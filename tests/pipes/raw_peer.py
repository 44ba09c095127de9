#!/usr/bin/python3
"""A raw pipe peer: connects to a pipe's socket and sends hand-made packets.

    raw_peer.py SOCKET [--uid N] [--read N] [--hold] PACKET...

PACKET is one of
    start | end | kind:XXXX     a 16-byte control packet (kind as 4 letters)
    data:SIZE:SEED              SIZE pattern bytes, one message
    hex:HEX                     the bytes given
After sending, --read N reads N messages and prints "msg SIZE HASH" for each;
--hold keeps the connection open without reading until stdin closes.
Prints "eof" when the other side closed.  --uid switches user first.
"""

import os
import socket
import struct
import sys


def pattern(size, seed):
    x = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


def fnv(data):
    h = 1469598103934665603
    for b in data:
        h = ((h ^ b) * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return "%016x" % h


def control(kind):
    return struct.pack("<i4s4s4s", 16, b"MAGC", kind.encode("ascii"), b"MAGC")


def packet(spec):
    if spec == "start":
        return control("STMB")
    if spec == "end":
        return control("ETMB")
    if spec.startswith("kind:"):
        return control(spec[5:9])
    if spec.startswith("data:"):
        _, size, seed = spec.split(":")
        return pattern(int(size), int(seed))
    if spec.startswith("hex:"):
        return bytes.fromhex(spec[4:])
    raise SystemExit("bad packet " + spec)


def main():
    args = sys.argv[1:]
    path = args.pop(0)
    reads, hold = 0, False
    while args and args[0].startswith("--"):
        opt = args.pop(0)
        if opt == "--uid":
            uid = int(args.pop(0))
            os.setgid(uid)
            os.setuid(uid)
        elif opt == "--read":
            reads = int(args.pop(0))
        elif opt == "--hold":
            hold = True
    s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    try:
        s.connect(path)
    except OSError as e:
        print("connect failed", e.errno, flush=True)
        return 3
    print("connected", flush=True)
    try:
        for spec in args:
            s.send(packet(spec))
    except (BrokenPipeError, ConnectionResetError):
        print("eof", flush=True)
        return 0
    for _ in range(reads):
        try:
            data = s.recv(1 << 21)
        except ConnectionResetError:
            data = b""
        if not data:
            print("eof", flush=True)
            return 0
        print("msg", len(data), fnv(data), flush=True)
    if hold:
        sys.stdin.read()
        return 0
    s.shutdown(socket.SHUT_WR)
    s.settimeout(5)
    try:
        while s.recv(1 << 21):
            pass
        print("eof", flush=True)
    except ConnectionResetError:
        print("eof", flush=True)
    except socket.timeout:
        print("timeout", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
