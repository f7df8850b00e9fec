#!/usr/bin/env python3
"""The sample game server: the login road (road.py) with a small world behind it, for
`make run` and the whole-client test of it.

    sample_server.py [--host ADDRESS] [--port PORT] [--record FILE] [--move-seconds S]
                     [--hello-seconds H] [--login-seconds L] [--idle-seconds I]
                     [--pending-max N] [--first-locations ID,...]

It listens for the login server on ADDRESS:PORT (127.0.0.1:8080, the data folder's
default; port 0 takes a free one; a loopback address only), and for the one world's connect server on a port of
its own. The first line of its output names the login server's address and port and the
account; it serves until it is ended (SIGINT or SIGTERM). The record file gets the
login road's events (see net/link/tests/road_server.py); the wolf takes a step every S
seconds (2 by default). A connection that has not sent its whole hello H seconds (10 by
default) after it was accepted is closed, so is one that has not logged in L seconds
(30 by default) after its hello, and so is a logged-in one that sends nothing for I
seconds (30 by default: the client pings every 10). Of the connections not logged in,
or logged in and silent since, at most N (256 by default, or half the descriptors the
process may open when that is fewer) are held: one more closes the one that has waited
longest. With --first-locations, the first game starts send the character to those
locations, one each in order (ids a client may lack), and the later ones to the sample
location.

The world "Долина" holds one account, ACCOUNT with the password PASSWORD, whose characters
"Герой" and "Ловчая" stand alive in the sample location 1; the main menu's change of
character leads back to their selection. Beside the player: a wolf that walks to
and fro and can be fought (every attack takes some health, a slain wolf comes back), the
keeper, an NPC whose talk opens a dialog and a shop that sells what the data folder's
keeper lists (a bought item goes into the bag, its price leaves the purse), and a pile of
coins lying on the ground that can be picked up. Chat lines are answered by the keeper.
"""
import argparse
import ipaddress
import os
import select
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import road  # noqa: E402  the login road
from road import M, wstr  # noqa: E402

ACCOUNT = "player"
PASSWORD = "secret"
CHARACTER = "Герой"
SECOND_CHARACTER = "Ловчая"
PREMIUM_DAYS = 30
LOCATION = 1

# Where things stand in the sample location (east of its wall at x 7 to 7.5).
PLAYER_AT = (12.0, 10.0)
WOLF_ID, WOLF_PATH, WOLF_HEALTH = 2001, [(16.0, 12.0), (20.0, 12.0)], 60
KEEPER_ID, KEEPER_AT, KEEPER_NAME = 2002, (14.0, 6.0), "Хранитель"
KEEPER_NPC, KEEPER_MODEL = 1, 500   # its record in the NPC table, its drawn model
COINS_ID, COINS_AT = 2003, (12.3, 10.2)   # at the player's feet
HIT = 12
PURSE, COINS_VALUE = 250, 30   # the gold the player starts with, the pile's
# The keeper's goods as the data folder's NPC record lists them (scripts/make-data-folder,
# SHOP_GOODS): shop id -> (item id, price in gold); the items stack up to 20 on the bag's
# last page, where items of their kind go.
SHOP_GOODS = {1: (10, 15), 2: (11, 60)}
STACK_SIZE, BAG_PAGE, BAG_SLOTS = 20, 3, 20
MOVE_SECONDS = 2.0
RESPAWN_SECONDS = 5.0

# Spawn kinds and message flags of the client.
KIND_NPC, KIND_MOB = 7, 9
MOB_MOBILE = 0x2
NPC_QUEST_AVAILABLE = 0x1   # an NPC worth talking to
ITEM_GOLD = 1
CHAT_SAY, CHAT_AUTHOR = 0, 1 << 13
OP_SHOP = 1
IS_BAG, IS_SHOP = 2, 6   # storage kinds: the top byte of an item's place
CHAT_ECHO_MAX = 1024   # characters of a chat line the keeper repeats


def md5_hex(text):
    import hashlib
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def scenario():
    return {
        "worlds": [{"id": 1, "name": "Долина", "load": 1}],
        # A premium account: every slot is usable, so a third character can be created
        # beside the two.
        "accounts": {ACCOUNT: {"digest": md5_hex(PASSWORD), "lastWorld": 1,
                               "premiumEnd": int(time.time()) + PREMIUM_DAYS * 86400,
                               "slots": [{"name": CHARACTER, "class": 1, "sex": 0, "level": 3,
                                          "location": LOCATION},
                                         {"name": SECOND_CHARACTER, "class": 3, "sex": 1, "level": 2,
                                          "location": LOCATION}, None, None, None]}},
        "location": LOCATION,
    }


