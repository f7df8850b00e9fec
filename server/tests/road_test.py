#!/usr/bin/env python3
"""The project's servers on input a client can send: a connection that breaks the link
ends, the server thread does not fail and the server does not keep buffering; answers
stay within one frame. The sample server keeps serving when its descriptors run out and
closes connections that never send their hello or, logged in, fall silent."""
import ctypes
import os
import re
import resource
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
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


def server_send_state(reply):
    """The state the server encrypts its frames with, from blocks 0 to 2 of the reply to
    OPEN_HELLO (block 0 under the servers' signature)."""
    first = pow(int.from_bytes(reply[:128], "little"), 65537, link.SERVER_N).to_bytes(128, "little")
    plain = first[:126] + b"".join(reply[128 * k:128 * k + 126] for k in range(1, 3))
    i, j = struct.unpack("<II", plain[256:264])
    return link.Rc4(plain[:256], i, j)


class SampleServer:
    """The sample server in a process of its own under a descriptor limit; what it writes
    on standard error is collected."""

    def __init__(self, hello_seconds, descriptors=None, extra=()):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "sample_server.py")
        limit = None if descriptors is None else \
            (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors)))
        self.proc = subprocess.Popen([sys.executable, path, "--port", "0", "--hello-seconds", str(hello_seconds)] +
                                     list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                     preexec_fn=limit)
        first = self.proc.stdout.readline()   # "sample server on 127.0.0.1:PORT: ..."
        self.errors = []
        self.reader = threading.Thread(target=lambda: self.errors.extend(self.proc.stderr), daemon=True)
        self.reader.start()
        found = re.search(r"127\.0\.0\.1:(\d+):", first)
        if not found:
            self.stop()
            raise AssertionError("the sample server did not start: %r %r" % (first, self.errors))
        self.port = int(found.group(1))

    def said(self, text, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if any(text in line for line in list(self.errors)):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.reader.join(5)
        self.proc.stderr.close()


class Player:
    """A client's end of one connection after the key exchange: framed, encrypted sends
    and receives."""

    def __init__(self, port, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        try:
            self.sock.sendall(OPEN_HELLO)
            reply = link.recv_exact(self.sock, 640)
            if reply is None:
                raise AssertionError("no key-exchange reply")
        except BaseException:
            self.sock.close()
            raise
        self.out, self.into = server_receive_state(reply), server_send_state(reply)

    def send(self, name, payload=b""):
        self.sock.sendall(self.out.crypt(link.frame(road.M[name], payload)))

    def receive(self, name):
        """The payload of the next frame of that name (the frames before it are read)."""
        while True:
            head = link.recv_exact(self.sock, 4)
            if head is None:
                raise AssertionError("closed while waiting for %s" % name)
            length, msg_id = struct.unpack("<HH", self.into.crypt(head))
            body = self.into.crypt(link.recv_exact(self.sock, length - 4) if length > 4 else b"")
            if msg_id == road.M[name]:
                return body

    def close(self):
        self.sock.close()


def world_port(place_info):
    """The first connect server's port in SA_PLACE_INFO's payload."""
    r = road.Reader(place_info)
    r.take("<B")
    for _ in range(r.take("<H")):
        r.take("<H"), r.take("<B"), r.string()
    for _ in range(r.take("<H")):
        r.take("<H"), r.take("<H")
    if r.take("<H") == 0:
        raise AssertionError("no connect server in the world list")
    r.take("<I")
    return r.take("<H")


SAMPLE_ACCOUNT = road.wstr(sample_server.ACCOUNT) + road.wstr(sample_server.md5_hex(sample_server.PASSWORD))


def log_in(player, server_kind):
    """The sample account's login on the player's connection, as the client logs in to
    a login server (the world list, returned) or to a connect server (the character
    list)."""
    if server_kind == "login":
        player.send("CQ_PLACE_INFO", SAMPLE_ACCOUNT)
        return player.receive("SA_PLACE_INFO")
    player.send("CQ_CHECK_PROTOCOL", struct.pack("<II", road.PROTOCOL_VERSION, 0))
    player.send("CQ_AUTH", SAMPLE_ACCOUNT)
    return player.receive("SA_AUTH_OK")


def ping(player, n):
    """The client's ping with the number n as its time, and the server's echo of it."""
    player.send("CQ_CONNECT_PING", struct.pack("<Q", n) + bytes(20))
    return struct.unpack_from("<Q", player.receive("SA_CONNECT_PING"))[0]


def enter_and_leave(port):
    """The sample account into the world and out of it: the login server's world list,
    the connect server's check, the character's entry into the location, the close."""
    login = Player(port)
    place = log_in(login, "login")
    login.close()
    player = Player(world_port(place))
    log_in(player, "connect")
    player.send("CQ_SELECT_CHAR", struct.pack("<I", 0))
    player.receive("SQ_LOAD_LOCATION")
    player.send("CA_LOCATION_READY")
    player.receive("SA_INSERT_INTER_OBJ")   # the coins: the world is there
    player.close()


SYS_TGKILL = 234   # x86-64


def signal_thread(pid, tid, sig):
    """The signal to one thread of another process, as the system may hand a process's
    signal to any of its threads."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(SYS_TGKILL, pid, tid, int(sig)) != 0:
        raise OSError(ctypes.get_errno(), "tgkill")


class SampleServerSignalTest(unittest.TestCase):
    def test_sigterm_and_sigint_end_it_right_after_a_player_leaves(self):
        # 50 servers, ten at a time: each plays one entry into the world, then the signal
        # follows the player's close at once, sent to the process or to one of its threads
        # (the main one, or another: a listener's, a connection's); every server ends
        # within 5 s, with status 0 (a server that misses the signal never ends; the
        # room is for a machine loaded by a parallel test run, where ends of 2 s were seen).
        def one(k, results):
            sig = signal.SIGINT if k % 5 == 4 else signal.SIGTERM
            server = SampleServer(10, extra=("--move-seconds", "0.05"))
            try:
                enter_and_leave(server.port)
                pid = server.proc.pid
                threads = sorted(int(t) for t in os.listdir("/proc/%d/task" % pid))
                others = [t for t in threads if t != pid]
                target = ("process", "main", "other")[k % 3]
                sent_to = None
                if target == "process":
                    server.proc.send_signal(sig)
                elif target == "main":
                    signal_thread(pid, pid, sig)
                else:
                    # A connection's thread may have ended since the list was read: the
                    # signal goes to the next thread that is still there (the listeners'
                    # live as long as the server).
                    turn = k % len(others)
                    for tid in others[turn:] + others[:turn]:
                        try:
                            signal_thread(pid, tid, sig)
                            sent_to = tid
                            break
                        except ProcessLookupError:
                            continue
                start = time.monotonic()
                try:
                    status = server.proc.wait(5)
                except subprocess.TimeoutExpired:
                    status = None
                    # A thread that was ending when the signal came took it along (the
                    # system drops a signal sent to one thread that then exits): it goes
                    # again, to the process, and the server has 5 s more.
                    if sent_to is not None and not os.path.exists("/proc/%d/task/%d" % (pid, sent_to)):
                        server.proc.send_signal(sig)
                        try:
                            status = server.proc.wait(5)
                        except subprocess.TimeoutExpired:
                            pass
                results[k] = (sig.name, target, status, round(time.monotonic() - start, 3))
            finally:
                server.stop()

        results = {}
        for first in range(0, 50, 10):
            batch = [threading.Thread(target=one, args=(k, results)) for k in range(first, first + 10)]
            for t in batch:
                t.start()
            for t in batch:
                t.join(60)
        self.assertEqual(len(results), 50, results)
        late = {k: r for k, r in results.items() if r[2] != 0}
        self.assertEqual(late, {}, "servers that did not end within 5 s (signal, to, status, seconds)")


class SampleServerConnectionsTest(unittest.TestCase):
    def server(self, hello_seconds, descriptors=None, extra=()):
        server = SampleServer(hello_seconds, descriptors, extra)
        self.addCleanup(server.stop)
        return server

    def connect(self, server, seconds=30):
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=seconds)
        self.addCleanup(sock.close)
        return sock

    def login(self, server, quiet_seconds):
        """The sample account's login on a connection of its own, quiet for a while after
        its hello: the world list comes."""
        sock = self.connect(server)
        sock.sendall(OPEN_HELLO)
        reply = link.recv_exact(sock, 640)
        self.assertIsNotNone(reply)
        out, into = server_receive_state(reply), server_send_state(reply)
        time.sleep(quiet_seconds)
        ask = road.wstr(sample_server.ACCOUNT) + road.wstr(sample_server.md5_hex(sample_server.PASSWORD))
        sock.sendall(out.crypt(link.frame(road.M["CQ_PLACE_INFO"], ask)))
        head = into.crypt(link.recv_exact(sock, 4))
        length, msg_id = struct.unpack("<HH", head)
        self.assertEqual(msg_id, road.M["SA_PLACE_INFO"])
        body = into.crypt(link.recv_exact(sock, length - 4))
        self.assertIn(road.wstr("Долина"), body)

    def test_silent_connection_is_closed_after_the_limit(self):
        limit = 0.5
        server = self.server(limit)
        sock = self.connect(server)
        start = time.monotonic()
        self.assertTrue(closed_by_peer(sock, 10))
        waited = time.monotonic() - start
        self.assertGreaterEqual(waited, limit * 0.9)
        self.assertLess(waited, limit + 5)
        # The limit is the hello's alone: a connection quiet for longer after it is served.
        self.login(server, quiet_seconds=limit * 3)

    def test_a_slow_hello_is_closed_at_its_deadline(self):
        # A byte every tenth of a second: each read comes well within the limit, but the
        # hello as a whole does not.
        limit = 1.0
        server = self.server(limit)
        sock = self.connect(server)
        start = time.monotonic()
        closed = False
        for _ in range(131):
            try:
                sock.sendall(b"\xff")
            except OSError:
                closed = True
                break
            if time.monotonic() - start > limit + 3:
                break
            time.sleep(0.1)
        self.assertTrue(closed or closed_by_peer(sock, 3))
        waited = time.monotonic() - start
        self.assertGreaterEqual(waited, limit * 0.9)
        self.assertLess(waited, limit + 2)

    def test_a_connection_must_log_in_within_its_limit(self):
        # After the hello, the login server waits for the account so long; a logged-in
        # connection may then stay quiet for longer.
        limit = 1.0
        server = self.server(10, extra=("--login-seconds", str(limit)))
        player = Player(server.port)
        self.addCleanup(player.close)
        start = time.monotonic()
        self.assertTrue(closed_by_peer(player.sock, 10))
        waited = time.monotonic() - start
        self.assertGreaterEqual(waited, limit * 0.9)
        self.assertLess(waited, limit + 2)
        self.login(server, quiet_seconds=limit * 0.3)
        player = Player(server.port)
        self.addCleanup(player.close)
        player.send("CQ_PLACE_INFO", road.wstr(sample_server.ACCOUNT) +
                    road.wstr(sample_server.md5_hex(sample_server.PASSWORD)))
        player.receive("SA_PLACE_INFO")
        time.sleep(limit * 2)
        player.send("CQ_PLACE_INFO", road.wstr(sample_server.ACCOUNT) +
                    road.wstr(sample_server.md5_hex(sample_server.PASSWORD)))
        player.receive("SA_PLACE_INFO")

    def more_descriptors(self, count):
        """Raises this process's descriptor limit to count (it holds the client ends).
        Above the hard limit only where the process may raise that (as root)."""
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if soft < count:
            new_hard = hard
            if hard != resource.RLIM_INFINITY and hard < count:
                new_hard = count
            try:
                resource.setrlimit(resource.RLIMIT_NOFILE, (count, new_hard))
            except (ValueError, OSError):
                self.skipTest("needs %d descriptors, may have %d" % (count, hard))
            self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))

    def test_silent_connections_after_their_hello_do_not_lock_out_a_login(self):
        # More connections that said hello and then stay quiet than the server has
        # descriptors, their login limit far off: each is answered (the oldest of them
        # are closed as more come), and a player who comes after them is served at once.
        server = self.server(60, descriptors=200, extra=("--login-seconds", "60", "--pending-max", "100"))
        silent = []
        self.addCleanup(lambda: [p.close() for p in silent])
        for _ in range(300):
            silent.append(Player(server.port, timeout=5))
        start = time.monotonic()
        self.login(server, quiet_seconds=0)
        self.assertLess(time.monotonic() - start, 5)
        self.assertIsNone(server.proc.poll())
        self.assertFalse(any("Traceback" in line for line in server.errors), server.errors)

    def test_logged_in_silent_connections_do_not_lock_out_a_login(self):
        # More connections that log in with the printed account (to the login server and
        # to the connect server by turns) and then say nothing than the server has
        # descriptors, their idle limit far off, its other limits as they are: each is
        # served (the oldest of them are closed as more come), a player who comes after
        # them enters the world at once, and one who logged in before them and pinged
        # is still served.
        server = self.server(60, descriptors=200, extra=("--login-seconds", "60", "--idle-seconds", "60"))
        first = Player(server.port, timeout=5)
        self.addCleanup(first.close)
        worlds = world_port(log_in(first, "login"))
        player = Player(worlds, timeout=5)
        self.addCleanup(player.close)
        log_in(player, "connect")
        self.assertEqual(ping(player, 1), 1)
        silent = []
        self.addCleanup(lambda: [p.close() for p in silent])
        for k in range(300):
            kind = ("login", "connect")[k % 2]
            try:
                silent.append(Player(server.port if kind == "login" else worlds, timeout=5))
                log_in(silent[-1], kind)
            except (OSError, AssertionError) as e:
                self.fail("silent login %d (%s server) was not served: %r" % (k, kind, e))
        start = time.monotonic()
        enter_and_leave(server.port)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(ping(player, 2), 2)
        self.assertIsNone(server.proc.poll())
        self.assertFalse(any("Traceback" in line for line in server.errors), server.errors)

    def test_a_logged_in_connection_that_falls_silent_is_closed(self):
        # Logged in to either server, a connection that sends nothing for the idle limit
        # is closed; one that pings more often than that stays as long as it pings.
        limit = 1.0
        server = self.server(10, extra=("--idle-seconds", str(limit)))
        first = Player(server.port)
        self.addCleanup(first.close)
        worlds = world_port(log_in(first, "login"))
        first.close()
        for kind, port in (("login", server.port), ("connect", worlds)):
            with self.subTest(server=kind):
                player = Player(port)
                self.addCleanup(player.close)
                log_in(player, kind)
                start = time.monotonic()
                self.assertTrue(closed_by_peer(player.sock, 10))
                waited = time.monotonic() - start
                self.assertGreaterEqual(waited, limit * 0.9)
                self.assertLess(waited, limit + 2)
        # The client's pings, one every quarter of the limit, for three limits.
        pinging = Player(worlds)
        self.addCleanup(pinging.close)
        log_in(pinging, "connect")
        start, n = time.monotonic(), 0
        while time.monotonic() - start < limit * 3:
            n += 1
            self.assertEqual(ping(pinging, n), n)
            time.sleep(limit / 4)
        self.assertEqual(ping(pinging, n + 1), n + 1)

    def test_out_of_descriptors_waits_and_serves_again(self):
        # More idle connections than the server may hold descriptors (their hello limit
        # far off): accept fails while they last; the server says so and keeps running,
        # and once they go it accepts again and serves a login.
        self.more_descriptors(1200)
        # The limit of connections not logged in above the descriptors: they run out.
        server = self.server(60, descriptors=1024, extra=("--pending-max", "2000"))
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for _ in range(1100):   # one after another: each waits in the backlog if need be
            idle.append(socket.create_connection(("127.0.0.1", server.port), timeout=30))
        self.assertTrue(server.said("cannot accept", 30), server.errors)
        time.sleep(0.5)
        self.assertIsNone(server.proc.poll())
        for s in idle:
            s.close()
        self.login(server, quiet_seconds=0)
        self.assertTrue(server.said("accepting again", 10), server.errors)
        self.assertIsNone(server.proc.poll())
        self.assertFalse(any("Traceback" in line for line in server.errors), server.errors)


class SentFrames:
    """A connection that builds each frame as the real one does (struct.error when a
    payload does not fit one frame) and keeps them."""
    number, open, character = 0, True, 1000

    def __init__(self):
        self.frames = []
        self.account = {"slots": [{"name": "Герой", "location": 1}, None]}   # playing the first slot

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
    # A line per test: a skip is named with its reason where `make test` reports it.
    unittest.main(verbosity=2)
