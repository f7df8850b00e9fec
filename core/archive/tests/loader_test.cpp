// The loader's threaded tests. They also run clean under ThreadSanitizer, in a tree of
// their own (commands on one line each):
//   cmake -S . -B build/tsan -G Ninja -DORV_BENCH=OFF -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1"
//         -DCMAKE_C_FLAGS="-fsanitize=thread -O1" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
//   cmake --build build/tsan --target core platform
//   g++ -std=c++20 -fsanitize=thread -O1 -I. -DORV_TEST_DIR='"<repo>/core/archive/tests"'
//       core/archive/tests/*.cpp build/tsan/core/libcore.a build/tsan/platform/libplatform.a
//       -lgtest -lgtest_main -lz -llzma -lpng -ljpeg -lpthread -o build/tsan/archive_tests
#include "core/archive/loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.h"
#include "core/file/file_access.h"
#include "core/util/roots.h"
#include "platform/fs.h"
#include "platform/gfx/gfx.h"
#include "platform/msgbox.h"
#include "platform/tests/scoped_restore.h"
#include "platform/thread.h"

namespace {

using archive_fixture::pattern;
using Bytes = std::vector<std::uint8_t>;

// Records the loader's picks; can hold the loader at the pick of one name.
struct Picks {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> names;
  std::string holdAt;
  bool holding = false;
  bool held = false;  // the loader is waiting at holdAt
};
Picks g_picks;

void pickHook(const char* name) {
  std::unique_lock<std::mutex> lk(g_picks.m);
  g_picks.names.emplace_back(name);
  if (g_picks.holding && g_picks.holdAt == name) {
    g_picks.held = true;
    g_picks.cv.notify_all();
    const std::string mine = name;
    g_picks.cv.wait(lk, [&] { return !g_picks.holding || g_picks.holdAt != mine; });
  }
}

void holdAt(const std::string& name) {
  std::lock_guard<std::mutex> lk(g_picks.m);
  g_picks.holdAt = name;
  g_picks.holding = true;
}
void waitHeld() {
  std::unique_lock<std::mutex> lk(g_picks.m);
  g_picks.cv.wait(lk, [] { return g_picks.held; });
}
void release() {
  std::lock_guard<std::mutex> lk(g_picks.m);
  g_picks.holding = false;
  g_picks.held = false;
  g_picks.cv.notify_all();
}
std::vector<std::string> picks() {
  std::lock_guard<std::mutex> lk(g_picks.m);
  return g_picks.names;
}
// Releases the hold from another thread once cond holds (the main thread is blocked).
std::thread releaseWhen(bool (*cond)()) {
  return std::thread([cond] {
    while (!cond()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release();
  });
}

const char* kSet = R"({"packs": ["p0.dat", "p1.dat"], "index1": "i1.dat", "index2": "i2.dat", "index2_reserve": 1,
  "files": [
    {"name": "f0", "size": 1000}, {"name": "f1", "size": 1000}, {"name": "f2", "size": 1000},
    {"name": "f3", "size": 1000}, {"name": "f4", "size": 1000},
    {"name": "z/zlib.bin", "where": 1, "packing": 2, "size": 300000},
    {"name": "z/lzma.bin", "where": 1, "packing": 3, "size": 200000},
    {"name": "z/bad.bin", "where": 1, "packing": 2, "size": 5000},
    {"name": "z/big.bin", "where": 1, "size": 2000000},
    {"name": "i/one.txt", "where": "index1", "text": "first index"},
    {"name": "i/a.bin", "where": "index2", "packing": 3, "size": 700},
    {"name": "i/b.bin", "where": "index2", "packing": 2, "size": 800},
    {"name": "i/c.bin", "where": "index2", "size": 900}
  ]})";

SharedFileBuffer AcquireFileBufferFor(const char* name) {
  const ArchiveRecord* r = nullptr;
  return AcquireFileBuffer(name, true, r);
}

Bytes bytesOf(const SharedFileBuffer& b) { return b ? Bytes(b.data(), b.data() + b.size()) : Bytes(); }

struct LoaderTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(archive_fixture::build(kSet));
    plat::createDirectories("data/loose");
    plat::writeWholeFile("data/loose/x.txt", "loose x", 7);
    plat::writeWholeFile("data/f0", "shadowed", 8);
    {
      std::lock_guard<std::mutex> lk(g_picks.m);
      g_picks.names.clear();
      g_picks.holding = false;
    }
    loader_pick_hook = pickHook;
    ASSERT_TRUE(StartArchiveFS());
  }
  void TearDown() override {
    release();
    while (WaitForLoader()) {
    }
    ShutdownArchiveFS();
    loader_pick_hook = nullptr;
  }
};

