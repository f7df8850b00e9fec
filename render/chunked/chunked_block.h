// The reader of chunked binary blocks, the container of every binary world and model
// datum. A block is
//   u32 size S (header and table included), u32 count N,
//   N entries of { i32 id, u32 offset from the block's start },
//   the chunk data, in the order of the table;
// the data of entry i runs from its offset to the next entry's offset (S for the last).
// Ids need not be sorted or unique. Values are little-endian at any byte position.
//
// Readers look chunks up by id and read what they know; every value whose chunk is
// missing keeps the default the caller set. The reader points into the caller's bytes:
// no allocation, no copy. Every read is checked against the chunk's end and every
// block against the bytes it may occupy, so damaged data yields defaults instead of
// reads outside the buffer:
//   - a block whose size is below 8, runs past the readable end, or whose table does not
//     fit in its size is no block: every search fails;
//   - an entry whose range lies outside the block or inside its table is an empty chunk;
//   - a read that would pass the chunk's end keeps the caller's value and ends the
//     chunk (as a failed search does), so later reads of that chunk keep theirs too.
// A reader is a plain value used by one thread; several may read one block at once.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "chunked blocks are read in place");

class ChunkedBlock {
 public:
  // Opens the block at position, whose readable bytes end at end, and moves position
  // behind the block (by its size) whatever is read from it later. A block whose size is
  // below 8 or runs past end moves position to end, so that a loop over a sequence of
  // blocks always ends. A null position gives no block and stays null.
  void open(const uint8_t*& position, const uint8_t* end);
  // Opens a block nested at the cursor of the outer reader's chunk, bounded by that
  // chunk, and moves the outer cursor behind it. With no readable outer chunk this is no
  // block and the outer reader is unchanged.
  void openIn(ChunkedBlock& outer);

  // Searches the table from the entry after the last hit to the end, then from the
  // first entry up to the last hit (excluded). True: the chunk found is the one read
  // from. False: reads are no-ops until the next successful search.
  bool findChunk(int32_t id);

  // Reads one value of the type's width (4-byte numbers, 16- and 8-bit values, packed
  // records) and advances the cursor; otherwise value keeps what it held.
  template <class T>
  void read(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    read(static_cast<void*>(&value), sizeof(T));
  }
  // Copies size bytes (an array of values) and advances the cursor by them.
  void read(void* destination, size_t size);
  // The next size bytes in place, the cursor advanced by them; null (and the chunk ended,
  // as read() ends it) when the chunk holds fewer.
  const uint8_t* take(size_t size);
  // A zero-terminated 8-bit string: value views it in the block (the terminator
  // excluded) and the cursor moves behind the terminator. Without a terminator before the
  // chunk's end value is kept and the chunk ends.
  void readString(std::string_view& value);

  // Whether reads take values now: a chunk was found and has not been ended.
  bool readable() const { return cursor_ != nullptr && current_ != tableEnd_; }
  // Whether the chunk last found holds bytes behind the cursor (optional trailing data).
  bool moreInChunk() const { return readable() && cursor_ < chunkEnd_; }

  const uint8_t* base() const { return base_; }
  const uint8_t* cursor() const { return cursor_; }
  const uint8_t* chunkEnd() const { return chunkEnd_; }

 private:
  static uint32_t u32At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
  void endChunk() { current_ = tableEnd_; }

  const uint8_t* base_ = nullptr;      // first byte of the block; null: no block
  const uint8_t* current_ = nullptr;   // entry of the last hit; tableEnd_ after a miss
  const uint8_t* tableEnd_ = nullptr;  // base + 8 + 8 N
  const uint8_t* cursor_ = nullptr;    // read position in the chunk; null before a hit
  const uint8_t* chunkEnd_ = nullptr;  // one past the chunk's last byte
  uint32_t size_ = 0;                  // S
};
