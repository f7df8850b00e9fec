// Processor estimate instructions shared by the math code.
//
// The reciprocal and reciprocal-square-root estimates are the SSE ones (about 12 bits);
// each caller refines them once with a Newton step of its own, so results match what the
// renderer computed everywhere else. Estimates differ slightly between processor makers.
#pragma once

#include <xmmintrin.h>

namespace orvmath {

inline float RsqrtEstimate(float x) { return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x))); }

inline float RcpEstimate(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }

}  // namespace orvmath
