/*
 * Checks the containers by what a caller can observe: capacities, element order, string share
 * counts and the order of destruction. Expected capacities of Array and HashMap are not fixed
 * numbers, since the allocator may hand out more than was asked for; they are measured on a probe
 * block of the same request. Tests of owned pointers read the destruction order from a log that
 * they install first and take away before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/memory/small_alloc.h"
#include "core/strings/array.h"
#include "core/strings/dllist.h"
#include "core/strings/hash_map.h"
#include "core/strings/ptr_array.h"
#include "core/strings/tstring.h"

namespace {

using A = TString<char>;

// Elements a block asked for with `bytes` bytes really holds.
std::size_t blockHolds(std::size_t bytes, std::size_t elementSize) {
  // Relies on equal requests getting blocks of equal usable size.
  void* probe = ::operator new(bytes);
  // The division drops a tail too short for a whole element.
  const std::size_t n = MemBlockSize(probe) / elementSize;
  ::operator delete(probe);
  return n;
}

// --- Array ------------------------------------------------------------------------------

TEST(Array, GrowthFollowsTheRuleAndTheRealBlockSize) {
  Array<int> a;
  EXPECT_EQ(a.capacity(), 0);
  ASSERT_TRUE(a.grow(1));  // an empty array asks for at least 4
  EXPECT_EQ(a.capacity(), int(blockHolds(4 * sizeof(int), sizeof(int))));
  EXPECT_GE(a.capacity(), 4);

  // Each further growth asks for max(count + 1, 1.5 x capacity, 4) elements.
  std::vector<int> expect;
  int growths = 0;
  for (int i = 0; i < 200; ++i) {
    // Both values are read before the push, because only the old ones tell whether it had to grow.
    const int cap = a.capacity();
    const int count = a.count();
    ASSERT_TRUE(a.pushInt(i));
    expect.push_back(i);
    if (count == cap) {
      ++growths;
      // A full array of 4 asks for max(5, 6, 4) = 6 elements. The capacity checked next may be
      // larger, as the block is counted whole.
      const int want = std::max({count + 1, cap + cap / 2, 4});
      EXPECT_EQ(a.capacity(), int(blockHolds(std::size_t(want) * sizeof(int), sizeof(int))));
    }
  }
  // Makes sure the check inside the loop really ran several times.
  EXPECT_GT(growths, 3);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), expect.begin(), expect.end()));

  a.clear();
  EXPECT_EQ(a.count(), 0);
  EXPECT_GT(a.capacity(), 0);  // storage kept
}

TEST(Array, RelocatesStringsAndDestroysThemInOrder) {
  Array<A> a;
  std::vector<std::string> expect;
  for (int i = 0; i < 100; ++i) {
    // Long and short strings are mixed so that growth has to relocate both kinds.
    std::string s = (i % 3 == 0) ? "a string long enough for a body #" : "s";
    s += std::to_string(i);
    a.push(A(s.c_str()));
    expect.push_back(s);
  }
  // A second holder of the first element's body. It outlives the array's contents, so its share
  // count shows what the array still holds.
  A shared = a[0];
  ASSERT_EQ(a.count(), 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(std::string(a[i].c_str()), expect[std::size_t(i)]);
  EXPECT_EQ(shared.shareCount(), 2);

  // Pushing an element of the array itself while it is full.
  while (a.count() < a.capacity()) a.push(A("filler"));
  // The argument refers to an element in the very storage that this push has to replace.
  a.push(a[0]);
  EXPECT_EQ(std::string(a[a.count() - 1].c_str()), expect[0]);

  a.clear();
  EXPECT_EQ(shared.shareCount(), 1);  // the array's copies were released
}

// Writes its id to the log when destroyed. A null log turns this off, so objects dying outside a
// test's logging write nowhere.
struct Counted {
  static inline std::vector<int>* log = nullptr;
  int id;
  explicit Counted(int i) : id(i) {}
  virtual ~Counted() {
    if (log) log->push_back(id);
  }
};

TEST(Array, DeleteAllAndStaticArray) {
  std::vector<int> log;
  Counted::log = &log;
  {
    Array<Counted*> owned;
    for (int i = 0; i < 3; ++i) owned.push(new Counted(i));
    // The null entry must be passed over: the log below holds just the three real objects, first
    // to last.
    owned.push(nullptr);
    owned.deleteAll();
    EXPECT_EQ(owned.count(), 0);
    EXPECT_EQ(log, (std::vector<int>{0, 1, 2}));
  }
  log.clear();
  {
    StaticArray<A, 9> texts;
    // Here the capacity is the template argument itself, not a measured block size.
    EXPECT_EQ(texts.capacity(), 9);
    texts.push(A("first"));
    texts.push(A("a second text with a body"));
    EXPECT_EQ(texts.count(), 2);
    EXPECT_STREQ(texts[1].c_str(), "a second text with a body");
    texts.clear();
    EXPECT_EQ(texts.count(), 0);
  }
  Counted::log = nullptr;
}

// --- ptr_array_c --------------------------------------------------------------------------

TEST(PtrArray, SetAtBeyondTheEndZeroFillsAndGrowsByTheArraysRule) {
  int value = 7;
  servlib::ptr_array_c<int, servlib::ptr_growth::spare8> a;
  a.setAt(10, &value);
  EXPECT_EQ(a.count(), 11u);
  // Setting index 10 needs 11 slots, and spare8 adds 8 more: 11 + 8 = 19. The other spare rules
  // below work alike, giving 11 + 32 = 43 and 11 + 1 = 12.
  EXPECT_EQ(a.capacity(), 19u);
  for (unsigned i = 0; i < 10; ++i) EXPECT_EQ(a[i], nullptr);
  EXPECT_EQ(a[10], &value);

  servlib::ptr_array_c<int, servlib::ptr_growth::spare32> b;
  b.setAt(10, &value);
  EXPECT_EQ(b.capacity(), 43u);
  servlib::ptr_array_c<int, servlib::ptr_growth::spare1> c;
  c.setAt(10, &value);
  EXPECT_EQ(c.capacity(), 12u);
  servlib::ptr_array_c<int, servlib::ptr_growth::pow2> d;
  d.setAt(10, &value);
  // pow2 rounds the 11 needed slots up to the next power of two.
  EXPECT_EQ(d.capacity(), 16u);
  // Index 16 needs 17 slots, one more than there are, so the capacity goes to 32.
  d.setAt(16, &value);
  EXPECT_EQ(d.capacity(), 32u);
  d.setAt(3, nullptr);  // inside: overwritten, nothing grows
  EXPECT_EQ(d.count(), 17u);
  EXPECT_EQ(d.capacity(), 32u);

  // Growth keeps what was stored.
  servlib::ptr_array_c<int> e(1);
  // The constructor argument is the starting capacity. With a single slot, the pushes below must
  // grow the array at least once.
  EXPECT_EQ(e.capacity(), 1u);
  int xs[20];
  for (int i = 0; i < 20; ++i) e.push(&xs[i]);
  for (unsigned i = 0; i < 20; ++i) EXPECT_EQ(e[i], &xs[i]);
}

TEST(PtrArray, AddUniqueRemoveAtAndOwnedClearing) {
  int x = 1, y = 2, z = 3;
  servlib::ptr_array_c<int> a;
  EXPECT_TRUE(a.addUnique(&x));
  EXPECT_TRUE(a.addUnique(&y));
  EXPECT_FALSE(a.addUnique(&x));
  EXPECT_TRUE(a.addUnique(&z));
  EXPECT_EQ(a.count(), 3u);
  a.removeAt(0);
  EXPECT_EQ(a.count(), 2u);
  // Removal moves the later pointers down one place and keeps their order.
  EXPECT_EQ(a[0], &y);
  EXPECT_EQ(a[1], &z);
  EXPECT_EQ(a.data()[2], nullptr);  // the freed last slot is cleared

  std::vector<int> log;
  Counted::log = &log;
  servlib::ptr_array_c<Counted> owned;
  // Slot 2 is null, so only the ids 0, 1 and 3 can reach the log.
  for (int i = 0; i < 4; ++i) owned.push(i == 2 ? nullptr : new Counted(i));
  servlib::clearOwnedPointers(owned);
  EXPECT_EQ(log, (std::vector<int>{3, 1, 0}));  // last to first, nulls skipped
  EXPECT_EQ(owned.count(), 0u);
  // This way of clearing keeps the slot storage; the pooled one below gives it up too, leaving a
  // null data pointer.
  EXPECT_GT(owned.capacity(), 0u);
  owned.push(new Counted(9));
  servlib::clearOwnedPointersPooled(owned);
  EXPECT_EQ(owned.capacity(), 0u);
  EXPECT_EQ(owned.data(), nullptr);
  Counted::log = nullptr;
}

// --- HashMap ------------------------------------------------------------------------------

int bucketsFor(int asked) { return int(blockHolds(std::size_t(asked) * sizeof(void*), sizeof(void*))); }

TEST(HashMap, GrowsWhenHalfFullToTheBlocksRealBucketCount) {
  HashMap<A, int> m;
  EXPECT_EQ(m.find(A("absent")), nullptr);  // no buckets yet
  EXPECT_EQ(m.bucketCount(), 0);

  bool inserted = false;
  // With no buckets the condition 0 >= 0 / 2 already holds, so the first insertion grows the map
  // and asks for max(0, 10) = 10.
  m.findOrInsert(A("k0"), inserted)->value = 0;
  EXPECT_TRUE(inserted);
  int buckets = bucketsFor(10);
  EXPECT_EQ(m.bucketCount(), buckets);

  // Every growth happens on the insertion that finds count >= buckets / 2, and asks for
  // max(2 x buckets, 10).
  int growths = 0;
  for (int i = 1; i < 2000; ++i) {
    const int before = m.count();
    // With 10 buckets, growth is due once five keys are stored, so the sixth insertion triggers
    // it.
    const bool due = before >= m.bucketCount() / 2;
    m.findOrInsert(A(("k" + std::to_string(i)).c_str()), inserted)->value = i;
    ASSERT_TRUE(inserted);
    if (due) {
      // buckets is the count the last block really held, so any slack in it is doubled into the
      // next request.
      buckets = bucketsFor(std::max(2 * buckets, 10));
      ++growths;
    }
    ASSERT_EQ(m.bucketCount(), buckets) << "after inserting key " << i;
  }
  EXPECT_GT(growths, 5);
  // Looks up all keys after the last growth, as each growth changes the bucket a hash falls into.
  for (int i = 0; i < 2000; ++i) {
    auto* n = m.find(A(("k" + std::to_string(i)).c_str()));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->value, i);
  }
}

TEST(HashMap, ExistingKeysAndKeysWithTheSameHash) {
  HashMap<A, int> m;
  bool inserted = false;
  auto* first = m.findOrInsert(A("name"), inserted);
  first->value = 5;
  auto* again = m.findOrInsert(A("name"), inserted);
  EXPECT_FALSE(inserted);
  // The same node comes back, so the value stored through first is still in place.
  EXPECT_EQ(again, first);
  EXPECT_EQ(m.count(), 1);
  // The hash covers the 4 characters without the terminating null, with seed 0.
  EXPECT_EQ(first->hash, MurmurHash2("name", 4, 0));

  // Every key hashes alike: the keys still live in separate nodes of one chain.
  struct SameHash {
    std::uint32_t operator()(const A&) const { return 42; }
  };
  // With equal hashes, only comparing the keys themselves can tell the nodes apart.
  HashMap<A, int, SameHash> c;
  for (int i = 0; i < 5; ++i) c.findOrInsert(A(("key" + std::to_string(i)).c_str()))->value = i;
  EXPECT_EQ(c.count(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.find(A(("key" + std::to_string(i)).c_str()))->value, i);

  // Erase from the middle, the head and the tail of that chain.
  EXPECT_TRUE(c.erase(A("key2")));
  // A second erase finds nothing and must leave the rest of the chain linked.
  EXPECT_FALSE(c.erase(A("key2")));
  EXPECT_TRUE(c.erase(A("key4")));
  EXPECT_TRUE(c.erase(A("key0")));
  EXPECT_EQ(c.count(), 2);
  EXPECT_EQ(c.find(A("key2")), nullptr);
  EXPECT_EQ(c.find(A("key1"))->value, 1);
  EXPECT_EQ(c.find(A("key3"))->value, 3);
  HashMap<A, int> empty;
  // A map that never held a key has no buckets, so the erase must not take a hash modulo zero.
  EXPECT_FALSE(empty.erase(A("x")));
}

TEST(HashMap, IntegerKeysIterationAndClear) {
  HashMap<std::uint32_t, A> m;
  // The keys are 0, 7, 14 up to 343, each storing its index as text: key 21 holds "3", while 22 is
  // not a multiple of 7 and is absent.
  for (std::uint32_t k = 0; k < 50; ++k) m.findOrInsert(k * 7)->value = A::fromInt(int(k));
  EXPECT_EQ(m.find(21)->hash, 21u);  // an integer key is its own hash
  EXPECT_STREQ(m.findUInt(21)->value.c_str(), "3");
  EXPECT_EQ(m.findUInt(22), nullptr);

  std::set<std::uint32_t> seen;
  int lastBucket = -1;
  for (auto& node : m) {
    const int bucket = int(node.hash % std::uint32_t(m.bucketCount()));
    // Nodes sharing a bucket follow one another, so equal numbers are allowed.
    EXPECT_GE(bucket, lastBucket);  // buckets in order
    lastBucket = bucket;
    seen.insert(node.key);
  }
  EXPECT_EQ(seen.size(), 50u);

  const int buckets = m.bucketCount();
  m.clear();
  EXPECT_EQ(m.count(), 0);
  // Clearing drops the nodes but keeps the bucket array, so the lookup and the iteration below run
  // over empty buckets.
  EXPECT_EQ(m.bucketCount(), buckets);
  EXPECT_EQ(m.find(7), nullptr);
  EXPECT_TRUE(m.begin() == m.end());
  m.findOrInsert(7)->value = A("again");
  EXPECT_STREQ(m.find(7)->value.c_str(), "again");
}

TEST(HashMap, StringKeysShareTheirBodies) {
  HashMap<A, int> m;
  const A key("a key long enough to have a body");
  m.findOrInsert(key);
  // The two holders are key and the copy stored in the map; clearing the map leaves only key.
  EXPECT_EQ(key.shareCount(), 2);
  m.clear();
  EXPECT_EQ(key.shareCount(), 1);
}

// --- DLList -------------------------------------------------------------------------------

struct Node : DLListItem<Node> {
  explicit Node(int i) : id(i) {}
  int id;
};

// Returns the ids from first to last. It also walks back from last through prev and compares, so
// each use checks both link directions as well as the order.
std::vector<int> ids(const DLList<Node>& l) {
  std::vector<int> out;
  for (auto* it = l.first; it; it = it->next) out.push_back(it->object()->id);
  std::vector<int> back;
  for (auto* it = l.last; it; it = it->prev) back.push_back(it->object()->id);
  std::reverse(back.begin(), back.end());
  EXPECT_EQ(out, back) << "forward and backward walks differ";
  return out;
}

TEST(DLList, AttachDetachInsertAndRemove) {
  // The lists are declared before the nodes and so destroyed after them: a node still linked at
  // the end unlinks itself from a list that still exists.
  DLList<Node> a, b;
  Node n1(1), n2(2), n3(3);
  n1.attach(a);
  n2.attach(a);
  n3.attach(a);
  // attach() puts an item at the front, so attaching 1, 2, 3 reads back as 3, 2, 1.
  EXPECT_EQ(ids(a), (std::vector<int>{3, 2, 1}));

  n2.attach(b);  // moves it
  EXPECT_EQ(ids(a), (std::vector<int>{3, 1}));
  EXPECT_EQ(ids(b), (std::vector<int>{2}));
  EXPECT_EQ(n2.owner, &b);

  n1.detach();
  n1.detach();  // unlinked: nothing happens
  EXPECT_EQ(ids(a), (std::vector<int>{3}));
  EXPECT_FALSE(n1.linked());

  DLList<Node> l;
  Node m1(1), m2(2), m3(3), m4(4);
  // A null position means the end of the list.
  l.insertBefore(&m1, nullptr);
  l.insertBefore(&m3, nullptr);
  l.insertBefore(&m2, &m3);
  // Inserting before the first item makes m4 the new head.
  l.insertBefore(&m4, &m1);
  EXPECT_EQ(ids(l), (std::vector<int>{4, 1, 2, 3}));
  l.remove(&m2);
  EXPECT_EQ(ids(l), (std::vector<int>{4, 1, 3}));
  EXPECT_EQ(m2.owner, nullptr);
  EXPECT_EQ(m2.next, &m3);  // a removed item keeps its links for a walk in progress
  l.remove(&m3);
  // Removing the tail must move last back to the item before it.
  EXPECT_EQ(l.last, &m1);
  m4.detachFrom(l);
  EXPECT_EQ(ids(l), (std::vector<int>{1}));
  {
    Node temp(9);
    l.insertBefore(&temp, nullptr);
    EXPECT_EQ(ids(l), (std::vector<int>{1, 9}));
  }  // its destructor unlinks it
  EXPECT_EQ(ids(l), (std::vector<int>{1}));
}

}  // namespace
