// The emitter and cloth lists of an effect record as the particle attachment stores them
// (the Bin form, lists under "emitters" and "clothes"), read the way the record reads
// them, and the seed records of the fuzz target, which the effects data tests write into
// corpus/ (ORV_WRITE_GOLDEN=1) and check.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "effects/data/cloth_data.h"
#include "effects/data/emitter_data.h"
#include "refl/BinArchive.h"

namespace fuzzfx {

struct EffectLists {
    std::vector<EmitterData> emitters = std::vector<EmitterData>(1);  // a new record holds one
    std::vector<ClothData> clothes;

    void serialize(refl::Archive& ar) {
        ar(emitters, "emitters", "Emitters");
        ar(clothes, "clothes", "Clothes");
    }
};

// False, with the lists at their defaults, when the bytes do not open or nest too deep.
inline bool ReadEffectLists(const void* data, size_t size, EffectLists& lists) {
    refl::BinIArchive ar;
    if (!ar.open(data, size)) return false;
    EmitterReadNesting nesting;
    ar.setContext(&nesting);
    lists.serialize(ar);
    if (!nesting.tooDeep) return true;
    lists = EffectLists();
    return false;
}

// Keys written as given, for records no description would write.
struct StoredKeys {
    std::function<void(refl::Archive&)> write;
    void serialize(refl::Archive& ar) { write(ar); }
};

template <class T>
std::string BinBytes(T& root) {
    refl::BinOArchive ar;
    root.serialize(ar);
    return ar.bytes();
}

inline EffectLists FullLists() {
    EffectLists lists;
    EmitterData& quad = lists.emitters[0];
    quad.name = "quad";
    quad.spriteType = EmitterData::QUAD;
    quad.orientation = EmitterData::WORLD;
    quad.soft = true;
    quad.texture = "spark.tga";
    quad.textureFrames = 4;
    quad.frame.keys = {{0, 0}, {100, 3}};
    quad.distortion = true;
    quad.distortionTextureNormalMap = "heat.png";
    quad.collide = true;
    quad.impactEmitter = new EmitterData(true);
    quad.spawnEmitter = new EmitterData(true);
    quad.spawnEmitter->spriteType = EmitterData::RIBBON;
    quad.spawnEmitter->orientation = EmitterData::PARENT_Z;
    EmitterData::Controller pivot;
    pivot.pivot = true;
    pivot.type = EmitterData::ROTATION_Z;
    pivot.children.resize(2);
    pivot.children[0].value.keys = {{0, 1}, {100, -1}};
    quad.controllers = {EmitterData::Controller(), pivot};
    lists.emitters.emplace_back();
    lists.emitters[1].spriteType = EmitterData::RIBBON;
    lists.emitters[1].averageNumber = 5;
    ClothData cloth;
    cloth.capeMask = "cape";
    ClothData::Bind bind;
    bind.bone.name = "cape1_1";
    bind.nodes.resize(2);
    bind.nodes[0].bone.name = "Spine";
    bind.nodes[1].weight = 3;
    cloth.binds = {bind};
    cloth.harmonics.resize(1);
    lists.clothes = {cloth};
    return lists;
}

// Descriptions nested levels deep through their spawn children.
inline EffectLists DeepLists(int levels) {
    EffectLists lists;
    EmitterData* at = &lists.emitters[0];
    for (int i = 1; i < levels; ++i) {
        at->spawnEmitter = new EmitterData(true);
        at = at->spawnEmitter.get();
    }
    return lists;
}

// Name and bytes of every seed.
inline std::vector<std::pair<std::string, std::string>> Seeds() {
    std::vector<std::pair<std::string, std::string>> seeds;
    EffectLists full = FullLists();
    seeds.emplace_back("full.bin", BinBytes(full));
    EffectLists deepest = DeepLists(EmitterReadNesting::kMaxDescriptions);
    seeds.emplace_back("deepest.bin", BinBytes(deepest));
    EffectLists tooDeep = DeepLists(EmitterReadNesting::kMaxDescriptions + 1);
    seeds.emplace_back("too_deep.bin", BinBytes(tooDeep));
    // Older names: a coordinate system and the spawn limit's former key.
    StoredKeys older{[](refl::Archive& ar) {
        StoredKeys emitter{[](refl::Archive& e) {
            std::string cs = "BIRTH_POSE";
            RangedValue spawn{6, 2, true};
            e(cs, "positionMode", nullptr);
            e(spawn, "impactSpawnNumber", nullptr);
        }};
        std::vector<StoredKeys> emitters = {emitter};
        ar(emitters, "emitters", nullptr);
    }};
    seeds.emplace_back("older_keys.bin", BinBytes(older));
    EffectLists empty;
    empty.emitters.clear();
    seeds.emplace_back("empty_lists.bin", BinBytes(empty));
    return seeds;
}

}  // namespace fuzzfx
