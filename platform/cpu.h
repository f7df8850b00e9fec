// What the processor offers to the code paths chosen at run time.
//
// The pixel loops, the shader executor and the text blending take AVX2 where the
// processor has it and SSE2 otherwise; the shader compiler targets the processor it runs
// on. Test builds (ORV_ESTIMATE_SWITCH) can take the baseline instead, as on an x86-64
// without AVX2: ORV_BASELINE_CPU=1 makes processorHasAvx2 false and the shader compiler
// target a generic x86-64, so a test that holds on one processor's paths only is caught
// on any machine. Unset, "" or "0" is the processor itself; any other value ends the
// process with a message. Release builds have no switch.
#pragma once

namespace plat {

// True when the process takes the processor's baseline paths (test builds only).
bool baselineProcessor();

// AVX2 is there and may be used.
bool processorHasAvx2();

}  // namespace plat
