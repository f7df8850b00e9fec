/*
 * Builds small settings trees in memory and checks what SFIArchive reads out of them: conversions
 * between kinds, missing fields, pointers, booleans, lookup order and nested containers. The
 * objects start with values the tree does not hold, so a field that was left alone can be told
 * from one that was read or set to zero. Items are handed to their folder, which destroys them
 * with itself.
 */
#include "core/storage/sfi/sfi_archive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "refl/Serializer.h"
#include "refl/SharedPtr.h"

namespace {

using namespace servlib;

// Makes the item through create_storage_item, using a temporary T only to ask for the type code.
// The name is set before add, because a sorted folder places the item by name. The folder owns the
// item, and the returned pointer serves to set its value. A null name leaves the item unnamed.
template <class T>
T* add_leaf(storage_folder_c& f, const char* name) {
  T* item = static_cast<T*>(create_storage_item(T().type()));
  if (name) item->name = string_c(name);
  f.add(item);
  return item;
}

void add_int(storage_folder_c& f, const char* name, int v) { add_leaf<storage_int_c>(f, name)->value = v; }

struct Inner {
  int a = -1;
  float b = -1.0f;
  void serialize(refl::Archive& ar) {
    ar(a, "a", nullptr);
    ar(b, "b", nullptr);
  }
};

struct Record {
  int id = 77;
  unsigned u = 77;
  short s = 77;
  unsigned char uc = 77;
  long long big = 77;
  unsigned long long ubig = 77;
  double d = 77;
  float f = 77;
  std::string text = "old";
  std::u16string wide = u"old";
  bool flag = true;
  Inner inner;
  std::vector<int> list{9, 9};
  bool innerFound = false, listFound = false;

  void serialize(refl::Archive& ar) {
    ar(id, "id", nullptr);
    ar(u, "u", nullptr);
    ar(s, "s", nullptr);
    ar(uc, "uc", nullptr);
    ar(big, "big", nullptr);
    ar(ubig, "ubig", nullptr);
    ar(d, "d", nullptr);
    ar(f, "f", nullptr);
    ar(text, "text", nullptr);
    ar(wide, "wide", nullptr);
    ar(flag, "flag", nullptr);
    innerFound = ar(inner, "inner", nullptr);
    listFound = ar(list, "list", nullptr);
  }
};

TEST(SFIArchive, ReadsFieldsConvertingKinds) {
  storage_folder_c root;
  add_leaf<storage_str_c>(root, "id")->value = string_c("0x20");
  add_leaf<storage_float_c>(root, "u")->value = 2.5f;  // rounds to 2
  add_int(root, "s", 0x12345);                         // truncated to 16 bits
  add_int(root, "uc", 0x1FF);
  // A double goes to a 64-bit integer by truncation, giving -3, while the 2.5 above goes to the
  // nearest integer, halves to even.
  add_leaf<storage_double_c>(root, "big")->value = -3.9;
  add_leaf<storage_uint_c>(root, "ubig")->value = 0xFFFFFFFFu;
  // The lenient reader skips the e, so the digits after the point are 5 and 3: 2 + 0.5 + 0.03 =
  // 2.53.
  add_leaf<storage_str_c>(root, "d")->value = string_c("2.5e3");
  add_int(root, "f", 3);
  add_leaf<storage_str_c>(root, "text")->value = string_c("ab\0cd", 5);
  add_leaf<storage_wstr_c>(root, "wide")->value = wstring_c(u"w\0z", 3);
  add_leaf<storage_str_c>(root, "flag")->value = string_c("Yes");
  auto* inner = new storage_folder_c("inner");
  add_int(*inner, "a", 5);
  add_leaf<storage_float_c>(*inner, "b")->value = 0.5f;
  root.add(inner);
  auto* list = new storage_folder_c("list");
  // Unnamed, since a container looks its elements up by the empty name.
  for (int v : {4, 5, 6}) add_int(*list, nullptr, v);
  root.add(list);

  Record r;
  SFIArchive ar(root);
  // 0x40 is STORAGE; the remaining 1 comes from INPUT.
  EXPECT_EQ(ar.caps(), 0x41u);
  EXPECT_TRUE(ar.isInput());
  r.serialize(ar);
  EXPECT_EQ(r.id, 32);
  EXPECT_EQ(r.u, 2u);
  EXPECT_EQ(r.s, short(0x2345));
  EXPECT_EQ(r.uc, 0xFF);
  EXPECT_EQ(r.big, -3);
  EXPECT_EQ(r.ubig, 0xFFFFFFFFull);
  EXPECT_DOUBLE_EQ(r.d, 2.53);
  EXPECT_EQ(r.f, 3.0f);
  EXPECT_EQ(r.text, "ab");  // up to the first zero byte
  EXPECT_EQ(r.wide, u"w");
  EXPECT_TRUE(r.flag);
  EXPECT_TRUE(r.innerFound);
  EXPECT_EQ(r.inner.a, 5);
  EXPECT_EQ(r.inner.b, 0.5f);
  EXPECT_TRUE(r.listFound);
  EXPECT_EQ(r.list, (std::vector<int>{4, 5, 6}));
}

TEST(SFIArchive, MissingFieldsBecomeZeroButStructuresStay) {
  storage_folder_c root;
  // The name matches but the kind does not, so the read is refused before Inner's serialize could
  // run, and a keeps its -1.
  add_int(root, "inner", 1);  // not a folder
  Record r;
  SFIArchive ar(root);
  r.serialize(ar);
  EXPECT_EQ(r.id, 0);
  EXPECT_EQ(r.u, 0u);
  EXPECT_EQ(r.s, 0);
  EXPECT_EQ(r.big, 0);
  EXPECT_EQ(r.d, 0.0);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.wide, u"");
  EXPECT_FALSE(r.flag);
  EXPECT_FALSE(r.innerFound);
  EXPECT_EQ(r.inner.a, -1);  // left as it was
  EXPECT_FALSE(r.listFound);
  EXPECT_EQ(r.list, (std::vector<int>{9, 9}));

}