def player_record(ident, c, at):
    """The player's whole spawn record: the character's part (alive, at `at`), then the
    player's own (no quests, timers, values, talents or cooldowns; bag pages of 20)."""
    out = struct.pack("<I", ident)
    out += struct.pack("<HhBBB", c.get("class", 1), c.get("level", 1), c.get("sex", 0), 0, 0) + wstr(c["name"])
    out += struct.pack("<iiI", 100, 50, 0)                  # health, mana, relation
    out += struct.pack("<ffBf", at[0], at[1], 0, 0.0)       # place, layer, yaw
    out += struct.pack("<BBBBB", 1, 1, 0, 0, 0)             # runs, alive, not in combat, on foot, standing
    out += struct.pack("<iiii", 0, 0, 0, 0)                 # hair and skin colours, face and hair models
    out += struct.pack("<iif", 100, 50, 4.0)                # most health and mana, speed
    out += struct.pack("<H", 0)                             # no equipment
    out += struct.pack("<Qii", 0, 0, 0) + wstr("")         # no guild
    out += struct.pack("<B", 0) + wstr("") + struct.pack("<I", 0)   # no banner
    out += struct.pack("<h", 0)                             # no buffs
    out += struct.pack("<I", 0)                             # experience
    out += struct.pack("<iiH", 0, 0, 0)                     # quests, timers, skipped entries
    out += struct.pack("<H", 0)                             # values
    out += struct.pack("<Q", 0)                             # privileges
    out += struct.pack("<hH", 0, 0)                         # talents; cooldowns end
    out += struct.pack("<ff", 0.0, 0.0)                     # hunt progress
    out += struct.pack("<HH", 0, 0)                         # teleport points
    out += struct.pack("<III", 0, 0, 0)                     # battle values
    out += struct.pack("<HHHH", 20, 20, 20, 20)             # bag pages and warehouse
    out += struct.pack("<QQQQ", 250, 0, 0, 0)               # purse
    return out


RELATION_ENEMY = 0x8   # the relation bit the default attack aims at


def spawn_tail(relation=0):
    return struct.pack("<BI", 0, relation)   # the skipped byte, the relation flags


def wolf_spawn(health, at):
    return (struct.pack("<BIHh", KIND_MOB, WOLF_ID, 1, 2) + wstr("Волк") +
            struct.pack("<iffBfIIif", health, at[0], at[1], 0, 0.0, MOB_MOBILE, 0, WOLF_HEALTH, 1.5) +
            struct.pack("<h", 0) + spawn_tail(RELATION_ENEMY))


def keeper_spawn():
    return (struct.pack("<BIHIffBffI", KIND_NPC, KEEPER_ID, KEEPER_NPC, KEEPER_MODEL, KEEPER_AT[0], KEEPER_AT[1], 0, 3.1416, 1.0,
                        NPC_QUEST_AVAILABLE) + spawn_tail())


def coins_drop():
    # Dropped by no one (owner 0): it lies there when the player arrives.
    return struct.pack("<BBIffBfIIHI", 0, ITEM_GOLD, COINS_ID, COINS_AT[0], COINS_AT[1], 0, 0.0, 30, 0, 0, 0)


def item_place(kind, page, slot):
    return kind << 24 | page << 16 | slot


def item_entry(item, count):
    # type id, count, flags, no cards
    return struct.pack("<ihIH", item, count, 0, 0)


def say(text, author=KEEPER_NAME):
    return struct.pack("<I", CHAT_SAY << 8 | CHAT_AUTHOR) + wstr(text) + wstr(author)


