// The Bin archive reader on arbitrary bytes (the checks are in record.h).
#include <cstddef>
#include <cstdint>

#include "refl/BinArchive.h"
#include "fuzz/bin_iarchive/record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzrec::startUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzrec::checkInput<refl::BinOArchive, refl::BinIArchive>(data, size);
}
