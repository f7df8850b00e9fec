// The anim block reader on arbitrary bytes, as the loader delivers a file: every
// animation it accepts is then found by its name, unpacked, and played on a composer for
// a few steps with its pose composed. The input is copied to a buffer of its exact
// length so that any read past the end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/memory/pools.h"
#include "models/anim/anim_block.h"
#include "models/anim/anim_composer.h"

namespace {
volatile uint64_t g_sink;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  auto* block = new models::AnimBlock();
  block->addRef();
  block->onLoaded(copy.get(), static_cast<uint32_t>(size));
  uint64_t sum = static_cast<uint64_t>(block->boneCount()) + block->boneSets.size();
  for (int32_t a = 0; a < block->animationCount(); ++a) {
    const int32_t found = block->findAnimation(block->animations[static_cast<size_t>(a)].name);
    if (found < 0 || found > a) __builtin_trap();  // a name always finds its first holder
    block->decompressAnimation(a);
    models::AnimComposer composer;
    composer.setAnimBlock(block);
    composer.startBlend(a, 0);
    composer.startOver(a, 0.5f, 0.5f);
    for (int32_t step = 1; step <= 3; ++step) {
      composer.update(step, 0.04f);
      const std::vector<DualQuat>& pose = composer.getPose();
      for (const DualQuat& q : pose) sum += q.rw == q.rw ? 1 : 0;
    }
    for (int32_t bone = 0; bone < block->boneCount(); ++bone) {
      DualQuat out;
      composer.boneModelTransform(out, bone);
      sum += out.dw == out.dw ? 1 : 0;
    }
  }
  g_sink = g_sink + sum;
  ::AnimBlock* b = block;
  ::AnimBlock::release(b);
  return 0;
}
