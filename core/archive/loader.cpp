#include "core/archive/loader.h"
#include "core/archive/missing_files.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "core/file/file_access.h"
#include "core/memory/heap.h"
#include "core/memory/pools.h"
#include "core/util/messages.h"
#include "core/util/roots.h"
#include "platform/fs.h"
#include "platform/gfx/gfx.h"
#include "platform/hand_off.h"
#include "platform/opened_files.h"
#include "platform/text.h"
#include "platform/thread.h"

LoaderHookFn loader_pick_hook = nullptr;

namespace {

constexpr std::uint32_t kClassLimits[FilesCache::kClasses] = {0x8000, 0x40000, 0x100000, 0x7FFFFFFF};
constexpr std::uint64_t kClassBudget = 0x800000;
// How long a waiter on the work or done event watches it before sleeping (while the
// machine has processors to spare): longer than reading a small file, and than the
// caller's turn between two synchronous loads.
constexpr std::uint32_t kHandOffSpinMicroseconds = 50;
// The longest nap of the main thread waiting in WaitForLoader while more requests are
// queued: the loader reads on meanwhile, so the waiter need not be woken (which costs the
// loader a system call per file, and on a virtual machine an interrupt to the sleeping
// processor).
constexpr std::uint32_t kDrainNapMicroseconds = 1000;

bool isPacked(const ArchiveRecord* r) { return r && r->pack() < kArchiveIndexFile1; }

struct Loader {
  plat::CriticalSection lock{5000};
  // Both auto-reset; the loader alone waits on work, the main thread alone on done.
  plat::HandOffEvent work{kHandOffSpinMicroseconds};
  plat::HandOffEvent done{kHandOffSpinMicroseconds};
  std::unique_ptr<plat::Thread> thread;  // only while running: it holds heap state
  bool idle = true;
  std::atomic<bool> quit{false};
  LoaderList pending;
  // The pending requests of each pack by file offset; equal offsets in pending-list
  // order (requests are only ever appended there), so the pick needs no walk of the list.
  std::vector<std::multimap<std::uint32_t, AsyncLoadable*>> byPack;
  LoaderList finished;
  AsyncLoadable* priority = nullptr;
  AsyncLoadable* current = nullptr;  // chosen and not cancelled
  AsyncLoadable* reading = nullptr;  // whose read is in progress, cancelled or not
  int lastPack = -1;
  std::string dataRoot;  // UTF-8, ends with "/"
  FilesCache* cache = nullptr;
  // Index-file-2 cores in chunks: growing adds a chunk and never moves a core in use.
  std::vector<std::unique_ptr<SharedFileBuffer::Core[]>> poolChunks;
  std::size_t poolUsed = 0;
  bool running = false;
};

Loader& L() {
  // Lives for the process in static storage (never destroyed, so no thread or lock goes
  // away under a late user at exit); ShutdownArchiveFS stops and empties it.
  alignas(Loader) static unsigned char storage[sizeof(Loader)];
  static Loader* l = new (storage) Loader();
  return *l;
}

}  // namespace

// Reaches the protected request fields from the loader's functions.
struct LoaderAccess {
  static const ArchiveRecord* record(AsyncLoadable* a) { return a->record_; }
  static AsyncLoadable* of(DLListItem<AsyncLoadable, 0>* item) { return item ? item->object() : nullptr; }
  static AsyncLoadableStream* stream(AsyncLoadable* a) { return static_cast<AsyncLoadableStream*>(a); }
  static void setBuffer(AsyncLoadable* a, SharedFileBuffer b) { a->buffer_ = std::move(b); }
  static std::unique_ptr<plat::File>& file(AsyncLoadableStream* s) { return s->file_; }
  static std::uint64_t& position(AsyncLoadableStream* s) { return s->position_; }
  static void*& destination(AsyncLoadableStream* s) { return s->destination_; }
  static std::uint32_t& count(AsyncLoadableStream* s) { return s->count_; }
  static int& indexedPack(AsyncLoadable* a) { return a->indexedPack_; }
  static std::uint32_t& indexedOffset(AsyncLoadable* a) { return a->indexedOffset_; }
};

