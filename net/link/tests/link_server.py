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

# The test key pair whose public half is the client's default servers' key.
SERVER_N = int(
    "CE9F72A90BC536038A3A830BAA5D0394540B7F7AE98A8619F66091B5402F16EB1D2679CA798E3428"
    "1F11C519C242DA664C4E00875BEC418D138F3BC8F902D6D93DB24C75FA4EFA53990E4DFAFDE491924C"
    "462E0393C704E42D8C79D9437284CC4730488AAB3B2DDF197F84DBBDF7E161CE2F8BE8B5689A978A07"
    "EB232C6E5975", 16)
SERVER_D = int(
    "b1f39b31c22460079e761444e8bde1064f77f39bed2553a76a8cf310d22d7c2493df7e47067795ad"
    "f44c3e9f97b2321ca69d0b5188b6aa2211756bbd03d1112d4d72c565e1ec81580937c63400d4edcc"
    "d578f770742c41d17b30e90fc76f15afdd8022b6180be09e46f29dcfe35a854a51d0922361a1c113"
    "df33d80bf057d4a1", 16)

ECHO, ECHO_REPLY = 60001, 60002
RAW = 60003          # payload: bytes sent as they are (encrypted)
CLOSE = 60004        # close the connection
STATS, STATS_REPLY = 60005, 60006   # u32 frames, u32 bytes, u32 byte sum of everything received
HELLO, HELLO_REPLY = 60007, 60008   # the 132-byte hello of this connection
STALL = 60009        # u32 ms: stop reading for that long
FLOOD, FLOOD_ITEM = 60010, 60011    # u32 count, u16 size: that many frames of `size` payload bytes
TAIL = 60020         # the frame sent right behind a split reply


class Rc4:
    def __init__(self, s, i, j):
        self.s, self.i, self.j = list(s), i & 0xFF, j & 0xFF

    @staticmethod
    def fresh(rng):
        s = list(range(256))
        rng.shuffle(s)
        return Rc4(s, rng.randrange(256), rng.randrange(256))

    def wire(self):
        return bytes(self.s) + struct.pack("<II", self.i, self.j)

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(data)
        for k in range(len(out)):
            i = (i + 1) & 0xFF
            si = s[i]
            j = (j + si) & 0xFF
            sj = s[j]
            s[i], s[j] = sj, si
            out[k] ^= s[(si + sj) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def blocks_for(data, n, e, count_byte=None, flag_block=None):
    """Cuts data into 126-byte chunks, lays them out as 128-byte blocks and encrypts
    each for (e, n)."""
    b = 126
    chunks = [data[k:k + b] for k in range(0, len(data), b)]
    out = []
    for idx, chunk in enumerate(chunks):
        block = bytearray(128)
        block[:len(chunk)] = chunk
        if len(chunk) < b or idx == flag_block:
            block[b - 1] = len(chunk) if count_byte is None else count_byte
            block[b] = 1
        m = int.from_bytes(bytes(block), "little")
        out.append(pow(m, e, n))
    return out


def make_reply(hello, mode, rng):
    n = int.from_bytes(hello[:128], "little")
    e = struct.unpack("<I", hello[128:132])[0]
    client_recv = Rc4.fresh(rng)   # the server's send state
    client_send = Rc4.fresh(rng)   # the server's receive state
    plain = client_recv.wire() + client_send.wire()
    if mode == "bad-count":
        nums = blocks_for(plain, n, e, count_byte=200)
    elif mode == "short":
        nums = blocks_for(plain, n, e, flag_block=0, count_byte=24)
    else:
        nums = blocks_for(plain, n, e)
    nums[0] = pow(nums[0], SERVER_D, SERVER_N)   # the servers' signature on block 0
    reply = b"".join(x.to_bytes(128, "little") for x in nums)
    assert len(reply) == 640
    # The server encrypts with the client's receive state and decrypts with its send one.
    return reply, Rc4(client_recv.s, client_recv.i, client_recv.j), Rc4(client_send.s, client_send.i, client_send.j)


def frame(msg_id, payload=b""):
    return struct.pack("<HH", 4 + len(payload), msg_id) + payload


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
        buf += plain
        while len(buf) >= 4:
            length, msg_id = struct.unpack("<HH", buf[:4])
            if length < 4 or len(buf) < length:
                break
            payload = buf[4:length]
            buf = buf[length:]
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
        except (ConnectionError, BrokenPipeError):
            pass
        finally:
            conn.close()
    srv.close()


if __name__ == "__main__":
    main()
