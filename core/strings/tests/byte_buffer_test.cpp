/*
 * Checks how two byte buffers grow and how packed "slcb" records are unpacked or refused. The
 * records are built here with zlib, so no sample files are needed. The refusal test starts from
 * one good record and damages a fresh copy for each case, which ties a failure to that one change.
 */
#include "core/strings/byte_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/small_alloc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores v lowest byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01. The
// four bytes from `at` on must already exist.
void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// An "slcb" record of the given content.
Bytes slcb(const std::string& content) {
  uLongf packedLen = compressBound(uLong(content.size()));
  // Twelve header bytes come first: the tag at 0, the unpacked size at 4, the packed size at 8.
  // The zlib stream follows.
  Bytes out(12 + packedLen);
  compress(out.data() + 12, &packedLen, reinterpret_cast<const Bytef*>(content.data()), uLong(content.size()));
  // compress() has replaced the worst-case packedLen with the length it wrote, so the unused tail
  // is cut off before the sizes go into the header.
  out.resize(12 + packedLen);
  std::memcpy(out.data(), "slcb", 4);
  putLe32(out, 4, std::uint32_t(content.size()));
  putLe32(out, 8, std::uint32_t(packedLen));
  return out;
}

TEST(ByteBuffer, LibraryBufferGrowsBySizePlusAKilobyte) {
  servlib::byte_buffer b;
  servlib::byte_buffer_init(b);
  EXPECT_EQ(b.capacity, 1024u);
  EXPECT_EQ(b.size, 0u);
  std::string data(1000, 'x');
  servlib::byte_buffer_append(b, data.data(), 1000);
  EXPECT_EQ(b.capacity, 1024u);
  servlib::byte_buffer_append(b, data.data(), 100);  // 1100 > 1024
  // The needed size plus 1024, not a doubling: 1000 + 100 + 1024 = 2124.
  EXPECT_EQ(b.capacity, 1100u + 1024u);
  EXPECT_EQ(b.size, 1100u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b.data), 1100), std::string(1100, 'x'));
  servlib::byte_buffer_free(b);
  EXPECT_EQ(b.data, nullptr);

  ByteBuffer e;
  e.append("abc", 3);
  EXPECT_EQ(e.size(), 3);
  const int cap = e.capacity();
  EXPECT_EQ(std::size_t(cap), MemBlockSize(e.data()));
  EXPECT_GE(cap, 1024);
  // With 3 bytes already stored, cap more cannot fit, so the append must grow. It needs cap + 3
  // bytes, less than 2 x cap as cap is at least 1024, so the doubling decides.
  std::string big(std::size_t(cap), 'y');
  e.append(big.data(), cap);  // needs more than twice the capacity? no: max(2 x cap, used + n)
  EXPECT_EQ(e.size(), 3 + cap);
  EXPECT_EQ(std::size_t(e.capacity()), MemBlockSize(e.data()));
  EXPECT_GE(e.capacity(), 2 * cap);
  EXPECT_EQ(std::memcmp(e.data(), "abcyyy", 6), 0);
}

TEST(UnpackSlcb, UnpacksAGoodRecord) {
  std::string content;
  // 5000 bytes exceed the 1024 a fresh buffer holds, so unpacking also has to grow the output.
  for (int i = 0; i < 5000; ++i) content += char('a' + i % 7);
  const Bytes rec = slcb(content);
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  ASSERT_TRUE(servlib::unpack_slcb(rec.data(), std::uint32_t(rec.size()), out));
  EXPECT_EQ(out.size, content.size());
  EXPECT_GE(out.capacity, out.size);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), content);

  // Trailing bytes after the packed data are not part of the record.
  Bytes padded = rec;
  padded.push_back(0xEE);
  // out still holds the first result here, so this also covers unpacking into a used buffer.
  EXPECT_TRUE(servlib::unpack_slcb(padded.data(), std::uint32_t(padded.size()), out));
  servlib::byte_buffer_free(out);
}

TEST(UnpackSlcb, RefusesDamagedRecords) {
  const std::string content(3000, 'q');
  const Bytes good = slcb(content);
  const std::uint32_t packedLen = std::uint32_t(good.size() - 12);

  struct Case {
    const char* what;
    Bytes data;
  };
  std::vector<Case> cases;
  // Eleven bytes, one short of a whole header.
  cases.push_back({"header only part", Bytes(good.begin(), good.begin() + 11)});
  {
    Bytes b = good;
    b[0] = 'S';
    cases.push_back({"wrong tag", b});
  }
  {
    Bytes b = good;
    putLe32(b, 8, packedLen + 1);  // claims one byte more than there is
    cases.push_back({"packed size beyond the input", b});
  }
  {
    Bytes b = good;
    putLe32(b, 8, 0xFFFFFFF0u);
    cases.push_back({"huge packed size", b});
  }
  {
    Bytes b = good;
    // Deflate expands by at most about 1032 to 1, so a stream of packedLen bytes cannot yield this
    // size.
    putLe32(b, 4, packedLen * 1032 + 1);
    cases.push_back({"unpacked size beyond any expansion", b});
  }
  {
    Bytes b = good;
    putLe32(b, 4, 0xFFFFFFFFu);
    cases.push_back({"unpacked size 4 GiB", b});
  }
  {
    Bytes b = good;
    putLe32(b, 4, std::uint32_t(content.size() + 10));
    cases.push_back({"unpacked size larger than the data", b});
  }
  {
    Bytes b = good;
    putLe32(b, 4, std::uint32_t(content.size() - 10));
    cases.push_back({"unpacked size smaller than the data", b});
  }
  {
    Bytes b = good;
    // Starts at 14 to leave the 12-byte record header and the 2-byte zlib header intact; only what
    // follows them is damaged.
    for (std::size_t i = 14; i < b.size(); i += 3) b[i] ^= 0x5A;
    cases.push_back({"damaged stream", b});
  }
  {
    Bytes b(good.begin(), good.end() - 6);
    // The packed size shrinks with the data, so the header agrees with the input and only the
    // stream itself ends early.
    putLe32(b, 8, packedLen - 6);
    cases.push_back({"truncated stream", b});
  }
  {
    Bytes b = good;
    putLe32(b, 8, 0);
    cases.push_back({"no packed bytes", b});
  }

  for (const Case& c : cases) {
    // Copy into an exact-size block so that any read past the input is caught.
    std::vector<std::uint8_t> exact(c.data);
    servlib::byte_buffer out;
    servlib::byte_buffer_init(out);
    // A non-zero start value shows that a refusal sets the size to 0 and does not merely leave it
    // alone.
    out.size = 77;
    EXPECT_FALSE(servlib::unpack_slcb(exact.data(), std::uint32_t(exact.size()), out)) << c.what;
    EXPECT_EQ(out.size, 0u) << c.what;
    servlib::byte_buffer_free(out);
  }
}

}  // namespace
