#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file/file_access.h"
#include "core/storage/storage.h"
#include "platform/fs.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace {

using namespace servlib;
using Bytes = std::vector<std::uint8_t>;

Bytes write_record(const storage_item_base_c& item, std::uint32_t flags = 0) {
  stream_output_memory_c out;
  EXPECT_TRUE(item.write(out, flags));
  return Bytes(out.data(), out.data() + out.size());
}

bool read_record(storage_folder_c& root, const Bytes& bytes) {
  stream_input_memory_c in(bytes.data(), bytes.size());
  return root.read(in, 0);
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes u32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }

TEST(StorageRecord, ByteVectors) {
  storage_folder_c empty;
  EXPECT_EQ(write_record(empty), (Bytes{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(empty.flags, 0u);  // the folder's own flags are not changed by writing

  storage_folder_c a("a");
  auto* one = static_cast<storage_int_c*>(create_storage_item(STORAGE_INT));
  one->value = 1;
  a.add(one);
  EXPECT_EQ(write_record(a), (Bytes{6, 0, 0, 0, 1, 0, 0, 0, 0x61, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0}));

  one->name = string_c("x");
  EXPECT_EQ(write_record(a), (Bytes{2, 0, 0, 0, 1, 0, 0, 0, 0x61, 1, 0, 0, 0, 4, 0, 0, 0,  //
                                    1, 0, 0, 0, 0x78, 1, 0, 0, 0}));

  // Unnamed record of a folder (flag bit 0): no name field.
  EXPECT_EQ(write_record(empty, STORAGE_RECORD_UNNAMED), (Bytes{6, 0, 0, 0, 0, 0, 0, 0}));
}

// A tree with every kind, sorted and unnamed sub-folders, and other flag bits.
storage_folder_c* sample_tree() {
  auto* root = new storage_folder_c("root");
  root->flags = 0x100;
  auto* blob = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
  blob->name = string_c("blob");
  blob->set("\x00\x01\x02", 3);
  root->add(blob);
  auto* w = static_cast<storage_wstr_c*>(create_storage_item(STORAGE_WSTR));
  w->name = string_c("w");
  w->value = wstring_c(u"\u0430b");
  root->add(w);
  root->add_str("s", string_c("text"));
  auto* i = static_cast<storage_int_c*>(create_storage_item(STORAGE_INT));
  i->name = string_c("i");
  i->value = -3;
  root->add(i);
  root->add_uint("u", 7);
  root->add_float("f", 1.5f);
  auto* d = static_cast<storage_double_c*>(create_storage_item(STORAGE_DOUBLE));
  d->name = string_c("d");
  d->value = 2.25;
  root->add(d);
  auto* sorted = new storage_folder_c("sorted");
  sorted->flags = STORAGE_SORTED;
  sorted->add_uint("b", 2);
  sorted->add_uint("a", 1);
  root->add(sorted);
  auto* list = new storage_folder_c("list");
  for (int k = 0; k < 3; ++k) {
    auto* e = static_cast<storage_int_c*>(create_storage_item(STORAGE_INT));
    e->value = k;
    list->add(e);
  }
  list->add(new storage_folder_c());
  root->add(list);
  root->add(create_storage_item(STORAGE_STR));  // empty text, empty name
  return root;
}

TEST(StorageRecord, RoundTripOfEveryKind) {
  storage_folder_c* tree = sample_tree();
  const Bytes bytes = write_record(*tree);
  storage_folder_c back;
  ASSERT_TRUE(read_record(back, bytes));
  EXPECT_TRUE(tree->equals(back));
  EXPECT_STREQ(back.name.c_str(), "root");
  EXPECT_EQ(back.flags, 0x102u);  // other bits carried, bit 1 set by the writer
  EXPECT_EQ(static_cast<storage_folder_c*>(back.child(8))->flags, 6u);  // unnamed children
  EXPECT_EQ(static_cast<storage_folder_c*>(back.get_folder("sorted"))->find("b"), 1);
  EXPECT_EQ(write_record(back), bytes);
  delete tree;
}

TEST(StorageRecord, RepeatedNamesReadBackAndStayIndependent) {
  // Folders repeating the same field names, among them names at and past the length
  // that reading shares between fields, and names one byte apart.
  const std::string names[] = {"id", "kind", std::string(48, 'n'), std::string(49, 'n'), std::string(47, 'n') + "m",
                               "pos", "po", "poz", std::string("a\0b", 3)};
  storage_folder_c tree("records");
  for (int f = 0; f < 40; ++f) {
    auto* rec = new storage_folder_c(("rec" + std::to_string(f)).c_str());
    for (std::uint32_t k = 0; k < std::size(names); ++k) {
      auto* item = static_cast<storage_uint_c*>(create_storage_item(STORAGE_UINT));
      item->name = string_c(names[k].data(), int(names[k].size()));
      item->value = std::uint32_t(f * 100) + k;
      rec->add(item);
    }
    tree.add(rec);
  }
  const Bytes bytes = write_record(tree);
  storage_folder_c back;
  ASSERT_TRUE(read_record(back, bytes));
  EXPECT_TRUE(tree.equals(back));
  EXPECT_EQ(write_record(back), bytes);
  for (std::uint32_t f = 0; f < back.count(); ++f) {
    const auto* rec = static_cast<const storage_folder_c*>(back.child(f));
    for (std::uint32_t k = 0; k < std::size(names); ++k)
      EXPECT_EQ(std::string(rec->child(k)->name.view()), names[k]) << f << " " << k;
  }
  // Renaming a field, in place or by assignment, leaves the same field of the others.
  auto* first = static_cast<storage_folder_c*>(back.child(0));
  first->child(0)->name.make_writable()[0] = 'X';
  first->child(2)->name = string_c("renamed");
  const auto* second = static_cast<const storage_folder_c*>(back.child(1));
  EXPECT_STREQ(first->child(0)->name.c_str(), "Xd");
  EXPECT_STREQ(second->child(0)->name.c_str(), "id");
  EXPECT_EQ(std::string(second->child(2)->name.view()), names[2]);
  // A second read of the same bytes gives the same tree again.
  storage_folder_c again;
  ASSERT_TRUE(read_record(again, bytes));
  EXPECT_TRUE(tree.equals(again));
  EXPECT_STREQ(static_cast<const storage_folder_c*>(again.child(0))->child(0)->name.c_str(), "id");
}

TEST(StorageRecord, FieldNamesChangingBetweenFoldersReadBack) {
  // Each folder's field at a place is named unlike the same field of the folder before:
  // names one byte apart, of the same length, around 8 bytes, with a NUL, at 16 places
  // and more, and folders nested at depths that share a reader's slot.
  const std::string names[] = {"pos", "poz", "po", "abcdefgh", "abcdefgi", "abcdefghi", std::string("a\0c", 3),
                               std::string("a\0d", 3), std::string(48, 'n'), std::string(47, 'n') + "m", "x"};
  constexpr int kNames = int(std::size(names));
  storage_folder_c tree("records");
  for (int f = 0; f < 30; ++f) {
    auto* rec = new storage_folder_c(("rec" + std::to_string(f)).c_str());
    for (int k = 0; k < 20; ++k) {
      const std::string& n = names[(k * 7 + f * (1 + f % 3)) % kNames];
      rec->add_uint(n.c_str(), std::uint32_t(f * 100 + k))->name = string_c(n.data(), int(n.size()));
    }
    storage_folder_c* at = rec;
    for (int depth = 0; depth < 9; ++depth) {
      auto* sub = new storage_folder_c(names[(f + depth) % kNames].c_str());
      sub->add_uint(names[(f * 3 + depth) % kNames].c_str(), std::uint32_t(depth))->name =
          string_c(names[(f * 3 + depth) % kNames].data(), int(names[(f * 3 + depth) % kNames].size()));
      at->add(sub);
      at = sub;
    }
    tree.add(rec);
  }
  const Bytes bytes = write_record(tree);
  storage_folder_c back;
  ASSERT_TRUE(read_record(back, bytes));
  EXPECT_TRUE(tree.equals(back));
  for (std::uint32_t f = 0; f < back.count(); ++f) {
    const auto* rec = static_cast<const storage_folder_c*>(back.child(f));
    const auto* orig = static_cast<const storage_folder_c*>(tree.child(f));
    for (std::uint32_t k = 0; k < rec->count(); ++k)
      EXPECT_EQ(rec->child(k)->name.view(), orig->child(k)->name.view()) << f << " " << k;
  }
  EXPECT_EQ(write_record(back), bytes);
}

TEST(StorageRecord, ItemsOutliveTheTreeTheyWereReadInto) {
  // Items taken out of a read tree keep their values after the tree is destroyed and
  // other trees are read into the memory it gave back; they can be destroyed in any order.
  storage_folder_c* sample = sample_tree();
  const Bytes bytes = write_record(*sample);
  std::vector<storage_item_base_c*> kept;
  for (int round = 0; round < 3; ++round) {
    auto* tree = new storage_folder_c();
    ASSERT_TRUE(read_record(*tree, bytes));
    // Take the round's children out: blob, texts, folders.
    for (std::uint32_t i : {0u, 1u, 7u, 8u}) {
      kept.push_back(tree->child(i));
      tree->children[i] = create_storage_item(STORAGE_INT);
    }
    delete tree;
    storage_folder_c other;
    storage_folder_c big("big");
    for (int k = 0; k < 3000; ++k) big.add_str(("k" + std::to_string(k)).c_str(), string_c("overwritten value"));
    ASSERT_TRUE(read_record(other, write_record(big)));
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const std::uint32_t i = std::uint32_t(std::array<int, 4>{0, 1, 7, 8}[k % 4]);
    EXPECT_TRUE(kept[k]->equals(*sample->child(i))) << k;
    EXPECT_EQ(write_record(*kept[k]), write_record(*sample->child(i))) << k;
  }
  for (std::size_t k = 0; k < kept.size(); k += 2) delete kept[k];
  for (std::size_t k = 1; k < kept.size(); k += 2) delete kept[k];
  delete sample;
}

// Blobs around the reader's small-blob size and the pool's largest bin (524288 bytes),
// above which a freed blob keeps its block for the next blob of about its size.
storage_folder_c* blob_tree(std::uint8_t seed, std::uint32_t shrink) {
  auto* root = new storage_folder_c("blobs");
  const std::uint32_t sizes[] = {256, 257, 524288, 524289, 600000, (1u << 20) + 3};
  for (std::uint32_t k = 0; k < 6; ++k) {
    Bytes b(sizes[k] - (sizes[k] > 524288 ? shrink : 0));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::uint8_t(seed + i * 7 + (i >> 9));
    auto* item = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
    item->name = string_c(("b" + std::to_string(k)).c_str());
    EXPECT_TRUE(item->set(b.data(), std::uint32_t(b.size())));
    root->add(item);
  }
  return root;
}

TEST(StorageRecord, BlobsOwnTheirBytesApartFromTheInputAndEachOther) {
  storage_folder_c* a = blob_tree(1, 0);
  storage_folder_c* b = blob_tree(90, 1000);  // same size classes, fewer bytes
  const Bytes bytesA = write_record(*a), bytesB = write_record(*b);
  for (int round = 0; round < 3; ++round) {
    // A tree read from a buffer that is then overwritten and freed keeps its values, in
    // bytes of its own.
    auto* input = new Bytes(bytesA);
    auto* first = new storage_folder_c();
    ASSERT_TRUE(read_record(*first, *input));
    const std::uint8_t* lo = input->data();
    const std::uint8_t* hi = lo + input->size();
    std::memset(input->data(), 0xEE, input->size());
    delete input;
    ASSERT_TRUE(first->equals(*a)) << round;
    for (std::uint32_t k = 0; k < first->count(); ++k) {
      const auto* blob = static_cast<const storage_file_c*>(first->child(k));
      EXPECT_TRUE(blob->data + blob->size <= lo || blob->data >= hi) << k;
    }
    // Its blocks freed, then taken by trees read while another lives: no two live blobs
    // share bytes, and a block bigger than its blob gives back exactly the blob.
    delete first;
    storage_folder_c second, third;
    ASSERT_TRUE(read_record(second, bytesB));
    ASSERT_TRUE(read_record(third, bytesA));
    EXPECT_TRUE(second.equals(*b));
    EXPECT_TRUE(third.equals(*a));
    EXPECT_EQ(write_record(second), bytesB);
    for (std::uint32_t k = 0; k < second.count(); ++k) {
      const auto* x = static_cast<const storage_file_c*>(second.child(k));
      const auto* y = static_cast<const storage_file_c*>(third.child(k));
      EXPECT_EQ(x->hash(true), b->child(k)->hash(true)) << k;
      EXPECT_TRUE(x->data + x->size <= y->data || y->data + y->size <= x->data) << k;
    }
    // A large blob set from its own bytes (a size that takes a block of the same size),
    // and a clone, are whole copies.
    auto* big = static_cast<storage_file_c*>(third.child(4));
    std::unique_ptr<storage_item_base_c> copy(big->clone());
    const Bytes tail(big->data + 1000, big->data + big->size);
    ASSERT_TRUE(big->set(big->data + 1000, big->size - 1000));
    EXPECT_EQ(Bytes(big->data, big->data + big->size), tail);
    EXPECT_TRUE(copy->equals(*a->child(4)));
    if (round == 1) release_kept_blobs();
  }
  delete a;
  delete b;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// A large blob's block waits for the next blob of its size when freed; the sanitizer still
// sees the freed bytes as out of use until a blob takes the block again.
TEST(StorageRecord, AFreedLargeBlobsBytesStayPoisonedWhileTheirBlockWaits) {
  const Bytes bytes(600000, 0x5A);
  auto* item = static_cast<storage_file_c*>(create_storage_item(STORAGE_FILE));
  ASSERT_TRUE(item->set(bytes.data(), std::uint32_t(bytes.size())));
  const std::uint8_t* freed = item->data;
  delete item;
  EXPECT_TRUE(__asan_address_is_poisoned(freed));
  EXPECT_TRUE(__asan_address_is_poisoned(freed + bytes.size() - 1));
  // The next blob of that size takes the block back, writable again.
  storage_file_c again;
  ASSERT_TRUE(again.set(bytes.data(), std::uint32_t(bytes.size())));
  EXPECT_EQ(again.data, freed);
  EXPECT_EQ(__asan_region_is_poisoned(again.data, again.size), nullptr);
  EXPECT_EQ(Bytes(again.data, again.data + again.size), bytes);
}
#endif
#endif

TEST(StorageRecord, ReadReplacesChildrenAndMasksNameLengthBit31) {
  storage_folder_c root;
  root.add_uint("stale", 1);
  const Bytes rec = cat({u32(2), u32(0x80000003u), {'a', 'b', 'c'}, u32(0)});
  ASSERT_TRUE(read_record(root, rec));
  EXPECT_STREQ(root.name.c_str(), "abc");
  EXPECT_EQ(root.count(), 0u);
}

struct DamagedCase {
  const char* what;
  Bytes bytes;
};

std::vector<DamagedCase> damaged_records() {
  return {
      {"no flags", {}},
      {"bit 1 clear, count 0", cat({u32(4), u32(0), u32(0)})},
      {"unknown type code 8", cat({u32(2), u32(0), u32(1), u32(8), u32(0)})},
      {"blob of 0x40000000", cat({u32(6), u32(0), u32(1), u32(0), u32(0x40000000u)})},
      {"blob longer than the input", cat({u32(6), u32(0), u32(1), u32(0), u32(100), {1, 2, 3}})},
      {"count beyond the input", cat({u32(2), u32(0), u32(0x10000000u), u32(4)})},
      {"name length above the limit", cat({u32(2), u32(0x6400001u), u32(0)})},
      {"name longer than the input", cat({u32(2), u32(50), {'a'}})},
      {"str longer than the input", cat({u32(6), u32(0), u32(1), u32(3), u32(0x7FFFFFFFu), u32(0)})},
      {"wstr longer than the input", cat({u32(6), u32(0), u32(1), u32(2), u32(0x80000001u), u32(0)})},
  };
}

TEST(StorageRecord, RefusesDamagedInput) {
  for (const DamagedCase& c : damaged_records()) {
    storage_folder_c root;
    EXPECT_FALSE(read_record(root, c.bytes)) << c.what;
  }
  storage_folder_c none;
  EXPECT_FALSE(read_record(none, {}));
  EXPECT_EQ(none.flags, 0xFFFFFFFFu);
}

TEST(StorageRecord, EveryTruncationIsRefused) {
  storage_folder_c* tree = sample_tree();
  const Bytes bytes = write_record(*tree);
  delete tree;
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    storage_folder_c root;
    const Bytes cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
    EXPECT_FALSE(read_record(root, cut)) << n;
  }
}

// A stream that gives its bytes only through read(), as one not held in memory does;
// the reader then reads item by item instead of from the bytes at once.
class PlainStream final : public stream_input_c {
 public:
  explicit PlainStream(const Bytes& b) : mem_(b.data(), b.size()) {}
  int read(void* buffer, unsigned n) override { return mem_.read(buffer, n); }
  int size() override { return mem_.size(); }
  std::int64_t remaining() override { return mem_.remaining(); }

 private:
  stream_input_memory_c mem_;
};

struct ReadOutcome {
  bool ok;
  std::int64_t left;
  std::uint32_t flags;
  Bytes tree;           // what was read, written back, refused or not
  std::uint32_t bytes;  // memory_size(): child lists and texts as read
  bool operator==(const ReadOutcome&) const = default;
};

ReadOutcome outcome(stream_input_c& in) {
  storage_folder_c root;
  const bool ok = root.read(in, 0);
  return {ok, in.remaining(), root.flags, write_record(root), root.memory_size()};
}

TEST(StorageRecord, InMemoryAndPlainStreamsReadAlike) {
  // Codes 42 and 43 are kinds made by the extension hook (an int and a folder): they
  // read themselves from the stream in the middle of a folder.
  storage_extension_hook = [](int type) -> storage_item_base_c* {
    return type == 42 ? create_storage_item(STORAGE_INT) : type == 43 ? create_storage_item(STORAGE_FOLDER) : nullptr;
  };
  auto named = [](const char* n) { return cat({u32(std::uint32_t(std::strlen(n))), Bytes(n, n + std::strlen(n))}); };
  const Bytes inner = cat({u32(2), named("x"), u32(1), u32(STORAGE_UINT), named("y"), u32(5)});
  const Bytes extended = cat({u32(2), named("e"), u32(5), u32(STORAGE_INT), u32(42), u32(43), u32(STORAGE_STR),
                              u32(STORAGE_FOLDER), named("a"), u32(7), named("b"), u32(9), inner, named("c"),
                              u32(2), {'x', 'y'}, inner});
  storage_folder_c* tree = sample_tree();
  std::vector<Bytes> records = {write_record(*tree), extended};
  delete tree;
  for (const DamagedCase& c : damaged_records()) records.push_back(c.bytes);
  for (const Bytes& whole : records) {
    for (std::size_t n = 0; n <= whole.size(); ++n) {
      // Every prefix, with a byte after it that no record uses: a reader taking a byte
      // too many or too few shows in what is left.
      const Bytes cut = cat({Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(n)), {0xEE}});
      stream_input_memory_c mem(cut.data(), cut.size());
      PlainStream plain(cut);
      const ReadOutcome a = outcome(mem), b = outcome(plain);
      EXPECT_EQ(a, b) << n << " of " << whole.size();
      if (n == whole.size() && &whole == &records[1]) {
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.left, 1);
      }
    }
  }
  storage_extension_hook = nullptr;
}

TEST(StorageRecord, DeepNestingIsRefusedNotOverflowed) {
  // kStorageMaxDepth + 1 nested unnamed folders: the reader stops instead of recursing on.
  Bytes deep;
  const Bytes level = cat({u32(6), u32(1), u32(1)});  // flags, count 1, type folder
  deep = cat({u32(6), u32(0), u32(1), u32(1)});
  for (int k = 0; k < kStorageMaxDepth + 1; ++k) deep = cat({deep, level});
  deep = cat({deep, u32(6), u32(0)});
  storage_folder_c root;
  EXPECT_FALSE(read_record(root, deep));

  Bytes ok = cat({u32(6), u32(0), u32(1), u32(1)});
  for (int k = 0; k < kStorageMaxDepth - 2; ++k) ok = cat({ok, level});
  ok = cat({ok, u32(6), u32(0)});
  EXPECT_TRUE(read_record(root, ok));
}

Bytes packed(const Bytes& raw) {
  byte_buffer out;
  EXPECT_TRUE(pack_slcb(raw.data(), std::uint32_t(raw.size()), out));
  Bytes b(out.data, out.data + out.size);
  byte_buffer_free(out);
  return b;
}

TEST(StorageRecord, PackedFilesThroughTheFileStream) {
  storage_folder_c* tree = sample_tree();
  const Bytes raw = write_record(*tree);
  const Bytes pk = packed(raw);
  EXPECT_EQ(std::string(pk.begin(), pk.begin() + 4), "slcb");
  ASSERT_TRUE(plat::writeWholeFile("tree.strg", pk.data(), pk.size()));
  Bytes bad = pk;
  bad[bad.size() / 2] ^= 0xA5;
  bad[bad.size() - 1] ^= 0x5A;  // the adler32 check at least fails
  ASSERT_TRUE(plat::writeWholeFile("bad.strg", bad.data(), bad.size()));
  const Bytes emptyRec{6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes emptyPk = packed(emptyRec);
  ASSERT_TRUE(plat::writeWholeFile("empty.strg", emptyPk.data(), emptyPk.size()));

  storage_folder_c back;
  stream_input_file_c in{string_c("tree.strg")};
  ASSERT_TRUE(back.read(in, 0));
  EXPECT_TRUE(tree->equals(back));

  storage_folder_c e;
  stream_input_file_c ein{string_c("empty.strg")};
  EXPECT_TRUE(e.read(ein, 0));
  EXPECT_EQ(e.count(), 0u);

  storage_folder_c damaged;
  stream_input_file_c din{string_c("bad.strg")};
  EXPECT_EQ(din.size(), 0);
  EXPECT_FALSE(damaged.read(din, 0));
  storage_folder_c missing;
  stream_input_file_c min{string_c("missing.strg")};
  EXPECT_FALSE(missing.read(min, 0));
  delete tree;
}

}  // namespace