// A loadable that keeps what it was given.
struct Catch : AsyncLoadable {
  Bytes got;
  int calls = 0;
  std::function<void()> then;
  void onLoaded(const std::uint8_t* data, std::uint32_t size) override {
    got.assign(data, data + size);
    ++calls;
    if (then) then();
  }
};

TEST_F(LoaderTest, SynchronousLoadsOfEveryKind) {
  EXPECT_EQ(bytesOf(LoadFileSync("f3")), pattern(1000));
  EXPECT_EQ(bytesOf(LoadFileSync("z/zlib.bin")), pattern(300000));
  EXPECT_EQ(bytesOf(LoadFileSync("z/lzma.bin")), pattern(200000));
  const std::string one = "first index";
  EXPECT_EQ(bytesOf(LoadFileSync("i/one.txt")), Bytes(one.begin(), one.end()));
  for (int again = 0; again < 2; ++again) {  // packed index-2 files are unpacked at each use
    EXPECT_EQ(bytesOf(LoadFileSync("i/a.bin")), pattern(700));
    EXPECT_EQ(bytesOf(LoadFileSync("i/b.bin")), pattern(800));
    EXPECT_EQ(bytesOf(LoadFileSync("i/c.bin")), pattern(900));
  }
  // A loose file where the archive has none; the archived file wins over a loose one.
  const std::string x = "loose x";
  EXPECT_EQ(bytesOf(LoadFileSync("loose/x.txt")), Bytes(x.begin(), x.end()));
  EXPECT_EQ(bytesOf(LoadFileSync("f0")), pattern(1000));
  EXPECT_FALSE(LoadFileSync("missing/file"));
  std::string root;
  DataRootPath(root, "x");
  EXPECT_EQ(root, plat::currentDirectory() + "/data/x");

  // A cached pack file is served without the loader.
  const std::size_t before = picks().size();
  EXPECT_EQ(bytesOf(LoadFileSync("z/zlib.bin")), pattern(300000));
  EXPECT_EQ(picks().size(), before);
  EXPECT_EQ(LoaderFilesCache()->sizeClass(2).used, 300000u);
}

TEST_F(LoaderTest, IndexFile2PoolGrowsWithoutMovingCores) {
  // The header reserves one core; three files are used, and the first core stays put.
  const SharedFileBuffer a = AcquireFileBufferFor("i/a.bin");
  ASSERT_TRUE(a);
  const SharedFileBuffer::Core* first = a.core();
  const SharedFileBuffer b = AcquireFileBufferFor("i/b.bin");
  const SharedFileBuffer c = AcquireFileBufferFor("i/c.bin");
  EXPECT_EQ(AcquireFileBufferFor("i/a.bin").core(), first);
  EXPECT_EQ(a.refcount(), 2);  // the record's permanent reference and ours
  EXPECT_EQ(bytesOf(DecodeFileBuffer(a)), pattern(700));
  EXPECT_EQ(bytesOf(c), pattern(900));
}

TEST_F(LoaderTest, RequestsSweepThePackOneWay) {
  holdAt("f2");
  Catch c2, c4, c0, c1;
  c2.load({}, "f2");
  waitHeld();  // f2 is being read; the pack will stand at 3000 after it
  c4.load({}, "f4");
  c0.load({}, "f0");
  c1.load({}, "f1");
  release();
  while (WaitForLoader()) {
  }
  EXPECT_EQ(picks(), (std::vector<std::string>{"f2", "f4", "f0", "f1"}));
  for (Catch* c : {&c2, &c4, &c0, &c1}) {
    EXPECT_TRUE(c->loaded());
    EXPECT_EQ(c->got, pattern(1000));
  }
}

