// The input archives bound the nesting they read. A structure, container or pointer is a
// few calls deep on the reader's stack, and a type that holds itself (a tree of rows, a
// chain of nodes) lets the input decide the depth: a text or stream nested past
// kArchiveMaxNesting levels is damaged, reported once and read no further, never a stack
// overflow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/ClassFactory.h"
#include "refl/DamagedInput.h"
#include "refl/TextIArchive.h"

namespace {

// Lists: a structure whose one field is a list of itself (two levels each).
struct Nest {
  std::vector<Nest> inner;
  void serialize(refl::Archive& ar) { ar(inner, "i", nullptr); }
};
size_t depthOf(const Nest& n) {
  size_t d = 1;
  for (const Nest* at = &n; !at->inner.empty(); at = &at->inner.front()) ++d;
  return d;
}

// Links: an object that points at the next one of its class (two levels each in a text,
// where a pointer is a block around the class name and the object's block; one in the
// binary streams, where the last one's pointer is written too, null).
class Link : public refl::PolyRefCounter {
 public:
  virtual void serialize(refl::Archive& ar) { ar(next, "next", nullptr); }
  refl::SharedPtr<Link> next;
};
size_t depthOf(const Link& n) {
  size_t d = 1;
  for (const Link* at = &n; at->next; at = at->next.get()) ++d;
  return d;
}

using ByteString = std::string;

void le(ByteString& out, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) out.push_back(char(v >> (8 * i)));
}

// The streams below are built inside out from headers each of which holds everything
// after it (nothing follows a level's inner levels in these shapes): laid out from the
// end of a buffer towards its start, each header's size is what already lies behind it.
class Backwards {
 public:
  Backwards(size_t room, const ByteString& innermost) : buf_(room + innermost.size(), '\0'), start_(buf_.size()) {
    prepend(innermost);
  }
  size_t size() const { return buf_.size() - start_; }
  void prepend(const ByteString& b) {
    start_ -= b.size();  // the room is each test's bound on what it lays out
    std::memcpy(&buf_[start_], b.data(), b.size());
  }
  ByteString bytes(const ByteString& magic) const { return magic + buf_.substr(start_); }

 private:
  ByteString buf_;
  size_t start_;
};

ByteString magic(uint32_t m) {
  ByteString b;
  le(b, m, 4);
  return b;
}

// The Binary form: {u32 size of the block, tag, name, type information, payload}.
ByteString binaryBlock(uint32_t sizeAfter, uint8_t tag, const std::string& name, const ByteString& info) {
  ByteString b;
  le(b, uint32_t(4 + 2 + name.size() + info.size() + sizeAfter), 4);
  b.push_back(char(tag));
  b.push_back(char(name.size()));
  return b + name + info;
}
ByteString binaryLists(size_t depth) {  // root "r", then "i" [ "" { "i" [ ... ] } ]
  Backwards s(40 * depth, binaryBlock(0, refl::kTagContainer, "i", ByteString(1, '\0') + ByteString(4, '\0')));
  for (size_t level = depth; level-- > 0;) {
    s.prepend(binaryBlock(uint32_t(s.size()), refl::kTagStruct, level == 0 ? "r" : "", ByteString(1, '\0')));
    if (level > 0) {
      ByteString count(1, '\0');
      le(count, 1, 4);
      s.prepend(binaryBlock(uint32_t(s.size()), refl::kTagContainer, "i", count));
    }
  }
  return s.bytes(magic(refl::kBinaryMagic));
}
ByteString binaryLinks(size_t depth) {  // the root's "next", and each one's; the last one null
  Backwards s(24 * depth, binaryBlock(0, refl::kTagPointer, "next", ByteString(2, '\0')));
  for (size_t level = 1; level < depth; ++level)
    s.prepend(binaryBlock(uint32_t(s.size()), refl::kTagPointer, "next", ByteString(1, '\0') + ByteString(1, '\4') + "Link"));
  return s.bytes(magic(refl::kBinaryMagic));
}

// The Bin form: a named value is {u16 hash of the name, size (1, 3 or 5 bytes), payload};
// a container's payload starts with its count, its elements named "0", "1", ...
ByteString binNode(uint32_t payload, const char* name) {
  ByteString b;
  le(b, refl::binNameHash(name), 2);
  if (payload < 254) {
    b.push_back(char(payload));
  } else if (payload < 65536) {
    b.push_back(char(0xFE));
    le(b, payload, 2);
  } else {
    b.push_back(char(0xFF));
    le(b, payload, 4);
  }
  return b;
}
ByteString binLists(size_t depth) {
  Backwards s(24 * depth, binNode(1, "i") + ByteString(1, '\0'));
  for (size_t level = depth; level-- > 0;) {
    s.prepend(binNode(uint32_t(s.size()), level == 0 ? "r" : "0"));
    if (level > 0) {
      s.prepend(ByteString(1, '\1'));
      s.prepend(binNode(uint32_t(s.size()), "i"));
    }
  }
  return s.bytes(magic(refl::kBinMagic));
}
ByteString binLinks(size_t depth) {
  Backwards s(16 * depth, binNode(1, "next") + ByteString(1, '\0'));
  for (size_t level = 1; level < depth; ++level) {
    s.prepend(ByteString("Link", 5));
    s.prepend(binNode(uint32_t(s.size()), "next"));
  }
  return s.bytes(magic(refl::kBinMagic));
}

