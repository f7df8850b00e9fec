#include "core/image/image_env.h"

#include <string>

#include "core/file/file_access.h"
#include "core/memory/pools.h"
#include "core/strings/byte_buffer.h"
#include "platform/fs.h"

namespace servlib::image_env {
namespace {

// Forward to the library hooks as they are at the time of the call, so that hooks
// installed later take effect here too.
void* heap_alloc(size_t size) { return servlib::mem_alloc_hook(size ? size : 1); }
void heap_free(void* block) { servlib::mem_free_hook(block); }
void library_error(const char* text) { servlib::error_hook(text); }

// Whole files come through the library's replaceable file access, so images inside the
// archive set load like loose ones.
bool library_read(std::string_view name, std::vector<uint8_t>& out) {
  const std::string path(name);
  byte_buffer buffer;
  const bool ok = servlib::load_file(path.c_str(), buffer);
  if (ok) out.assign(buffer.data, buffer.data + buffer.size);
  byte_buffer_free(buffer);
  return ok;
}

}  // namespace

read_file_fn read_file = &library_read;
write_file_fn write_file = &plat::writeWholeFile;
alloc_fn mem_alloc = &heap_alloc;
free_fn mem_free = &heap_free;
error_fn report_error = &library_error;

void restore_defaults() {
  read_file = &library_read;
  write_file = &plat::writeWholeFile;
  mem_alloc = &heap_alloc;
  mem_free = &heap_free;
  report_error = &library_error;
}

}  // namespace servlib::image_env