// Random queues over two packs and the loose folder, repeated names included, are read
// and delivered in the order of the loader's rule, worked out here request by request:
// the pack read last is swept forward from where its reading stands (equal offsets in
// the order asked), starting again at its lowest offset; with nothing there, the head
// goes, or, when the head is in a pack, the first of the lowest offset of that pack.
TEST_F(LoaderTest, QueuesAreReadInTheOrderOfTheSweep) {
  const std::vector<const char*> names = {"f0", "f1", "f2", "f3", "f4", "z/zlib.bin", "z/lzma.bin",
                                          "z/bad.bin", "z/big.bin", "loose/x.txt"};
  auto recordOf = [](const char* name) { return ArchiveFind(name, std::strlen(name)); };
  std::uint32_t seed = 7;
  auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    LoaderFilesCache()->clear();
    const std::size_t picked = picks().size();
    std::vector<const char*> asked = {names[next() % names.size()]};
    for (std::size_t n = 2 + next() % 30; asked.size() < n;) asked.push_back(names[next() % names.size()]);
    std::vector<std::unique_ptr<Catch>> catches;
    std::vector<std::size_t> delivered;
    holdAt(asked[0]);  // the rest is queued while the first is read
    for (std::size_t k = 0; k < asked.size(); ++k) {
      catches.push_back(std::make_unique<Catch>());
      catches.back()->then = [&delivered, k] { delivered.push_back(k); };
      catches.back()->load({}, asked[k]);
      if (k == 0) waitHeld();
    }
    release();
    while (WaitForLoader()) {
    }

    std::vector<std::size_t> expected = {0}, queue;
    for (std::size_t k = 1; k < asked.size(); ++k) queue.push_back(k);
    std::map<int, std::uint64_t> position;
    int lastPack = -1;
    auto readDone = [&](std::size_t k) {
      const ArchiveRecord* r = recordOf(asked[k]);
      lastPack = r ? r->pack() : -1;
      if (r) position[lastPack] = std::uint64_t(r->offset()) + r->storedSize();
    };
    readDone(0);
    while (!queue.empty()) {
      auto offsetAt = [&](std::size_t q) { return recordOf(asked[queue[q]])->offset(); };
      std::size_t chosen = queue.size();
      if (lastPack != -1) {
        std::size_t after = queue.size(), lowest = queue.size();
        for (std::size_t q = 0; q < queue.size(); ++q) {
          const ArchiveRecord* r = recordOf(asked[queue[q]]);
          if (!r || r->pack() != lastPack) continue;
          if (r->offset() >= position[lastPack] && (after == queue.size() || r->offset() < offsetAt(after))) after = q;
          if (lowest == queue.size() || r->offset() < offsetAt(lowest)) lowest = q;
        }
        chosen = after != queue.size() ? after : lowest;
      }
      if (chosen == queue.size()) {
        chosen = 0;
        if (const ArchiveRecord* head = recordOf(asked[queue[0]]))
          for (std::size_t q = 1; q < queue.size(); ++q) {
            const ArchiveRecord* r = recordOf(asked[queue[q]]);
            if (r && r->pack() == head->pack() && r->offset() < offsetAt(chosen)) chosen = q;
          }
      }
      expected.push_back(queue[chosen]);
      readDone(queue[chosen]);
      queue.erase(queue.begin() + std::ptrdiff_t(chosen));
    }
    std::vector<std::string> expectedNames;
    for (std::size_t k : expected) expectedNames.push_back(asked[k]);
    const std::vector<std::string> all = picks();
    EXPECT_EQ(std::vector<std::string>(all.begin() + std::ptrdiff_t(picked), all.end()), expectedNames);
    EXPECT_EQ(delivered, expected);
  }
}

TEST_F(LoaderTest, PriorityRequestJumpsTheQueue) {
  holdAt("f2");
  Catch c2, c3, c4;
  c2.load({}, "f2");
  waitHeld();
  c3.load({}, "f3");
  c4.load({}, "f4");
  std::thread releaser = releaseWhen(LoaderHasPriority);
  const SharedFileBuffer f0 = LoadFileSync("f0");  // waits; released once it is the priority
  releaser.join();
  EXPECT_EQ(bytesOf(f0), pattern(1000));
  while (WaitForLoader()) {
  }
  // f3 would have come next in the sweep; the synchronous f0 went first.
  EXPECT_EQ(picks(), (std::vector<std::string>{"f2", "f0", "f3", "f4"}));
}

TEST_F(LoaderTest, PackFileOfTheLastPackGoesBeforeALooseHead) {
  holdAt("f2");
  Catch c2, loose, c0;
  c2.load({}, "f2");
  waitHeld();
  loose.load({}, "loose/x.txt");
  c0.load({}, "f0");
  release();
  while (WaitForLoader()) {
  }
  EXPECT_EQ(picks(), (std::vector<std::string>{"f2", "f0", "loose/x.txt"}));
  EXPECT_EQ(std::string(loose.got.begin(), loose.got.end()), "loose x");
}

