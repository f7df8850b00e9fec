/*
 * Checks storage items as a caller sees them: how a leaf's value converts to other types, how
 * folders order and find children, and how items are hashed, compared, cloned and measured. The
 * helpers at the top build heap-allocated leaves, which a test either deletes itself or hands to a
 * folder with add(), after which the folder frees them. Two global hooks, for extra item kinds and
 * for error reports, are set for a few lines and put back, since the tests share them. Hash
 * results are compared with a second, table-free computation kept here, so an error in the
 * library's own hash can't confirm itself.
 */
#include "core/storage/storage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/storage/parse.h"

namespace {

using namespace servlib;

// The type code comes from a temporary T, so the kind made matches the cast. A null name leaves
// the item's name null, which hash and memory_size treat differently from a set one.
template <class T>
T* leaf(const char* name) {
  T* item = static_cast<T*>(create_storage_item(T().type()));
  if (name) item->name = string_c(name);
  return item;
}

storage_str_c* str_leaf(const char* text) {
  auto* s = leaf<storage_str_c>(nullptr);
  s->value = string_c(text);
  return s;
}

// Widens the text one char at a time with no code page, so it suits ASCII only; a byte such as
// 0xE0 wouldn't become its Cyrillic letter.
storage_wstr_c* wstr_leaf(const char* text) {
  auto* s = leaf<storage_wstr_c>(nullptr);
  std::u16string w(text, text + std::strlen(text));
  s->value = wstring_c(w.c_str());
  return s;
}

TEST(StorageItems, CreateGivesEveryKindWithItsTag) {
  // Indexed by type code, so the order here is the order of the codes.
  const char* tags[] = {"fi", "fo", "ws", "as", "vint", "vuint", "vfloat", "vdouble"};
  for (int code = 0; code < 8; ++code) {
    storage_item_base_c* item = create_storage_item(code);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->type(), code);
    EXPECT_STREQ(item->tag(), tags[code]);
    EXPECT_TRUE(item->name.is_null());
    // Codes 0 to 3 are blob, folder, wide text and narrow text; freshly made, each of them reads
    // as an empty text. The numeric kinds are left out.
    if (code < 4) {
      EXPECT_EQ(item->get_str().length(), 0) << code;
    }
    delete item;
  }
  EXPECT_EQ(create_storage_item(8), nullptr);
  storage_extension_hook = [](int type) -> storage_item_base_c* {
    return type == 42 ? create_storage_item(STORAGE_INT) : nullptr;
  };
  storage_item_base_c* ext = create_storage_item(42);
  // Cleared before the assertion: a failing ASSERT leaves the test at once, and the hook would
  // stay set for the tests after it.
  storage_extension_hook = nullptr;
  ASSERT_NE(ext, nullptr);
  delete ext;
}

// get_int of text leaves, narrow and wide: radix prefixes and suffixes, failures give
// the default.
TEST(StorageConversions, IntegerTexts) {
  // A prefix or suffix picks the radix, and a suffix counts only if the digits fit it: "101b" is
  // binary 5, but "12b" has a 2, so the b is a digit and the text reads as hexadecimal 0x12b.
  // Letters alone also mean hexadecimal, as in "1f".
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"0x1F", true, 31}, {"0X1f", true, 31}, {"-$10", true, -16}, {"101b", true, 5},  {"17o", true, 15},
      {"1f", true, 31},   {"12", true, 12},   {"FFh", true, 255},  {"12b", true, 0x12b}, {"-7", true, -7},
      {"", false, 0},     {"1.5", false, 0},  {"+5", false, 0},    {"0x", false, 0},   {"$", false, 0},
      {"19o", false, 0},  {"12g", false, 0},  {"-", false, 0},     {" 1", false, 0},   {"4294967297", true, 1},
  };
  for (const Case& c : cases) {
    // No good case yields -99, so a refused text can't be mistaken for one that parsed as 0.
    const std::int32_t expected = c.ok ? c.value : -99;
    storage_str_c* s = str_leaf(c.text);
    storage_wstr_c* w = wstr_leaf(c.text);
    EXPECT_EQ(s->get_int(-99), expected) << c.text;
    EXPECT_EQ(w->get_int(-99), expected) << c.text;
    // 4294967297 is 2^32 + 1: the 32-bit read keeps the low half, 1, while the 64-bit read keeps
    // it whole. It's the one case where the two widths differ.
    EXPECT_EQ(s->get_int64(-99), c.ok ? std::int64_t(c.text == std::string("4294967297") ? 4294967297 : c.value) : -99)
        << c.text;
    delete s;
    delete w;
  }
  storage_str_c* neg = str_leaf("-1");
  EXPECT_EQ(neg->get_uint(), 0u);  // unsigned forms take no sign
  delete neg;
  // Sixteen F digits fill 64 bits exactly. The default of 7 would show if the text were refused,
  // and the 32-bit read keeps the low half.
  storage_str_c* big = str_leaf("$FFFFFFFFFFFFFFFF");
  EXPECT_EQ(big->get_uint64(7), ~std::uint64_t{0});
  EXPECT_EQ(big->get_uint(), 0xFFFFFFFFu);
  delete big;
}