std::string textLists(size_t depth) {
  std::string s = "r = ";
  for (size_t i = 1; i < depth; ++i) s += "{ i = [ ";
  s += "{ i = [ ] }";
  for (size_t i = 1; i < depth; ++i) s += " ] }";
  return s;
}
std::string textLinks(size_t depth) {
  std::string s;
  for (size_t i = 1; i < depth; ++i) s += "next = { \"Link\" { ";
  for (size_t i = 1; i < depth; ++i) s += "} } ";
  return s;
}

// Reads the root of one shape from the input in one archive; what the reading answered.
template <class Root>
bool readRoot(const std::string& reader, const std::string& input, Root& root) {
  const auto io = [&](refl::Archive& ar) {
    if constexpr (std::is_same_v<Root, Nest>) return ar(root, "r", nullptr);
    root.serialize(ar);
    return true;
  };
  if (reader == "text") {
    refl::TextIArchive ar;
    EXPECT_TRUE(ar.open(input.size(), input.c_str(), false));
    return io(ar);
  }
  if (reader == "Binary") {
    refl::BinaryIArchive ar;
    EXPECT_TRUE(ar.open(input.data(), input.size()));
    return io(ar) && !ar.damaged();
  }
  refl::BinIArchive ar;
  EXPECT_TRUE(ar.open(input.data(), input.size()));
  return io(ar) && !ar.damaged();
}

// The root written again in the same binary form.
template <class Root>
ByteString writeRoot(const std::string& reader, Root& root) {
  const auto io = [&](refl::Archive& ar) {
    if constexpr (std::is_same_v<Root, Nest>) {
      ar(root, "r", nullptr);
    } else {
      root.serialize(ar);
    }
  };
  if (reader == "Binary") {
    refl::BinaryOArchive ar;
    io(ar);
    return ar.bytes();
  }
  refl::BinOArchive ar;
  io(ar);
  return ar.bytes();
}

// Reads one shape's root; how deep it came out and whether the reading answered true.
// What a binary reader kept, whole or not, writes out in its form and reads back the
// same without a report (as the fuzz targets of the forms check).
template <class Root>
size_t readShape(const std::string& reader, const ByteString& input, bool& answered, std::vector<std::string>& reports) {
  Root root;
  answered = readRoot(reader, input, root);
  const size_t read = depthOf(root);
  if (reader != "text") {
    const std::vector<std::string> first = reports;
    reports.clear();
    Root again;
    EXPECT_TRUE(readRoot(reader, writeRoot(reader, root), again)) << "read again";
    EXPECT_EQ(depthOf(again), read) << "read again";
    EXPECT_TRUE(reports.empty()) << "read again: " << reports.front();
    reports = first;
  }
  return read;
}

class ArchiveNesting : public testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = [] {
      refl::registerClass<Link, Link>("Link", "Link");
      return true;
    }();
    (void)registered;
    previous_ = refl::setDamagedInputSink([this](const char*, const char* what) { reports.push_back(what); });
  }
  void TearDown() override { refl::setDamagedInputSink(std::move(previous_)); }
  std::vector<std::string> reports;

 private:
  refl::DamagedInputSink previous_;
};

TEST_F(ArchiveNesting, EachReaderRefusesInputNestedPastTheBoundWithOneReport) {
  constexpr size_t kDeepest = refl::kArchiveMaxNesting / 2;  // each shape's level is two
  struct Reader {
    const char* name;
    std::function<ByteString(size_t)> lists, links;
    size_t deepestLinks;
  } readers[] = {
      {"text", textLists, textLinks, refl::kArchiveMaxNesting / 2 + 1},  // the root object is no level
      {"Binary", binaryLists, binaryLinks, refl::kArchiveMaxNesting},
      {"Bin", binLists, binLinks, refl::kArchiveMaxNesting},
  };
  for (const Reader& r : readers) {
    struct Case {
      const char* shape;
      size_t depth;
      bool whole;
    } cases[] = {
        {"lists", 3, true},
        {"lists", kDeepest, true},
        {"lists", kDeepest + 1, false},
        {"lists", 1'000'000, false},
        {"links", 3, true},
        {"links", r.deepestLinks, true},
        {"links", r.deepestLinks + 1, false},
        {"links", 1'000'000, false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.name) + ", " + c.shape + " " + std::to_string(c.depth) + " deep");
      reports.clear();
      bool answered = false;
      const size_t read = std::string(c.shape) == "lists" ? readShape<Nest>(r.name, r.lists(c.depth), answered, reports)
                                                         : readShape<Link>(r.name, r.links(c.depth), answered, reports);
      if (c.whole) {
        EXPECT_TRUE(answered);
        EXPECT_EQ(read, c.depth);
        EXPECT_TRUE(reports.empty()) << reports.front();
      } else {
        // The text reader skips the value too deep and reads on; the binary readers
        // stop at the damage.
        if (std::string(r.name) != "text") EXPECT_FALSE(answered);
        // Nothing past the bound (a text keeps the element it skipped, empty; the
        // binary readers drop the list element or pointee whose reading failed).
        EXPECT_LE(read, (std::string(c.shape) == "lists" ? kDeepest : r.deepestLinks) + 1);
        EXPECT_EQ(reports.size(), 1u);
        if (!reports.empty()) EXPECT_NE(reports[0].find(refl::kArchiveTooDeep), std::string::npos) << reports[0];
      }
    }
  }
}

}  // namespace
