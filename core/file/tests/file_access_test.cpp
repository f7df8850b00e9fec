/*
 * Exercises whole-file loading, from the raw handles of default_fileop_c through load_file and
 * read_disk_file up to the stream_input_file_c reader, plus the parse_bool and set_bit helpers.
 * Disk fixtures are written with write_file and then read back through the library; packed builds
 * the compressed kind. LoadFile instead swaps the global servlib::file_access for a recorder, so
 * it can check the order of interface calls without touching the disk. A byte_buffer filled by a
 * test is released with byte_buffer_free at that test's end.
 */
#include "core/file/file_access.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/tests/scoped_restore.h"

namespace {

using servlib::byte_buffer;

std::vector<std::uint8_t> bytes_of(const byte_buffer& b) { return {b.data, b.data + b.size}; }

// ASSERT_TRUE returns from this helper alone, which is why it is void; the calling test carries on
// after a failed write.
void write_file(const char* name, const std::string& content) {
  ASSERT_TRUE(plat::writeWholeFile(name, content.data(), content.size()));
}

// Builds a 12-byte header (tag, raw length, packed length, the lengths as 32-bit words in the
// machine's byte order) followed by a zlib stream. compress takes the room available in n and
// leaves the length used there, so n is right for the header only after the call.
std::string packed(const std::string& raw) {
  uLongf n = compressBound(uLong(raw.size()));
  std::string z(n, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                     uLong(raw.size())),
            Z_OK);
  z.resize(n);
  std::string out = "slcb";
  const std::uint32_t u = std::uint32_t(raw.size()), p = std::uint32_t(n);
  out.append(reinterpret_cast<const char*>(&u), 4).append(reinterpret_cast<const char*>(&p), 4);
  return out + z;
}

// piece must not exceed the 64 bytes of buf. The further read after the loop checks that a stream
// at its end keeps answering 0.
std::string drain(servlib::stream_input_c& s, unsigned piece) {
  std::string out;
  char buf[64];
  for (int n; (n = s.read(buf, piece)) > 0;) out.append(buf, std::size_t(n));
  EXPECT_EQ(s.read(buf, piece), 0);
  return out;
}

TEST(DefaultFileOp, IsInstalledByInitialize) {
  EXPECT_NE(dynamic_cast<servlib::default_fileop_c*>(servlib::file_access), nullptr);
}

TEST(DefaultFileOp, OpensWholeFilesAndAcceptsNullHandles) {
  servlib::default_fileop_c fo;
  // The explicit length keeps the zero byte inside the string; a plain literal would stop at "ab".
  write_file("data.bin", std::string("ab\0cd", 5));
  write_file("empty.bin", "");

  void* h = fo.open("data.bin");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fo.size(h), 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fo.buffer(h)), 5), std::string("ab\0cd", 5));
  fo.close(h);

  void* e = fo.open("empty.bin");
  ASSERT_NE(e, nullptr);  // an empty file is a file
  EXPECT_EQ(fo.size(e), 0);
  EXPECT_EQ(fo.buffer(e), nullptr);
  fo.close(e);

  EXPECT_EQ(fo.open("missing.bin"), nullptr);
  EXPECT_EQ(fo.open(nullptr), nullptr);
  fo.close(nullptr);
  EXPECT_EQ(fo.size(nullptr), 0);
  EXPECT_EQ(fo.buffer(nullptr), nullptr);
}

TEST(DefaultFileOp, AnsiNamesReachTheDisk) {
  // "данные.txt" in Windows-1251 names a UTF-8 file on this machine.
  write_file("\xD0\xB4\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5.txt", "x");
  byte_buffer b;
  EXPECT_TRUE(servlib::load_file("\xE4\xE0\xED\xED\xFB\xE5.txt", b));
  EXPECT_EQ(b.size, 1u);
  servlib::byte_buffer_free(b);
}

// Records the calls made on the file-access interface.
class RecordingFileOp : public servlib::servfile_c {
 public:
  std::string log;
  std::string content = "hello";
  void* open(const char* name) override {
    log += "open ";
    return std::string(name) == "there" ? this : nullptr;
  }
  void close(void*) override { log += "close "; }
  int size(void*) override {
    log += "size ";
    return int(content.size());
  }
  const std::uint8_t* buffer(void*) override {
    log += "buffer ";
    return reinterpret_cast<const std::uint8_t*>(content.data());
  }
};