TEST_F(LoaderTest, DeliveryOrderDelegateAndSharedFileListeners) {
  std::vector<std::string> events;
  Catch a;
  holdAt("z/lzma.bin");  // nothing finishes before both users are listening
  a.load([&](AsyncLoadable& l) { events.push_back("delegate " + std::string(l.name().c_str())); }, "z/lzma.bin");
  waitHeld();
  SharedFileUser u1([&] { events.push_back("user1"); });
  SharedFileUser u2([&] { events.push_back("user2"); });
  SharedFile::request(u1, "f1", false);
  SharedFile::request(u2, "f1", false);
  EXPECT_EQ(u1.file(), u2.file());  // one shared file per name
  EXPECT_TRUE(u1.linked());
  release();
  while (WaitForLoader()) {
  }
  ProcessLoaded();
  EXPECT_EQ(a.got, pattern(200000));
  EXPECT_TRUE(a.loaded());
  EXPECT_FALSE(a.queued());
  EXPECT_FALSE(a.buffer());  // a delivered file's buffer is dropped
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "delegate z/lzma.bin");
  EXPECT_EQ(events[1], "user2");  // listeners are called from the head
  EXPECT_EQ(events[2], "user1");
  EXPECT_FALSE(u1.linked());
  EXPECT_EQ(bytesOf(u1.file()->file), pattern(1000));

  // Already loaded: the callback runs at once; a cached pack file is delivered at once.
  SharedFileUser u3([&] { events.push_back("user3"); });
  SharedFile::request(u3, "f1", false);
  EXPECT_EQ(events.back(), "user3");
  Catch again;
  again.load({}, "z/lzma.bin");
  EXPECT_TRUE(again.loaded());
  SharedFile* waited = SharedFile::find("f4", true);
  EXPECT_TRUE(waited->loaded());
  waited->release();
  u1.release();
  u2.release();
  u3.release();
}

TEST_F(LoaderTest, DeliveryMayLoadSynchronouslyInsideWaitForLoader) {
  Catch outer;
  SharedFileBuffer inner;
  outer.then = [&] { inner = LoadFileSync("z/zlib.bin"); };
  Catch other;
  holdAt("f3");  // so that f3 is delivered by WaitForLoader, not by a load's own step
  outer.load({}, "f3");
  waitHeld();
  other.load({}, "f4");
  release();
  EXPECT_EQ(outer.calls, 0);
  while (WaitForLoader()) {
  }
  EXPECT_EQ(outer.calls, 1);
  EXPECT_EQ(bytesOf(inner), pattern(300000));
  EXPECT_TRUE(other.loaded());
}