TEST(StorageConversions, FloatTexts) {
  // The float and double readers disagree on malformed text. The double one passes over characters
  // it can't use: in "2.5e3" the 3 becomes the next decimal, giving 2.53, and in "1-2" the minus
  // negates the digits 12. The float one gives 0 for both.
  struct Case {
    const char* text;
    float f;
    double d;
  } cases[] = {
      {"-2.5", -2.5f, -2.5}, {"2.5e3", 0.0f, 2.53}, {"1-2", 0.0f, -12.0},  {"1.25", 1.25f, 1.25},
      {"", 0.0f, 0.0},       {"abc", 0.0f, 0.0},    {"7.", 7.0f, 7.0},     {"-x", -0.0f, -0.0},
  };
  for (const Case& c : cases) {
    storage_str_c* s = str_leaf(c.text);
    storage_wstr_c* w = wstr_leaf(c.text);
    EXPECT_FLOAT_EQ(s->get_float(), c.f) << c.text;
    EXPECT_FLOAT_EQ(w->get_float(), c.f) << c.text;
    EXPECT_DOUBLE_EQ(s->get_double(), c.d) << c.text;
    EXPECT_DOUBLE_EQ(w->get_double(), c.d) << c.text;
    delete s;
    delete w;
  }
  // EXPECT_FLOAT_EQ takes 0.0 and -0.0 as equal, so the sign kept from "-x" needs its own check.
  storage_str_c* minus = str_leaf("-x");
  EXPECT_TRUE(std::signbit(minus->get_float()));
  delete minus;
}

TEST(StorageConversions, ScalarLeaves) {
  auto* f = leaf<storage_float_c>(nullptr);
  auto* d = leaf<storage_double_c>(nullptr);
  auto* i = leaf<storage_int_c>(nullptr);
  auto* u = leaf<storage_uint_c>(nullptr);

  f->value = -1.0f;
  d->value = -1.0;
  EXPECT_EQ(f->get_int64(), 4294967295);  // the 32-bit rounded value, zero-extended
  EXPECT_EQ(d->get_int64(), -1);
  EXPECT_EQ(d->get_uint64(), ~std::uint64_t{0});

  // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Values outside the 32-bit
  // range, and NaN, give INT32_MIN.
  struct Round {
    double v;
    std::int32_t expected;
  } rounds[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {0.49, 0}, {1e10, INT32_MIN}, {NAN, INT32_MIN}};
  for (const Round& r : rounds) {
    f->value = float(r.v);
    d->value = r.v;
    EXPECT_EQ(f->get_int(), r.expected) << r.v;
    EXPECT_EQ(d->get_int(), r.expected) << r.v;
  }
  d->value = 1e30;
  EXPECT_EQ(d->get_int64(), INT64_MIN);
  // The 64-bit read of a double cuts the fraction off, giving -2, where rounding as get_int does
  // would give -3.
  d->value = -2.9;
  EXPECT_EQ(d->get_int64(), -2);

  // Texts carry at most eight decimals and no trailing zeros or exponent: 0.00000001 still shows,
  // while a tenth of it comes out as "0".
  struct Text {
    double v;
    const char* text;
  } texts[] = {{3.0, "3"}, {1.5, "1.5"}, {-0.25, "-0.25"}, {0.00000001, "0.00000001"}, {0.000000001, "0"},
               {123456.789, "123456.789"}};
  for (const Text& t : texts) {
    d->value = t.v;
    EXPECT_STREQ(d->get_str().c_str(), t.text) << t.v;
  }
  f->value = 1.5f;
  EXPECT_STREQ(f->get_str().c_str(), "1.5");
  EXPECT_EQ(f->get_wstr().view(), u"1.5");

  i->value = -42;
  EXPECT_STREQ(i->get_str().c_str(), "-42");
  EXPECT_EQ(i->get_uint(), std::uint32_t(-42));
  EXPECT_EQ(i->get_int64(), -42);
  EXPECT_EQ(i->get_uint64(), std::uint64_t(std::int64_t(-42)));  // sign-extended
  EXPECT_FLOAT_EQ(i->get_float(), -42.0f);
  u->value = 0xFFFFFFFFu;
  EXPECT_STREQ(u->get_str().c_str(), "4294967295");
  EXPECT_EQ(u->get_int(), -1);
  EXPECT_EQ(u->get_int64(), 4294967295);  // zero-extended
  EXPECT_DOUBLE_EQ(u->get_double(), 4294967295.0);
  for (storage_item_base_c* item : std::vector<storage_item_base_c*>{f, d, i, u}) delete item;
}

