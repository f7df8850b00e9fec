// The loader thread and the shared resources built on it.
//
// Every file the game loads is found in the archive set or the loose data folder, read
// on a background loader thread (pack files are unpacked there too), kept for a while in
// a size-class cache and handed to its owner on the main thread by ProcessLoaded, once
// per frame and inside the synchronous loads. Deliveries never run with the loader's
// lock held, so a delivery may itself load synchronously.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/archive/archive.h"
#include "core/strings/byte_buffer.h"
#include "core/strings/dllist.h"
#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/static_object.h"
#include "core/strings/tstring.h"
#include "platform/fs.h"

// A counted reference to one loaded file in memory.
class SharedFileBuffer {
 public:
  struct Core {
    std::atomic<std::int32_t> refcount;  // the loader thread and the main thread share cores
    std::uint32_t size;
    std::uint32_t unpackedSize;  // from the file record; 0 for loose files and unpacked copies
    std::uint32_t packing;       // 0: the bytes are the file; 2, 3: they are packed
    void* block;                 // heap block to free; null when the core owns no bytes
    std::uint8_t* data;
    bool pooled;  // lives in the index-file-2 pool: never freed by a release
  };

  SharedFileBuffer() noexcept = default;
  // Takes over one reference the caller holds.
  static SharedFileBuffer adopt(Core* core) noexcept {
    SharedFileBuffer b;
    b.core_ = core;
    return b;
  }
  SharedFileBuffer(const SharedFileBuffer& o) noexcept : core_(o.core_) {
    if (core_) core_->refcount.fetch_add(1, std::memory_order_relaxed);
  }
  SharedFileBuffer(SharedFileBuffer&& o) noexcept : core_(o.core_) { o.core_ = nullptr; }
  SharedFileBuffer& operator=(const SharedFileBuffer& o) noexcept {
    SharedFileBuffer(o).swap(*this);
    return *this;
  }
  SharedFileBuffer& operator=(SharedFileBuffer&& o) noexcept {
    SharedFileBuffer(std::move(o)).swap(*this);
    return *this;
  }
  ~SharedFileBuffer() { release(); }
  void swap(SharedFileBuffer& o) noexcept { std::swap(core_, o.core_); }

  // Drops the reference; the last one frees the core's block.
  void release() noexcept;

  explicit operator bool() const noexcept { return core_ != nullptr; }
  Core* core() const noexcept { return core_; }
  const std::uint8_t* data() const noexcept { return core_ ? core_->data : nullptr; }
  std::uint32_t size() const noexcept { return core_ ? core_->size : 0; }
  std::uint32_t packing() const noexcept { return core_ ? core_->packing : 0; }
  std::int32_t refcount() const noexcept { return core_ ? core_->refcount.load() : 0; }

  // A core of size bytes in one heap block; empty (after the "Not enough system memory!"
  // box) when the heap has none.
  static SharedFileBuffer allocate(std::uint32_t size, std::uint32_t packing = 0, std::uint32_t unpacked = 0);
  // A core that points at bytes it does not own.
  static SharedFileBuffer wrap(const std::uint8_t* data, std::uint32_t size);

 private:
  Core* core_ = nullptr;
};

// The unpacked file: the same core for packing 0, else a new core filled by
// UnpackBuffer; the packed core itself when unpacking fails; empty only when the new
// core cannot be allocated.
SharedFileBuffer DecodeFileBuffer(const SharedFileBuffer& buffer);

// Recently loaded pack files by size class, least recently used evicted first. A file's
// node is kept in its record's slot (ArchiveSlot).
class FilesCache {
 public:
  static constexpr int kClasses = 4;
  struct Node {
    Node* prev;
    Node* next;
    void** slot;
    SharedFileBuffer buffer;
    int sizeClass;
  };
  struct SizeClass {
    Node* head = nullptr;
    Node* tail = nullptr;
    std::uint64_t used = 0;
    std::uint64_t budget = 0;
    std::uint32_t largest = 0;
  };

  FilesCache();
  virtual ~FilesCache();
  FilesCache(const FilesCache&) = delete;
  FilesCache& operator=(const FilesCache&) = delete;

  // The slot's buffer (one more reference), now the most recently used of its class.
  virtual SharedFileBuffer lookup(void** slot);
  // Evicts from the buffer's class while it is over budget, then adds the buffer. A slot
  // that already holds a node has that node replaced.
  virtual void store(const SharedFileBuffer& buffer, void** slot);
  // Drops every buffer and clears every slot.
  void clear();

