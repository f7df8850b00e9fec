"""The server side of the link: the key exchange (the client's 132-byte hello answered
with the 640-byte reply that carries both RC4 states, signed with the servers' key) and
the frames. One module for the project's servers: the sample game server and the tests'
loopback servers."""
import struct

# The key pair whose public half is the client's default servers' key (the sample
# server and the tests' servers hold its private half).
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


def split_frames(buf):
    """The whole frames at the start of buf as (id, payload) pairs, and the bytes left
    after them. A length shorter than the frame's own 4-byte header can never be
    completed: ValueError, and the connection is to be closed."""
    frames = []
    at = 0  # walked by offset: cutting buf after each frame would copy the rest every time
    while len(buf) - at >= 4:
        length, msg_id = struct.unpack_from("<HH", buf, at)
        if length < 4:
            raise ValueError("frame length %d" % length)
        if len(buf) - at < length:
            break
        frames.append((msg_id, buf[at + 4:at + length]))
        at += length
    return frames, buf[at:]
