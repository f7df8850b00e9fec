#!/usr/bin/env python3
"""Writes the seed inputs of the texture-data fuzz target into corpus/: small DDS files
of each kind the loader lays out (DXT1 and DXT5 with mips, a DXT1 cube map, A8L8, V8U8)
and a small grey PNG."""
import os
import struct
import zlib


def dds(width, height, levels, kind, cube=False):
    header = bytearray(128)
    struct.pack_into('<4sIIIIIII', header, 0, b'DDS ', 124, 0x21007, height, width, 0, 0, levels)
    struct.pack_into('<I', header, 76, 32)
    if kind == 'A8L8':
        struct.pack_into('<II', header, 80, 0x20001, 0)
        struct.pack_into('<I', header, 88, 16)
    elif kind == 'V8U8':
        struct.pack_into('<II', header, 80, 0x80000, 0)
        struct.pack_into('<I', header, 88, 16)
    else:
        struct.pack_into('<I4s', header, 80, 4, kind.encode())
    struct.pack_into('<II', header, 108, 0x1000, 0xFE00 if cube else 0)
    data = bytearray()
    for _ in range(6 if cube else 1):
        w, h = width, height
        for _ in range(levels):
            if kind in ('A8L8', 'V8U8'):
                n = max(1, h) * max(1, w) * 2
            else:
                n = max(1, h // 4) * max(1, w // 4) * (8 if kind == 'DXT1' else 16)
            data += bytes((i * 7) & 0xFF for i in range(n))
            w //= 2
            h //= 2
    return bytes(header) + bytes(data)


def png_gray(width, height):
    raw = b''.join(b'\0' + bytes((x + y) & 0xFF for x in range(width)) for y in range(height))
    def chunk(tag, body):
        return struct.pack('>I', len(body)) + tag + body + struct.pack('>I', zlib.crc32(tag + body))
    ihdr = struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus')
    os.makedirs(out, exist_ok=True)
    seeds = {'dxt1.dds': dds(16, 16, 5, 'DXT1'), 'dxt5.dds': dds(8, 8, 4, 'DXT5'),
             'cube.dds': dds(8, 8, 2, 'DXT1', cube=True), 'la.dds': dds(4, 4, 3, 'A8L8'),
             'uv.dds': dds(4, 2, 2, 'V8U8'), 'gray.png': png_gray(80, 4)}
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