  // A counted block of size bytes for reads that land straight in it (the music ring),
  // its data aligned to the sector size. When the heap has no such block the program
  // ends with "Not enough system memory!".
  static SharedFileBuffer borrow(std::uint32_t size);
  // The drive's sector size, recorded at start-up; 0 (the query failed) or a size that
  // is not a power of two makes the alignment 4096.
  static void setSectorSize(int bytes);
  static std::uint32_t blockAlignment();
  const SizeClass& sizeClass(int i) const { return classes_[i]; }

 private:
  void unlink(Node* n);
  void evict(Node* n);
  SizeClass classes_[kClasses];
};

class SharedFileUser;
class AsyncLoadable;

// Pending and done lists of the loader.
using LoaderList = DLList<AsyncLoadable, 0>;

// A file being loaded for an owner; the owner's onLoaded runs on the main thread.
class AsyncLoadable : public DLListItem<AsyncLoadable, 0> {
 public:
  using Delegate = std::function<void(AsyncLoadable&)>;

  explicit AsyncLoadable(bool streaming = false) : streaming_(streaming) {}
  // A queued loadable is taken out of the loader's lists first; a streaming one whose
  // read is in progress waits until the loader has let go of its destination.
  virtual ~AsyncLoadable();
  AsyncLoadable(const AsyncLoadable&) = delete;
  AsyncLoadable& operator=(const AsyncLoadable&) = delete;

  virtual void onLoaded(const std::uint8_t* data, std::uint32_t size) {
    (void)data;
    (void)size;
  }
  // Calls onLoaded with the buffer's bytes (null and 0 for none).
  virtual void deliverBuffer(const SharedFileBuffer& buffer);
  // A whole-file load whose file is in neither the archive set nor the data folder (or
  // cannot be read): nothing is delivered, and this runs instead, on the main thread.
  virtual void onNotFound() {}

  // Starts loading a file by name: a resident file is delivered at once, otherwise the
  // loadable is queued for the loader thread.
  void load(Delegate delegate, const char* name);
  // Waits for a queued loadable's file and delivers what is done.
  void finish();
  // Takes the loadable out of the loader's lists; optionally drops its buffer.
  void dequeue(bool dropBuffer);
  void enqueue();
  void deliver();

  bool loaded() const { return loaded_; }
  bool queued() const { return queued_; }
  bool streaming() const { return streaming_; }
  const TString<char>& name() const { return name_; }
  const SharedFileBuffer& buffer() const { return buffer_; }
  const ArchiveRecord* record() const { return record_; }

 protected:
  friend class SharedFileUser;
  friend void ProcessLoaded();
  friend SharedFileBuffer LoadFileSync(const char* name, bool useCache);
  friend struct LoaderAccess;

  SharedFileBuffer buffer_;
  const ArchiveRecord* record_ = nullptr;
  Delegate delegate_;
  TString<char> name_;
  const bool streaming_;
  bool queued_ = false;
  bool loaded_ = false;
  SharedFileUser* listeners_ = nullptr;

 private:
  // Where the loader's index of pending pack files holds this request: its pack (-1 when
  // not held) and offset.
  int indexedPack_ = -1;
  std::uint32_t indexedOffset_ = 0;
};

// A file read in pieces (music). A read fills the destination on the loader thread; the
// callback runs on the main thread with the bytes read.
class AsyncLoadableStream : public AsyncLoadable {
 public:
  using Callback = std::function<void(AsyncLoadableStream&, std::uint32_t bytesRead)>;
  AsyncLoadableStream() : AsyncLoadable(true) {}
  ~AsyncLoadableStream() override;

  // Re-targets the stream at a file, from its start.
  void open(const char* name);
  // Queues a read of count bytes into destination.
  void request(void* destination, std::uint32_t count, Callback callback);
  void deliverBuffer(const SharedFileBuffer& buffer) override;

  std::uint64_t position() const { return position_; }
  std::uint32_t count() const { return count_; }

 private:
  friend struct LoaderAccess;
  std::unique_ptr<plat::File> file_;  // a loose file's open handle
  std::uint64_t position_ = 0;
  void* destination_ = nullptr;
  std::uint32_t count_ = 0;
  Callback callback_;
};

// A resource loaded through the loader, reference counted and watched by weak handles;
// each kind has a cache from names to weak handles.
template <class T>
class SharedResource : public SharedObject, public AsyncLoadable, public SafeObject {
 public:
  using Cache = HashMap<TString<char>, SafePtr<T>>;
  explicit SharedResource(bool streaming = false) : AsyncLoadable(streaming) {}
  static Cache& cache() { return staticObject<T, Cache>(); }
};