class World:
    """One player's world: the wolf's walk and health, the coins, on the player's
    connection."""

    def __init__(self, conn, move_seconds, respawn_seconds=RESPAWN_SECONDS):
        self.conn = conn
        self.move_seconds = move_seconds
        self.respawn_seconds = respawn_seconds
        self.lock = threading.Lock()
        self.wolf_health = WOLF_HEALTH
        self.wolf_step = 0
        self.wolf_back = 0.0     # when a slain wolf comes back (0: it is alive)
        self.coins = True
        self.purse = PURSE
        self.bag = {}            # slot of the bag's page -> [item id, count]
        self.running = True

    def enter(self):
        self.conn.send("SA_INSERT_INTER_PC", wolf_spawn(self.wolf_health, WOLF_PATH[0]))
        self.conn.send("SA_INSERT_INTER_PC", keeper_spawn())
        self.conn.send("SA_INSERT_INTER_OBJ", coins_drop())
        self.conn.send("SA_MESSAGE", say("Добро пожаловать в Долину! Поговори со мной, если нужен товар."))
        threading.Thread(target=self.walk, daemon=True).start()

    def walk(self):
        while self.running and self.conn.open:
            time.sleep(self.move_seconds)
            with self.lock:
                if self.wolf_back:
                    if time.time() < self.wolf_back:
                        continue
                    self.wolf_back = 0.0
                    self.wolf_health = WOLF_HEALTH
                    self.conn.send("SA_INSERT_INTER_PC", wolf_spawn(self.wolf_health, WOLF_PATH[0]))
                    self.wolf_step = 0
                    continue
                self.wolf_step += 1
                x, y = WOLF_PATH[self.wolf_step % len(WOLF_PATH)]
                self.conn.send("SA_UPDATE_INTER_PC_POS", struct.pack("<IffIff", WOLF_ID, x, y, 0, 0.0, 2.0))

    def attack(self, target):
        with self.lock:
            if target != WOLF_ID or self.wolf_back:
                return
            self.wolf_health = max(0, self.wolf_health - HIT)
            self.conn.send("SQ_DAMAGE", struct.pack("<IIBIiI", WOLF_ID, self.conn.character, 0, 0, HIT,
                                                    self.wolf_health))
            if self.wolf_health == 0:
                self.conn.send("SA_REMOVE_INTER_PC", struct.pack("<I", WOLF_ID))
                self.conn.send("SA_MESSAGE", say("Волк повержен. Скоро придёт другой."))
                self.wolf_back = time.time() + self.respawn_seconds

    def take(self, item):
        with self.lock:
            if item != COINS_ID or not self.coins:
                return
            self.coins = False
            self.conn.send("SA_REMOVE_INTER_OBJ", struct.pack("<I", COINS_ID))
            self.purse += COINS_VALUE
            self.conn.send("SQ_UPDATE_PURSE", struct.pack("<BQ", 0, self.purse))
            self.conn.send("SA_MESSAGE", say("Монеты твои: теперь у тебя %d." % self.purse))

    def buy(self, what):
        """A purchase: a catalogue entry's shop id, or a shop place (a good dragged out of
        the shop), whose slot is the entry's place in the catalogue as the shop lists it
        with no tab chosen."""
        if what >> 24 == IS_SHOP:
            goods = list(SHOP_GOODS.values())
            slot = what & 0xFFFF
            good = goods[slot] if slot < len(goods) else None
        else:
            good = SHOP_GOODS.get(what)
        if good is None:
            return
        item, cost = good
        with self.lock:
            if self.purse < cost:
                self.conn.send("SA_MESSAGE", say("Тебе не хватает золота."))
                return
            slot = next((n for n, (kind, count) in sorted(self.bag.items()) if kind == item and count < STACK_SIZE),
                        None)
            if slot is None:
                slot = next((n for n in range(BAG_SLOTS) if n not in self.bag), None)
            if slot is None:
                self.conn.send("SA_MESSAGE", say("Твоя сумка полна."))
                return
            held = self.bag.setdefault(slot, [item, 0])
            held[1] += 1
            self.purse -= cost
            self.conn.send("SQ_UPDATE_PURSE", struct.pack("<BQ", 0, self.purse))
            self.conn.send("SA_ITEM_CHANGE", struct.pack("<BI", 1, item_place(IS_BAG, BAG_PAGE, slot)) +
                           item_entry(item, held[1]))


class SampleRoad(road.Road):
    """The road with the sample world behind it."""

    def __init__(self, record, move_seconds=MOVE_SECONDS, respawn_seconds=RESPAWN_SECONDS, first_locations=()):
        super().__init__(scenario(), record)
        self.worlds = {}
        self.move_seconds = move_seconds
        self.respawn_seconds = respawn_seconds
        self.first_locations = list(first_locations)

    def game_started(self, conn, c):
        # The location the road sends next is the character's: the next of the first
        # locations while any is left, then the sample's.
        with self.lock:
            c["location"] = self.first_locations.pop(0) if self.first_locations else LOCATION
        return struct.pack("<B", 0) + player_record(conn.character, c, PLAYER_AT)

    def location_ready(self, conn):
        conn.send("SA_TELEPORT", struct.pack("<fff", PLAYER_AT[0], PLAYER_AT[1], 0.0))
        world = World(conn, self.move_seconds, self.respawn_seconds)
        old = self.worlds.get(conn.number)
        if old:
            old.running = False
        self.worlds[conn.number] = world
        world.enter()

    def serve_game(self, conn, msg_id, r):
        world = self.worlds.get(conn.number)
        if world is None:
            return
        if msg_id == M["CQ_CHANGE_CHAR"]:
            # Out of the world and back to the selection, with the account's characters.
            world.running = False
            self.worlds.pop(conn.number, None)
            conn.send("SA_CHANGE_CHAR")
            self.auth_ok(conn)
        elif msg_id == M["CQ_ATK"]:
            world.attack(r.take("<I"))
        elif msg_id == M["CQ_TAKE"]:
            world.take(r.take("<I"))
        elif msg_id == M["CQ_NPC_TALK"]:
            if r.take("<I") == KEEPER_ID:
                # The dialog without quests: the keeper's one service, its shop, is what
                # the client asks for next.
                conn.send("SA_NPC_MAIN_DIALOG", struct.pack("<BIIII", 0, 0, 0, 0, 0))
        elif msg_id == M["CQ_ACTIVATE_NPCOP"]:
            npc, op = r.take("<I"), r.take("<I")
            if npc == KEEPER_ID and op == OP_SHOP:
                # The keeper's record of the NPC table, with nothing to buy back.
                conn.send("SA_SHOP_OPEN", struct.pack("<IH", KEEPER_NPC, 0))
        elif msg_id == M["CQ_SHOP_BUY"]:
            world.buy(r.take("<I"))
        elif msg_id == M["CQ_MESSAGE"]:
            r.take("<I")
            # Cut so that the echo, author and flags around it fit one frame.
            line = r.string()[:CHAT_ECHO_MAX]
            if line:
                name = conn.account["slots"][conn.character - 1000]["name"]   # the one playing
                conn.send("SA_MESSAGE", say(line, name))
                conn.send("SA_MESSAGE", say("Слышу тебя, %s: «%s»." % (name, line)))

    def ended(self, conn):
        world = self.worlds.pop(conn.number, None)
        if world:
            world.running = False


