// Arbitrary bytes, invalid UTF-8 included, through the character-name check and the
// filter of obscene words with the tests' own roots: no crash or overrun, a valid name is
// also clean, and the normalised text holds only single spaces between lowercase
// letters and digits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "windows/inventory/names/name_check.h"
#include "windows/inventory/names/tests/test_roots.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool cyrillicLower(unsigned char a, unsigned char b) {
  return (a == 0xD0 && b >= 0xB0 && b <= 0xBF) || (a == 0xD1 && b >= 0x80 && b <= 0x8F);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (nameRegexInit(kTestRoots), true);
  (void)ready;
  static std::vector<char> work(kNameWorkBufferSize), out(kNameWorkBufferSize);
  const char* text = reinterpret_cast<const char*>(data);

  const bool name = checkNamePatterns(text, size);
  const bool clean = isTextClean(work.data(), out.data(), text, size);
  check(!name || clean);

  std::string norm;
  if (!normalizeNameText(text, size, norm)) return 0;  // invalid UTF-8
  for (size_t i = 0; i < norm.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(norm[i]);
    if (c == ' ') {
      check(i + 1 == norm.size() || norm[i + 1] != ' ');
    } else if (c >= 0x80) {
      check(i + 1 < norm.size() && cyrillicLower(c, static_cast<unsigned char>(norm[i + 1])));
      ++i;
    } else {
      check((c >= 'a' && c <= 'z') || (c >= '1' && c <= '9' && c != '3' && c != '6'));
    }
  }
  return 0;
}
