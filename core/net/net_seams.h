// Seams of the network clients in front of services of the settings tree and file
// access, so that those can be swapped in where they become available.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace servlib::net_seam {

// Reads a signed decimal integer ("80", "-1"); false for an empty text or any other
// character. Stands in for servlib::parse_int.
bool parse_int(std::string_view text, int& value);

// Reads a whole file from disk into out: the file's bytes followed by two zero bytes
// (counted in out's size); false when the file cannot be read. Stands in for
// servlib::read_disk_file, whose result has the same shape.
bool read_disk_file(const std::string& name, std::vector<uint8_t>& out);

}  // namespace servlib::net_seam