// A whole file shared by name.
class SharedFile : public SharedResource<SharedFile> {
 public:
  // The file of that name, one reference added for the caller: a live one from the
  // cache, else a new one being loaded (waited for when wait is true).
  static SharedFile* find(const char* name, bool wait);
  // Points the user at the file of that name; its callback runs when the file is loaded
  // (at once when it already is).
  static void request(SharedFileUser& user, const char* name, bool wait);

  void deliverBuffer(const SharedFileBuffer& buffer) override { file = buffer; }
  SharedFileBuffer file;
};

namespace plat::gfx {
class BaseTexture;
}

// A texture loaded through the loader: the render core fills the source size and one of
// the two textures in its onLoaded. Made with a count of 0; holders keep it as a counted
// pointer.
class SharedTexture : public SharedResource<SharedTexture> {
 public:
  static SharedTexture* create() { return new SharedTexture(); }
  // Releases both textures.
  ~SharedTexture() override;

  std::uint16_t width = 0;  // of the source image
  std::uint16_t height = 0;
  bool mipmapped = true;  // gets a mip chain and the texture-quality reduction
  plat::gfx::BaseTexture* texture = nullptr;
  plat::gfx::BaseTexture* cubeTexture = nullptr;
};

struct SharedTextureRef {
  // Drops the holder's reference (the last one deletes the texture) and nulls the pointer.
  static void clear(SharedTexture*& texture) {
    if (texture) texture->release();
    texture = nullptr;
  }
};

// A listener of a shared file.
class SharedFileUser {
 public:
  explicit SharedFileUser(std::function<void()> callback) : callback_(std::move(callback)) {}
  ~SharedFileUser() { release(); }
  SharedFileUser(const SharedFileUser&) = delete;
  SharedFileUser& operator=(const SharedFileUser&) = delete;

  // Unlinks from the file's listeners and drops the file reference.
  void release();
  SharedFile* file() const { return file_; }
  bool linked() const { return linked_; }

 private:
  friend class SharedFile;
  friend class AsyncLoadable;
  void unlink();

  SharedFileUser* prev_ = nullptr;
  SharedFileUser* next_ = nullptr;
  std::function<void()> callback_;
  bool linked_ = false;
  SharedFile* file_ = nullptr;
};

// Opens the archive set, starts the loader thread and sets the data root
// ("<working folder>/data/"). False, with nothing started, when the set cannot be opened.
bool StartArchiveFS();
// A set that cannot be opened ends the game as every data file it cannot go on without
// does: the reporter installed here is told the box's heading ("QERNS initialization
// error"), the set's file that failed and what is wrong with it; the shell installs the
// damaged-data fatal path (the file named, the box, the close). Without a reporter the
// layer shows the box itself: the heading, and on its next line "Cannot load <file>:
// <what>; the game cannot go on". A set that opened whose loader thread could not start
// is no file's fault: the reporter is told no file (null) and "The loader thread cannot
// be started", and the layer's own box says that on the heading's next line, followed by
// "; the game cannot go on".
using archive_fatal_reporter_fn = void (*)(const char* heading, const char* file, const char* what);
void SetArchiveFatalReporter(archive_fatal_reporter_fn reporter);
// The reporter installed (null without one).
archive_fatal_reporter_fn ArchiveFatalReporter();
// Tells the last failure of ArchiveOpen as above.
void ReportArchiveFSError();
// StartArchiveFS; a failure is told (ReportArchiveFSError) and answers false: the caller
// stops its start-up, the game cannot run without the set.
bool InitArchiveFS();
// Stops the loader thread, closes the set and empties the file cache.
void ShutdownArchiveFS();

// The file's buffer now, without the loader, when it is resident (index files, cache);
// record is set to the file's record or null.
SharedFileBuffer AcquireFileBuffer(const char* name, bool useCache, const ArchiveRecord*& record);
// Loads a whole file on the calling thread's behalf (at the front of the loader's queue),
// unpacked; empty when the file is missing or cannot be read.
SharedFileBuffer LoadFileSync(const char* name, bool useCache = true);
SharedFileBuffer OpenFileBuffer(const DataDirIterator& it);
// Reads a whole file through servlib::file_access: size = file length + 1, the last byte
// left for the caller's terminating zero. False when the file cannot be opened.
bool readFileText(const char* name, servlib::byte_buffer& out);
// Delivers what the loader finished; main thread.
void ProcessLoaded();
// One step of draining the loader's queue; false once nothing is pending.
bool WaitForLoader();

FilesCache* LoaderFilesCache();

// Test hooks, called on the loader thread without its lock: when a request has been
// chosen (its name), and when a request's read has ended.
using LoaderHookFn = void (*)(const char* name);
extern LoaderHookFn loader_pick_hook;
// Whether the loader has a priority request waiting; whether a request is being read.
bool LoaderHasPriority();
bool LoaderIsReading();