// Many rounds of an asynchronous burst with synchronous loads between its requests and
// inside its deliveries, the two threads handing requests back and forth: each
// synchronous load gives its file's bytes, each queued file is delivered once, with its
// bytes, in the order the loader read it.
TEST_F(LoaderTest, SynchronousLoadsInterleavedWithBurstsGiveEveryFileOnce) {
  plat::writeWholeFile("data/loose/y.txt", "loose y", 7);
  struct Want {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Want> burst = {{"f0", pattern(1000)},          {"f1", pattern(1000)},
                                   {"f2", pattern(1000)},          {"f3", pattern(1000)},
                                   {"f4", pattern(1000)},          {"z/lzma.bin", pattern(200000)},
                                   {"z/big.bin", pattern(2000000)}, {"loose/x.txt", {'l', 'o', 'o', 's', 'e', ' ', 'x'}}};
  // Names the burst does not use, so that the loader's picks of the burst stand apart.
  const std::vector<Want> sync = {{"z/zlib.bin", pattern(300000)},
                                  {"loose/y.txt", {'l', 'o', 'o', 's', 'e', ' ', 'y'}},
                                  {"missing/file", {}}};
  auto syncLoad = [&](std::size_t k) {
    const Want& w = sync[k % sync.size()];
    const SharedFileBuffer b = LoadFileSync(w.name, false);
    EXPECT_EQ(bool(b), !w.bytes.empty()) << w.name;
    EXPECT_EQ(bytesOf(b), w.bytes) << w.name;
  };
  for (std::size_t round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    LoaderFilesCache()->clear();  // every file goes through the loader again
    const std::size_t picked = picks().size();
    std::vector<std::string> delivered;
    std::vector<std::unique_ptr<Catch>> catches;
    for (std::size_t i = 0; i < burst.size(); ++i) {
      const Want& w = burst[(i * 3 + round) % burst.size()];
      catches.push_back(std::make_unique<Catch>());
      Catch& c = *catches.back();
      c.then = [&, i, round, name = std::string(w.name)] {
        delivered.push_back(name);
        if ((i + round) % 3 == 0) syncLoad(i + round);
      };
      c.load({}, w.name);
      if ((i + round) % 2 == 0) syncLoad(i * 5 + round);
    }
    while (WaitForLoader()) {
    }
    ProcessLoaded();
    for (std::size_t i = 0; i < burst.size(); ++i) {
      const Want& w = burst[(i * 3 + round) % burst.size()];
      EXPECT_EQ(catches[i]->calls, 1) << w.name;
      EXPECT_EQ(catches[i]->got, w.bytes) << w.name;
    }
    std::vector<std::string> burstPicks;
    const std::vector<std::string> all = picks();
    for (std::size_t k = picked; k < all.size(); ++k)
      if (std::any_of(burst.begin(), burst.end(), [&](const Want& w) { return all[k] == w.name; }))
        burstPicks.push_back(all[k]);
    EXPECT_EQ(delivered, burstPicks);
  }
}

TEST_F(LoaderTest, DestroyedWhileBeingRead) {
  holdAt("f3");
  auto* whole = new Catch();
  whole->load({}, "f3");
  waitHeld();
  delete whole;  // cancelled: the loader drops its result
  release();
  while (WaitForLoader()) {
  }

  // A stream's destination stays valid until the loader has let go of it.
  holdAt("loose/x.txt");
  auto* stream = new AsyncLoadableStream();
  auto* destination = new std::uint8_t[64];
  stream->open("loose/x.txt");
  stream->request(destination, 64, {});
  waitHeld();
  std::thread releaser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release();
  });
  delete stream;  // waits for the read in progress
  EXPECT_FALSE(LoaderIsReading());
  delete[] destination;
  releaser.join();
  while (WaitForLoader()) {
  }
}

TEST_F(LoaderTest, StreamsReadInPieces) {
  std::string got;
  std::vector<std::uint8_t> piece(40000);
  AsyncLoadableStream s;
  std::uint32_t last = 1;
  auto onRead = [&](AsyncLoadableStream&, std::uint32_t n) {
    got.append(reinterpret_cast<char*>(piece.data()), n);
    last = n;
  };
  for (const char* name : {"z/big.bin", "loose/x.txt"}) {
    got.clear();
    last = 1;
    s.open(name);
    while (last) {
      s.request(piece.data(), std::uint32_t(piece.size()), onRead);
      while (WaitForLoader()) {
      }
      ProcessLoaded();
    }
    const Bytes expected = std::string(name) == "loose/x.txt" ? Bytes{'l', 'o', 'o', 's', 'e', ' ', 'x'} : pattern(2000000);
    EXPECT_EQ(Bytes(got.begin(), got.end()), expected) << name;
  }
}

// The bytes of an archived file as they are stored in its pack or index body.
Bytes storedBytes(const char* name, const char* packFile) {
  const ArchiveRecord* r = ArchiveFind(name, std::strlen(name));
  if (!r) return {};
  if (const std::uint8_t* d = IndexFileData(r)) return Bytes(d, d + r->storedSize());
  const Bytes pack = archive_fixture::read(packFile);
  if (std::size_t(r->offset()) + r->storedSize() > pack.size()) return {};
  return Bytes(pack.begin() + r->offset(), pack.begin() + r->offset() + r->storedSize());
}

