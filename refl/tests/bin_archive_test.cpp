/*
 * Pins down the two binary formats byte for byte and checks what their readers do with damaged,
 * mismatched or reordered input. The shared table gives a value with its expected Bin and Binary
 * bytes; the same transfer function writes it, reads it back and writes it again. Later tests lay
 * out bytes by hand, to state counts and sizes that do not fit the data present. Warnings about
 * damaged input go to a process-wide sink that DamageLog replaces for its lifetime, so a test can
 * demand exactly one warning or none.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "assert_recorder.h"
#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/DamagedInput.h"
#include "zoo.h"

namespace {

using refl::Archive;
using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes withMagic(std::uint32_t magic, const Bytes& rest) {
  // The magic is stored low byte first: 0x04030201 becomes 01 02 03 04.
  Bytes out = {std::uint8_t(magic), std::uint8_t(magic >> 8), std::uint8_t(magic >> 16),
               std::uint8_t(magic >> 24)};
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Collects the damaged-input warnings instead of printing them.
class DamageLog {
 public:
  // The sink captures this, so the log must stay in place until its destructor puts the previous
  // sink back. Logs may nest, as in MismatchedKinds: the inner one takes the warnings while it
  // lives.
  DamageLog() {
    previous_ = refl::setDamagedInputSink(
        [this](const char* where, const char* what) { lines.push_back(std::string(where) + ": " + what); });
  }
  ~DamageLog() { refl::setDamagedInputSink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  refl::DamagedInputSink previous_;
};

struct Abc {
  int x = 0;
  void serialize(Archive& ar) { ar(x, "x", nullptr); }
};

struct Values {
  int x = 0;
  std::string s;
  bool b = false;
  Abc p;
  std::vector<int> v;
  refl::SharedPtr<zoo::Shape> q;
};

struct Case {
  const char* what;
  std::function<void(Values&)> fill;
  // Used for writing and for reading; the archive's direction decides which way the value moves.
  std::function<void(Archive&, Values&)> io;
  Bytes bin;     // after the magic
  Bytes binary;  // after the magic
};

const std::vector<Case>& cases() {
  // A named Bin node is a two-byte name hash, the payload size and the payload: 78 00 04 and then
  // the four bytes of 5. A Binary block starts with its whole size, counted with the size field
  // itself: 4 + 1 kind + 1 name length + 1 name + 4 value = 11 = 0x0B. Bin container elements are
  // nodes named by their decimal index (0x30, 0x31), so two ints take 1 + 7 + 7 = 15 = 0x0F bytes.
  // Without a name the elements follow the count bare, with no hash or size.
  static const std::vector<Case> kCases = {
      {"nothing", [](Values&) {}, [](Archive&, Values&) {}, {}, {}},
      {"int 5 named x", [](Values& v) { v.x = 5; }, [](Archive& ar, Values& v) { ar(v.x, "x", nullptr); },
       {0x78, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00},
       {0x0B, 0x00, 0x00, 0x00, 0x06, 0x01, 0x78, 0x05, 0x00, 0x00, 0x00}},
      {"string hi named s", [](Values& v) { v.s = "hi"; },
       [](Archive& ar, Values& v) { ar(v.s, "s", nullptr); },
       {0x73, 0x00, 0x03, 0x68, 0x69, 0x00},
       {0x09, 0x00, 0x00, 0x00, 0x01, 0x01, 0x73, 0x68, 0x69}},
      {"bool true named b", [](Values& v) { v.b = true; },
       [](Archive& ar, Values& v) { ar(v.b, "b", nullptr); },
       {0x62, 0x00, 0x01, 0x01},
       {0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x62, 0x01}},
      {"struct p holding int 1 named x", [](Values& v) { v.p.x = 1; },
       [](Archive& ar, Values& v) { ar(v.p, "p", nullptr); },
       {0x70, 0x00, 0x07, 0x78, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00},
       {0x16, 0x00, 0x00, 0x00, 0xFF, 0x01, 0x70, 0x03, 0x41, 0x42, 0x43, 0x0B, 0x00, 0x00, 0x00,
        0x06, 0x01, 0x78, 0x01, 0x00, 0x00, 0x00}},
      {"ints 7 and 8 named v", [](Values& v) { v.v = {7, 8}; },
       [](Archive& ar, Values& v) { ar(v.v, "v", nullptr); },
       {0x76, 0x00, 0x0F, 0x02, 0x30, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00, 0x31, 0x00, 0x04, 0x08,
        0x00, 0x00, 0x00},
       {0x23, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x76, 0x03, 'i', 'n', 't', 0x02, 0x00, 0x00, 0x00,
        0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x00}},
      {"bare ints 7 and 8", [](Values& v) { v.v = {7, 8}; },
       [](Archive& ar, Values& v) { ar(v.v, "", nullptr); },
       {0x02, 0x07, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},
       {0x22, 0x00, 0x00, 0x00, 0xFE, 0x00, 0x03, 'i', 'n', 't', 0x02, 0x00, 0x00, 0x00,
        0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x07, 0x00, 0x00, 0x00,
        0x0A, 0x00, 0x00, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x00}},
      {"empty container named v", [](Values& v) { v.v.clear(); },
       [](Archive& ar, Values& v) { ar(v.v, "v", nullptr); },
       {0x76, 0x00, 0x01, 0x00},
       {0x0F, 0x00, 0x00, 0x00, 0xFE, 0x01, 0x76, 0x03, 'i', 'n', 't', 0x00, 0x00, 0x00, 0x00}},
      {"null pointer named q", [](Values& v) { v.q = nullptr; },
       [](Archive& ar, Values& v) { ar(v.q, "q", nullptr); },
       {0x71, 0x00, 0x01, 0x00},
       {0x0E, 0x00, 0x00, 0x00, 0xFD, 0x01, 0x71, 0x05, 'S', 'h', 'a', 'p', 'e', 0x00}},
      {"square pointer named q",
       [](Values& v) {
         // The Bin payload is 0x15 = 21 bytes: the class name with its terminator (7) and two int
         // nodes of 7. The hash of "side" is 0x6973 ^ 0x6564 = 0x0C17, stored as 17 0C. Binary
         // instead writes the base type's name first and then the class name, each with a length
         // byte.
         auto* s = new zoo::Square;
         s->id = 2;
         s->side = 3;
         v.q = s;
       },
       [](Archive& ar, Values& v) { ar(v.q, "q", nullptr); },
       {0x71, 0x00, 0x15, 'S', 'q', 'u', 'a', 'r', 'e', 0x00, 0x69, 0x64, 0x04, 0x02, 0x00, 0x00,
        0x00, 0x17, 0x0C, 0x04, 0x03, 0x00, 0x00, 0x00},
       {0x2E, 0x00, 0x00, 0x00, 0xFD, 0x01, 0x71, 0x05, 'S', 'h', 'a', 'p', 'e', 0x06, 'S', 'q',
        'u', 'a', 'r', 'e', 0x0C, 0x00, 0x00, 0x00, 0x06, 0x02, 'i', 'd', 0x02, 0x00, 0x00, 0x00,
        0x0E, 0x00, 0x00, 0x00, 0x06, 0x04, 's', 'i', 'd', 'e', 0x03, 0x00, 0x00, 0x00}},
  };
  return kCases;
}

class BinForms : public ::testing::Test {
 protected:
  void SetUp() override {
    zoo::registerShapes();
    // Binary writes the registered name of a structure, so without this call the expected bytes 41
    // 42 43 would be missing.
    refl::registerType<Abc>("ABC", "Abc");
  }
};

TEST_F(BinForms, ByteVectorsEncodeAndDecode) {
  for (const Case& c : cases()) {
    Values in;
    c.fill(in);
    refl::BinOArchive bin;
    c.io(bin, in);
    EXPECT_EQ(toBytes(bin.bytes()), withMagic(refl::kBinMagic, c.bin)) << c.what;
    refl::BinaryOArchive binary;
    c.io(binary, in);
    EXPECT_EQ(toBytes(binary.bytes()), withMagic(refl::kBinaryMagic, c.binary)) << c.what;

    // Decoding into fresh values and writing them again gives the same bytes.
    Bytes binBytes = withMagic(refl::kBinMagic, c.bin);
    Values fromBin;
    refl::BinIArchive binIn;
    ASSERT_TRUE(binIn.open(binBytes.data(), binBytes.size()));
    c.io(binIn, fromBin);
    refl::BinOArchive binAgain;
    c.io(binAgain, fromBin);
    // Comparing bytes checks the decoded value without needing equality on Values, whose pointer
    // refers to a new object.
    EXPECT_EQ(toBytes(binAgain.bytes()), binBytes) << c.what;

    Bytes binaryBytes = withMagic(refl::kBinaryMagic, c.binary);
    Values fromBinary;
    refl::BinaryIArchive binaryIn;
    ASSERT_TRUE(binaryIn.open(binaryBytes.data(), binaryBytes.size()));
    c.io(binaryIn, fromBinary);
    refl::BinaryOArchive binaryAgain;
    c.io(binaryAgain, fromBinary);
    EXPECT_EQ(toBytes(binaryAgain.bytes()), binaryBytes) << c.what;
  }
}

TEST_F(BinForms, WrongMagicIsRefused) {
  const Bytes bad = {0x7F, 0xC1, 0xA4, 0xB2, 0x00};
  refl::BinIArchive bin;
  EXPECT_FALSE(bin.open(bad.data(), bad.size()));
  EXPECT_FALSE(bin.open(bad.data(), 3));
  refl::BinaryIArchive binary;
  EXPECT_FALSE(binary.open(bad.data(), bad.size()));
  // After a refused open the archive has no input: reads give false and x keeps 4.
  int x = 4;
  EXPECT_FALSE(binary(x, "x", nullptr));  // nothing to read from
  EXPECT_FALSE(bin(x, "x", nullptr));
  EXPECT_EQ(x, 4);
}

struct Blob {
  std::vector<char> bytes;
  void serialize(Archive& ar) {
    // Nameless chars are written raw, so the payload size equals the number of chars. No count is
    // stored, so a reader has to size the vector beforehand.
    for (char& c : bytes) ar(c, "", nullptr);
  }
};

TEST_F(BinForms, SizeEncodingBoundaries) {
  struct SizeCase {
    std::size_t payload;
    Bytes field;
  };
  // Sizes up to 253 take one byte. 0xFE announces a two-byte size and 0xFF a four-byte one, low
  // byte first, so 254 is the first size that cannot be written directly.
  const SizeCase sizes[] = {
      {253, {0xFD}},
      {254, {0xFE, 0xFE, 0x00}},
      {65535, {0xFE, 0xFF, 0xFF}},
      {65536, {0xFF, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const SizeCase& c : sizes) {
    Blob blob;
    blob.bytes.assign(c.payload, 'z');
    refl::BinOArchive ar;
    ar(blob, "b", nullptr);
    Bytes out = toBytes(ar.bytes());
    ASSERT_EQ(out.size(), 4 + 2 + c.field.size() + c.payload) << c.payload;
    EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 6 + std::ptrdiff_t(c.field.size())), c.field);

    Blob back;
    back.bytes.assign(c.payload, 0);
    refl::BinIArchive in;
    ASSERT_TRUE(in.open(out.data(), out.size()));
    EXPECT_TRUE(in(back, "b", nullptr));
    EXPECT_EQ(back.bytes, blob.bytes);
  }

  std::vector<unsigned char> many(300, 1);
  refl::BinOArchive ar;
  ar(many, "", nullptr);
  Bytes out = toBytes(ar.bytes());
  // Counts use the same encoding: 300 = 0x012C becomes FE 2C 01.
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 7), (Bytes{0xFE, 0x2C, 0x01}));
}

TEST_F(BinForms, LongStringsBecomeLongNodes) {
  struct StrCase {
    std::size_t chars;
    bool wide;
    Bytes field;
  };
  // The size counts the terminator. 252 chars take 253 bytes and still fit one byte; 253 chars
  // take 254 and do not. Wide strings use two bytes a character: 125 gives 2 * 126 = 252, 126
  // gives 254. 40000 chars give 40001 = 0x9C41.
  const StrCase strCases[] = {
      {252, false, {0xFD}},
      {253, false, {0xFE, 0xFE, 0x00}},
      {125, true, {0xFC}},
      {126, true, {0xFE, 0xFE, 0x00}},
      {40000, false, {0xFE, 0x41, 0x9C}},
  };
  for (const StrCase& c : strCases) {
    std::string s(c.chars, 'a');
    std::u16string w(c.chars, u'\u0436');
    refl::BinOArchive ar;
    if (c.wide) {
      ar(w, "w", nullptr);
    } else {
      ar(s, "s", nullptr);
    }
    Bytes out = toBytes(ar.bytes());
    EXPECT_EQ(Bytes(out.begin() + 6, out.begin() + 6 + std::ptrdiff_t(c.field.size())), c.field)
        << c.chars;
    std::string s2;
    std::u16string w2;
    refl::BinIArchive in;
    ASSERT_TRUE(in.open(out.data(), out.size()));
    if (c.wide) {
      EXPECT_TRUE(in(w2, "w", nullptr));
      EXPECT_EQ(w2, w);
    } else {
      EXPECT_TRUE(in(s2, "s", nullptr));
      EXPECT_EQ(s2, s);
    }
  }
}

TEST_F(BinForms, NameHashes) {
  // Pairs of bytes are combined with XOR, the first of a pair in the low half: "abc" is 0x6261 ^
  // 0x0063 = 0x6202. XOR ignores the order of the pairs, which is why "abcd" and "cdab" collide.
  EXPECT_EQ(refl::binNameHash("ab"), 0x6261);
  EXPECT_EQ(refl::binNameHash("abc"), 0x6202);
  EXPECT_EQ(refl::binNameHash("0"), 0x0030);
  EXPECT_EQ(refl::binNameHash("10"), 0x3031);
  EXPECT_EQ(refl::binNameHash("abcd"), refl::binNameHash("cdab"));
}

struct Pair {
  int a = 0, b = 0;
  bool reverse = false;
  const char* first = "abcd";
  const char* second = "cdab";
  void serialize(Archive& ar) {
    if (reverse) {
      ar(b, second, nullptr);
      ar(a, first, nullptr);
    } else {
      ar(a, first, nullptr);
      ar(b, second, nullptr);
    }
  }
};

TEST_F(BinForms, CollidingNamesTakeTheFirstFromTheCursor) {
  Pair out;
  out.a = 1;
  out.b = 2;
  refl::BinOArchive ar;
  out.serialize(ar);
  Bytes bytes = toBytes(ar.bytes());
  Pair in;
  in.reverse = true;  // asks for "cdab" first: the node reached first is "abcd"'s
  refl::BinIArchive rd;
  ASSERT_TRUE(rd.open(bytes.data(), bytes.size()));
  in.serialize(rd);
  // Only the hash of a name is stored, so the first request gets the first node, 1, and the second
  // goes on from there to 2. The values end up swapped; colliding names within one structure must
  // be read in the order they were written.
  EXPECT_EQ(in.b, 1);
  EXPECT_EQ(in.a, 2);
}

struct Five {
  int a = 0, b = 0, c = 0, d = 0;
  std::string e;
  bool reverse = false;
  void serialize(Archive& ar) {
    if (!reverse) {
      ar(a, "a", nullptr), ar(b, "b", nullptr), ar(c, "c", nullptr), ar(d, "d", nullptr),
          ar(e, "e", nullptr);
    } else {
      ar(e, "e", nullptr), ar(d, "d", nullptr), ar(c, "c", nullptr), ar(b, "b", nullptr),
          ar(a, "a", nullptr);
    }
  }
};

template <class Out, class In>
void reverseReads() {
  // The initializer stops before reverse, which stays false, so writing runs from a to e.
  Five out{1, 2, 3, 4, "five"};
  Out ar;
  out.serialize(ar);
  Bytes bytes = toBytes(ar.bytes());
  Five in;
  in.reverse = true;
  In rd;
  ASSERT_TRUE(rd.open(bytes.data(), bytes.size()));
  // After e has been read the remaining fields lie before the cursor, so the search has to wrap
  // around to the start.
  in.serialize(rd);
  EXPECT_EQ(in.a, 1);
  EXPECT_EQ(in.b, 2);
  EXPECT_EQ(in.c, 3);
  EXPECT_EQ(in.d, 4);
  EXPECT_EQ(in.e, "five");
  int absent = 7;
  // Though searches wrap, one for a missing name has to end, give false and leave the variable
  // alone.
  EXPECT_FALSE(rd(absent, "zz", nullptr));
  EXPECT_EQ(absent, 7);
  EXPECT_EQ(in.a, 1);
}

TEST_F(BinForms, ReverseOrderReads) {
  reverseReads<refl::BinOArchive, refl::BinIArchive>();
  reverseReads<refl::BinaryOArchive, refl::BinaryIArchive>();
}

TEST_F(BinForms, MismatchedKinds) {
  DamageLog log;
  // Bin: an int read as a short fails the close check.
  Bytes bin = withMagic(refl::kBinMagic, {0x78, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00});
  refl::BinIArchive in;
  ASSERT_TRUE(in.open(bin.data(), bin.size()));
  // The node holds four bytes and a short takes two, so two are left when the node is closed. The
  // check fails, and the value read so far is not handed out: s keeps 9.
  short s = 9;
  EXPECT_FALSE(in(s, "x", nullptr));
  EXPECT_EQ(s, 9);
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "refl::BinIArchive::closeNode: !check || currentBlock().validToClose()"});
  int x = 0;
  EXPECT_TRUE(in(x, "x", nullptr));  // the input itself is intact
  EXPECT_EQ(x, 5);

  // Bin: a node too short for the value asked (a short read as an int, a narrow string
  // read as a wide one) fails that read alone; the fields around it are still read.
  struct Short {
    const char* what;
    // True when the mismatched read was accepted or changed its variable, so the test wants false
    // here.
    std::function<bool(Archive&)> read;
    std::function<bool(Archive&)> readAsWritten;
  };
  const Short shorts[] = {
      {"short as int",
       [](Archive& ar) {
         int v = 9;
         return ar(v, "x", nullptr) || v != 9;
       },
       [](Archive& ar) {
         short v = 0;
         return ar(v, "x", nullptr) && v == 5;
       }},
      {"string as wide string",
       [](Archive& ar) {
         std::u16string v = u"keep";
         return ar(v, "x", nullptr) || v != u"keep";
       },
       [](Archive& ar) {
         std::string v;
         return ar(v, "x", nullptr) && v == "\x05";
       }},
  };
  for (const Short& c : shorts) {
    DamageLog shortLog;
    // "x" holds two bytes 05 00 (a short 5, or the string "\x05"), then an int 7 "y".
    Bytes twoBytes = withMagic(refl::kBinMagic, {0x78, 0x00, 0x02, 0x05, 0x00, 0x79, 0x00,
                                                 0x04, 0x07, 0x00, 0x00, 0x00});
    refl::BinIArchive rd;
    ASSERT_TRUE(rd.open(twoBytes.data(), twoBytes.size()));
    EXPECT_FALSE(c.read(rd)) << c.what;
    // The mismatch is confined to its node: the archive is not marked damaged, so y and then x
    // itself can still be read.
    EXPECT_FALSE(rd.damaged()) << c.what;
    EXPECT_EQ(shortLog.lines.size(), 1u) << c.what;
    int y = 0;
    EXPECT_TRUE(rd(y, "y", nullptr)) << c.what;
    EXPECT_EQ(y, 7) << c.what;
    EXPECT_TRUE(c.readAsWritten(rd)) << c.what;
  }

  // Binary: an int read as a float is not found.
  Bytes binary = withMagic(refl::kBinaryMagic, {0x0B, 0, 0, 0, 0x06, 0x01, 0x78, 5, 0, 0, 0});
  refl::BinaryIArchive bi;
  ASSERT_TRUE(bi.open(binary.data(), binary.size()));
  float f = 2.5f;
  // The kind byte takes part in the search, so an int block named x is no match for a float and
  // stays readable.
  EXPECT_FALSE(bi(f, "x", nullptr));
  EXPECT_EQ(f, 2.5f);
  EXPECT_TRUE(bi(x, "x", nullptr));
}

TEST_F(BinForms, BinaryNameLengths) {
  std::string n255(255, 'n'), n256(256, 'n');
  int v = 1;
  refl::BinaryOArchive ok;
  ok(v, n255.c_str(), nullptr);
  Bytes a = toBytes(ok.bytes());
  // Index 9 is the name length, after 4 bytes of magic, 4 of size and 1 of kind. It is a single
  // byte, so 255 is the longest name that fits.
  EXPECT_EQ(a[9], 0xFF);
  EXPECT_EQ(a.size(), 4u + 6 + 255 + 4);

  AssertRecorder rec;
  refl::BinaryOArchive cut;
  cut(v, n256.c_str(), nullptr);
  EXPECT_EQ(toBytes(cut.bytes()), a);  // cut to its first 255 bytes
  EXPECT_EQ(rec.conditions(), std::vector<std::string>{
                                  "length < 256 && \"Unable to write string longer than 255 chars\""});
}

struct Flags {
  std::vector<bool> dummy;
  std::vector<unsigned char> items;
  bool ok = false;
  void serialize(Archive& ar) { ok = ar(items, "items", nullptr); }
};

// A Binary container of n unsigned chars named "items", each element a 7-byte block.
Bytes binaryCountFixture(std::uint32_t count, std::uint32_t present) {
  Bytes body = {'i', 't', 'e', 'm', 's'};
  // The first four bytes are a placeholder for the block size, which is known only when the
  // elements are in place and is patched in at the end.
  Bytes out = {0, 0, 0, 0, 0xFE, std::uint8_t(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  const char* type = "unsigned char";
  out.push_back(std::uint8_t(std::strlen(type)));
  out.insert(out.end(), type, type + std::strlen(type));
  // The count is written as given and need not match the elements present, which lets a test claim
  // more than it supplies.
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(count >> (8 * i)));
  for (std::uint32_t i = 0; i < present; ++i) {
    // Size 7 is 4 size bytes, the kind, an empty name's length byte and the value, which is the
    // low byte of i.
    const std::uint8_t element[] = {7, 0, 0, 0, 2, 0, std::uint8_t(i)};
    out.insert(out.end(), element, element + 7);
  }
  std::uint32_t size = std::uint32_t(out.size());
  for (int i = 0; i < 4; ++i) out[std::size_t(i)] = std::uint8_t(size >> (8 * i));
  return withMagic(refl::kBinaryMagic, out);
}

TEST_F(BinForms, BinaryContainerCountLimit) {
  {
    // 1048575 is 1024 * 1024 - 1, the largest count the reader accepts; one more is refused
    // without touching the vector, so items keeps 1 and 2 below.
    Bytes accepted = binaryCountFixture(1048575, 1048575);
    Flags f;
    refl::BinaryIArchive in;
    ASSERT_TRUE(in.open(accepted.data(), accepted.size()));
    f.serialize(in);
    EXPECT_TRUE(f.ok);
    ASSERT_EQ(f.items.size(), 1048575u);
    EXPECT_EQ(f.items[1000], std::uint8_t(1000 & 0xFF));
  }
  DamageLog log;
  Bytes refused = binaryCountFixture(1048576, 0);
  // An int 5 named "x" after the refused container.
  const Bytes x = {0x0B, 0x00, 0x00, 0x00, 0x06, 0x01, 0x78, 0x05, 0x00, 0x00, 0x00};
  refused.insert(refused.end(), x.begin(), x.end());
  Flags f;
  f.items = {1, 2};
  refl::BinaryIArchive in;
  ASSERT_TRUE(in.open(refused.data(), refused.size()));
  f.serialize(in);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.items, (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "refl::BinaryIArchive::operator (): 0 && \"size < 1024 * 1024\""});
  // The refused block is skipped whole; the value after it is still read.
  int value = 0;
  EXPECT_TRUE(in(value, "x", nullptr));
  EXPECT_EQ(value, 5);
}

TEST_F(BinForms, CountsLargerThanTheInputAllocateOnlyWhatIsThere) {
  DamageLog log;
  {
    // Binary: a count of 1,048,575 with three elements present.
    Bytes b = binaryCountFixture(1048575, 3);
    Flags f;
    refl::BinaryIArchive in;
    ASSERT_TRUE(in.open(b.data(), b.size()));
    f.serialize(in);
    EXPECT_EQ(f.items, (std::vector<unsigned char>{0, 1, 2}));
    // Memory must follow the elements found, not the stated count: reserving for the count would
    // give a capacity above a million.
    EXPECT_LT(f.items.capacity(), 16u);
  }
  {
    // Bin, named: a count of 2^32 - 1 with two elements present.
    Bytes b = withMagic(refl::kBinMagic, {0x76, 0x00, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0x30, 0x00, 0x01, 0x07, 0x31, 0x00, 0x01, 0x08});
    // The payload is 0x0D = 13 bytes: 5 for the count and 4 for each of the two element nodes.
    std::vector<unsigned char> v;
    refl::BinIArchive in;
    ASSERT_TRUE(in.open(b.data(), b.size()));
    in(v, "v", nullptr);
    EXPECT_EQ(v, (std::vector<unsigned char>{7, 8}));
    EXPECT_LT(v.capacity(), 16u);
  }
  {
    // Bin, bare: structures found only by wrapping back to earlier nodes are not there.
    struct Holder {
      int x = 0;
      std::vector<Abc> v;
      void serialize(Archive& ar) {
        ar(x, "x", nullptr);
        ar(v, "", nullptr);
      }
    } h;
    // The second element would look for a node "x" past the end, wrap to the start and find the
    // outer x with 5. Accepting it would let the vector grow towards the stated count, so reading
    // ends after one element.
    Bytes b = withMagic(refl::kBinMagic, {0x78, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF, 0x78, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00});
    refl::BinIArchive in;
    ASSERT_TRUE(in.open(b.data(), b.size()));
    h.serialize(in);
    EXPECT_EQ(h.x, 5);
    ASSERT_EQ(h.v.size(), 1u);
    EXPECT_EQ(h.v[0].x, 1);
    EXPECT_LT(h.v.capacity(), 64u);
  }
  EXPECT_TRUE(log.lines.empty());
  {
    // Bin, bare: structures whose named fields run out; the search for the second one
    // wraps onto the count, which is no node.
    Bytes b = withMagic(refl::kBinMagic, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x78, 0x00, 0x04,
                                          0x01, 0x00, 0x00, 0x00});
    std::vector<Abc> v;
    refl::BinIArchive in;
    ASSERT_TRUE(in.open(b.data(), b.size()));
    // The element already read stays in the vector although the transfer as a whole gives false.
    EXPECT_FALSE(in(v, "", nullptr));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].x, 1);
  }
  // One line in total: the three earlier inputs end early without a warning, and only the last one
  // adds to the log.
  EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(BinForms, DamagedInputEndsWithFalseAndOneWarning) {
  struct Damage {
    const char* what;
    std::uint32_t magic;
    Bytes rest;
    bool damaged = true;  // false: the node is sound but holds another kind of value
  };
  // Examples of what is broken: a Bin size of 9 with two bytes left; a Binary size of 3, less than
  // its own four-byte field; a name of 9 characters in a block of 7 bytes; a block of 9 bytes that
  // leaves two for an int of four.
  const Damage damages[] = {
      {"bin node size past the end", refl::kBinMagic, {0x78, 0x00, 0x09, 0x05, 0x00}},
      {"bin header cut short", refl::kBinMagic, {0x78, 0x00}},
      {"bin long size cut short", refl::kBinMagic, {0x78, 0x00, 0xFF, 0x01}},
      {"bin string without terminator", refl::kBinMagic, {0x73, 0x00, 0x02, 'h', 'i'}, false},
      {"bin container count cut short", refl::kBinMagic, {0x76, 0x00, 0x02, 0xFE, 0x01}},
      {"binary size below the header", refl::kBinaryMagic, {0x03, 0x00, 0x00, 0x00, 0x06, 0x01}},
      {"binary size past the buffer", refl::kBinaryMagic, {0xFF, 0x00, 0x00, 0x00, 0x06, 0x01, 0x78}},
      {"binary name past the block", refl::kBinaryMagic, {0x07, 0x00, 0x00, 0x00, 0x06, 0x09, 0x78}},
      {"binary int cut short", refl::kBinaryMagic, {0x09, 0x00, 0x00, 0x00, 0x06, 0x01, 0x78, 0x05, 0x00}},
      {"binary truncated size", refl::kBinaryMagic, {0x09, 0x00}},
  };
  for (const Damage& d : damages) {
    DamageLog log;
    Bytes b = withMagic(d.magic, d.rest);
    // An exact-size copy: a read past it is caught by the address sanitizer.
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[b.size()]);
    std::memcpy(exact.get(), b.data(), b.size());
    int x = 7;
    std::string s = "keep";
    std::vector<int> v{3};
    bool ok;
    if (d.magic == refl::kBinMagic) {
      refl::BinIArchive in;
      ASSERT_TRUE(in.open(exact.get(), b.size()));
      // Every read runs, in order, whatever the ones before it gave.
      const bool gotX = in(x, "x", nullptr);
      const bool gotS = in(s, "s", nullptr);
      const bool gotV = in(v, "v", nullptr);
      ok = gotX || gotS || gotV;
      EXPECT_EQ(in.damaged(), d.damaged) << d.what;
    } else {
      refl::BinaryIArchive in;
      ASSERT_TRUE(in.open(exact.get(), b.size()));
      // Every read runs, in order, whatever the ones before it gave.
      const bool gotX = in(x, "x", nullptr);
      const bool gotS = in(s, "s", nullptr);
      const bool gotV = in(v, "v", nullptr);
      ok = gotX || gotS || gotV;
      EXPECT_TRUE(in.damaged()) << d.what;
    }
    EXPECT_FALSE(ok) << d.what;
    EXPECT_EQ(x, 7) << d.what;
    EXPECT_EQ(s, "keep") << d.what;
    // Three reads are made but one warning is allowed, so a damaged archive has to stay quiet
    // after the first.
    EXPECT_EQ(log.lines.size(), 1u) << d.what;
  }
}

TEST_F(BinForms, PointersKeepOrReplaceTheirObject) {
  struct Holder {
    refl::SharedPtr<zoo::Shape> p;
    void serialize(Archive& ar) { ar(p, "p", nullptr); }
  };
  Holder out;
  auto* c = new zoo::Circle;
  c->radius = 4;
  out.p = c;
  refl::BinOArchive ar;
  out.serialize(ar);
  Bytes bytes = toBytes(ar.bytes());

  Holder same;
  auto* mine = new zoo::Circle;
  same.p = mine;
  refl::BinIArchive in;
  ASSERT_TRUE(in.open(bytes.data(), bytes.size()));
  same.serialize(in);
  // The stored class matches the object already held, so it is filled in place and other pointers
  // to it stay valid. With a Square in place the object is replaced, as the next holder shows.
  EXPECT_EQ(same.p.get(), mine);
  EXPECT_EQ(mine->radius, 4.0f);

  Holder other;
  other.p = new zoo::Square;
  refl::BinIArchive in2;
  ASSERT_TRUE(in2.open(bytes.data(), bytes.size()));
  other.serialize(in2);
  ASSERT_NE(dynamic_cast<zoo::Circle*>(other.p.get()), nullptr);

  // An unknown class leaves the pointer null and reports nothing to the user.
  DamageLog log;
  // The payload is just the class name and its terminator; "Zzz" has no creator, so the old Circle
  // is dropped and not kept.
  Bytes unknown = withMagic(refl::kBinMagic, {0x70, 0x00, 0x04, 'Z', 'z', 'z', 0x00});
  refl::BinIArchive in3;
  ASSERT_TRUE(in3.open(unknown.data(), unknown.size()));
  other.serialize(in3);
  EXPECT_EQ(other.p.get(), nullptr);
}

TEST_F(BinForms, RecordsRoundTripThroughBothForms) {
  struct Rec {
    std::string name = "name";
    std::u16string wide = u"\u0436\u00e9";
    std::vector<std::vector<int>> grid{{1, 2}, {}, {3}};
    double d = 0.1;
    long long ll = -5;
    char fixed[3] = {'a', 'b', 'c'};
    zoo::Point pt{5, 6};
    void serialize(Archive& ar) {
      ar(name, "name", nullptr);
      ar(wide, "wide", nullptr);
      ar(grid, "grid", nullptr);
      ar(d, "d", nullptr);
      ar(ll, "ll", nullptr);
      ar(fixed, "fixed", nullptr);
      ar(pt, "pt", nullptr);
    }
  };
  Rec r;
  auto check = [&](Rec& back) {
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.wide, r.wide);
    EXPECT_EQ(back.grid, r.grid);
    EXPECT_EQ(back.d, r.d);
    EXPECT_EQ(back.ll, r.ll);
    EXPECT_EQ(std::string(back.fixed, 3), "abc");
    EXPECT_EQ(back.pt, r.pt);
  };
  refl::BinOArchive bo;
  r.serialize(bo);
  Bytes b1 = toBytes(bo.bytes());
  // Rec's defaults equal the written record, so the fields are set to something else first;
  // otherwise a skipped field would go unnoticed.
  Rec back1{"", u"", {}, 0, 0, {0, 0, 0}, {}};
  refl::BinIArchive bi;
  ASSERT_TRUE(bi.open(b1.data(), b1.size()));
  back1.serialize(bi);
  check(back1);

  refl::BinaryOArchive yo;
  r.serialize(yo);
  Bytes b2 = toBytes(yo.bytes());
  Rec back2{"", u"", {}, 0, 0, {0, 0, 0}, {}};
  refl::BinaryIArchive yi;
  ASSERT_TRUE(yi.open(b2.data(), b2.size()));
  back2.serialize(yi);
  check(back2);
}

TEST_F(BinForms, ClearRestartsAndSaveLoadRoundTrip) {
  refl::BinOArchive ar;
  int x = 5;
  ar(x, "x", nullptr);
  ar.clear();
  // clear() leaves the magic in place, so the archive can be written to again and still opens as
  // valid input.
  EXPECT_EQ(toBytes(ar.bytes()), withMagic(refl::kBinMagic, {}));
  ar(x, "x", nullptr);
  ASSERT_TRUE(ar.save("state.bin"));
  refl::BinIArchive in;
  ASSERT_TRUE(in.load("state.bin"));
  int y = 0;
  EXPECT_TRUE(in(y, "x", nullptr));
  EXPECT_EQ(y, 5);
  EXPECT_FALSE(in.load("missing.bin"));
  EXPECT_FALSE(in(y, "x", nullptr));  // the earlier file's bytes are gone

  refl::BinaryOArchive bo(true);
  EXPECT_EQ(bo.caps(), unsigned(Archive::OUTPUT | Archive::EDIT));
  bo(x, "x", nullptr);
  bo.clear();
  EXPECT_EQ(toBytes(bo.bytes()), withMagic(refl::kBinaryMagic, {}));
}

}  // namespace
