#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/scratch_array.h"
#include "core/strings/static_object.h"

namespace {

std::vector<std::string>& resetLog() {
  static std::vector<std::string> log;
  return log;
}

// Logs its destruction when it holds something, so resets are visible in order.
template <char Name>
struct Holder {
  Holder() { ++constructed; }
  ~Holder() {
    if (filled) resetLog().push_back(std::string(1, Name));
  }
  bool filled = false;
  static inline int constructed = 0;
};

struct TagA;
struct TagB;
struct TagLate1;
struct TagLate2;
struct TagMap;

TEST(StaticObject, BuiltOnceAndResetNewestFirst) {
  Holder<'A'>& a = staticObject<TagA, Holder<'A'>>();
  Holder<'A'>& a2 = staticObject<TagA, Holder<'A'>>();
  EXPECT_EQ(&a, &a2);
  EXPECT_EQ(Holder<'A'>::constructed, 1);
  Holder<'B'>& b = staticObject<TagB, Holder<'B'>>();
  // Objects of a higher order class are reset after all of order 0, by ascending order.
  Holder<'2'>& late2 = staticObject<TagLate2, Holder<'2'>, 2>();
  Holder<'1'>& late1 = staticObject<TagLate1, Holder<'1'>, 1>();
  a.filled = b.filled = late1.filled = late2.filled = true;

  resetLog().clear();
  StaticObjectBase::resetAll();
  EXPECT_EQ(resetLog(), (std::vector<std::string>{"B", "A", "1", "2"}));
  // Reset rebuilt them empty in place; they stay usable and registered.
  EXPECT_EQ((&staticObject<TagA, Holder<'A'>>()), &a);
  EXPECT_FALSE(a.filled);
  EXPECT_EQ(Holder<'A'>::constructed, 2);
  resetLog().clear();
  a.filled = true;
  StaticObjectBase::resetAll();
  EXPECT_EQ(resetLog(), (std::vector<std::string>{"A"}));
}

TEST(StaticObject, AResetMapIsEmptyButUsable) {
  auto& map = staticObject<TagMap, HashMap<TString<char>, int>>();
  map.findOrInsert(TString<char>("cached"))->value = 3;
  EXPECT_EQ(map.count(), 1);
  StaticObjectBase::resetAll();
  EXPECT_EQ(map.count(), 0);
  EXPECT_EQ(map.bucketCount(), 0);  // zero-filled and rebuilt
  EXPECT_EQ(map.find(TString<char>("cached")), nullptr);
  map.findOrInsert(TString<char>("again"))->value = 4;
  EXPECT_EQ(map.find(TString<char>("again"))->value, 4);
}

struct Thing : SafeObject {
  int value = 0;
};
struct Base {
  virtual ~Base() = default;
  int pad = 1;
};
// The safe-object part at a non-zero offset: handles must still find the object.
struct Offset : Base, SafeObject {
  int value = 5;
};

TEST(SafePtr, ReadsNullOnceTheObjectDies) {
  SafePtr<Thing> h;
  EXPECT_EQ(h.get(), nullptr);
  {
    Thing t;
    h = &t;
    EXPECT_EQ(h.get(), &t);
    EXPECT_EQ(h.proxy()->count, 1);
  }
  EXPECT_EQ(h.get(), nullptr);
  EXPECT_NE(h.proxy(), nullptr);  // orphaned proxy lives until the handle lets go
  h.release();                    // frees it (the leak checker watches)
  EXPECT_EQ(h.proxy(), nullptr);

  auto* o = new Offset;
  SafePtr<Offset> ho(o);
  EXPECT_EQ(ho.get(), o);
  EXPECT_EQ(ho->value, 5);
  delete o;
  EXPECT_EQ(ho.get(), nullptr);
}

TEST(SafePtr, HandlesShareOneProxy) {
  Thing t;
  SafePtr<Thing> a(&t);
  SafePtr<Thing> b;
  b = &t;
  EXPECT_EQ(a.proxy(), b.proxy());
  EXPECT_EQ(a.proxy()->count, 2);

  b = &t;  // already there: no count changes
  EXPECT_EQ(a.proxy()->count, 2);

  SafePtr<Thing> c(a);  // copies share too
  EXPECT_EQ(a.proxy()->count, 3);
  c.release();
  b.release();
  EXPECT_EQ(a.proxy()->count, 1);
  EXPECT_EQ(a.get(), &t);

  // Pointing the last handle elsewhere clears the object's proxy: a later handle makes a
  // new one.
  Thing u;
  const SafeProxy* old = a.proxy();
  a = &u;
  EXPECT_EQ(t.safeProxy(), nullptr);
  EXPECT_EQ(u.safeProxy(), a.proxy());
  SafePtr<Thing> d(&t);
  EXPECT_NE(d.proxy(), nullptr);
  EXPECT_EQ(t.safeProxy(), d.proxy());
  (void)old;

  a = nullptr;
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(u.safeProxy(), nullptr);

  // A copied object starts without handles.
  Thing copy(t);
  EXPECT_EQ(copy.safeProxy(), nullptr);
}

TEST(SafePtr, CacheOfWeakHandles) {
  HashMap<TString<char>, SafePtr<Thing>> cache;
  auto* tex = new Thing;
  cache.findOrInsert(TString<char>("tex"))->value = tex;
  EXPECT_EQ(cache.find(TString<char>("tex"))->value.get(), tex);
  delete tex;
  EXPECT_EQ(cache.find(TString<char>("tex"))->value.get(), nullptr);  // expired entry stays
  EXPECT_EQ(cache.count(), 1);
}

struct Shared : SharedObject {
  explicit Shared(bool* gone) : gone(gone) {}
  ~Shared() override { *gone = true; }
  bool* gone;
};

TEST(SharedObject, TheLastReleaseDeletes) {
  bool gone = false;
  auto* s = new Shared(&gone);
  s->addRef();
  s->addRef();
  EXPECT_EQ(s->refCount(), 2);
  s->release();
  EXPECT_FALSE(gone);
  s->release();
  EXPECT_TRUE(gone);
}

TEST(ScratchArray, BuffersAreReusedLastReturnedFirst) {
  void* outer = nullptr;
  void* inner = nullptr;
  {
    ScratchArray<int> a;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(a.push(i));
    ScratchArray<float> b;
    ASSERT_TRUE(b.resize(10));
    EXPECT_EQ(a[99], 99);
    outer = a.data();
    inner = b.data();
  }  // b goes back first, then a
  ScratchArray<int> c;
  EXPECT_EQ(c.data(), outer);  // the last one returned
  EXPECT_EQ(c.count(), 0);
  EXPECT_GE(c.capacity(), 100);
  ScratchArray<int> d;
  EXPECT_EQ(static_cast<void*>(d.data()), inner);
  ScratchArray<int> e;  // the stack is empty now
  EXPECT_EQ(e.data(), nullptr);
  EXPECT_TRUE(e.push(1));
  EXPECT_EQ(e[0], 1);
}

TEST(ScratchArray, GrowthNestingBeyondFourAndTheStaticReset) {
  StaticObjectBase::resetAll();  // an empty pool
  // Growth: at least 4 elements, else the larger of the need and 1.5 times the capacity.
  {
    TempArrayBuf<int> a;
    ASSERT_TRUE(a.push(1));
    EXPECT_GE(a.capacity(), 4);
    ASSERT_TRUE(a.reserve(100));
    const int before = a.capacity();
    ASSERT_TRUE(a.reserve(before + 1));
    EXPECT_GE(a.capacity(), before * 3 / 2);
    ASSERT_TRUE(a.reserve(10 * before));
    EXPECT_GE(a.capacity(), 10 * before);
    EXPECT_EQ(a[0], 1);  // the contents came along
  }
  // Five nested users: each has a buffer of its own, the fifth as well.
  std::vector<void*> seen;
  {
    TempArrayBuf<int> b1, b2, b3, b4, b5;
    for (TempArrayBuf<int>* b : {&b1, &b2, &b3, &b4, &b5}) {
      ASSERT_TRUE(b->push(7));
      seen.push_back(b->data());
    }
    std::vector<void*> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  }
  EXPECT_EQ(ScratchArrayStack::instance().available(), 5);
  {
    TempArrayBuf<int> again;  // the outermost one's, given back last, comes first
    EXPECT_EQ(static_cast<void*>(again.data()), seen[0]);
  }
  // The static reset frees the pool (the sanitizers see no leak).
  StaticObjectBase::resetAll();
  EXPECT_EQ(ScratchArrayStack::instance().available(), 0);
}

}  // namespace
