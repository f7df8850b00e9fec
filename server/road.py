"""The login road of the project's servers: a login server (the account check and the
world list) and the connect servers of the worlds (protocol check, authentication, the
character list, creation, deletion and selection, the entry into the first location),
over the link's key exchange (link.py). The tests' loopback servers
(net/link/tests/road_server.py) serve it as it is; the sample game server
(sample_server.py) adds the game behind it. The scenario it serves is described in
road_server.py."""
import errno
import math
import os
import random
import re
import resource
import select
import socket
import struct
import sys
import threading
import time

import link

def message_ids():
    """The ids of net/link/message_ids.h by name."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "net", "link", "message_ids.h")
    ids = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\s*([A-Z][A-Z0-9_]*) = (\d+),", line)
            if m and m.group(1) not in ids:
                ids[m.group(1)] = int(m.group(2))
    return ids


M = message_ids()
PROTOCOL_VERSION = 110
ERR_AUTH = 20

# How long an accepted connection may take to send its whole hello before it is closed:
# one that never speaks, or dribbles, would otherwise hold a thread and a descriptor for
# ever. After the hello it has LOGIN_SECONDS more to log in (the login server's world
# list for a known account, the connect server's authentication); once logged in, it
# is closed when IDLE_SECONDS pass without a whole frame from it. The client pings its
# connect server every 10 s whatever the player does (and leaves the login server once
# it has the world list), so three of its pings in a row must go missing: a frame held
# up by a location's load does not cost a player the connection. A send that cannot go
# out within IDLE_SECONDS (a peer that reads nothing) ends the connection as well.
HELLO_SECONDS = 10.0
LOGIN_SECONDS = 30.0
IDLE_SECONDS = 30.0
# Connections held at once that have not yet shown themselves a playing client: not
# logged in, or logged in and silent since (a client sends its next frame, a ping at
# the latest, within its ping interval). When one more comes, the one that has waited
# longest is closed, so that connections that say nothing, with the printed account or
# without, cannot take every descriptor and keep a player out until their limits run
# out. At most half the descriptors the process may open, the rest left to the players.
PENDING_MAX = 256
# Connections the system keeps waiting for accept: room for a burst of players, and for
# the connects that arrive while the accept loop waits for descriptors.
BACKLOG = 128
# The wait before accepting again when the process or the system is out of descriptors.
ACCEPT_RETRY_SECONDS = 0.1
# Errors of accept that mean the listening socket itself is gone.
LISTENER_GONE = {errno.EBADF, errno.EINVAL, errno.ENOTSOCK}


def pending_max_default():
    """PENDING_MAX, or half the descriptors the process may open when that is fewer."""
    soft, _ = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft == resource.RLIM_INFINITY:
        return PENDING_MAX
    return max(1, min(PENDING_MAX, soft // 2))


def wstr(text):
    raw = text.encode("utf-8")
    return struct.pack("<H", len(raw) + 1) + raw + b"\0"


class Reader:
    def __init__(self, data):
        self.data, self.at, self.failed = data, 0, False

    def take(self, fmt):
        n = struct.calcsize(fmt)
        if self.at + n > len(self.data):
            self.failed = True
            self.at = len(self.data)
            return 0
        v = struct.unpack_from(fmt, self.data, self.at)[0]
        self.at += n
        return v

    def string(self):
        n = self.take("<H")
        if n == 0 or self.at + n > len(self.data):
            self.failed = self.failed or n > 0
            return ""
        raw = self.data[self.at:self.at + n - 1]
        self.at += n
        return raw.decode("utf-8", "replace")


class Record:
    """The event record (none when the path is None)."""

    def __init__(self, path):
        self.f = open(path, "w", encoding="utf-8") if path else None
        self.lock = threading.Lock()

    def write(self, *fields):
        if self.f is None:
            return
        with self.lock:
            self.f.write(" ".join(str(x) for x in fields) + "\n")
            self.f.flush()


class Connection:
    """One accepted connection after the key exchange: framed, encrypted sends under a
    lock (the control thread sends too)."""

    def __init__(self, sock, role, number, out_rc4, in_rc4):
        self.sock, self.role, self.number = sock, role, number
        self.out_rc4, self.in_rc4 = out_rc4, in_rc4
        self.lock = threading.Lock()
        self.open = True
        self.logged_in = False
        # Connect-server state.
        self.account = None
        self.queue = []
        self.character = 0   # the player's id once a character was selected

    def send(self, name, payload=b""):
        with self.lock:
            if not self.open:
                return
            try:
                self.sock.sendall(self.out_rc4.crypt(link.frame(M[name], payload)))
            except OSError:
                self.open = False

    def close(self):
        with self.lock:
            if self.open:
                self.open = False
                try:
                    self.sock.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class Road:
    def __init__(self, scenario, record):
        self.s = scenario
        self.record = record
        self.lock = threading.Lock()
        self.connections = 0
        self.last_connect = None
        self.rng = random.Random(7)
        self.taken = set(n.lower() for n in scenario.get("takenNames", []))
        self.world_ports = {}   # world id: [ports of its live servers]
        self.refused_port = 0
        self.hello_seconds = HELLO_SECONDS
        self.login_seconds = LOGIN_SECONDS
        self.idle_seconds = IDLE_SECONDS
        self.pending_max = pending_max_default()
        # connection number: socket, of those not yet heard from after their login,
        # oldest first
        self.pending = {}

    # ---- accounts ----

    def account(self, name, digest, check=True):
        a = self.s.get("accounts", {}).get(name)
        if a is None or (check and a.get("digest", "") != digest):
            return None
        return a

    def character_record(self, slot_id, c):
        if c is None:
            return struct.pack("<I", 0)
        out = struct.pack("<IHBH", slot_id, c.get("class", 1), c.get("sex", 0), c.get("level", 1))
        out += bytes(12)
        out += struct.pack("<I", c.get("location", self.s.get("location", 1)))
        out += struct.pack("<IIII", *c.get("appearance", [0, 0, 0, 0]))
        out += wstr(c["name"])
        out += struct.pack("<H", 0)
        return out

    def character_list(self, a):
        slots = a.setdefault("slots", [None] * 5)
        out = struct.pack("<H", len(slots))
        for i, c in enumerate(slots):
            out += self.character_record(1000 + i, c)
        return out

    def auth_ok(self, conn):
        a = conn.account
        payload = struct.pack("<QII", a.get("premiumEnd", 0), 0, 1) + self.character_list(a)
        conn.send("SA_AUTH_OK", payload)

    def name_free(self, a, name):
        if not (2 <= len(name) <= 16) or not name.isalpha():
            return False
        if name.lower() in self.taken:
            return False
        for acc in self.s.get("accounts", {}).values():
            for c in acc.get("slots", []) or []:
                if c and c["name"].lower() == name.lower():
                    return False
        return True

    # ---- place information ----

    def place_info(self, a):
        worlds = self.s.get("worlds", [])
        out = struct.pack("<B", 0)
        out += struct.pack("<H", len(worlds))
        for w in worlds:
            out += struct.pack("<HB", w["id"], 0) + wstr(w["name"])
        out += struct.pack("<H", len(worlds))
        for w in worlds:
            out += struct.pack("<HH", w["id"], w.get("load", 0))
        records = []
        order = 0
        for w in worlds:
            for _ in range(w.get("refused", 0)):
                records.append((self.refused_port, w["id"], order))
                order += 1
            for port in self.world_ports.get(w["id"], []):
                records.append((port, w["id"], order))
                order += 1
        out += struct.pack("<H", len(records))
        for port, world, o in records:
            out += bytes([127, 0, 0, 1]) + struct.pack("<HHH", port, world, o)
        out += socket.inet_aton(a.get("preferred", "0.0.0.0"))   # the preferred address
        out += struct.pack("<BIQI", 0, 0, 0, 0)
        out += struct.pack("<H", a.get("lastWorld", 0))
        out += bytes(8)
        counts = [(w["id"], sum(1 for c in a.get("slots", []) or [] if c)) for w in worlds]
        out += struct.pack("<H", len(counts))
        for world, count in counts:
            out += struct.pack("<HH", world, count)
        return out

    # ---- sessions ----

    def after_error(self, conn, code):
        conn.send("SA_ERROR", struct.pack("<i", code))
        if self.s.get("closeAfterError", True):
            conn.close()

    def serve_login(self, conn, msg_id, r):
        if msg_id == M["CQ_PLACE_INFO"]:
            name, digest = r.string(), r.string()
            a = self.account(name, digest, self.s.get("loginChecksDigest", True))
            if a is None:
                self.after_error(conn, ERR_AUTH)
            else:
                conn.logged_in = True
                conn.send("SA_PLACE_INFO", self.place_info(a))
        elif msg_id == M["CQ_LOGIN_CLOSE"]:
            conn.close()

    def serve_connect(self, conn, msg_id, r):
        if msg_id == M["CQ_PLACE_INFO"]:
            # The world list asked for again from the character selection ("change world"),
            # on the connection the client holds: answered as the login server answers.
            self.serve_login(conn, msg_id, r)
        elif msg_id == M["CQ_CHECK_PROTOCOL"]:
            a, b = r.take("<I"), r.take("<I")
            if (a - b) & 0xFFFFFFFF == PROTOCOL_VERSION:
                conn.send("SA_PROTOCOL_OK", struct.pack("<q", int(time.time())))
            else:
                self.after_error(conn, 1)
        elif msg_id == M["CQ_AUTH"]:
            a = self.account(r.string(), r.string())
            if a is None:
                self.after_error(conn, ERR_AUTH)
                return
            conn.account = a
            conn.logged_in = True
            conn.queue = list(a.get("queue", []))
            if conn.queue:
                self.queue_step(conn)
            else:
                self.auth_ok(conn)
        elif conn.account is None:
            return
        elif msg_id == M["CQ_SELECT_CHAR"]:
            index = r.take("<I")
            slots = conn.account.get("slots", [])
            # A cut payload reads as 0: it chooses no slot.
            if not r.failed and index < len(slots) and slots[index]:
                conn.character = 1000 + index
                conn.send("SA_GAME_STARTED", self.game_started(conn, slots[index]))
                conn.send("SQ_LOAD_LOCATION", struct.pack("<I", slots[index].get("location", self.s.get("location", 1))))
            else:
                self.after_error(conn, 2)
        elif msg_id == M["CA_LOCATION_READY"]:
            self.location_ready(conn)
        elif msg_id == M["CQ_CHECK_NAME"]:
            name = r.string()
            conn.send("SA_CHECK_NAME", struct.pack("<I", 1 if self.name_free(conn.account, name) else 0))
        elif msg_id == M["CQ_CREATE_CHAR"]:
            slot = r.take("<I")
            name = r.string()
            cls, sex = r.take("<H"), r.take("<B")
            look = [r.take("<I") for _ in range(4)]
            slots = conn.account.setdefault("slots", [None] * 5)
            if r.failed or slot >= len(slots) or slots[slot] or not self.name_free(conn.account, name):
                conn.send("SA_CREATE_CHAR_FAIL")
                return
            c = {"name": name, "class": cls, "sex": sex, "level": 1, "appearance": look}
            slots[slot] = c
            conn.send("SA_CREATE_CHAR", struct.pack("<I", slot) + self.character_record(1000 + slot, c))
        elif msg_id == M["CQ_DELETE_CHAR"]:
            digest, slot = r.string(), r.take("<I")
            slots = conn.account.get("slots", [])
            if digest != conn.account.get("digest") or slot >= len(slots) or not slots[slot]:
                self.after_error(conn, 3)
                return
            slots[slot] = None
            conn.send("SA_DELETE_CHAR", struct.pack("<B", slot))
        elif msg_id == M["CQ_CONNECT_PING"]:
            conn.send("SA_CONNECT_PING", r.data[:8])
        elif msg_id == M["SA_ECHO_TEST_0"]:
            conn.send("SA_ECHO_TEST_0", r.data[:8])
        elif msg_id == M["CQ_LOGIN_CLOSE"]:
            conn.close()
        else:
            self.serve_game(conn, msg_id, r)

    # ---- the game behind the road (the tests' servers have none) ----

    def game_started(self, conn, c):
        """SA_GAME_STARTED's payload: the player's id alone, a record cut short."""
        return struct.pack("<BI", 0, conn.character)

    def location_ready(self, conn):
        conn.send("SA_TELEPORT", struct.pack("<fff", 10.0, 20.0, 0.0))

    def serve_game(self, conn, msg_id, r):
        pass

    def ended(self, conn):
        """The connection has closed."""

    def queue_step(self, conn):
        if conn.queue:
            conn.send("SA_WAITQUEUE", struct.pack("<II", 7, conn.queue.pop(0)))
        else:
            self.auth_ok(conn)

    def hold_pending(self, number, sock):
        """Counts a new connection among those not yet heard from after their login;
        closes the oldest of them when there are more than the limit."""
        with self.lock:   # under the lock: its own thread closes it under the lock too
            self.pending[number] = sock
            if len(self.pending) > self.pending_max:
                oldest = self.pending.pop(next(iter(self.pending)))
                try:
                    oldest.shutdown(socket.SHUT_RDWR)   # its thread's read ends at once
                except OSError:
                    pass

    def drop_pending(self, number):
        with self.lock:
            self.pending.pop(number, None)

    def serve(self, sock, role):
        with self.lock:
            number = self.connections
            self.connections += 1
        self.record.write("open", role, number)
        self.hold_pending(number, sock)
        conn = None
        try:
            hello = recv_before(sock, 132, time.monotonic() + self.hello_seconds)
            if hello is None:
                return
            login_by = time.monotonic() + self.login_seconds
            # A hello whose modulus is 0 carries no key: ValueError.
            reply, out_rc4, in_rc4 = link.make_reply(hello, "good", self.rng)
            sock.settimeout(max(login_by - time.monotonic(), 0.001))
            sock.sendall(reply)
            # From here on this thread waits for the peer's bytes in poll, up to the
            # deadline of the moment, and reads only what is there; the socket's own
            # timeout bounds each send, this thread's or another's (the control's, the
            # game's), to the time a peer may stay silent.
            sock.settimeout(self.idle_seconds)
            incoming = select.poll()
            incoming.register(sock, select.POLLIN)
            conn = Connection(sock, role, number, out_rc4, in_rc4)
            if role != "login":
                with self.lock:
                    self.last_connect = conn
            buf = b""
            held = True   # among the connections not yet heard from after their login
            heard_by = None   # logged in: the deadline of its next whole frame
            while conn.open:
                left = (heard_by if conn.logged_in else login_by) - time.monotonic()
                if left <= 0:
                    break   # no login in time, or silent for too long since
                if not incoming.poll(math.ceil(left * 1000)):
                    continue   # the deadline is checked again
                chunk = sock.recv(65536)
                if not chunk:
                    break
                frames, buf = link.split_frames(buf + in_rc4.crypt(chunk))
                for msg_id, payload in frames:
                    if not conn.open:
                        break
                    was_logged_in = conn.logged_in
                    self.record.write("recv", role, number, msg_id, payload.hex() or "-")
                    if role == "login":
                        self.serve_login(conn, msg_id, Reader(payload))
                    else:
                        self.serve_connect(conn, msg_id, Reader(payload))
                    if conn.logged_in:
                        heard_by = time.monotonic() + self.idle_seconds
                        # Its log-in alone does not count: a client's next frame does.
                        if was_logged_in and held:
                            held = False
                            self.drop_pending(number)
        except (OSError, ValueError):
            pass   # the peer went away or broke the link: the connection ends
        finally:
            if conn is not None:
                conn.close()
                if role != "login":
                    self.ended(conn)
            self.record.write("closed", role, number)
            with self.lock:
                self.pending.pop(number, None)
                sock.close()

    # ---- control ----

    def control(self, line):
        words = line.split()
        if not words:
            return False
        with self.lock:
            conn = self.last_connect
        if words[0] == "quit":
            os._exit(0)
        if conn is None or not conn.open:
            return False
        if words[0] == "queue" and conn.account is not None:
            self.queue_step(conn)
        elif words[0] == "closenow":
            conn.send("SQ_CLOSE_NOW")
        elif words[0] == "error" and len(words) == 2:
            self.after_error(conn, int(words[1]))
        elif words[0] == "close":
            conn.close()
        elif words[0] == "location" and len(words) == 2:
            conn.send("SQ_LOAD_LOCATION", struct.pack("<I", int(words[1]) & 0xFFFFFFFF))
        else:
            return False
        return True


def recv_before(sock, n, deadline):
    """Exactly n bytes, or None when the peer closes first; socket.timeout (an OSError)
    when they are not all in by the deadline (a time.monotonic() value), however they
    are spread."""
    data = b""
    while len(data) < n:
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("the deadline passed")
        sock.settimeout(left)
        chunk = sock.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def listener(port=0, host="127.0.0.1"):
    """A listening socket on the port (0: one the system picks)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, port))
    s.listen(BACKLOG)
    return s