TEST(StorageConversions, BlobsFoldersAndTextCodePages) {
  auto* b = leaf<storage_file_c>(nullptr);
  // 1.0f as little-endian bytes. A blob reads as a float only at exactly 4 bytes, so the five-byte
  // one below gives 0; get_int returns the default even at 4.
  const std::uint8_t one[4] = {0x00, 0x00, 0x80, 0x3F};
  b->set(one, 4);
  EXPECT_FLOAT_EQ(b->get_float(), 1.0f);
  EXPECT_EQ(b->get_int(-5), -5);
  EXPECT_EQ(b->get_int64(-5), -5);
  EXPECT_EQ(b->value_ptr(), b->data);
  const std::uint8_t five[5] = {0x00, 0x00, 0x80, 0x3F, 0x00};
  b->set(five, 5);
  EXPECT_EQ(b->get_float(), 0.0f);
  // Eight bytes read back as a 64-bit integer, but get_double doesn't reinterpret them and gives
  // 0.
  const std::uint64_t word = 0x1122334455667788u;
  b->set(&word, 8);
  EXPECT_EQ(b->get_uint64(), word);
  EXPECT_EQ(b->get_double(), 0.0);
  delete b;

  storage_folder_c folder;
  EXPECT_EQ(folder.get_int(7), 7);
  EXPECT_EQ(folder.get_uint(), 0u);
  EXPECT_EQ(folder.get_float(), 0.0f);
  EXPECT_EQ(folder.value_ptr(), nullptr);

  // 0xE0 0xE1 is Cyrillic a, be in the ANSI code page.
  storage_str_c* s = str_leaf("\xE0\xE1");
  EXPECT_EQ(s->get_wstr().view(), u"\u0430\u0431");
  EXPECT_EQ(s->get_str().get_body(), s->value.get_body());  // shared, not copied
  delete s;
  auto* w = leaf<storage_wstr_c>(nullptr);
  // U+0430 has a place in the ANSI code page, 0xE0; U+4E00 has none and becomes a question mark.
  w->value = wstring_c(u"\u0430\u4E00z");
  EXPECT_STREQ(w->get_str().c_str(), "\xE0?z");
  delete w;
}

// The flag is set before the first add, because add() chooses each child's place by it; names
// added earlier would stay in insertion order and a halving search could miss them. The caller
// deletes the folder.
storage_folder_c* sorted_folder(std::initializer_list<const char*> names) {
  auto* f = new storage_folder_c();
  f->flags = STORAGE_SORTED;
  for (const char* n : names) f->add_uint(n, 0);
  return f;
}

std::vector<std::string> names_of(const storage_folder_c& f) {
  std::vector<std::string> out;
  for (std::uint32_t i = 0; i < f.count(); ++i) out.emplace_back(f.child(i)->name.c_str());
  return out;
}

