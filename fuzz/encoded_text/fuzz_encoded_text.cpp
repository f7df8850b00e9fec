// The encoded text of chat lines over arbitrary UTF-16 input: read into elements, written
// back, and the written text read again gives the same elements; the encoded length
// agrees with what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "interface/encoded_text/encoded_text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool sameElement(EditElement a, EditElement b) {
  if (IsCharElement(a) || IsCharElement(b)) return a == b;
  return *ObjectOf(a) == *ObjectOf(b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text(size / 2, u'\0');
  std::memcpy(text.data(), data, text.size() * 2);
  std::vector<EditElement> first;
  const std::size_t read = ReadEncodedText(text, first);
  check(read <= text.size());
  std::u16string written;
  WriteEncodedText(first.data(), first.data() + first.size(), written);
  check(EncodedLength(first.data(), first.data() + first.size()) == std::int64_t(written.size()));
  std::vector<EditElement> second;
  check(ReadEncodedText(written, second) == written.size());
  check(first.size() == second.size());
  for (std::size_t i = 0; i < first.size(); ++i) check(sameElement(first[i], second[i]));
  std::u16string again;
  WriteEncodedText(second.data(), second.data() + second.size(), again);
  check(again == written);
  FreeEditObjects(first.data(), first.data() + first.size());
  FreeEditObjects(second.data(), second.data() + second.size());
  return 0;
}
