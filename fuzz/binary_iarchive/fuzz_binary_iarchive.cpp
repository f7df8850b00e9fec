// The Binary archive reader on arbitrary bytes (the checks are in record.h).
#include <cstddef>
#include <cstdint>

#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "fuzz/bin_iarchive/record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzrec::startUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzzrec::checkInput<refl::BinaryOArchive, refl::BinaryIArchive>(data, size);
}