TEST(StorageFolder, SortedOrderIsSignedBytesAndDuplicatesGoFirst) {
  storage_folder_c* f = sorted_folder({"b", "A", "\xC0", "", "ab", "a"});
  // Bytes compare as signed: 0xC0 is -64, so it sorts before "A" but after the empty name.
  EXPECT_EQ(names_of(*f), (std::vector<std::string>{"", "\xC0", "A", "a", "ab", "b"}));
  EXPECT_EQ(f->find("\xC0"), 1);
  EXPECT_EQ(f->find("ab"), 4);
  // A miss returns the index where the name would go, with bit 31 set. "aa" belongs between "a" at
  // 3 and "ab" at 4, hence 4; 0x80 is -128, below 0xC0, hence 1.
  EXPECT_EQ(f->find("aa"), int(4 | 0x80000000u));
  EXPECT_EQ(f->find("c"), int(6 | 0x80000000u));
  EXPECT_EQ(f->find("\x80"), int(1 | 0x80000000u));
  EXPECT_EQ(f->find(""), 0);

  // A second "a" goes before the first one.
  storage_item_base_c* dup = f->add_uint("a", 2);
  EXPECT_EQ(f->child(3), dup);
  EXPECT_EQ(f->child(4)->get_uint(), 0u);
  // Either of the equal names may be hit, depending on where the halving lands, so callers can't
  // count on getting the first.
  const int found = f->find("a");
  EXPECT_TRUE(found == 3 || found == 4);
  delete f;

  for (int n = 0; n < 40; ++n) {  // every size the halving meets
    storage_folder_c g;
    g.flags = STORAGE_SORTED;
    std::vector<std::string> names;
    // The numbers run from 100 to 178, so they have three digits each and byte order agrees with
    // numeric order.
    for (int k = 0; k < n; ++k) names.push_back("k" + std::to_string(100 + 2 * k));
    // Added from last to first, so each add has to insert at the front rather than append.
    for (int k = n - 1; k >= 0; --k) g.add_uint(names[std::size_t(k)].c_str(), std::uint32_t(k));
    for (int k = 0; k < n; ++k) {
      EXPECT_EQ(g.find(names[std::size_t(k)].c_str()), k);
      const std::string between = "k" + std::to_string(101 + 2 * k);
      EXPECT_EQ(g.find(between.c_str()), int(std::uint32_t(k + 1) | 0x80000000u));
    }
  }

  storage_folder_c empty;
  EXPECT_EQ(empty.find("x"), int(0x80000000u));
  empty.flags = STORAGE_SORTED;
  EXPECT_EQ(empty.find("x"), int(0x80000000u));
}

