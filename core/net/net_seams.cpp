#include "core/net/net_seams.h"

#include "core/file/file_access.h"
#include "core/strings/byte_buffer.h"

namespace servlib::net_seam {

bool parse_int(std::string_view text, int& value) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  uint32_t result = 0;  // wraps modulo 2^32 like the settings tree's parser
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10u + static_cast<uint32_t>(c - '0');
  }
  if (negative) result = 0u - result;
  value = static_cast<int>(result);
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
  byte_buffer_free(buffer);
  return ok;
}

}  // namespace servlib::net_seam
