/*
 * Selects chunks through a block's table and hands out their bytes within bounds. open() sets the
 * table's limits, findChunk() picks an entry and its range, and the reads move cursor_ towards
 * chunkEnd_. When current_ equals tableEnd_ no chunk is selected, and reads do nothing.
 */
#include "render/chunked/chunked_block.h"

void ChunkedBlock::open(const uint8_t*& position, const uint8_t* end) {
  *this = ChunkedBlock();
  if (!position) return;
  const size_t available = end > position ? static_cast<size_t>(end - position) : 0;
  if (available < 8) {
    if (end > position) position = end;
    return;
  }
  const uint32_t size = u32At(position);
  if (size < 8 || size > available) {
    position = end;
    return;
  }
  const uint32_t count = u32At(position + 4);
  const uint8_t* block = position;
  position += size;
  // position has already moved on, so a bad count skips this block alone. Dividing avoids overflow
  // in 8 * count; a size of 24 allows 2 entries.
  if (count > (size - 8) / 8) return;
  base_ = block;
  size_ = size;
  tableEnd_ = block + 8 + 8 * static_cast<size_t>(count);
  current_ = tableEnd_;
}

void ChunkedBlock::openIn(ChunkedBlock& outer) {
  if (!outer.readable()) {
    *this = ChunkedBlock();
    return;
  }
  // outer must be another reader, because open() resets this one before looking at the position.
  open(outer.cursor_, outer.chunkEnd_);
}

bool ChunkedBlock::findChunk(int32_t id) {
  if (!base_) return false;
  const uint8_t* table = base_ + 8;
  const uint8_t* found = nullptr;
  // With ids 5, 7, 5, repeated searches for 5 hit entries 0, 2, 0, while a second search for 7 in
  // a row misses, as the last hit is excluded.
  for (const uint8_t* e = current_ == tableEnd_ ? table : current_ + 8; e < tableEnd_; e += 8) {
    if (static_cast<int32_t>(u32At(e)) == id) {
      found = e;
      break;
    }
  }
  if (!found && current_ != tableEnd_) {
    for (const uint8_t* e = table; e < current_; e += 8) {
      if (static_cast<int32_t>(u32At(e)) == id) {
        found = e;
        break;
      }
    }
  }
  if (!found) {
    current_ = tableEnd_;
    return false;
  }
  current_ = found;
  const uint32_t tableBytes = static_cast<uint32_t>(tableEnd_ - base_);
  const uint32_t first = u32At(found + 4);
  const uint32_t last = found + 8 < tableEnd_ ? u32At(found + 12) : size_;
  if (first < tableBytes || first > last || last > size_) {
    // A damaged entry: an empty chunk, so that every read of it keeps its default.
    cursor_ = chunkEnd_ = tableEnd_;
  } else {
    cursor_ = base_ + first;
    chunkEnd_ = base_ + last;
  }
  return true;
}

void ChunkedBlock::read(void* destination, size_t size) {
  const uint8_t* bytes = take(size);
  if (bytes && size) std::memcpy(destination, bytes, size);
}

const uint8_t* ChunkedBlock::take(size_t size) {
  if (!readable()) return nullptr;
  // Comparing the bytes left avoids forming a pointer past the buffer for a huge size.
  if (static_cast<size_t>(chunkEnd_ - cursor_) < size) {
    endChunk();
    return nullptr;
  }
  const uint8_t* bytes = cursor_;
  cursor_ += size;
  return bytes;
}

void ChunkedBlock::readString(std::string_view& value) {
  if (!readable()) return;
  const size_t left = static_cast<size_t>(chunkEnd_ - cursor_);
  const void* zero = left ? std::memchr(cursor_, 0, left) : nullptr;
  if (!zero) {
    endChunk();
    return;
  }
  const size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - cursor_);
  value = std::string_view(reinterpret_cast<const char*>(cursor_), length);
  cursor_ += length + 1;
}
