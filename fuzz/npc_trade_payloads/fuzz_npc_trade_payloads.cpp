// The NPC dialog's three messages and the trade window's money message from arbitrary
// bytes. The first byte picks the reader (0 the main dialog, 1 a quest dialog, 2 a snap
// step, 3 the trade money); the rest is the payload. A reader that answers true read
// exactly its message's layout, with no more entries or values than the counts say; one
// that answers false ran out of bytes; nothing is read past the message.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/memory/pools.h"
#include "net/link/packet.h"
#include "windows/services/npc_trade_payloads.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t which = data[0] % 4;
  const std::uint8_t* payload = data + 1;
  const std::size_t length = size - 1;
  std::vector<std::uint8_t> frame(4, 0);
  frame.insert(frame.end(), payload, payload + length);
  PacketReader reader(frame.data(), frame.size());
  bool read = false;
  std::size_t expected = 0;  // the bytes the message takes when it reads
  if (which == 0) {
    NpcMainDialog dialog;
    read = readNpcMainDialog(reader, dialog);
    if (read && dialog.entries.size() != payload[0]) std::abort();
    if (read) expected = 1 + 5 * dialog.entries.size() + 16;
  } else if (which == 1) {
    NpcQuestDialog dialog;
    read = readNpcQuestDialog(reader, dialog);
    if (read && dialog.progress.size() != payload[4]) std::abort();
    if (read) expected = 4 + 1 + 4 * dialog.progress.size() + 8;
  } else if (which == 2) {
    NpcSnapStep step;
    read = readNpcSnapStep(reader, step);
    expected = 9;
  } else {
    TradeMoney money;
    read = readTradeMoney(reader, money);
    expected = 9;
  }
  if (read != !reader.failed()) std::abort();
  if (read && static_cast<std::size_t>(reader.cursor() - reader.begin()) != 4 + expected) std::abort();
  if (which >= 2 && read != (length >= expected)) std::abort();
  if (reader.cursor() > reader.end()) std::abort();
  return 0;
}