TEST_F(LoaderTest, FailedReadsFailAndDamagedStreamsGiveTheirStoredBytes) {
  ShutdownArchiveFS();
  // z/bad.bin's zlib data is damaged; the pack ends inside z/big.bin.
  Bytes p1 = archive_fixture::read("p1.dat");
  ASSERT_TRUE(StartArchiveFS());
  const ArchiveRecord* bad = ArchiveFind("z/bad.bin", 9);
  const ArchiveRecord* big = ArchiveFind("z/big.bin", 9);
  ASSERT_TRUE(bad && big);
  const std::uint32_t badOffset = bad->offset(), badSize = bad->storedSize(), bigOffset = big->offset();
  // The pack is damaged and cut while the set is open (opening refuses a pack damaged
  // before).
  p1[badOffset + badSize / 2] ^= 0xFF;
  p1.resize(bigOffset + 1000);
  archive_fixture::write("p1.dat", p1);
  const Bytes damaged(p1.begin() + badOffset, p1.begin() + badOffset + badSize);

  Catch a, b;
  a.load({}, "z/bad.bin");
  b.load({}, "z/big.bin");
  while (WaitForLoader()) {
  }
  ProcessLoaded();
  EXPECT_TRUE(a.loaded());
  EXPECT_EQ(a.got, damaged);
  EXPECT_FALSE(b.loaded());
  EXPECT_EQ(a.calls + b.calls, 1);
  EXPECT_EQ(bytesOf(LoadFileSync("z/bad.bin")), damaged);  // now from the cache
  EXPECT_EQ(bytesOf(LoadFileSync("z/bad.bin", false)), damaged);
  EXPECT_FALSE(LoadFileSync("z/big.bin"));
  EXPECT_EQ(bytesOf(LoadFileSync("z/zlib.bin")), pattern(300000));  // the rest still loads
}

TEST_F(LoaderTest, EmptyRecordsAreEmptyFilesOnlyWhenNothingUnpacks) {
  // Records of unpacked size 0 in a pack and in index file 2: a stored 0 bytes or a
  // stream that gives 0 bytes is an empty file; a stored byte, or a stream that gives
  // one, is handed over as stored, never as an empty or short file.
  ShutdownArchiveFS();
  ASSERT_TRUE(archive_fixture::build(R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat",
    "index2_reserve": 6, "files": [
      {"name": "p/stored0", "packing": 0, "size": 0},
      {"name": "p/stored1", "packing": 0, "data_hex": "41", "unpacked": 0},
      {"name": "p/zlib0", "packing": 2, "size": 0},
      {"name": "p/zlib1", "packing": 2, "data_hex": "41", "unpacked": 0},
      {"name": "p/lzma0", "packing": 3, "size": 0},
      {"name": "p/lzma1", "packing": 3, "data_hex": "41", "unpacked": 0},
      {"name": "i/stored0", "where": "index2", "packing": 0, "size": 0},
      {"name": "i/stored1", "where": "index2", "packing": 0, "data_hex": "41", "unpacked": 0},
      {"name": "i/zlib0", "where": "index2", "packing": 2, "size": 0},
      {"name": "i/zlib1", "where": "index2", "packing": 2, "data_hex": "41", "unpacked": 0},
      {"name": "i/lzma0", "where": "index2", "packing": 3, "size": 0},
      {"name": "i/lzma1", "where": "index2", "packing": 3, "data_hex": "41", "unpacked": 0}
    ]})"));
  ASSERT_TRUE(StartArchiveFS());
  for (const char* where : {"p/", "i/"}) {
    for (const char* kind : {"stored", "zlib", "lzma"}) {
      for (const char* gives : {"0", "1"}) {
        const std::string name = std::string(where) + kind + gives;
        const bool empty = *gives == '0';
        const Bytes expected = empty ? Bytes() : storedBytes(name.c_str(), "p0.dat");
        if (!empty) {
          ASSERT_FALSE(expected.empty()) << name;
          EXPECT_EQ(expected.size() == 1, std::string(kind) == "stored") << name;
        }
        Catch c;  // read by the loader thread first, then served from the cache
        c.load({}, name.c_str());
        while (WaitForLoader()) {
        }
        ProcessLoaded();
        EXPECT_EQ(c.calls, 1) << name;
        EXPECT_EQ(c.got, expected) << name;
        for (bool useCache : {true, false}) {
          const SharedFileBuffer b = LoadFileSync(name.c_str(), useCache);
          ASSERT_TRUE(b) << name;
          EXPECT_EQ(bytesOf(b), expected) << name;
        }
      }
    }
  }
}

TEST_F(LoaderTest, ReadFileTextLeavesRoomForTheTerminator) {
  servlib::byte_buffer out;
  ASSERT_TRUE(readFileText("data/loose/x.txt", out));
  EXPECT_EQ(out.size, 8u);
  EXPECT_EQ(out.capacity, 8u + 1024u);
  EXPECT_EQ(std::memcmp(out.data, "loose x", 7), 0);
  EXPECT_FALSE(readFileText("data/none.txt", out));
  EXPECT_EQ(out.size, 8u);
  servlib::byte_buffer_free(out);
}