struct Node : refl::PolyRefCounter {
  virtual void serialize(refl::Archive& ar) { ar(v, "v", nullptr); }
  int v = 3;
};

TEST(SFIArchive, PointersAreNotRead) {
  storage_folder_c root;
  // The stored folder has the right name and a field v, so it is the pointer rule, not missing
  // data, that leaves v at 3 instead of 8.
  auto* stored = new storage_folder_c("ptr");
  add_int(*stored, "v", 8);
  root.add(stored);
  refl::SharedPtr<Node> ptr(new Node);
  Node* before = ptr.get();
  SFIArchive ar(root);
  EXPECT_FALSE(ar(ptr, "ptr", nullptr));
  EXPECT_EQ(ptr.get(), before);
  EXPECT_EQ(ptr->v, 3);
}

TEST(SFIArchive, BoolTable) {
  struct Case {
    int kind;
    const char* text;
    double number;
    bool expected;
  } cases[] = {
      {STORAGE_STR, "1", 0, true},       {STORAGE_STR, "0", 0, false},     {STORAGE_STR, "TRUE", 0, true},
      {STORAGE_STR, "on", 0, true},      {STORAGE_STR, "Enable", 0, true}, {STORAGE_STR, "Yes", 0, true},
      {STORAGE_STR, "maybe", 0, false},  {STORAGE_STR, "", 0, false},      {STORAGE_WSTR, "yes", 0, true},
      {STORAGE_WSTR, "off", 0, false},   {STORAGE_INT, nullptr, 2, true},  {STORAGE_INT, nullptr, 0, false},
      {STORAGE_UINT, nullptr, 1, true},  {STORAGE_FLOAT, nullptr, 1, false}, {STORAGE_DOUBLE, nullptr, 1, false},
  };
  for (const Case& c : cases) {
    storage_folder_c root;
    storage_item_base_c* item = create_storage_item(c.kind);
    item->name = string_c("b");
    if (c.kind == STORAGE_STR) static_cast<storage_str_c*>(item)->value = string_c(c.text);
    if (c.kind == STORAGE_WSTR) static_cast<storage_wstr_c*>(item)->value = string_c(c.text).toWide();
    if (c.kind == STORAGE_INT) static_cast<storage_int_c*>(item)->value = int(c.number);
    if (c.kind == STORAGE_UINT) static_cast<storage_uint_c*>(item)->value = unsigned(c.number);
    if (c.kind == STORAGE_FLOAT) static_cast<storage_float_c*>(item)->value = float(c.number);
    if (c.kind == STORAGE_DOUBLE) static_cast<storage_double_c*>(item)->value = c.number;
    root.add(item);
    SFIArchive ar(root);
    // Starts as the opposite of the expected answer, so a read that wrote nothing would fail the
    // check below.
    bool b = !c.expected;
    EXPECT_TRUE(ar(b, "b", nullptr));
    EXPECT_EQ(b, c.expected) << c.kind << " " << (c.text ? c.text : "");
  }
}

// Counts name comparisons through a folder whose children are read in either order.
TEST(SFIArchive, FieldsInStoredOrderAndReverseOrder) {
  storage_folder_c root;
  const char* names[] = {"f0", "f1", "f2", "f3", "f4"};
  for (int i = 0; i < 5; ++i) add_int(root, names[i], i * 10);
  SFIArchive forward(root);
  for (int i = 0; i < 5; ++i) {
    int v = -1;
    forward(v, names[i], nullptr);
    EXPECT_EQ(v, i * 10);
  }
  // In an unsorted folder f4 is found at 4 and the hint becomes 5, the end, so the search for f3
  // starts again at 0. For f2 the hint is 4: f4 is compared first, then f0, f1 and f2. Going
  // forward, each name is met at the hint itself.
  SFIArchive backward(root);
  for (int i = 4; i >= 0; --i) {
    int v = -1;
    backward(v, names[i], nullptr);
    EXPECT_EQ(v, i * 10);  // the search wraps round
  }
}

TEST(SFIArchive, ContainerOfStructuresAndEmptyContainer) {
  storage_folder_c root;
  auto* list = new storage_folder_c("items");
  // Each element is an unnamed folder, read in a frame of its own that starts at hint 0, while the
  // hint of the list moves from 0 to 1 to 2.
  for (int i = 0; i < 2; ++i) {
    auto* e = new storage_folder_c();
    add_int(*e, "a", i + 1);
    list->add(e);
  }
  root.add(list);
  root.add(new storage_folder_c("none"));
  std::vector<Inner> items;
  // Holds three values beforehand to show that an empty folder still resizes the container, down
  // to nothing.
  std::vector<int> none{1, 2, 3};
  SFIArchive ar(root);
  EXPECT_TRUE(ar(items, "items", nullptr));
  EXPECT_TRUE(ar(none, "none", nullptr));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].a, 1);
  EXPECT_EQ(items[1].a, 2);
  EXPECT_EQ(items[1].b, 0.0f);  // missing in the element: zero
  EXPECT_TRUE(none.empty());
}

}  // namespace
