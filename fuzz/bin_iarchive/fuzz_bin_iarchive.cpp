// The Bin archive reader on arbitrary bytes: no read outside the input (an exact-size copy,
// so the address sanitizer catches any), no container holding more elements than the
// input has bytes, and whatever was read writes out and reads back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "refl/BinArchive.h"
#include "fuzz/bin_iarchive/record.h"

namespace {

std::string write(fuzzrec::Record& r) {
  refl::BinOArchive out;
  r.serialize(out);
  return out.bytes();
}

bool read(const std::string& bytes, fuzzrec::Record& r) {
  refl::BinIArchive in;
  if (!in.open(bytes.data(), bytes.size())) return false;
  r.serialize(in);
  return !in.damaged();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzrec::startUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);

  fuzzrec::Record r;
  refl::BinIArchive in;
  if (!in.open(copy.get(), size)) return 0;
  r.serialize(in);
  if (r.elements() > size) std::abort();

  // What was read writes out and reads back unchanged. The second generation is the
  // one compared: a first pass may still shorten wide strings at a zero unit.
  std::string first = write(r);
  fuzzrec::Record again;
  if (!read(first, again)) std::abort();
  std::string second = write(again);
  fuzzrec::Record third;
  if (!read(second, third)) std::abort();
  if (write(third) != second) std::abort();
  return 0;
}
