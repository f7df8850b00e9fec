// Effect records on arbitrary bytes: the Bin form read into the record's emitter and cloth
// lists with the steps after reading (texture requests reach the shared-texture cache,
// with no loader running, so nothing is loaded), then every description's duration and
// the cloths' bone queries. The first cloths read are then set up and stepped on a small
// cape model whose cape skeleton also has bones named after the binds, with body
// capsules on the bind nodes' bones: stored step lengths, time factors, bone indices and
// bone names reach the solver as they were read. Only the work is bounded (the
// constraint steps, a solver step of at least 5 ms where one is given). The first
// emitters read run for a few frames and are stopped: their limits, rates, controller
// trees, coordinate systems, collisions and spawn and impact children reach the
// simulation as they were read, with a particle budget of a few slots per ring. The same
// bytes read as a whole effect record, when accepted, start an effect on the cape model
// through a dispatcher of the target's own, which poses, advances, draws and stops it a
// few times (the relax time bounded). Nesting is bounded, so no record exhausts the
// stack, and everything read is freed.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "core/memory/pools.h"
#include "effects/bones/capsule.h"
#include "effects/cloth/tests/cloth_fixture.h"
#include "effects/dispatch/effect.h"
#include "effects/emitter/emitter.h"
#include "fuzz/effect_record/effect_record.h"
#include "models/params/model_prm.h"
#include "render/textures/shared_textures.h"

namespace {

volatile float g_sink;

// The cloth bounded and pointed at the test model's parts.
void BoundCloth(ClothData& d) {
    d.skeletonName = "body";
    d.capeName = "cape";
    d.capeMask = "cape";
    d.steps = d.steps % 17;
    if (d.dt > 1.1920929e-7f && d.dt < 0.005f) d.dt = 0.005f;
}

float runCloth(const ClothData& read) {
    ClothData d = read;
    BoundCloth(d);
    std::vector<std::string> extra;
    for (const ClothData::Bind& b : d.binds) {
        if (extra.size() < 8) extra.emplace_back(b.bone.name.view());
    }
    cloth_test::Scene scene(3, 3, extra);
    std::vector<Capsule>& capsules = d.hair ? scene.instance.model->params.hairCapsules
                                            : scene.instance.model->params.capsules;
    for (const ClothData::Bind& b : d.binds) {
        for (const ClothData::BindNode& n : b.nodes) {
            if (capsules.size() < 4) capsules.emplace_back().bone = n.bone;
        }
    }
    Cloth cloth(d, scene.instance);
    float sum = 0;
    for (int i = 0; i < 4; ++i) {
        cloth.pose.m[3][0] = 0.05f * static_cast<float>(i);
        cloth.update(1.0f / 60);
    }
    for (const ClothParticle& p : cloth.particles) sum += p.position.z;
    return sum;
}

float runEmitter(const EmitterData& d) {
    Emitter e(&d, nullptr, 0);
    EmitterPlacement p;
    p.model.setScale(Vect3f{2, 2, 2});
    float sum = 0;
    for (int i = 0; i < 5; ++i) {
        if (i == 3) e.stop();
        p.attach.m[3][0] = 0.5f * static_cast<float>(i);
        p.attach.m[3][2] = 1 - 0.5f * static_cast<float>(i);
        e.setPlacement(p);
        e.update(1.0f / 30, false);
    }
    for (int32_t i = 0; i < e.count; ++i) sum += e.at(i).position.z;
    return sum + (e.isFinished() ? 1.0f : 0.0f);
}

// The record started on a small cape model, posed and advanced, drawn, stopped and
// advanced to its end or a few more steps.
float runEffect(const uint8_t* data, size_t size) {
    EffectData record;
    if (!record.readBinary(data, size)) return 0;
    if (!(record.relaxTime >= 0 && record.relaxTime <= 0.1f)) record.relaxTime = 0.1f;
    for (ClothData& c : record.clothes) BoundCloth(c);
    cloth_test::Scene scene(3, 3);
    EffectDispatcher dispatcher;
    float sum = 0;
    Effect* effect = dispatcher.start(nullptr, record, &scene.instance);
    SafePtr<Effect> handle = effect;
    for (int i = 0; i < 6 && handle.get(); ++i) {
        EmitterPlacement p;
        p.attach.m[3][0] = 0.1f * static_cast<float>(i);
        p.model = p.attach;
        effect->setPose(p);
        dispatcher.update(1.0f / 30);
        dispatcher.draw();
        if (i == 3 && handle.get()) effect->stop();
        if (handle.get()) sum += effect->time;
    }
    dispatcher.clear();
    return sum;
}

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
    int run = 0;
    for (const EmitterData& e : lists.emitters) {
        if (++run > 2) break;
        sum += runEmitter(e);
    }
    run = 0;
    for (const ClothData& c : lists.clothes) {
        if (++run > 2) break;
        sum += runCloth(c);
    }
    sum += runEffect(data, size);
    g_sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    servlib::initialize();
    RegisterCapsuleAxes();
    RegisterEmitterEnums();
    InstallAnimSeams();
    modelPrm().particlesAllocMax = 8 * kParticleSlotBytes;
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
