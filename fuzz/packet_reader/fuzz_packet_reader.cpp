// Received bytes cut into frames and read with the packet cursor, driven by the bytes
// themselves: no read leaves its frame, a read that does not fit yields zero and fails
// the reader for good, and valid UTF-8 strings survive a write and a read.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/link/packet.h"
#include "platform/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void readFrame(PacketReader& r) {
  // The first payload byte chooses the operations, two bits each.
  const uint8_t plan = r.remaining() ? *r.cursor() : 0;
  for (int step = 0; !r.atEnd() && step < 64; ++step) {
    const size_t before = r.remaining();
    const bool wasFailed = r.failed();
    switch ((plan >> (2 * (step % 4))) & 3) {
      case 0: {
        const uint32_t v = r.getU32();
        if (before < 4) check(v == 0 && r.failed());
        break;
      }
      case 1: {
        const std::string s = r.readUtf8();
        if (!r.failed() && !s.empty() && s.find('\0') == std::string::npos) {
          std::u16string wide;
          if (plat::utf8ToUtf16(s, wide)) {
            PacketWriter w(1);
            w.writeUtf8(s);
            if (w.failed()) break;  // longer than a message may be
            PacketReader back(w.start(), w.length());
            check(back.readString() == wide && back.atEnd() && !back.failed());
          }
        }
        break;
      }
      case 2: {
        const uint16_t n = r.getU16();
        for (uint32_t k = 0; k < n && !r.failed(); ++k) r.getU8();
        break;
      }
      default:
        r.getF32();
        break;
    }
    check(r.remaining() <= before);
    check(r.cursor() >= r.begin() + 4 && r.cursor() <= r.end());
    if (wasFailed) check(r.failed());
  }
  if (r.failed()) check(r.getU64() == 0 && r.readString().empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint8_t* read = data;
  const uint8_t* const write = data + size;
  PacketReader r;
  for (;;) {
    const uint8_t* before = read;
    const FrameStatus st = takeFrame(read, write, r);
    if (st != FrameStatus::Frame) {
      check(read == before);
      if (st == FrameStatus::Corrupt) {
        uint16_t len;
        std::memcpy(&len, read, 2);
        check(len < 4);
      }
      break;
    }
    check(r.size() >= 4 && r.end() == read && r.begin() == before);
    readFrame(r);
  }
  return 0;
}
