// The executor with eight lanes per vector (AVX2), run only where the processor has it.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "platform/gfx/shader/shader_internal.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define SHADER_WIDTH 8
#define SHADER_RUN runEight
#include "platform/gfx/shader/exec_body.inc"

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