TEST(LoadFile, GoesThroughTheInstalledObjectInOrder) {
  RecordingFileOp rec;
  // Declared after rec and so destroyed before it, while the recorder still exists.
  test_support::Restore keepAccess(servlib::file_access, &rec);

  byte_buffer out;
  ASSERT_TRUE(servlib::load_file("there", out));
  EXPECT_EQ(rec.log, "open size buffer close ");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), out.size), "hello");
  EXPECT_EQ(out.capacity, 5u);  // grown to exactly the length

  rec.log.clear();
  // The second load gets the filled buffer, so a failure that replaced or truncated it would show
  // in the pointer or the size.
  std::uint8_t* before = out.data;
  EXPECT_FALSE(servlib::load_file("elsewhere", out));
  EXPECT_EQ(rec.log, "open ");
  EXPECT_EQ(out.data, before);  // untouched on failure
  EXPECT_EQ(out.size, 5u);

  servlib::byte_buffer_free(out);
}

TEST(ReadDiskFile, AppendsTwoZeroBytes) {
  write_file("ten.bin", "0123456789");
  byte_buffer out;
  ASSERT_TRUE(servlib::read_disk_file("ten.bin", out));
  ASSERT_EQ(out.size, 12u);
  EXPECT_EQ(out.capacity, 10u + 1026u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data), 10), "0123456789");
  EXPECT_EQ(out.data[10], 0);
  EXPECT_EQ(out.data[11], 0);
  EXPECT_FALSE(servlib::read_disk_file("missing.bin", out));
  servlib::byte_buffer_free(out);
}

TEST(StreamInputFile, UnpacksSlcbAndReadsInAnyPieces) {
  const std::string raw = "settings tree record bytes, long enough to pack \x01\x02\x03";
  write_file("plain.bin", raw);
  write_file("packed.bin", packed(raw));
  write_file("tag_only.bin", "slcb");
  std::string bad = packed(raw);
  // Offset 14 is past the 12 header bytes and the 2-byte zlib header, so the tag and both lengths
  // stay valid and only the unpacking can fail.
  bad[14] ^= 0x55;  // damage the deflate data
  write_file("bad.bin", bad);

  // Sizes 1, 3 and 7 cut the 51 raw bytes at awkward places; 64 asks for more than there is in a
  // single call.
  for (unsigned piece : {1u, 3u, 7u, 64u}) {
    servlib::stream_input_file_c plain(servlib::string_c("plain.bin"));
    EXPECT_EQ(plain.size(), int(raw.size()));
    EXPECT_EQ(drain(plain, piece), raw) << piece;
    servlib::stream_input_file_c pk(servlib::string_c("packed.bin"));
    EXPECT_EQ(drain(pk, piece), raw) << piece;
  }
  servlib::stream_input_file_c tag(servlib::string_c("tag_only.bin"));
  EXPECT_EQ(drain(tag, 2), "slcb");  // exactly four bytes are not a packed file
  servlib::stream_input_file_c damaged(servlib::string_c("bad.bin"));
  EXPECT_EQ(damaged.size(), 0);
  servlib::stream_input_file_c missing(servlib::string_c("missing.bin"));
  EXPECT_EQ(missing.size(), 0);
  servlib::stream_input_file_c wide(servlib::wstring_c(u"plain.bin"));
  EXPECT_EQ(wide.size(), int(raw.size()));
}

TEST(ParseBool, Table) {
  // Letter case is ignored but spaces are not trimmed, and a word cut short, such as "ye", does
  // not count.
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"1", true},      {"TRUE", true},  {"true", true},     {"On", true},     {"Yes", true},
      {"yesno", true},  {"Enabled", true}, {"enable", true}, {"0", false},     {"false", false},
      {"off", false},   {"disable", false}, {"no", false},   {"", false},      {"1 ", false},
      {" true", false}, {"2", false},    {"truex", false},   {"o", false},     {"ye", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(servlib::parse_bool(servlib::string_c(c.text)), c.expected) << c.text;
    std::u16string w(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(servlib::parse_bool(servlib::wstring_c(w.c_str())), c.expected) << c.text;
  }
  EXPECT_FALSE(servlib::parse_bool(servlib::wstring_c(u"\u0442rue")));  // a Cyrillic letter is no "t"
}

TEST(ByteBufferBits, SetBitGrowsAndZeroes) {
  byte_buffer b;
  // Bit 9 is bit 1 of byte 1, giving 0x02 and a size of 2 with byte 0 zeroed. Bit 23 below
  // likewise lands in byte 2 as 0x80.
  byte_buffer::set_bit(b, 9);
  EXPECT_EQ(bytes_of(b), (std::vector<std::uint8_t>{0x00, 0x02}));
  EXPECT_EQ(b.capacity, 6u);
  byte_buffer::set_bit(b, 0);
  byte_buffer::set_bit(b, 23);
  EXPECT_EQ(bytes_of(b), (std::vector<std::uint8_t>{0x01, 0x02, 0x80}));
  servlib::byte_buffer_free(b);
}

}  // namespace
