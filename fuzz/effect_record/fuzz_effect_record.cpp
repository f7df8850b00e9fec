// Effect records on arbitrary bytes: the Bin form read into the record's emitter and cloth
// lists with the steps after reading (texture requests reach the shared-texture cache,
// with no loader running, so nothing is loaded), then every description's duration and
// the cloths' bone queries. Nesting is bounded, so no record exhausts the stack, and
// everything read is freed.
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/archive/loader.h"
#include "core/memory/pools.h"
#include "effects/bones/capsule.h"
#include "fuzz/effect_record/effect_record.h"
#include "render/textures/shared_textures.h"

namespace {

volatile float g_sink;

void exercise(const uint8_t* data, size_t size) {
    fuzzfx::EffectLists lists;
    fuzzfx::ReadEffectLists(data, size, lists);
    float sum = 0;
    for (const EmitterData& e : lists.emitters) sum += e.duration() + static_cast<float>(e.controllerCount);
    for (const ClothData& c : lists.clothes) {
        int32_t row = 0, column = 0;
        for (const ClothData::Bind& b : c.binds) {
            if (c.gridPosition(b.bone.name.view(), row, column)) sum += static_cast<float>(row + column);
            if (c.findBind(b.bone.name.view())) sum += 1;
            for (const ClothData::BindNode& n : b.nodes) sum += n.weight;
        }
    }
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    servlib::initialize();
    RegisterCapsuleAxes();
    RegisterEmitterEnums();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    exercise(copy.get(), size);
    GetSharedTextureCache().clear();
    return 0;
}
