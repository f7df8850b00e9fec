// Writers of the pass-field ("pfd") and page-list ("sfd", camera zones) blobs for the
// tests, laid out field by field, little-endian.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "world/navigation/pass_field.h"

namespace navtest {

using Bytes = std::vector<std::uint8_t>;

// Shifting by value rather than copying memory keeps the output little-endian on any host:
// 0x01020304 is written as 04 03 02 01.
inline void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}
inline void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(std::uint8_t(v));
  b.push_back(std::uint8_t(v >> 8));
}

struct BytePage {
  int px = 0, py = 0;
  std::uint8_t cells[1024] = {};
};
struct FloatPage {
  int px = 0, py = 0;
  float cells[1024] = {};
};

struct PfdWriter {
  std::vector<CellLink> links;
  std::vector<BytePage> flags;
  std::vector<FloatPage> heights[2];
  std::vector<BytePage> clearance[2];
  // Header counts written instead of the real ones when set (for broken blobs).
  bool overrideCounts = false;
  // With overrideCounts set, all six counts come from here together, so a test that breaks one
  // must also fill in the others. A negative value is written in two's complement: F = -1 gives FF
  // FF FF FF.
  std::int32_t F = 0, H0 = 0, H1 = 0, L = 0;
  std::int16_t C0 = 0, C1 = 0;

  // The returned reference lets a test edit single cells after the fill. It lasts until the next
  // addFlags call, which may reallocate the vector.
  BytePage& addFlags(int px, int py, std::uint8_t fill) {
    flags.emplace_back();
    flags.back().px = px, flags.back().py = py;
    std::memset(flags.back().cells, fill, 1024);
    return flags.back();
  }
  FloatPage& addHeights(int layer, int px, int py) {
    heights[layer].emplace_back();
    heights[layer].back().px = px, heights[layer].back().py = py;
    return heights[layer].back();
  }
  BytePage& addClearance(int layer, int px, int py, std::uint8_t fill) {
    clearance[layer].emplace_back();
    clearance[layer].back().px = px, clearance[layer].back().py = py;
    std::memset(clearance[layer].back().cells, fill, 1024);
    return clearance[layer].back();
  }

  // The header takes 32 bytes: a zero word, four 32-bit counts, two 16-bit counts and eight zero
  // bytes. Then come links of 16 bytes, flag pages of 1032, height pages of 4104 and clearance
  // pages of 1032, with layer 0 before layer 1. The counts never steer what is written here, so
  // overridden counts can disagree with the body.
  Bytes build() const {
    Bytes b;
    Put32(b, 0);
    Put32(b, overrideCounts ? std::uint32_t(F) : std::uint32_t(flags.size()));
    Put32(b, overrideCounts ? std::uint32_t(H0) : std::uint32_t(heights[0].size()));
    Put32(b, overrideCounts ? std::uint32_t(H1) : std::uint32_t(heights[1].size()));
    Put32(b, overrideCounts ? std::uint32_t(L) : std::uint32_t(links.size()));
    Put16(b, overrideCounts ? std::uint16_t(C0) : std::uint16_t(clearance[0].size()));
    Put16(b, overrideCounts ? std::uint16_t(C1) : std::uint16_t(clearance[1].size()));
    for (int i = 0; i < 8; ++i) b.push_back(0);
    for (const CellLink& l : links) {
      Put16(b, l.id);
      Put16(b, l.flags);
      Put16(b, std::uint16_t(l.blockX));
      Put16(b, std::uint16_t(l.blockY));
      b.insert(b.end(), l.mask, l.mask + 8);
    }
    auto bytePage = [&](const BytePage& p) {
      Put32(b, std::uint32_t(p.px));
      Put32(b, std::uint32_t(p.py));
      b.insert(b.end(), p.cells, p.cells + 1024);
    };
    for (const BytePage& p : flags) bytePage(p);
    for (int l = 0; l < 2; ++l) {
      for (const FloatPage& p : heights[l]) {
        Put32(b, std::uint32_t(p.px));
        Put32(b, std::uint32_t(p.py));
        // The float's bits are copied into an integer so that Put32 fixes their byte order too.
        for (float f : p.cells) {
          std::uint32_t u;
          std::memcpy(&u, &f, 4);
          Put32(b, u);
        }
      }
    }
    for (int l = 0; l < 2; ++l)
      for (const BytePage& p : clearance[l]) bytePage(p);
    return b;
  }

  void loadInto(PassField& field) const {
    const Bytes b = build();
    field.load(b.data(), b.size());
  }
};

// A page list: i32 count, 12 bytes, then (u32 key, page bytes) per page.
struct PageListWriter {
  int pageBytes;
  std::vector<std::pair<std::uint32_t, Bytes>> pages;

  Bytes& add(int px, int py) {
    // The key holds px in its low half and py in its high half. Narrowing to 16 bits first keeps a
    // negative px out of py's half: (-1, 2) gives 0x0002FFFF.
    pages.emplace_back(std::uint32_t(std::uint16_t(px)) | std::uint32_t(std::uint16_t(py)) << 16,
                       Bytes(std::size_t(pageBytes), 0));
    return pages.back().second;
  }
  // A negative override means the real page count, so 0 can be forced but a negative count cannot.
  Bytes build(std::int32_t countOverride = -1) const {
    Bytes b;
    Put32(b, std::uint32_t(countOverride >= 0 ? countOverride : std::int32_t(pages.size())));
    for (int i = 0; i < 12; ++i) b.push_back(0);
    for (const auto& [key, bytes] : pages) {
      Put32(b, key);
      b.insert(b.end(), bytes.begin(), bytes.end());
    }
    return b;
  }
};

}  // namespace navtest
