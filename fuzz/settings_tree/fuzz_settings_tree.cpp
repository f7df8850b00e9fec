// The settings-tree record reader on arbitrary bytes, as they are and, when they carry
// the "slcb" header, unpacked first. Whatever the lengths and counts claim, the reader
// must stay inside its input and allocate only what the input can hold. A record it
// accepts must write back to bytes that read, and write again, to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/storage/storage.h"

namespace {

void read_and_check(const std::uint8_t* data, std::size_t size) {
  servlib::stream_input_memory_c in(data, size);
  servlib::storage_folder_c root;
  if (!root.read(in, 0)) return;
  servlib::stream_output_memory_c out;
  root.write(out, 0);
  servlib::stream_input_memory_c again(out.data(), out.size());
  servlib::storage_folder_c back;
  if (!back.read(again, 0)) std::abort();
  // The flags written are worked out from the children, so only the second writing
  // must repeat the first byte for byte; a clone hashes as its original.
  servlib::storage_item_base_c* copy = back.clone();
  if (!copy || copy->hash(true) != back.hash(true)) std::abort();
  delete copy;
  servlib::stream_output_memory_c rewritten;
  back.write(rewritten, 0);
  if (rewritten.size() != out.size() || std::memcmp(rewritten.data(), out.data(), out.size()) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // An exact-size copy, so any read past the end is caught.
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  read_and_check(copy.get(), size);

  servlib::byte_buffer unpacked;
  if (servlib::unpack_slcb(copy.get(), std::uint32_t(size), unpacked)) {
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[unpacked.size ? unpacked.size : 1]);
    if (unpacked.size) std::memcpy(exact.get(), unpacked.data, unpacked.size);
    read_and_check(exact.get(), unpacked.size);
  }
  servlib::byte_buffer_free(unpacked);
  return 0;
}
