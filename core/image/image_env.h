// What the image code needs from the rest of the library: whole-file reads and
// writes, the library heap and the error report. Each is a replaceable function
// pointer (tests install fakes); the defaults read through the library's file access
// (servlib::load_file), write loose files, and forward to servlib::mem_alloc_hook,
// mem_free_hook and error_hook.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace servlib::image_env {

using read_file_fn = bool (*)(std::string_view name, std::vector<uint8_t>& out);
using write_file_fn = bool (*)(std::string_view name, const void* data, size_t size);
using alloc_fn = void* (*)(size_t size);
using free_fn = void (*)(void* block);
using error_fn = void (*)(const char* text);

// Reads a whole file for `bitmap_c::load_png_file`. Default: servlib::load_file.
extern read_file_fn read_file;
// Creates (or replaces) a file with the given bytes for the BMP and PNG writers.
// Default: plat::writeWholeFile.
extern write_file_fn write_file;
// Heap for bitmap cores, decoder scratch and libpng.
extern alloc_fn mem_alloc;
extern free_fn mem_free;
// Input the decoders cannot handle ("unsupported png format").
extern error_fn report_error;

// Puts every pointer above back to its default.
void restore_defaults();

}  // namespace servlib::image_env
