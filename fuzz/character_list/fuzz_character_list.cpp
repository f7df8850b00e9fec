// Arbitrary bytes read as the account's character list: no read leaves the message, a
// record cut short ends the list, and every colour index stays inside its palette. The
// first byte sizes the two palettes (0 to 15 entries each, 0 an empty palette).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/config/prm.h"
#include "net/session/character_list.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t hair = data[0] & 15;
  const size_t skin = data[0] >> 4;
  prm().hairColors.resize(hair);
  prm().skinColors.resize(skin);
  std::vector<uint8_t> frame(4 + size - 1);
  const size_t length = frame.size() > 0xffff ? 0xffff : frame.size();
  frame.resize(length);
  frame[0] = uint8_t(length);
  frame[1] = uint8_t(length >> 8);
  frame[2] = 1;
  for (size_t i = 4; i < length; ++i) frame[i] = data[i - 3];
  PacketReader reader(frame.data(), frame.size());
  std::vector<CharacterRecord> list(2);
  const bool complete = ReadCharacterList(reader, list);
  check(reader.cursor() <= reader.end());
  // A complete list holds exactly the count the message gives.
  if (complete) check(size >= 3 && list.size() == size_t(frame[4] | (frame[5] << 8)));
  for (const CharacterRecord& r : list) {
    check(hair ? r.appearance[0] < hair : r.appearance[0] == 0);
    check(skin ? r.appearance[1] < skin : r.appearance[1] == 0);
    if (r.id == 0) check(r.name.empty() && r.equipment.empty());
  }
  return 0;
}
