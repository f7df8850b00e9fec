/*
 * Builds and reads length-prefixed frames through a cursor moving over a byte buffer. On the
 * writing side values and strings go through putBytes, which checks the room, copies and refreshes
 * the length field, so the header matches the payload after each successful write. Both sides keep
 * a failure flag that stays set, so a caller can chain calls and test it once at the end.
 * takeFrame cuts received bytes into readers that point into the receive buffer.
 */
#include "net/link/packet.h"

#include "platform/text.h"

PacketWriter::PacketWriter(uint16_t id) : m_cursor(m_room + kFrameHeaderSize) {
  const uint16_t len = kFrameHeaderSize;
  std::memcpy(m_room, &len, 2);
  std::memcpy(m_room + 2, &id, 2);
}

uint16_t PacketWriter::id() const {
  uint16_t v;
  std::memcpy(&v, m_room + 2, 2);
  return v;
}

bool PacketWriter::reserve(size_t n) {
  // A failed writer refuses even a write that would fit, so a message never continues after a gap.
  if (m_failed) return false;
  // With 2000 bytes used, n = 48 passes and 49 fails.
  if (n > size_t(m_room + kRoom - m_cursor)) {
    m_failed = true;
    return false;
  }
  return true;
}

PacketWriter& PacketWriter::putBytes(const void* data, size_t n) {
  if (!reserve(n)) return *this;
  if (n) std::memcpy(m_cursor, data, n);
  m_cursor += n;
  // The length field follows the cursor; the room keeps it within 16 bits.
  const uint16_t len = length();
  std::memcpy(m_room, &len, 2);
  return *this;
}

PacketWriter& PacketWriter::writeUtf8(std::string_view text) {
  const size_t zero = text.find('\0');
  if (zero != std::string_view::npos) text = text.substr(0, zero);
  // Reserves count, text and 0 byte together, so a count is never written without its text: "abc"
  // needs 6 bytes and its count is 4.
  if (!reserve(2 + text.size() + 1)) return *this;
  put(uint16_t(text.size() + 1));
  putBytes(text.data(), text.size());
  return put(uint8_t(0));
}

PacketWriter& PacketWriter::writeUtf8(const char* text) {
  return writeUtf8(std::string_view(text ? text : ""));
}

PacketWriter& PacketWriter::writeNarrow(const TString<char>& text) {
  return writeUtf8(text.view());
}

PacketWriter& PacketWriter::writeString(const char16_t* text) {
  std::u16string_view v = text ? std::u16string_view(text) : std::u16string_view();
  return writeUtf8(plat::utf16ToUtf8(v));
}

PacketWriter& PacketWriter::writeWString(const TString<char16_t>& text) {
  return writeString(text.c_str());
}

PacketWriter& PacketWriter::writeWideString(const std::u16string& text) {
  return writeString(text.c_str());
}

PacketReader::PacketReader(const uint8_t* frame, size_t size) : m_begin(frame) {
  if (!frame || size < size_t(kFrameHeaderSize)) {
    // Equal cursor and end make remaining() 0, even for a null frame.
    m_cursor = m_end = frame;
    m_failed = true;
    return;
  }
  m_end = frame + size;
  std::memcpy(&m_id, frame + 2, 2);
  m_cursor = frame + kFrameHeaderSize;
}

bool PacketReader::take(size_t n) {
  if (n > remaining()) {
    // Leaving nothing to read makes later reads of one or more bytes fail as well.
    m_cursor = m_end;
    m_failed = true;
    return false;
  }
  m_cursor += n;
  return true;
}

bool PacketReader::getBytes(void* out, size_t n) {
  if (n > remaining()) {
    if (n) std::memset(out, 0, n);
    return take(n);
  }
  if (n) std::memcpy(out, m_cursor, n);
  m_cursor += n;
  return true;
}

bool PacketReader::skip(size_t n) { return take(n); }

bool PacketReader::stringBytes(std::string_view& out) {
  out = {};
  const uint16_t n = getU16();
  if (m_failed || n == 0) return !m_failed;
  // Kept because take() moves the cursor past the text.
  const uint8_t* text = m_cursor;
  if (!take(n)) return false;
  out = std::string_view(reinterpret_cast<const char*>(text), size_t(n) - 1);
  return true;
}

std::u16string PacketReader::readString() {
  std::string_view bytes;
  if (!stringBytes(bytes)) return {};
  return plat::utf8ToUtf16(bytes);
}

std::string PacketReader::readUtf8() {
  std::string_view bytes;
  if (!stringBytes(bytes)) return {};
  return std::string(bytes);
}

void PacketReader::readWString(TString<char16_t>& out) {
  const std::u16string text = readString();
  out.assign(text.data(), int(text.size()));
}

FrameStatus takeFrame(const uint8_t*& read, const uint8_t* write, PacketReader& out) {
  const size_t available = size_t(write - read);
  if (available < size_t(kFrameHeaderSize)) return FrameStatus::Incomplete;
  uint16_t len;
  std::memcpy(&len, read, 2);
  if (len < kFrameHeaderSize) return FrameStatus::Corrupt;
  // read has not moved, so the caller can repeat the call once more bytes have arrived.
  if (len > available) return FrameStatus::Incomplete;
  out = PacketReader(read, len);
  read += len;
  return FrameStatus::Frame;
}