def accept_loop(srv, road, role):
    """Serves each connection accepted on srv on a thread of its own, until srv is
    closed. When accept fails for want of something (descriptors, above all), the
    connections wait in the backlog: the loop says so once on standard error, waits
    a moment and accepts again, and says when it accepts again."""
    failing = None   # the error of the shortage going on
    while True:
        try:
            sock, _ = srv.accept()
        except OSError as e:
            if e.errno in LISTENER_GONE or srv.fileno() < 0:
                return
            if e.errno != failing:
                failing = e.errno
                print("%s listener: cannot accept (%s); trying again every %g s" %
                      (role, e.strerror or e, ACCEPT_RETRY_SECONDS), file=sys.stderr, flush=True)
            time.sleep(ACCEPT_RETRY_SECONDS)
            continue
        if failing is not None:
            failing = None
            print("%s listener: accepting again" % role, file=sys.stderr, flush=True)
        threading.Thread(target=road.serve, args=(sock, role), daemon=True).start()


def control_loop(srv, road):
    while True:
        try:
            sock, _ = srv.accept()
        except OSError:
            return
        with sock, sock.makefile("rw", encoding="utf-8") as f:
            for line in f:
                try:
                    ok = road.control(line)
                except (ValueError, OSError):
                    ok = False
                f.write("ok\n" if ok else "no\n")
                f.flush()
