#!/usr/bin/env python3
"""The project's servers on input a client can send: a connection that breaks the link
ends, the server thread does not fail and the server does not keep buffering; answers
stay within one frame."""
import os
import socket
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import link  # noqa: E402
import road  # noqa: E402
import sample_server  # noqa: E402

# A hello whose key leaves the blocks as they are (e = 1 under a modulus above any block),
# so the test reads the server's receive state from the reply's plain blocks 2 to 4.
OPEN_HELLO = b"\xff" * 128 + struct.pack("<I", 1)


def server_receive_state(reply):
    plain = b"".join(reply[128 * k:128 * k + 126] for k in range(2, 5))
    state = plain[264 - 252:528 - 252]
    i, j = struct.unpack("<II", state[256:264])
    return link.Rc4(state[:256], i, j)


def closed_by_peer(sock, seconds=5):
    """True when the peer closes within the time (the bytes it sends before are read)."""
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
        return True
    except socket.timeout:
        return False


class ConnectionTest(unittest.TestCase):
    def connect(self):
        """A road and a connection to it: the client's end and the server's."""
        client, server = socket.socketpair()
        self.addCleanup(client.close)
        self.addCleanup(server.close)
        return road.Road({"accounts": {}}, road.Record(None)), client, server

    def test_bad_frames_end_the_connection(self):
        # A length below the header's own size never completes; the server closes
        # instead of buffering what follows for ever.
        for length in (0, 1, 3):
            with self.subTest(length=length):
                served, client, server = self.connect()
                thread = threading.Thread(target=served.serve, args=(server, "world1.0"), daemon=True)
                thread.start()
                client.sendall(OPEN_HELLO)
                out = server_receive_state(link.recv_exact(client, 640))
                client.sendall(out.crypt(link.frame(road.M["CQ_CONNECT_PING"], bytes(8)) +
                                         struct.pack("<HH", length, 1) + bytes(100)))
                self.assertTrue(closed_by_peer(client))
                thread.join(5)
                self.assertFalse(thread.is_alive())

    def test_bad_hello_ends_the_connection(self):
        # A zero modulus (no reply can be made) and a hello cut short: the connection
        # ends and serving it raises nothing.
        for hello in (bytes(132), bytes(128) + struct.pack("<I", 65537), OPEN_HELLO[:50]):
            with self.subTest(hello=hello[:4].hex() + "/" + str(len(hello))):
                served, client, server = self.connect()
                client.sendall(hello)
                client.shutdown(socket.SHUT_WR)
                served.serve(server, "login")
                self.assertTrue(closed_by_peer(client))


class SentFrames:
    """A connection that builds each frame as the real one does (struct.error when a
    payload does not fit one frame) and keeps them."""
    number, open, character = 0, True, 1000

    def __init__(self):
        self.frames = []

    def send(self, name, payload=b""):
        self.frames.append(link.frame(road.M[name], payload))

    def close(self):
        self.open = False


class FramesTest(unittest.TestCase):
    def test_whole_frames_and_the_rest(self):
        many = b"".join(link.frame(5, bytes([k % 256])) for k in range(1000))
        for buf, frames, rest in (
                (link.frame(1, b"a") + link.frame(2) + b"\x09\x00", [(1, b"a"), (2, b"")], b"\x09\x00"),
                (many + link.frame(7, b"xyz")[:6], [(5, bytes([k % 256])) for k in range(1000)], link.frame(7, b"xyz")[:6]),
                (b"\x04\x00", [], b"\x04\x00")):
            with self.subTest(size=len(buf)):
                self.assertEqual(link.split_frames(buf), (frames, rest))


class SelectCharTest(unittest.TestCase):
    def test_a_cut_choice_starts_no_game(self):
        served = road.Road({"accounts": {}}, road.Record(None))
        for payload, started in ((struct.pack("<I", 0), True), (b"\x00\x00", False), (b"", False),
                                 (struct.pack("<I", 1), False)):
            with self.subTest(payload=payload.hex()):
                conn = SentFrames()
                conn.account = {"slots": [{"name": "Hero", "location": 1}, None]}
                served.serve_connect(conn, road.M["CQ_SELECT_CHAR"], road.Reader(payload))
                sent = [struct.unpack_from("<H", f, 2)[0] for f in conn.frames]
                self.assertEqual(road.M["SA_GAME_STARTED"] in sent, started)


class ShopTest(unittest.TestCase):
    def test_purchases_fill_the_bag_and_empty_the_purse(self):
        # Each step: what is bought (a catalogue entry's shop id or a shop place), then
        # the bag place and count the item change names (None: no item) and the purse.
        place = sample_server.item_place
        shop, bag = sample_server.IS_SHOP, sample_server.IS_BAG
        steps = ((1, (place(bag, 3, 0), 10, 1), 235),                 # a potion
                 (1, (place(bag, 3, 0), 10, 2), 220),                 # another joins its stack
                 (place(shop, 0, 1), (place(bag, 3, 1), 11, 1), 160),  # the ring, dragged out
                 (99, None, 160),                                     # no such good
                 (place(shop, 0, 7), None, 160),                      # no such place
                 (2, (place(bag, 3, 1), 11, 2), 100),
                 (2, (place(bag, 3, 1), 11, 3), 40),
                 (2, None, 40))                                       # 60 is more than is left
        conn = SentFrames()
        world = sample_server.World(conn, 1.0)
        for what, change, purse in steps:
            with self.subTest(what=what):
                conn.frames.clear()
                world.buy(what)
                sent = {struct.unpack_from("<H", f, 2)[0]: f[4:] for f in conn.frames}
                self.assertEqual(world.purse, purse)
                item = sent.get(road.M["SA_ITEM_CHANGE"])
                if change is None:
                    self.assertIsNone(item)
                    continue
                self.assertEqual(struct.unpack_from("<BIihIH", item), (1, change[0], change[1], change[2], 0, 0))
                self.assertEqual(struct.unpack_from("<BQ", sent[road.M["SQ_UPDATE_PURSE"]]), (0, purse))
        # A full stack is left alone: the next one starts in the first free slot.
        world.bag[0][1] = sample_server.STACK_SIZE
        conn.frames.clear()
        world.buy(1)
        self.assertEqual(struct.unpack_from("<BIih", conn.frames[-1][4:]), (1, place(bag, 3, 2), 10, 1))


class ChatTest(unittest.TestCase):
    def test_echo_of_any_line_fits_a_frame(self):
        sample = sample_server.SampleRoad(road.Record(None))
        conn = SentFrames()
        sample.worlds[conn.number] = object()   # the player is in the world
        # The longest line a frame carries, of two-byte letters, of bytes that are no
        # UTF-8 (each read as a three-byte replacement), and a short one kept whole.
        for line in ("ж" * 32000, b"\xff" * 65000, "привет"):
            raw = line if isinstance(line, bytes) else line.encode("utf-8")
            with self.subTest(length=len(raw)):
                conn.frames.clear()
                payload = struct.pack("<IH", 0, len(raw) + 1) + raw + b"\0"
                sample.serve_game(conn, road.M["CQ_MESSAGE"], road.Reader(payload))
                self.assertEqual(len(conn.frames), 2)
        self.assertIn("привет".encode("utf-8"), conn.frames[0])


if __name__ == "__main__":
    unittest.main()
