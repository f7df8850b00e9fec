#!/usr/bin/env python3
"""Loopback servers of the way into the game: one login server and one connect server
per world, over the link's key exchange (link_server.py), for tests that drive the
client from the login window to the first location.

    road_server.py --scenario FILE --record FILE [--timeout SECONDS]

The scenario is a JSON object:
    accounts: {name: {"digest": hex, "lastWorld": id, "preferred": dotted address (the
               last record at it is tried first; none by default), "premiumEnd": unix
               time, "queue": [positions], "slots": [null or {"name", "class", "sex",
               "level", "location", "appearance"}]}}
    worlds:   [{"id", "name", "load", "servers": count (default 1), "refused": records
               pointing at a closed port, listed before the live ones}]
    closeAfterError: true closes a connection right after SA_ERROR (default true)
    loginChecksDigest: false lets the login server answer a known account whatever its
               digest, so that the connect server is the one to refuse (default true)
    takenNames: names that the check and the creation refuse
    location: the id of the first location (default 1, the sample location)

The first line of stdout holds the ports: login, control, each world's servers in the
order of `worlds`, then a port that refuses connections. Every event goes to the record file as one line, flushed at once:
    recv <role> <connection> <id> <payload hex>
    open <role> <connection>
    closed <role> <connection>
role is "login" or "world<id>.<server index>"; connections are numbered from 0 in the
order they were accepted.

The control port takes one command a line and answers "ok" or "no" once it is done:
    queue      the next queue position of the last connect connection, SA_AUTH_OK after
               the last one
    closenow   SQ_CLOSE_NOW on the last connect connection
    location <id>  SQ_LOAD_LOCATION with that id on the last connect connection
    error N    SA_ERROR N on the last connect connection (closed after it as configured)
    close      closes the last connect connection
    quit       ends the server
"""
import argparse
import json
import os
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "server"))
from road import Record, Road, accept_loop, control_loop, listener  # noqa: E402  the road itself


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--scenario", required=True)
    p.add_argument("--record", required=True)
    p.add_argument("--timeout", type=int, default=120)
    args = p.parse_args()
    signal.alarm(args.timeout)   # never outlive a test that went wrong
    with open(args.scenario, encoding="utf-8") as f:
        scenario = json.load(f)
    road = Road(scenario, Record(args.record))

    # A port that refuses: bound, never listening.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    road.refused_port = closed.getsockname()[1]

    login, ctl = listener(), listener()
    ports = [login.getsockname()[1], ctl.getsockname()[1]]
    servers = []
    for w in scenario.get("worlds", []):
        for k in range(w.get("servers", 1)):
            s = listener()
            road.world_ports.setdefault(w["id"], []).append(s.getsockname()[1])
            servers.append((s, "world%d.%d" % (w["id"], k)))
            ports.append(s.getsockname()[1])
    threading.Thread(target=accept_loop, args=(login, road, "login"), daemon=True).start()
    for s, role in servers:
        threading.Thread(target=accept_loop, args=(s, road, role), daemon=True).start()
    print(" ".join(str(x) for x in ports) + " " + str(road.refused_port), flush=True)
    control_loop(ctl, road)


if __name__ == "__main__":
    main()
