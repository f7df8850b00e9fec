// The mail window's messages as the server sends them: the letter list and the answer to
// a receiver name check; and the two routines that keep a letter's attachments in the
// shape the window takes them in. Kept apart from the window so that the readers can be
// exercised alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "entities/items/item_record.h"

class PacketReader;

// One letter of the mailbox. Each attachment carries its attachment number (the number
// the server knows it by) in ItemRecord::listIndex.
struct MailLetter {
  static constexpr std::uint8_t kRead = 0x1;
  static constexpr std::uint8_t kCashOnDelivery = 0x2;

  // Numbers every attachment by its position in the message, then cuts an attachment
  // larger than its item's stack size into stacks of that size (the last one holds the
  // rest), each keeping the number. An item without a stack size of at least 1 stays
  // whole. The cutting stops once the letter holds kMaxPieces records, far more than the
  // attachment slots a letter is written with; what is left of that attachment and every
  // later one stays whole, so nothing is lost and a server count of 32767 with a stack
  // size of 1 costs no more than kMaxPieces records.
  void prepareAttachments();
  static constexpr std::size_t kMaxPieces = 64;
  // After the attachment at position k was taken: every attachment from k on whose
  // number is above k gets its number lowered by 1, then the one at k goes. Nothing for a
  // position past the end.
  void removeAttachment(std::size_t k);

  std::uint64_t id = 0;
  std::u16string sender;
  std::u16string title;
  std::u16string text;
  std::int64_t money = 0;  // the money attached, or the price of a cash-on-delivery letter
  std::uint8_t flags = 0;
  std::uint32_t unused = 0;  // sent with every letter, not shown
  std::vector<ItemRecord> attachments;
  bool empty = false;  // arrived with no money, no attachments and no text
};

// u64 id (low u32 first), strings sender, title and text, signed 64-bit money, byte
// flags, u32, u16 m and m item entries; the empty flag set from what was read. False when
// the message ends inside the letter.
bool readMailLetter(PacketReader& reader, MailLetter& letter);
// u16 n and n letters into a list emptied first. False when the message ends before the
// count or inside a letter; the list keeps the letters read whole.
bool readMailList(PacketReader& reader, std::vector<MailLetter>& letters);
// u32 character id, 0 for no such character; false when it does not read.
bool readCharExists(PacketReader& reader, std::uint32_t& characterId);