// A set that cannot be opened is told once, at the file that failed and what is wrong
// with it, under the archive layer's heading: to the fatal reporter the shell installs,
// or without one in the layer's own box of the same form. The file's name is what comes
// before the reason, however many ": " the name itself holds; nothing is left started.
// A whole set whose loader thread cannot start names no file: it is told as that.
TEST(ArchiveFailure, IsToldAtTheFileThatFailed) {
  struct Told {
    std::string heading, file, what;
    bool named;
  };
  static std::vector<Told> told;
  const archive_fatal_reporter_fn reporter = [](const char* heading, const char* file, const char* what) {
    told.push_back({heading, file ? file : "", what, file != nullptr});
  };
  std::vector<std::u16string> boxes;
  auto boxesBack = test_support::Install(plat::setMessageBoxHandler, [&](const plat::MessageBoxRequest& r) {
    boxes.push_back(std::u16string(r.text));
    return plat::MsgAnswer::Ok;
  });
  const struct Case {
    const char* removed;  // the set's file left out; null: the set whole, no thread starts
    bool reporter;
    const char* what;  // told to the reporter
    const char16_t* box;  // the layer's own box
  } cases[] = {
      {"i2.dat", true, "missing or cannot be opened", nullptr},
      {"p: 1.dat", true, "missing or cannot be opened", nullptr},
      {"p: 1.dat", false, nullptr,
       u"QERNS initialization error\nCannot load p: 1.dat: missing or cannot be opened; the game cannot go on"},
      {nullptr, true, "The loader thread cannot be started", nullptr},
      {nullptr, false, nullptr, u"QERNS initialization error\nThe loader thread cannot be started; the game cannot go on"},
  };
  test_support::AtExit reporterBack([] {
    SetArchiveFatalReporter(nullptr);
    plat::failThreadStarts(false);
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.removed ? c.removed : "no thread") + (c.reporter ? " to the reporter" : " in the layer's box"));
    ASSERT_TRUE(archive_fixture::build(R"({"packs": ["p0.dat", "p: 1.dat"], "index1": "i1.dat", "index2": "i2.dat",
      "files": [{"name": "f0", "size": 10}, {"name": "f1", "where": 1, "size": 10}]})"));
    if (c.removed) ASSERT_TRUE(plat::removeFile(c.removed));
    told.clear();
    boxes.clear();
    SetArchiveFatalReporter(c.reporter ? reporter : nullptr);
    plat::failThreadStarts(c.removed == nullptr);
    EXPECT_FALSE(InitArchiveFS());
    plat::failThreadStarts(false);
    EXPECT_FALSE(ArchiveIsOpen());
    EXPECT_FALSE(LoadFileSync("f0"));
    if (c.reporter) {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_EQ(told[0].heading, "QERNS initialization error");
      EXPECT_EQ(told[0].named, c.removed != nullptr);
      EXPECT_EQ(told[0].file, c.removed ? c.removed : "");
      EXPECT_EQ(told[0].what, c.what);
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(told.empty());
      EXPECT_EQ(boxes, (std::vector<std::u16string>{c.box}));
    }
  }
  SetArchiveFatalReporter(nullptr);
  EXPECT_EQ(ArchiveFatalReporter(), nullptr);
  // The set whole again opens.
  ASSERT_TRUE(archive_fixture::build(R"({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat",
      "files": [{"name": "f0", "size": 10}]})"));
  EXPECT_TRUE(InitArchiveFS());
  EXPECT_EQ(bytesOf(LoadFileSync("f0")), pattern(10));
  ShutdownArchiveFS();
}

