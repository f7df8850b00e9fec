/*
 * Adapts the library's integer parser and file reader to the standard types the network clients
 * use.
 */
#include "core/net/net_seams.h"

#include "core/file/file_access.h"
#include "core/storage/parse.h"
#include "core/strings/byte_buffer.h"

namespace servlib::net_seam {

bool parse_int(std::string_view text, int& value) {
  std::int32_t parsed = 0;
  // On failure value keeps what the caller put there.
  if (!servlib::parse_int(text, parsed)) return false;
  value = parsed;
  return true;
}

bool read_disk_file(const std::string& name, std::vector<uint8_t>& out) {
  byte_buffer buffer;
  const bool ok = servlib::read_disk_file(name.c_str(), buffer);
  if (ok) {
    out.assign(buffer.data, buffer.data + buffer.size);
  } else {
    out.clear();
  }
  // Needed on both paths; out holds its own copy.
  byte_buffer_free(buffer);
  return ok;
}

}  // namespace servlib::net_seam