namespace {

// Takes a request out of the pending list and the pack index; lock held.
void removePending(Loader& l, AsyncLoadable* a) {
  if (a->owner == &l.pending) l.pending.remove(a);
  int& pack = LoaderAccess::indexedPack(a);
  // The index is emptied at shut-down, with the lists.
  if (pack < 0 || std::size_t(pack) >= l.byPack.size()) {
    pack = -1;
    return;
  }
  auto& byOffset = l.byPack[std::size_t(pack)];
  for (auto [at, end] = byOffset.equal_range(LoaderAccess::indexedOffset(a)); at != end; ++at)
    if (at->second == a) {
      byOffset.erase(at);
      break;
    }
  pack = -1;
}

// Appends a request to the pending list (moving it to the end when it is there already)
// and indexes a pack file; lock held.
void appendPending(Loader& l, AsyncLoadable* a) {
  removePending(l, a);
  l.pending.insertBefore(a, nullptr);
  const ArchiveRecord* r = LoaderAccess::record(a);
  if (!isPacked(r)) return;
  if (l.byPack.size() <= r->pack()) l.byPack.resize(std::size_t(r->pack()) + 1);
  l.byPack[r->pack()].emplace(r->offset(), a);  // after the equal offsets already there
  LoaderAccess::indexedPack(a) = r->pack();
  LoaderAccess::indexedOffset(a) = r->offset();
}

}  // namespace

// --- buffers ---------------------------------------------------------------------------

