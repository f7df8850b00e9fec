// unpack_slcb on arbitrary bytes: whatever the sizes in the header claim, it must read
// only the input it is given and either refuse (size 0) or fill exactly the unpacked
// size. The input is copied to a buffer of its exact length so that any read past the
// end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/strings/byte_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFFFFFFu) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  servlib::byte_buffer out;
  servlib::byte_buffer_init(out);
  const bool ok = servlib::unpack_slcb(copy.get(), static_cast<uint32_t>(size), out);
  if (ok) {
    uint32_t declared;
    std::memcpy(&declared, copy.get() + 4, 4);  // little-endian host
    if (out.size != declared || out.capacity < out.size) std::abort();
  } else if (out.size != 0) {
    std::abort();
  }
  servlib::byte_buffer_free(out);
  return 0;
}
