// Text conversions and command-line quoting on arbitrary input: no crash, and whatever
// converts cleanly converts back to the same bytes; any argument list survives being
// joined into one command line and split again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::u16string wide;
  const bool utf8Ok = plat::utf8ToUtf16(bytes, wide);
  std::string narrow;
  check(plat::utf16ToUtf8(wide, narrow));  // the decoder never yields a lone surrogate
  if (utf8Ok) check(narrow == bytes);

  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  const bool utf16Ok = plat::utf16ToUtf8(units, narrow);
  check(plat::utf8ToUtf16(narrow, wide));  // the encoder always writes valid UTF-8
  if (utf16Ok) check(wide == units);

  std::string ansi;
  if (plat::cp1251ToUtf16(bytes, wide)) {
    check(plat::utf16ToCp1251(wide, ansi));
    check(ansi == bytes);
  }

  // Split the units as a command line, then join the arguments (as valid UTF-8 without
  // NUL, which is all argv can carry) and split again.
  const std::vector<std::u16string> args = plat::splitCommandLine(units);
  std::vector<std::string> argvText = {"prog"};
  std::vector<std::u16string> expected = {u"prog"};
  for (size_t i = 1; i < args.size(); ++i) {
    std::string a;
    if (!plat::utf16ToUtf8(args[i], a) || a.find('\0') != std::string::npos) continue;
    argvText.push_back(a);
    expected.push_back(args[i]);
  }
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  plat::initProcess(static_cast<int>(argv.size()), argv.data());
  check(plat::commandLineArgs() == expected);
  return 0;
}