TEST(StorageFolder, UnsortedLookupAndCursor) {
  storage_folder_c f("root");
  f.add_float("x", 1.0f);
  f.add_float("y", 2.0f);
  f.add_str("s", string_c("text"));
  auto* unnamed = leaf<storage_int_c>(nullptr);
  f.add(unnamed);
  // The children end up as x 0, y 1, s 2, the unnamed int 3, the colour "c" 4 and "v2" 5; the
  // indices and hints below rest on this order.
  const float v3[3] = {1, 2, 3};
  storage_file_c::createColor(v3, f);
  storage_file_c* v2 = leaf<storage_file_c>("v2");
  v2->set(v3, 8);
  f.add(v2);

  EXPECT_EQ(f.find("y"), 1);
  EXPECT_EQ(f.find(""), 3);  // a child without a name matches the empty name
  // In an unsorted folder a miss carries the child count, here 6, as the place to append.
  EXPECT_EQ(f.find("zz"), int(6 | 0x80000000u));
  EXPECT_EQ(f.find_from("x", 2), 0);  // wraps round
  EXPECT_EQ(f.find_from("zz", 2), int(6 | 0x80000000u));

  // A cursor keeps a hint, the index just past the last child found, and the next search starts
  // there, so reading fields in stored order finds each at once. A miss leaves the hint where it
  // was.
  storage_cursor_s c{&f};
  EXPECT_EQ(storage_folder_c::read_float(c, "x"), 1.0f);
  EXPECT_EQ(c.hint, 1);
  EXPECT_EQ(storage_folder_c::read_float(c, "y"), 2.0f);
  EXPECT_EQ(storage_folder_c::read_float(c, "missing", 9.0f), 9.0f);
  EXPECT_EQ(c.hint, 2);
  EXPECT_STREQ(storage_folder_c::read_str(c, "s").c_str(), "text");
  string_c into("old");
  storage_folder_c::read_str_into(c, "missing", into);
  // A missing text sets the target to null instead of leaving the old value.
  EXPECT_TRUE(into.is_null());
  float out[3];
  const float def[3] = {7, 8, 9};
  storage_folder_c::read_vec3(c, "c", out, def);
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1, 2, 3}));
  storage_folder_c::read_vec3(c, "v2", out, def);  // 8 bytes are no vec3
  EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{7, 8, 9}));
  EXPECT_EQ(c.hint, 6);  // the hint moved past it all the same
  // The search starts at 6, past the end, and wraps round to find "v2" at 5.
  storage_folder_c::read_vec2(c, "v2", out, def);
  EXPECT_EQ(std::vector<float>(out, out + 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(storage_folder_c::read_float(c, "x"), 1.0f);  // found again from the start

  EXPECT_EQ(f.find_general(), nullptr);
  auto* general = new storage_folder_c("general");
  f.add(general);
  EXPECT_EQ(f.find_general(), general);
  // "x" exists but is a float, so it isn't returned as a folder.
  EXPECT_EQ(f.get_folder("x"), nullptr);

  f.clear();
  EXPECT_EQ(f.count(), 0u);
}

TEST(StorageFolder, ChildListGrowsToPowersOfTwo) {
  storage_folder_c f;
  EXPECT_EQ(f.children.capacity(), 2u);
  std::vector<std::uint32_t> caps;
  for (int i = 0; i < 9; ++i) {
    f.add_uint("n", 0);
    caps.push_back(f.children.capacity());
  }
  // Capacity starts at 2 and doubles when an add finds the list full: the third add gives 4, the
  // fifth 8, the ninth 16.
  EXPECT_EQ(caps, (std::vector<std::uint32_t>{2, 2, 4, 4, 8, 8, 8, 8, 16}));
}

// The byte hash from its definition, bit by bit, without a table.
std::uint32_t reference_crc(const std::vector<std::uint8_t>& bytes) {
  auto table = [](std::uint32_t i) {
    for (int k = 0; k < 8; ++k) i = (i >> 1) ^ ((i & 1) ? 0xEDB88320u : 0);
    return i;
  };
  std::uint32_t h = 0xFFFFFFFFu;
  // The table is the one for a register that shifts right, yet this register shifts left while
  // still indexing by its low byte. That mix is why results differ from standard CRC-32, and it
  // has to stay for the hashes to match.
  for (std::uint8_t b : bytes) h = (h << 8) ^ table((h & 0xFF) ^ b);
  return ~h;
}

// Lays words out low byte first, as the hash takes them: 5 becomes 5, 0, 0, 0.
std::vector<std::uint8_t> le(std::initializer_list<std::uint32_t> words) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(w >> (8 * i)));
  return out;
}

TEST(StorageHash, MatchesAnIndependentComputation) {
  EXPECT_EQ(storage_crc("", 0), 0u);
  for (const std::string s : {"a", "123456789", "settings"}) {
    const std::vector<std::uint8_t> b(s.begin(), s.end());
    EXPECT_EQ(storage_crc(s.data(), s.size()), reference_crc(b)) << s;
  }
  EXPECT_NE(storage_crc("123456789", 9), 0xCBF43926u);  // not the standard CRC-32

  auto* i = leaf<storage_int_c>("speed");
  i->value = 5;
  const std::uint32_t hn = reference_crc({'s', 'p', 'e', 'e', 'd'});
  const std::uint32_t hv = reference_crc(le({5}));
  // An item's hash is taken over two words, the hash of its name and the hash of its value;
  // hash(false) puts 0 in the name's place.
  EXPECT_EQ(i->hash(true), reference_crc(le({hn, hv})));
  EXPECT_EQ(i->hash(false), reference_crc(le({0, hv})));
  i->name = string_c("other");
  EXPECT_EQ(i->hash(false), reference_crc(le({0, hv})));  // no name, no dependence

  storage_folder_c a("f"), b("f");
  a.flags = b.flags = 1;
  // Folder a now owns i, so the test doesn't delete it; b gets a clone because one item can't have
  // two owners.
  a.add(i);
  b.add(i->clone());
  // A folder hashes its flags, its name's hash, then its child's hash with the name included,
  // which is why renaming a child changes the folder's hash.
  const std::uint32_t expected = reference_crc(le({1, reference_crc({'f'}), i->hash(true)}));
  EXPECT_EQ(a.hash(true), expected);
  EXPECT_EQ(a.hash(true), b.hash(true));
  b.child(0)->name = string_c("renamed");
  EXPECT_NE(a.hash(true), b.hash(true));
}