void SharedFileBuffer::release() noexcept {
  Core* c = core_;
  core_ = nullptr;
  if (!c || c->pooled) {
    if (c) c->refcount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  if (c->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    c->~Core();
    MemFree(c);
  }
}

SharedFileBuffer SharedFileBuffer::allocate(std::uint32_t size, std::uint32_t packing, std::uint32_t unpacked) {
  void* block = MemAlloc(sizeof(Core) + std::size_t(size));
  if (!block) {
    ErrorMessage("Not enough system memory!");
    return {};
  }
  auto* c = new (block) Core{{1}, size, unpacked, packing, block, static_cast<std::uint8_t*>(block) + sizeof(Core), false};
  return adopt(c);
}

SharedFileBuffer SharedFileBuffer::wrap(const std::uint8_t* data, std::uint32_t size) {
  void* block = MemAlloc(sizeof(Core));
  if (!block) {
    ErrorMessage("Not enough system memory!");
    return {};
  }
  auto* c = new (block) Core{{1}, size, 0, 0, nullptr, const_cast<std::uint8_t*>(data), false};
  return adopt(c);
}

SharedFileBuffer DecodeFileBuffer(const SharedFileBuffer& buffer) {
  if (!buffer || buffer.packing() == ARCHIVE_STORED) return buffer;
  // A record that claims more than its packed bytes can give cannot unpack, and its size
  // is not allocated.
  if (buffer.core()->unpackedSize > MostUnpackedSize(buffer.packing(), buffer.size())) return buffer;
  SharedFileBuffer out = SharedFileBuffer::allocate(buffer.core()->unpackedSize);
  if (!out) return {};
  // Bytes that do not unpack to the recorded size are handed over as they are stored.
  if (!UnpackBuffer(buffer.packing(), buffer.data(), buffer.size(), out.core()->data, out.size())) return buffer;
  return out;
}

// --- file cache ------------------------------------------------------------------------

namespace {
int g_sectorSize = 0;
}  // namespace

void FilesCache::setSectorSize(int bytes) { g_sectorSize = bytes; }

std::uint32_t FilesCache::blockAlignment() {
  const auto n = static_cast<std::uint32_t>(g_sectorSize);
  return g_sectorSize > 0 && (n & (n - 1)) == 0 ? n : 4096u;
}

SharedFileBuffer FilesCache::borrow(std::uint32_t size) {
  const std::uint32_t align = blockAlignment();
  void* block = MemAlloc(sizeof(SharedFileBuffer::Core) + std::size_t(align) + size);
  if (!block) {
    ErrorMessage("Not enough system memory!");
    std::exit(-1);
  }
  const auto after = reinterpret_cast<std::uintptr_t>(block) + sizeof(SharedFileBuffer::Core);
  auto* data = reinterpret_cast<std::uint8_t*>((after + align - 1) & ~std::uintptr_t(align - 1));
  auto* c = new (block) SharedFileBuffer::Core{{1}, size, 0, 0, block, data, false};
  return SharedFileBuffer::adopt(c);
}

FilesCache::FilesCache() {
  for (int i = 0; i < kClasses; ++i) {
    classes_[i].budget = kClassBudget;
    classes_[i].largest = kClassLimits[i];
  }
}

FilesCache::~FilesCache() { clear(); }

void FilesCache::unlink(Node* n) {
  SizeClass& c = classes_[n->sizeClass];
  (n->prev ? n->prev->next : c.head) = n->next;
  (n->next ? n->next->prev : c.tail) = n->prev;
  n->prev = n->next = nullptr;
}

void FilesCache::evict(Node* n) {
  unlink(n);
  if (n->slot && *n->slot == n) *n->slot = nullptr;
  classes_[n->sizeClass].used -= n->buffer.size();
  delete n;
}

SharedFileBuffer FilesCache::lookup(void** slot) {
  if (!slot || !*slot) return {};
  Node* n = static_cast<Node*>(*slot);
  SizeClass& c = classes_[n->sizeClass];
  unlink(n);
  n->next = c.head;
  (c.head ? c.head->prev : c.tail) = n;
  c.head = n;
  return n->buffer;
}

void FilesCache::store(const SharedFileBuffer& buffer, void** slot) {
  if (!buffer || !slot) return;
  if (*slot) evict(static_cast<Node*>(*slot));
  int k = 0;
  while (k < kClasses - 1 && classes_[k].largest < buffer.size()) ++k;
  SizeClass& c = classes_[k];
  while (c.used > c.budget && c.tail) evict(c.tail);
  Node* n = new Node{nullptr, c.head, slot, buffer, k};
  (c.head ? c.head->prev : c.tail) = n;
  c.head = n;
  c.used += buffer.size();
  *slot = n;
}

void FilesCache::clear() {
  for (SizeClass& c : classes_)
    while (c.tail) evict(c.tail);
}

FilesCache* LoaderFilesCache() { return L().cache; }

// --- acquiring -------------------------------------------------------------------------

SharedFileBuffer AcquireFileBuffer(const char* name, bool useCache, const ArchiveRecord*& record) {
  Loader& l = L();
  record = ArchiveFind(name, std::strlen(name));
  if (!record) {
    // Asked for, not in the set (the loose folder's file, when there is one, is traced
    // when it is opened): the trace tells what a run asked for that no store held.
    plat::noteOpenedFile(name, "not archived:");
    return {};
  }
  if (record->pack() == kArchiveIndexFile2) {
    void** slot = ArchiveSlot(record);
    if (!slot) return {};
    if (!*slot) {
      // A pooled core, made on first use; the record's reference is permanent.
      constexpr std::size_t kChunk = 64;
      if (l.poolUsed == l.poolChunks.size() * kChunk)
        l.poolChunks.push_back(std::make_unique<SharedFileBuffer::Core[]>(kChunk));
      SharedFileBuffer::Core& c = l.poolChunks[l.poolUsed / kChunk][l.poolUsed % kChunk];
      ++l.poolUsed;
      c.refcount.store(1);
      c.size = record->storedSize();
      c.unpackedSize = record->unpackedSize();
      c.packing = record->packing();
      c.block = nullptr;
      c.data = const_cast<std::uint8_t*>(IndexFileData(record));
      c.pooled = true;
      *slot = &c;
    }
    auto* c = static_cast<SharedFileBuffer::Core*>(*slot);
    c->refcount.fetch_add(1);
    return SharedFileBuffer::adopt(c);
  }
  if (record->pack() == kArchiveIndexFile1) return SharedFileBuffer::wrap(IndexFileData(record), record->storedSize());
  if (useCache && l.cache) return l.cache->lookup(ArchiveSlot(record));
  return {};
}

// --- the loader thread -----------------------------------------------------------------

namespace {

// The priority request; else the next of the pack read last in a one-way sweep from its
// position (its lowest offset once nothing lies ahead); else the head of the list, or,
// when the head is in a pack, the lowest offset of that pack. Equal offsets go in list
// order.
AsyncLoadable* choose(Loader& l) {
  if (l.priority) return l.priority;
  if (l.lastPack != -1 && std::size_t(l.lastPack) < l.byPack.size()) {
    const auto& byOffset = l.byPack[std::size_t(l.lastPack)];
    if (!byOffset.empty()) {
      const std::uint64_t pos = ArchivePackPosition(l.lastPack);
      auto after = pos > 0xFFFFFFFFu ? byOffset.end() : byOffset.lower_bound(std::uint32_t(pos));
      return (after != byOffset.end() ? after : byOffset.begin())->second;
    }
  }
  AsyncLoadable* head = LoaderAccess::of(l.pending.first);
  const int pack = LoaderAccess::indexedPack(head);
  return pack < 0 ? head : l.byPack[std::size_t(pack)].begin()->second;
}

// A whole archived file, unpacked (its stored bytes when they do not unpack); empty when
// it cannot be read whole.
SharedFileBuffer readArchived(const ArchiveRecord* r) {
  SharedFileBuffer b = SharedFileBuffer::allocate(r->storedSize(), r->packing(), r->unpackedSize());
  if (!b) return {};
  if (ReadPackBytes(r, b.core()->data, 0, r->storedSize()) != std::int64_t(r->storedSize())) return {};
  return DecodeFileBuffer(b);
}

SharedFileBuffer readLoose(const std::string& path) {
  plat::File f;
  if (!f.open(path)) return {};
  const std::uint64_t n = f.size();
  if (n > 0x7FFFFFFF) return {};
  SharedFileBuffer b = SharedFileBuffer::allocate(std::uint32_t(n));
  if (!b) return {};
  std::uint64_t done = 0;
  while (done < n) {
    const std::int64_t got = f.readAt(done, b.core()->data + done, std::size_t(n - done));
    if (got <= 0) return {};  // a failed or short read is a failed load
    done += std::uint64_t(got);
  }
  return b;
}

void loaderThread() {
  Loader& l = L();
  for (;;) {
    l.work.wait();
    if (l.quit.load()) return;
    l.lock.enter();
    l.idle = false;
    // A finished priority request is signalled once the lock is let go, so its waiter
    // does not wake only to find the lock still held.
    bool finishedPriority = false;
    while (l.pending.first) {
      AsyncLoadable* r = choose(l);
      l.current = r;
      l.reading = r;
      const ArchiveRecord* rec = LoaderAccess::record(r);
      const bool streaming = r->streaming();
      std::string name = r->name().c_str();
      std::string path = l.dataRoot + name;
      SharedFileBuffer old = r->buffer();
      std::unique_ptr<plat::File> file;
      std::uint64_t position = 0;
      void* destination = nullptr;
      std::uint32_t count = 0;
      if (streaming) {
        AsyncLoadableStream* s = LoaderAccess::stream(r);
        file = std::move(LoaderAccess::file(s));
        position = LoaderAccess::position(s);
        destination = LoaderAccess::destination(s);
        count = LoaderAccess::count(s);
      }
      l.lock.leave();
      if (finishedPriority) {
        finishedPriority = false;
        l.done.set();
      }

      if (loader_pick_hook) loader_pick_hook(name.c_str());
      SharedFileBuffer fresh;
      if (isPacked(rec)) {
        l.lastPack = rec->pack();
        if (streaming) {
          std::int64_t n = ReadPackBytes(rec, destination, std::uint32_t(position), count);
          if (n < 0) n = 0;
          position += std::uint64_t(n);
          count = std::uint32_t(n);
        } else {
          fresh = readArchived(rec);
        }
      } else {
        l.lastPack = -1;
        if (streaming) {
          if (!file) {
            file = std::make_unique<plat::File>();
            if (!file->open(path)) file.reset();
          }
          if (!file) {
            count = 0;
          } else {
            std::int64_t n = file->readAt(position, destination, count);
            if (n < 0) n = 0;
            position += std::uint64_t(n);
            count = std::uint32_t(n);
          }
        } else if (!rec) {
          fresh = readLoose(path);
        }
      }

      l.lock.enter();
      if (l.current == r) {
        l.current = nullptr;
        removePending(l, r);
        l.finished.insertBefore(r, nullptr);
        if (streaming) {
          AsyncLoadableStream* s = LoaderAccess::stream(r);
          LoaderAccess::file(s) = std::move(file);
          LoaderAccess::position(s) = position;
          LoaderAccess::destination(s) = destination;
          LoaderAccess::count(s) = count;
        } else {
          LoaderAccess::setBuffer(r, std::move(fresh));
        }
        if (l.priority == r) {
          l.priority = nullptr;
          finishedPriority = true;
        }
      }
      // A cancelled request's result, and a handle opened for it, are dropped here.
      l.reading = nullptr;
      file.reset();
      fresh.release();
      old.release();
    }
    l.idle = true;
    l.lock.leave();
    if (finishedPriority) l.done.set();
  }
}

}  // namespace

bool LoaderHasPriority() {
  plat::CsLock g(L().lock);
  return L().priority != nullptr;
}

bool LoaderIsReading() {
  plat::CsLock g(L().lock);
  return L().reading != nullptr;
}

// --- start and stop --------------------------------------------------------------------

namespace {
// Whether the last StartArchiveFS opened the set but could not start the loader thread.
bool g_loaderThreadFailed = false;
}  // namespace

bool StartArchiveFS() {
  Loader& l = L();
  if (l.running) return true;
  g_loaderThreadFailed = false;
  std::uint32_t reserve = 0;
  if (!ArchiveOpen(reserve)) return false;
  // The pool grows by chunks as files of index file 2 are first used.
  std::string root = plat::currentDirectory();
  for (char& c : root)
    if (c == '\\') c = '/';
  root += "/data/";
  l.dataRoot = root;
  servlib::data_root() = TString<char16_t>(plat::utf8ToUtf16(root).c_str());
  l.lastPack = -1;
  l.current = l.reading = l.priority = nullptr;
  l.idle = true;
  l.quit = false;
  if (!l.cache) l.cache = new FilesCache();
  l.thread = std::make_unique<plat::Thread>();
  l.running = l.thread->start(loaderThread, plat::ThreadPriority::Highest, "orv-loader");
  if (!l.running) {
    l.thread.reset();
    ArchiveClose();
    g_loaderThreadFailed = true;
    return false;
  }
  return true;
}

namespace {
archive_fatal_reporter_fn g_archiveFatalReporter = nullptr;
constexpr const char kArchiveFailure[] = "QERNS initialization error";
constexpr const char kLoaderThreadFailure[] = "The loader thread cannot be started";
}  // namespace

void SetArchiveFatalReporter(archive_fatal_reporter_fn reporter) { g_archiveFatalReporter = reporter; }
archive_fatal_reporter_fn ArchiveFatalReporter() { return g_archiveFatalReporter; }

void ReportArchiveFSError() {
  // A set that opened, whose loader thread then could not start, is told as that: no file
  // of the set is at fault.
  if (g_loaderThreadFailed) {
    if (g_archiveFatalReporter) {
      g_archiveFatalReporter(kArchiveFailure, nullptr, kLoaderThreadFailure);
    } else {
      ErrorMessage("%s\n%s; the game cannot go on", kArchiveFailure, kLoaderThreadFailure);
    }
    return;
  }
  // "<file>: <what>": no reason the set gives holds ": ", so the last one ends the file's
  // name (a path the toc holds may hold one).
  const std::string why = ArchiveOpenError();
  const std::size_t colon = why.rfind(": ");
  const std::string file = colon == std::string::npos ? std::string(".toc") : why.substr(0, colon);
  const std::string what = colon == std::string::npos ? why : why.substr(colon + 2);
  if (g_archiveFatalReporter) {
    g_archiveFatalReporter(kArchiveFailure, file.c_str(), what.c_str());
  } else {
    ErrorMessage("%s\nCannot load %s: %s; the game cannot go on", kArchiveFailure, file.c_str(), what.c_str());
  }
}

bool InitArchiveFS() {
  if (StartArchiveFS()) return true;
  ReportArchiveFSError();
  return false;
}

void ShutdownArchiveFS() {
  Loader& l = L();
  if (!l.running) return;
  l.quit = true;
  l.work.set();
  l.thread->join();
  l.thread.reset();
  l.running = false;
  // The cache's nodes sit in the records' slots: empty it while they still exist.
  if (l.cache) {
    l.cache->clear();
    delete l.cache;
    l.cache = nullptr;
  }
  ArchiveClose();
  std::vector<std::unique_ptr<SharedFileBuffer::Core[]>>().swap(l.poolChunks);
  l.poolUsed = 0;
  std::string().swap(l.dataRoot);
  l.pending = LoaderList();
  std::vector<std::multimap<std::uint32_t, AsyncLoadable*>>().swap(l.byPack);
  l.finished = LoaderList();
}

// --- loadables -------------------------------------------------------------------------

AsyncLoadable::~AsyncLoadable() {
  if (queued_) dequeue(true);
  while (listeners_) listeners_->unlink();
}

void AsyncLoadable::deliverBuffer(const SharedFileBuffer& buffer) { onLoaded(buffer.data(), buffer.size()); }

void AsyncLoadable::enqueue() {
  Loader& l = L();
  l.lock.enter();
  appendPending(l, this);
  const bool wake = l.idle;
  l.lock.leave();
  if (wake) l.work.set();
}

void AsyncLoadable::load(Delegate delegate, const char* name) {
  name_ = TString<char>(name);
  delegate_ = std::move(delegate);
  loaded_ = false;
  SharedFileBuffer found = AcquireFileBuffer(name, true, record_);
  if (found) {
    buffer_ = std::move(found);
    deliver();
    return;
  }
  if (!L().running) return;
  enqueue();
  queued_ = true;
  ProcessLoaded();
}

void AsyncLoadable::dequeue(bool dropBuffer) {
  Loader& l = L();
  l.lock.enter();
  if (l.current == this) l.current = nullptr;
  if (l.priority == this) l.priority = nullptr;
  removePending(l, this);
  if (owner) owner->remove(this);
  // A stream's destination belongs to its owner: wait until the loader has let go of it.
  while (streaming_ && l.reading == this) {
    l.lock.leave();
    plat::yieldThread();
    l.lock.enter();
  }
  l.lock.leave();
  if (dropBuffer) buffer_.release();
}

void AsyncLoadable::finish() {
  if (!queued_) return;
  Loader& l = L();
  l.lock.enter();
  const bool waiting = owner == &l.pending;
  if (waiting) l.priority = this;
  const bool wake = waiting && l.idle;
  l.lock.leave();
  if (waiting) {
    if (wake) l.work.set();
    l.done.wait();
  }
  ProcessLoaded();
}

void AsyncLoadable::deliver() {
  loaded_ = true;
  {
    const SharedFileBuffer decoded = DecodeFileBuffer(buffer_);
    deliverBuffer(decoded);
  }
  if (!streaming_) buffer_.release();
  if (delegate_) delegate_(*this);
  while (SharedFileUser* u = listeners_) {
    u->unlink();
    if (u->callback_) u->callback_();
  }
}

namespace {
missing_file_reporter_fn g_missingFileReporter = nullptr;
}  // namespace

void SetMissingFileReporter(missing_file_reporter_fn reporter) { g_missingFileReporter = reporter; }
missing_file_reporter_fn MissingFileReporter() { return g_missingFileReporter; }

void ProcessLoaded() {
  Loader& l = L();
  LoaderList batch;
  l.lock.enter();
  while (auto* it = l.finished.first) batch.insertBefore(it->object(), nullptr);
  l.lock.leave();
  // Deliveries run without the lock: one may load synchronously or destroy a loadable.
  while (auto* it = batch.first) {
    AsyncLoadable* a = it->object();
    l.lock.enter();
    batch.remove(a);
    l.lock.leave();
    a->queued_ = false;
    if (!a->buffer_) {  // the file could not be read: nothing to deliver
      if (!a->streaming_) {
        a->onNotFound();
        if (g_missingFileReporter) g_missingFileReporter(a->name().c_str());
      }
      continue;
    }
    if (!a->streaming_ && l.cache) l.cache->store(a->buffer_, ArchiveSlot(a->record_));
    a->deliver();
  }
}

bool WaitForLoader() {
  Loader& l = L();
  l.lock.enter();
  const bool anyDone = l.finished.first != nullptr;
  l.lock.leave();
  if (anyDone) ProcessLoaded();
  for (;;) {
    l.lock.enter();
    if (!l.pending.first) {
      // The last request may have finished since the done list was looked at.
      const bool late = l.finished.first != nullptr;
      l.lock.leave();
      if (late) ProcessLoaded();
      return false;
    }
    if (l.idle) {
      // Work is queued but the loader has not woken yet: wake it and look again.
      l.lock.leave();
      l.work.set();
      plat::yieldThread();
      ProcessLoaded();
      return true;
    }
    if (l.current) {
      l.priority = l.current;
      // The last request is waited for as usual: its deliveries may queue more, and the
      // loader would idle until they come.
      const bool more = l.pending.first != l.pending.last;
      l.lock.leave();
      if (more)
        l.done.waitNapping(kDrainNapMicroseconds);
      else
        l.done.wait();
      ProcessLoaded();
      return true;
    }
    l.lock.leave();
    plat::yieldThread();
  }
}

// --- synchronous loads -----------------------------------------------------------------

namespace {
class SyncRequest : public AsyncLoadable {};
}  // namespace

SharedFileBuffer LoadFileSync(const char* name, bool useCache) {
  Loader& l = L();
  const ArchiveRecord* record = nullptr;
  SharedFileBuffer found = AcquireFileBuffer(name, useCache, record);
  if (found) return DecodeFileBuffer(found);
  if (!l.running) return {};
  SyncRequest req;
  req.name_ = TString<char>(name);
  req.record_ = record;
  l.lock.enter();
  appendPending(l, &req);
  l.priority = &req;
  const bool wake = l.idle;
  l.lock.leave();
  if (wake) l.work.set();
  l.done.wait();
  l.lock.enter();
  if (req.owner) req.owner->remove(&req);
  l.lock.leave();
  SharedFileBuffer loaded = std::move(req.buffer_);
  if (useCache && loaded && l.cache) l.cache->store(loaded, ArchiveSlot(record));
  return DecodeFileBuffer(loaded);
}

SharedFileBuffer OpenFileBuffer(const DataDirIterator& it) {
  std::string path = it.folder().c_str();
  path += it.name().c_str();
  return LoadFileSync(path.c_str(), true);
}

bool readFileText(const char* name, servlib::byte_buffer& out) {
  servlib::servfile_c* fa = servlib::file_access;
  if (!fa) return false;
  void* h = fa->open(name);
  if (!h) return false;
  const int n = fa->size(h);
  const std::uint32_t len = n > 0 ? std::uint32_t(n) : 0;
  if (out.capacity < len + 1) {
    void* p = servlib::mem_realloc_hook(out.data, len + 1 + 1024);
    if (!p) {
      fa->close(h);
      return false;
    }
    out.data = static_cast<std::uint8_t*>(p);
    out.capacity = len + 1 + 1024;
  }
  if (len) std::memcpy(out.data, fa->buffer(h), len);
  out.size = len + 1;
  fa->close(h);
  return true;
}

// --- streams ---------------------------------------------------------------------------

AsyncLoadableStream::~AsyncLoadableStream() {
  // Out of the loader's hands before the members the loader writes back go away.
  if (queued_) {
    dequeue(true);
    queued_ = false;
  }
}

void AsyncLoadableStream::open(const char* name) {
  if (queued_) dequeue(false);
  queued_ = false;
  file_.reset();
  name_ = TString<char>(name);
  record_ = ArchiveFind(name, std::strlen(name));
  position_ = 0;
  // A stream reads the loose file when the set does not hold it: neither is there.
  if (!record_ && g_missingFileReporter && *name) {
    std::string loose = L().dataRoot + name;
    for (char& c : loose)
      if (c == '\\') c = '/';
    if (!L().dataRoot.empty() && !plat::fileExists(loose)) g_missingFileReporter(name);
  }
}

void AsyncLoadableStream::request(void* destination, std::uint32_t count, Callback callback) {
  loaded_ = false;
  destination_ = destination;
  count_ = count;
  callback_ = std::move(callback);
  // The stream carries no file buffer; a marker buffer lets ProcessLoaded deliver it.
  if (!buffer_) buffer_ = SharedFileBuffer::wrap(nullptr, 0);
  enqueue();
  queued_ = true;
}

void AsyncLoadableStream::deliverBuffer(const SharedFileBuffer&) {
  if (callback_) callback_(*this, count_);
}

// --- shared textures -------------------------------------------------------------------

SharedTexture::~SharedTexture() {
  if (texture) texture->Release();
  if (cubeTexture) cubeTexture->Release();
}

// --- shared files ----------------------------------------------------------------------

SharedFile* SharedFile::find(const char* name, bool wait) {
  Cache& c = cache();
  auto* node = c.findOrInsert(TString<char>(name));
  if (SharedFile* live = node->value.get()) {
    live->addRef();
    return live;
  }
  auto* f = new SharedFile();
  f->addRef();
  node->value = f;
  f->load(Delegate(), name);
  if (wait) f->finish();
  return f;
}

void SharedFile::request(SharedFileUser& user, const char* name, bool wait) {
  user.unlink();
  SharedFile* f = find(name, wait);
  if (user.file_) user.file_->release();
  user.file_ = f;
  if (f->loaded()) {
    if (user.callback_) user.callback_();
    return;
  }
  user.prev_ = nullptr;
  user.next_ = f->listeners_;
  if (f->listeners_) f->listeners_->prev_ = &user;
  f->listeners_ = &user;
  user.linked_ = true;
}

void SharedFileUser::unlink() {
  if (!linked_) return;
  if (prev_)
    prev_->next_ = next_;
  else if (file_)
    file_->listeners_ = next_;
  if (next_) next_->prev_ = prev_;
  prev_ = next_ = nullptr;
  linked_ = false;
}

void SharedFileUser::release() {
  unlink();
  if (file_) {
    SharedFile* f = file_;
    file_ = nullptr;
    f->release();
  }
}
