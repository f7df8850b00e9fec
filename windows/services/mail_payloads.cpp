/*
 * Reads the mailbox messages field by field and reshapes a letter's attachments. readMailList
 * counts the letters and hands each to readMailLetter, which in turn reads the item list; a
 * failure at either level ends the reading with false. The readers do not call prepareAttachments,
 * so numbering and cutting the attachments is a separate step.
 */
#include "windows/services/mail_payloads.h"

#include "hints/hint_build.h"
#include "logic/records/items.h"
#include "net/link/packet.h"

void MailLetter::prepareAttachments() {
  std::vector<ItemRecord> prepared;
  prepared.reserve(attachments.size());
  for (std::size_t position = 0; position < attachments.size(); ++position) {
    ItemRecord& attachment = attachments[position];
    attachment.listIndex = static_cast<std::uint8_t>(position);
    const LogicItem* body = logicItemBody(static_cast<std::uint32_t>(attachment.typeId));
    const std::int32_t stack = body ? body->stackSize : 0;
    // A stack size below 1 would never finish the cut; the piece limit bounds the work.
    while (stack >= 1 && attachment.count > stack && prepared.size() + 1 < kMaxPieces) {
      // The copy carries the whole record, number included, and only the counts then differ: 25
      // items with a stack size of 10 become 10, 10 and a last record of 5.
      ItemRecord& piece = prepared.emplace_back(attachment);
      piece.count = static_cast<std::int16_t>(stack);
      attachment.count = static_cast<std::int16_t>(attachment.count - stack);
    }
    prepared.push_back(std::move(attachment));
  }
  attachments = std::move(prepared);
}

void MailLetter::removeAttachment(std::size_t k) {
  if (k >= attachments.size()) return;
  for (std::size_t i = k; i < attachments.size(); ++i)
    if (attachments[i].listIndex > k) --attachments[i].listIndex;
  attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(k));
}

bool readMailLetter(PacketReader& reader, MailLetter& letter) {
  letter.id = reader.getU64();
  letter.sender = reader.readString();
  letter.title = reader.readString();
  letter.text = reader.readString();
  letter.money = reader.getI64();
  letter.flags = reader.getU8();
  letter.unused = reader.getU32();
  // One check covers all the reads above, and the item list is not started after a failure.
  if (reader.failed()) return false;
  const bool whole = readItemList(reader, letter.attachments);
  letter.empty = letter.money == 0 && letter.attachments.empty() && letter.text.empty();
  return whole;
}

bool readMailList(PacketReader& reader, std::vector<MailLetter>& letters) {
  letters.clear();
  const std::uint16_t count = reader.getU16();
  if (reader.failed()) return false;
  for (std::uint16_t i = 0; i < count; ++i) {
    MailLetter letter;
    if (!readMailLetter(reader, letter)) return false;
    // Added only after a whole read, so a letter cut short never enters the list.
    letters.push_back(std::move(letter));
  }
  return true;
}

bool readCharExists(PacketReader& reader, std::uint32_t& characterId) {
  characterId = reader.getU32();
  return !reader.failed();
}
