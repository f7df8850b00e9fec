// With the program's own allocator behind operator new, blocks hold more than was asked
// for; strings, arrays and hash maps must use that slack before they reallocate. (The
// sanitizer runtimes hand out blocks of exactly the requested size, so this only shows
// here.)
#include <gtest/gtest.h>

#include <string>

#include "core/memory/small_alloc.h"
#include "core/strings/array.h"
#include "core/strings/hash_map.h"
#include "core/strings/tstring.h"

namespace {

TEST(CapacityFromBlock, StringsFillTheirBlockBeforeMoving) {
  TString<char> s("1234567890123456");
  const int cap = s.capacity();
  EXPECT_EQ(std::size_t(cap), MemBlockSize(s.c_str() - 8) - 9);
  EXPECT_GE(cap, 22);
  const char* body = s.c_str();
  std::string expect(s.c_str());
  while (s.length() < cap) {
    s.append('x');
    expect += 'x';
  }
  EXPECT_EQ(s.c_str(), body);  // the slack was used in place
  EXPECT_EQ(s.capacity(), cap);
  s.append('y');
  expect += 'y';
  EXPECT_GT(s.capacity(), cap);
  EXPECT_EQ(std::string(s.c_str()), expect);

  TString<char16_t> w(u"0123456789abcdef");
  EXPECT_EQ(std::size_t(w.capacity()), (MemBlockSize(w.c_str() - 4) - 8) / 2 - 1);
}

TEST(CapacityFromBlock, ArraysAndBucketsCountWholeBlocks) {
  Array<int> a;
  a.grow(1);
  EXPECT_EQ(std::size_t(a.capacity()), MemBlockSize(a.data()) / sizeof(int));
  const int* before = a.data();
  for (int i = 0; i < a.capacity(); ++i) a.pushInt(i);
  EXPECT_EQ(a.data(), before);

  HashMap<TString<char>, int> m;
  m.findOrInsert(TString<char>("first"));
  EXPECT_GE(m.bucketCount(), 10);
  void* probe = ::operator new(10 * sizeof(void*));
  EXPECT_EQ(std::size_t(m.bucketCount()), MemBlockSize(probe) / sizeof(void*));
  ::operator delete(probe);
}

}  // namespace