TEST(FilesCacheTest, EvictsTheLeastRecentlyUsedOfAClass) {
  FilesCache cache;
  std::vector<void*> slots(40, nullptr);
  // Class 2 holds files up to 1 MB; 28 files of 300,000 bytes pass its 8 MB budget.
  for (int i = 0; i < 28; ++i) cache.store(SharedFileBuffer::allocate(300000), &slots[std::size_t(i)]);
  EXPECT_EQ(cache.sizeClass(2).used, 28u * 300000u);
  EXPECT_GT(cache.sizeClass(2).used, 0x800000u);
  cache.lookup(&slots[0]);  // now the most recently used
  cache.store(SharedFileBuffer::allocate(300000), &slots[30]);
  // Evicted from the tail until within budget (27 files), then the new one added.
  EXPECT_EQ(cache.sizeClass(2).used, 28u * 300000u);
  EXPECT_EQ(slots[1], nullptr);
  EXPECT_NE(slots[0], nullptr);
  EXPECT_NE(slots[30], nullptr);
  // Other classes are untouched by class 2's eviction.
  cache.store(SharedFileBuffer::allocate(100), &slots[31]);
  cache.store(SharedFileBuffer::allocate(0x40000), &slots[32]);
  cache.store(SharedFileBuffer::allocate(0x100001), &slots[33]);
  EXPECT_EQ(cache.sizeClass(0).used, 100u);
  EXPECT_EQ(cache.sizeClass(1).used, 0x40000u);
  EXPECT_EQ(cache.sizeClass(3).used, 0x100001u);
  // A slot stored twice keeps one node.
  cache.store(SharedFileBuffer::allocate(50), &slots[31]);
  EXPECT_EQ(cache.sizeClass(0).used, 50u);
  const SharedFileBuffer hit = cache.lookup(&slots[31]);
  EXPECT_EQ(hit.size(), 50u);
  EXPECT_FALSE(cache.lookup(&slots[1]));
  cache.clear();
  for (void* s : slots) EXPECT_EQ(s, nullptr);
  EXPECT_EQ(hit.refcount(), 1);  // ours alone once the cache let go
}

// A texture that notes when its last reference goes.
struct FakeTexture : plat::gfx::BaseTexture {
  bool* gone;
  explicit FakeTexture(bool* g) : gone(g) {}
  plat::gfx::ResourceType GetType() const override { return plat::gfx::ResourceType(); }
  plat::gfx::Pool GetPool() const override { return plat::gfx::Pool(); }
  std::uint32_t GetLevelCount() override { return 1; }
  void GenerateMipSubLevels() override {}
  void onAlive(bool alive) override {
    if (!alive) {
      *gone = true;
      delete this;
    }
  }
};

TEST(SharedTextureTest, LastHolderReleasesTheTextures) {
  bool gone1 = false, gone2 = false;
  SharedTexture* t = SharedTexture::create();
  EXPECT_EQ(t->refCount(), 0);
  EXPECT_FALSE(t->streaming());
  t->texture = new FakeTexture(&gone1);
  t->cubeTexture = new FakeTexture(&gone2);
  SafePtr<SharedTexture> watch(t);
  SharedTexture* holderA = t;
  SharedTexture* holderB = t;
  holderA->addRef();
  holderB->addRef();
  SharedTextureRef::clear(holderA);
  EXPECT_EQ(holderA, nullptr);
  EXPECT_FALSE(gone1);
  EXPECT_EQ(watch.get(), t);
  SharedTextureRef::clear(holderB);
  EXPECT_TRUE(gone1);
  EXPECT_TRUE(gone2);
  EXPECT_EQ(watch.get(), nullptr);  // the weak handle saw it die
}

// Borrowed blocks are aligned to the recorded sector size, to 4096 when the size is
// unusable, and span their whole byte count; no block ends the program.
TEST(FilesCacheBorrow, AlignsToTheSectorSize) {
  const struct {
    int sector;
    std::uint32_t align;
  } cases[] = {{512, 512}, {4096, 4096}, {8192, 8192}, {0, 4096}, {3000, 4096}, {-512, 4096}};
  test_support::AtExit sectorBack([] { FilesCache::setSectorSize(0); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sector);
    FilesCache::setSectorSize(c.sector);
    EXPECT_EQ(FilesCache::blockAlignment(), c.align);
    SharedFileBuffer b = FilesCache::borrow(1u << 20);
    ASSERT_TRUE(b);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.data()) % c.align, 0u);
    EXPECT_EQ(b.size(), 1u << 20);
    EXPECT_EQ(b.refcount(), 1);
    std::memset(b.core()->data, 0x5A, b.size());  // the whole count is usable
    SharedFileBuffer held = b;
    EXPECT_EQ(b.refcount(), 2);
  }
  FilesCache::setSectorSize(0);
  EXPECT_EXIT(FilesCache::borrow(0xFFFFFFFFu), ::testing::ExitedWithCode(255), "Not enough system memory!");
}

}  // namespace
