/*
 * Supplies libpng's callbacks: errors and warnings set flags in the caller's png_guard_s, errors
 * then jump to the caller's setjmp, and memory requests go through image_env.
 */
#include "core/image/png_support.h"

#include "core/image/image_env.h"

namespace servlib {

void png_error_flag(png_structp png, png_const_charp) {
  if (auto* g = static_cast<png_guard_s*>(png_get_error_ptr(png))) g->error = true;
  png_longjmp(png, 1);
}

void png_warning_flag(png_structp png, png_const_charp) {
  if (auto* g = static_cast<png_guard_s*>(png_get_error_ptr(png))) g->warning = true;
}

png_voidp png_alloc_hook(png_structp, png_alloc_size_t size) { return image_env::mem_alloc(size); }

void png_free_hook(png_structp, png_voidp block) {
  if (block) image_env::mem_free(block);
}

}  // namespace servlib
