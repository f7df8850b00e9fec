#include "core/image/image_env.h"

#include "core/memory/pools.h"
#include "platform/fs.h"

namespace servlib::image_env {
namespace {

// Forward to the library hooks as they are at the time of the call, so that hooks
// installed later take effect here too.
void* heap_alloc(size_t size) { return servlib::mem_alloc_hook(size ? size : 1); }
void heap_free(void* block) { servlib::mem_free_hook(block); }
void library_error(const char* text) { servlib::error_hook(text); }

}  // namespace

read_file_fn read_file = &plat::readWholeFile;
write_file_fn write_file = &plat::writeWholeFile;
alloc_fn mem_alloc = &heap_alloc;
free_fn mem_free = &heap_free;
error_fn report_error = &library_error;

void restore_defaults() {
  read_file = &plat::readWholeFile;
  write_file = &plat::writeWholeFile;
  mem_alloc = &heap_alloc;
  mem_free = &heap_free;
  report_error = &library_error;
}

}  // namespace servlib::image_env
