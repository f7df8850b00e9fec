// The mail window's messages from arbitrary bytes against the small items table of the
// item-entry target, its plain item stacking by 1000. The first byte picks the message (even
// the letter list, odd the answer to a name check); the rest is the payload. Nothing is
// read past the message, no more letters are kept than the count allows or the bytes can
// hold, every letter's empty flag agrees with what it holds, and preparing the
// attachments keeps each number's total count, cuts no piece above the stack size before the
// letter's last allowed piece, and numbers the pieces in message order; taking them one by
// one from the front ends.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "core/memory/pools.h"
#include "fuzz/item_entry/item_tables.h"
#include "logic/storage/logic_storage.h"
#include "net/link/packet.h"
#include "windows/services/mail_payloads.h"

namespace {

constexpr std::int16_t kStack = 1000;
// The smallest letter: id, three empty strings (a count of 0 each), money, flags, the
// unused value, no attachments.
constexpr std::size_t kSmallestLetter = 8 + 3 * 2 + 8 + 1 + 4 + 2;

void checkPrepared(MailLetter& letter) {
  // Numbers are bytes: positions past 255 share them with earlier ones, alike before
  // and after, so the totals by number still agree.
  std::map<std::uint8_t, std::int64_t> before;
  for (std::size_t i = 0; i < letter.attachments.size(); ++i)
    before[static_cast<std::uint8_t>(i)] += letter.attachments[i].count;
  const bool ordered = letter.attachments.size() <= 256;
  letter.prepareAttachments();
  std::map<std::uint8_t, std::int64_t> after;
  std::uint8_t last = 0;
  for (std::size_t i = 0; i < letter.attachments.size(); ++i) {
    const ItemRecord& piece = letter.attachments[i];
    if (ordered && piece.listIndex < last) std::abort();
    last = piece.listIndex;
    // Cutting stops when the next piece would be the last record the letter may hold:
    // from there on an attachment keeps what is left of it whole.
    if (piece.typeId == 1 && piece.count > kStack && i + 1 < MailLetter::kMaxPieces) std::abort();
    after[piece.listIndex] += piece.count;
  }
  if (before != after) std::abort();
  std::size_t left = letter.attachments.size();
  while (left != 0) {
    letter.removeAttachment(0);
    if (letter.attachments.size() != --left) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  (void)item_fuzz::framedWithTables(nullptr, 0);
  findItem(1)->body->stackSize = kStack;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t* payload = data + 1;
  const std::size_t length = size - 1;
  const std::vector<std::uint8_t> frame = item_fuzz::framedWithTables(payload, length);
  PacketReader reader(frame.data(), frame.size());
  if (data[0] % 2 == 0) {
    std::vector<MailLetter> letters;
    const bool whole = readMailList(reader, letters);
    const std::size_t count = length >= 2 ? static_cast<std::size_t>(payload[0] | (payload[1] << 8)) : 0;
    if (letters.size() > count || letters.size() > (length - (length >= 2 ? 2 : length)) / kSmallestLetter)
      std::abort();
    if (whole && letters.size() != count) std::abort();
    for (MailLetter& letter : letters) {
      if (letter.empty != (letter.money == 0 && letter.attachments.empty() && letter.text.empty())) std::abort();
      checkPrepared(letter);
    }
  } else {
    std::uint32_t id = 0;
    if (readCharExists(reader, id) != (length >= 4)) std::abort();
  }
  if (reader.cursor() > reader.end()) std::abort();
  return 0;
}
