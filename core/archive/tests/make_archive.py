#!/usr/bin/env python3
"""Writes an archive set for the tests: ".toc", pack files and the two index files.

Usage: make_archive.py <spec.json> <output folder>

The spec (JSON):
  {
    "packs": ["pack0.dat", ...],            # pack file names (paths as the toc stores them)
    "index1": "index1.dat", "index2": "index2.dat",
    "index2_reserve": 8,                    # word 92 of index file 2
    "index_packing": 2,                     # body packing of both index files (2 or 3)
    "toc_packing": 0 | 2 | 3,               # packing of the toc record
    "toc_bcj": false,                       # pass the toc payload through the x86 converter
    "hash_size": 16,                        # optional: entries of the hash table
    "force_hash": {"name": slot, ...},      # optional: put a name's probe start at a slot
    "files": [ {"name": "ui/a.txt", "where": 0 | "index1" | "index2",
                "packing": 0 | 2 | 3, "data_hex": "..." | "text": "..." | "size": n,
                "gap": n,                   # bytes left before the file in its pack
                "unpacked": n} ]            # optional: the record's unpacked size instead
                                            # of the true one (damaged records)
  }
Hash slots follow MurmurHash2 (seed 0) of the name; "force_hash" writes the given hash
instead, so tests can make collisions and wrap-around.
"""
import json, lzma, os, struct, sys, zlib

M = 0x5bd1e995


def murmur2(data, seed=0):
    n = len(data)
    h = (seed ^ n) & 0xFFFFFFFF
    i = 0
    while n - i >= 4:
        k = struct.unpack_from('<I', data, i)[0]
        k = (k * M) & 0xFFFFFFFF
        k ^= k >> 24
        k = (k * M) & 0xFFFFFFFF
        h = (h * M) & 0xFFFFFFFF
        h ^= k
        i += 4
    rest = n - i
    if rest == 3:
        h ^= data[i + 2] << 16
    if rest >= 2:
        h ^= data[i + 1] << 8
    if rest >= 1:
        h ^= data[i]
        h = (h * M) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * M) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def lzma2(data):
    filt = {"id": lzma.FILTER_LZMA2, "preset": 6, "dict_size": 1 << 20}
    props = lzma._encode_filter_properties(filt)
    return props + lzma.compress(data, format=lzma.FORMAT_RAW, filters=[filt])


def pack(data, packing):
    if packing == 0:
        return data
    if packing == 2:
        return zlib.compress(data, 9)
    if packing == 3:
        return lzma2(data)
    raise ValueError(packing)


def bcj_encode(data):
    # liblzma runs its x86 filter only in front of LZMA2: pack with both, unpack with
    # LZMA2 alone, and the x86 converter's output is left.
    lz = {"id": lzma.FILTER_LZMA2, "preset": 0}
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{"id": lzma.FILTER_X86}, lz])
    return lzma.decompress(packed, format=lzma.FORMAT_RAW, filters=[lz])


def file_bytes(f):
    if "data_hex" in f:
        return bytes.fromhex(f["data_hex"])
    if "text" in f:
        return f["text"].encode()
    n = f.get("size", 0)
    return bytes((i * 7 + (i >> 8)) & 0xFF for i in range(n))


def index_file(body, packing, reserve):
    packed = pack(body, packing)
    header = bytearray(96)
    header[32:36] = b"OVAF"
    total = 96 + len(packed)
    struct.pack_into('<I', header, 48, total)
    struct.pack_into('<H', header, 52, packing)
    struct.pack_into('<II', header, 56, len(packed), len(body))
    struct.pack_into('<I', header, 92, reserve)
    return bytes(header) + packed


def main():
    spec = json.load(open(sys.argv[1]))
    out = sys.argv[2]
    os.makedirs(out, exist_ok=True)
    packs = spec["packs"]
    pack_data = [bytearray() for _ in packs]
    index_bodies = {"index1": bytearray(), "index2": bytearray()}
    records = []  # (name bytes, flags, offset, stored, unpacked, where)
    for f in spec["files"]:
        raw = file_bytes(f)
        where = f.get("where", 0)
        packing = f.get("packing", 0)
        if where == "index1":
            packing = 0  # files inside index file 1 are always stored
        stored = pack(raw, packing)
        if where in index_bodies:
            body = index_bodies[where]
            off = len(body)
            body += stored
            pidx = 0xFFFE if where == "index1" else 0xFFFF
        else:
            body = pack_data[where]
            body += bytes(f.get("gap", 0))
            off = len(body)
            body += stored
            pidx = where
        records.append((f["name"].encode(), packing, off, len(stored), f.get("unpacked", len(raw)), pidx))

    P = len(packs)
    E = P + 2
    F = len(records)
    H = spec.get("hash_size", 1)
    while H <= F:
        H *= 2
    head = bytearray(68)
    struct.pack_into('<IIII', head, 36, P, E, F, H)
    entries = bytearray()
    for path in packs + [spec["index1"], spec["index2"]]:
        e = bytearray(288)
        w = path.encode("utf-16-le") + b"\0\0"
        e[32:32 + len(w)] = w
        entries += e
    sorted_at = 68 + 288 * E
    hash_at = sorted_at + 4 * F
    rec_at = hash_at + 8 * H
    blob = bytearray()
    offsets = {}
    for name, packing, off, stored, unpacked, pidx in records:
        offsets[name] = rec_at + len(blob)
        blob += struct.pack('<IIIIIHH', 0, packing, off, stored, unpacked, pidx, len(name)) + name + b"\0"
    order = sorted(offsets)  # bytes compare unsigned
    sorted_tab = b"".join(struct.pack('<I', offsets[n]) for n in order)
    table = [(0, 0xFFFFFFFF)] * H
    forced = {k.encode(): v for k, v in spec.get("force_hash", {}).items()}
    for name, *_ in records:
        h = forced[name] if name in forced else murmur2(name)
        i = h & (H - 1)
        while table[i][1] != 0xFFFFFFFF:
            i = (i + 1) & (H - 1)
        table[i] = (h, offsets[name])
    hash_tab = b"".join(struct.pack('<II', h, o) for h, o in table)
    toc = bytes(head + entries + sorted_tab + hash_tab + blob)

    packing = spec.get("toc_packing", 0)
    payload = toc
    flags = packing
    if spec.get("toc_bcj"):
        payload = bcj_encode(payload)
        flags |= 0x100
    packed = pack(payload, packing)
    header = bytearray(36)
    header[16:20] = b"OVCD"
    struct.pack_into('<III', header, 24, flags, 36 + len(packed), len(toc))
    open(os.path.join(out, ".toc"), "wb").write(bytes(header) + packed)
    for path, data in zip(packs, pack_data):
        target = os.path.join(out, path)
        os.makedirs(os.path.dirname(target) or ".", exist_ok=True)
        open(target, "wb").write(bytes(data))
    ip = spec.get("index_packing", 2)
    open(os.path.join(out, spec["index1"]), "wb").write(index_file(bytes(index_bodies["index1"]), ip, 0))
    open(os.path.join(out, spec["index2"]), "wb").write(
        index_file(bytes(index_bodies["index2"]), ip, spec.get("index2_reserve", 0)))
    json.dump({n.decode(): o for n, o in offsets.items()}, open(os.path.join(out, "offsets.json"), "w"))


if __name__ == "__main__":
    main()