TEST(StorageItems, EqualsCloneAssignMemorySize) {
  storage_folder_c root("root");
  root.flags = 0x14;
  root.add_float("f", 0.0f);
  root.add_str("s", string_c("abc"));
  storage_file_c* blob = leaf<storage_file_c>("b");
  blob->set("xyz", 3);
  root.add(blob);
  auto* sub = new storage_folder_c("sub");
  sub->add_uint("u", 3);
  root.add(sub);

  storage_item_base_c* copy = root.clone();
  ASSERT_NE(copy, nullptr);
  auto* c = static_cast<storage_folder_c*>(copy);
  EXPECT_TRUE(root.equals(*c));
  EXPECT_EQ(c->flags, 0x14u);
  EXPECT_EQ(c->name.get_body(), root.name.get_body());  // names shared
  auto* blobCopy = static_cast<storage_file_c*>(c->child(2));
  EXPECT_NE(blobCopy->data, blob->data);  // bytes copied

  static_cast<storage_float_c*>(c->child(0))->value = -0.0f;
  EXPECT_TRUE(root.equals(*c));  // 0.0 equals -0.0
  static_cast<storage_float_c*>(c->child(0))->value = NAN;
  static_cast<storage_float_c*>(root.child(0))->value = NAN;
  EXPECT_FALSE(root.equals(*c));  // NaN never does
  // Both sides go back to 0.0 so that the changed blob is the only difference left for the next
  // check.
  static_cast<storage_float_c*>(root.child(0))->value = 0.0f;
  static_cast<storage_float_c*>(c->child(0))->value = 0.0f;
  blobCopy->set("xyw", 3);
  EXPECT_FALSE(root.equals(*c));

  // Same value, other kind: not equal.
  auto* i = leaf<storage_int_c>(nullptr);
  auto* u = leaf<storage_uint_c>(nullptr);
  EXPECT_FALSE(i->equals(*u));
  u->value = 9;
  i->assign(*u);  // kind not checked: the bits are taken
  EXPECT_EQ(i->value, 9);
  i->assign(*blob);  // a blob is no 4-byte scalar: nothing is read from it
  EXPECT_EQ(i->value, 9);
  blob->assign(*blobCopy);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(blob->data), blob->size), "xyw");

  // Static because the hook is a plain function pointer: its lambda can't capture, so it can reach
  // only static storage.
  static std::string reported;
  error_fn saved = error_hook;
  error_hook = [](const char* m) { reported = m; };
  root.assign(*c);
  error_hook = saved;
  EXPECT_EQ(reported, "storage_folder_c::unsupported");
  // Assigning to a folder only reports an error; its four children stay.
  EXPECT_EQ(root.count(), 4u);

  EXPECT_EQ(i->memory_size(), 12u);
  auto* d = leaf<storage_double_c>(nullptr);
  EXPECT_EQ(d->memory_size(), 16u);
  auto* s = static_cast<storage_str_c*>(root.child(1));
  // A set name or text costs 12 bytes plus its capacity, not its length. The unnamed int above
  // adds nothing for its name.
  EXPECT_EQ(s->memory_size(), std::uint32_t(12 + 12 + s->name.capacity() + 12 + s->value.capacity()));
  EXPECT_EQ(blob->memory_size(), 16u + 12u + std::uint32_t(blob->name.capacity()) + 3u);
  std::uint32_t kids = 0;
  for (std::uint32_t k = 0; k < root.count(); ++k) kids += root.child(k)->memory_size();
  // The child list counts 4 bytes per slot of capacity, whether or not the slot is used.
  EXPECT_EQ(root.memory_size(), 24u + 12u + std::uint32_t(root.name.capacity()) + 4u * root.children.capacity() + kids);
  // Only what no folder on the stack owns is deleted here; blob, s and sub go with root.
  delete copy;
  delete i;
  delete u;
  delete d;
}

}  // namespace
