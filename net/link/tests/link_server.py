#!/usr/bin/env python3
"""Loopback peer for the link tests: the server side of the key exchange and a few
commands carried in frames.

Prints the listening port on the first line of stdout, serves --connections
connections one after another, then exits. Every connection starts with the client's
132-byte hello; the server answers with the 640-byte reply (or a malformed one, see
--reply) and then decrypts the client's frames and acts on the command ids below.
"""
import argparse
import os
import random
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "server"))
from link import frame, make_reply, recv_exact, split_frames  # noqa: E402  the key exchange and framing

ECHO, ECHO_REPLY = 60001, 60002
RAW = 60003          # payload: bytes sent as they are (encrypted)
CLOSE = 60004        # close the connection
STATS, STATS_REPLY = 60005, 60006   # u32 frames, u32 bytes, u32 byte sum of everything received
HELLO, HELLO_REPLY = 60007, 60008   # the 132-byte hello of this connection
STALL = 60009        # u32 ms: stop reading for that long
FLOOD, FLOOD_ITEM = 60010, 60011    # u32 count, u16 size: that many frames of `size` payload bytes
TAIL = 60020         # the frame sent right behind a split reply


def serve(conn, args, rng):
    hello = recv_exact(conn, 132)
    if hello is None:
        return
    reply, out_rc4, in_rc4 = make_reply(hello, args.reply, rng)
    if args.split:
        first, second = (int(x) for x in args.split.split(","))
        conn.sendall(reply[:first])
        time.sleep(0.3)
        tail = out_rc4.crypt(frame(TAIL, b"tail!!")) if second + first == 640 else b""
        conn.sendall(reply[first:first + second] + tail)
    else:
        conn.sendall(reply)
    if args.reply != "good":
        # Wait for the client to give up.
        conn.settimeout(5)
        try:
            while conn.recv(4096):
                pass
        except OSError:
            pass
        return

    frames = total = checksum = 0
    buf = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return
        plain = in_rc4.crypt(chunk)
        total += len(plain)
        checksum = (checksum + sum(plain)) & 0xFFFFFFFF
        received, buf = split_frames(buf + plain)
        for msg_id, payload in received:
            frames += 1
            if msg_id == ECHO:
                conn.sendall(out_rc4.crypt(frame(ECHO_REPLY, payload)))
            elif msg_id == RAW:
                conn.sendall(out_rc4.crypt(payload))
            elif msg_id == CLOSE:
                return
            elif msg_id == STATS:
                conn.sendall(out_rc4.crypt(frame(STATS_REPLY, struct.pack("<III", frames, total, checksum))))
            elif msg_id == HELLO:
                conn.sendall(out_rc4.crypt(frame(HELLO_REPLY, hello)))
            elif msg_id == STALL:
                time.sleep(struct.unpack("<I", payload[:4])[0] / 1000.0)
            elif msg_id == FLOOD:
                count, size = struct.unpack("<IH", payload[:6])
                item = frame(FLOOD_ITEM, bytes(k & 0xFF for k in range(size)))
                conn.sendall(out_rc4.crypt(item * count))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--connections", type=int, default=1)
    p.add_argument("--reply", default="good", choices=["good", "bad-count", "short"])
    p.add_argument("--split", default="")
    p.add_argument("--rcvbuf", type=int, default=0)
    p.add_argument("--timeout", type=int, default=30)
    p.add_argument("--seed", type=int, default=1)
    args = p.parse_args()
    signal.alarm(args.timeout)   # never outlive a test that went wrong
    rng = random.Random(args.seed)
    srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.rcvbuf:
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4)
    print(srv.getsockname()[1], flush=True)
    for _ in range(args.connections):
        conn, _ = srv.accept()
        try:
            serve(conn, args, rng)
        except (ConnectionError, BrokenPipeError, ValueError):
            pass
        finally:
            conn.close()
    srv.close()


if __name__ == "__main__":
    main()
