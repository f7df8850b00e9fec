// The executor with four lanes per vector (SSE2).
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "platform/gfx/shader/shader_internal.h"

#define SHADER_WIDTH 4
#define SHADER_RUN runFour
#include "platform/gfx/shader/exec_body.inc"