def loopback(host):
    try:
        return all(ipaddress.ip_address(info[4][0]).is_loopback
                   for info in socket.getaddrinfo(host, None, socket.AF_INET))
    except (OSError, ValueError):
        return False


def main():
    p = argparse.ArgumentParser(description="The sample game server.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=8080)
    p.add_argument("--record")
    p.add_argument("--move-seconds", type=float, default=MOVE_SECONDS)
    p.add_argument("--respawn-seconds", type=float, default=RESPAWN_SECONDS,
                   help="how long a slain wolf stays away")
    p.add_argument("--hello-seconds", type=float, default=road.HELLO_SECONDS)
    p.add_argument("--login-seconds", type=float, default=road.LOGIN_SECONDS)
    p.add_argument("--idle-seconds", type=float, default=road.IDLE_SECONDS,
                   help="how long a logged-in connection may send nothing")
    p.add_argument("--pending-max", type=int, default=road.pending_max_default(),
                   help="connections not logged in, or silent since their login, held at once")
    p.add_argument("--first-locations", default="",
                   help="comma-separated location ids the first game starts send, one each")
    args = p.parse_args()
    if not loopback(args.host):
        p.error("serves loopback only (the world's address it hands out is 127.0.0.1): %s" % args.host)
    if args.pending_max < 1:
        p.error("--pending-max must be at least 1")
    if not args.idle_seconds > 0:
        p.error("--idle-seconds must be above 0")
    try:
        first_locations = [int(i) & 0xFFFFFFFF for i in args.first_locations.split(",") if i.strip()]
    except ValueError:
        p.error("--first-locations takes location ids: %s" % args.first_locations)
    # SIGINT and SIGTERM end it, whichever thread the system hands them to. Python runs
    # signal handlers on the main thread only, and only once that thread runs again; a
    # signal taken by another thread leaves a main thread blocked in accept asleep. The
    # interpreter's own handler writes every signal it catches, on any thread, into the
    # wakeup pipe, and the main thread does nothing but wait for that pipe; the serving
    # threads are daemons, and the process ends at once without waiting for them.
    wake_read, wake_write = os.pipe()
    os.set_blocking(wake_write, False)
    signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: None)
    sample = SampleRoad(road.Record(args.record), args.move_seconds, args.respawn_seconds, first_locations)
    sample.hello_seconds = args.hello_seconds
    sample.login_seconds = args.login_seconds
    sample.idle_seconds = args.idle_seconds
    sample.pending_max = args.pending_max
    login = road.listener(args.port, args.host)
    port = login.getsockname()[1]
    world = road.listener(0, args.host)
    sample.world_ports[1] = [world.getsockname()[1]]
    for srv, role in ((world, "world1.0"), (login, "login")):
        threading.Thread(target=road.accept_loop, args=(srv, sample, role), daemon=True).start()
    print("sample server on %s:%d: account %s, password %s" % (args.host, port, ACCOUNT, PASSWORD), flush=True)
    wanted = {int(signal.SIGINT), int(signal.SIGTERM)}
    while True:
        select.select([wake_read], [], [])
        if wanted & set(os.read(wake_read, 64)):
            break
    os._exit(0)   # every line printed was flushed; the record flushes each line


if __name__ == "__main__":
    main()
