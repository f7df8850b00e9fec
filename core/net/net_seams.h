// Seams of the network clients in front of services of the settings tree and file
// access: the clients call these, which forward to the library's own functions.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace servlib::net_seam {

// The settings tree's integer text (servlib::parse_int: decimal, "0x"/"$" hexadecimal,
// radix suffixes); false for an empty or malformed text.
bool parse_int(std::string_view text, int& value);

// servlib::read_disk_file into a vector: the file's bytes followed by two zero bytes
// (counted in out's size); false when the file cannot be read.
bool read_disk_file(const std::string& name, std::vector<uint8_t>& out);

}  // namespace servlib::net_seam
