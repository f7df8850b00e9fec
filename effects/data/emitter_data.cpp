/*
 * Reads and writes particle emitter descriptions, which may hold child descriptions of the same
 * type, and derives what is needed to run them. Reading goes from serialize through the field list
 * into the children and back, so a child is complete before its parent computes its own derived
 * state. A nesting counter shared through the archive's context bounds that recursion, and the
 * outermost reader that owns the counter discards the whole result if the limit was passed. The
 * remaining code estimates an emitter's duration, tabulates mesh areas for emission and registers
 * the enum names, including the subsets of orientations that each sprite type offers.
 */
#include "effects/data/emitter_data.h"

#include <algorithm>
#include <cstring>

#include "core/archive/loader.h"
#include "refl/EnumDescription.h"
#include "refl/EnumTable.h"
#include "refl/MathSerialize.h"
#include "render/geometry/helpers.h"
#include "render/mesh/mesh.h"
#include "render/textures/shared_textures.h"
#include "widgets/values/decorators.h"

namespace {

constexpr const char* kParticleTextures = "textures/particles/";
// Passed on as the texture description's formatIndex: this one for the main texture, the next for
// the distortion normal map.
constexpr int32_t kTextureDxt5 = 4;
constexpr int32_t kTextureRgba = 2;

// One level of nesting while reading: counted in the archive's EmitterReadNesting (its own
// one when the archive carries none). Writing is not counted: it walks data that exists.
class NestingScope {
 public:
    // The counter is a pointer to member, so the same class tracks controllers and descriptions
    // separately while both share one tooDeep flag.
    NestingScope(refl::Archive& ar, int EmitterReadNesting::*counter, int limit) : ar_(ar), counter_(counter) {
        if (!ar.isInput()) return;
        nesting_ = ar.context<EmitterReadNesting>();
        // The outermost scope lends its own counter to the archive, and the scopes opened beneath
        // it find that one through the context.
        if (!nesting_) {
            nesting_ = &own_;
            ar.setContext(nesting_);
        }
        // Counted before the test, so with a limit of N, level N is still read and level N + 1 is
        // refused.
        ++(nesting_->*counter_);
        // Once too deep, nothing more of the record is read.
        if (nesting_->tooDeep || nesting_->*counter_ > limit) {
            // The flag is not cleared on the way out, so after one refusal the siblings and later
            // children are refused as well.
            nesting_->tooDeep = true;
            refused_ = true;
        }
    }
    // A refused scope counts down too, because it had already counted up. A null nesting_ marks a
    // writing scope that never counted.
    ~NestingScope() {
        if (!nesting_) return;
        --(nesting_->*counter_);
        // own_ dies with this scope, so the archive must not keep pointing at it.
        if (nesting_ == &own_) ar_.setContext<EmitterReadNesting>(nullptr);
    }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

    // A refused reader must return before touching the archive; its object keeps the values it
    // had.
    bool refused() const { return refused_; }
    // This scope counts on its own and the record was too deep: its reader falls back to
    // the defaults.
    bool failedAlone() const { return nesting_ == &own_ && own_.tooDeep; }

 private:
    refl::Archive& ar_;
    int EmitterReadNesting::*counter_;
    // Points at the archive's counter, at own_, or at nothing when writing.
    EmitterReadNesting* nesting_ = nullptr;
    EmitterReadNesting own_;
    bool refused_ = false;
};

// A particle texture name; editors choose it among the particle textures.
void serializeTextureName(refl::Archive& ar, std::string& name, const char* key, const char* label) {
    // Built on the first call and shared by all texture fields after that.
    static const ww::FileSelector::Options options("*.png;*.tga;*.dds", kParticleTextures);
    ww::serializeTextureName(ar, name, options, key, label);
}

// The shared particle texture of the name in the format, held by the reference; an empty
// name releases it.
void loadParticleTexture(SharedRef<SharedTexture>& resource, const std::string& name, int32_t format) {
    if (name.empty()) {
        resource.reset();
        return;
    }
    TextureFormatDesc desc;
    desc.formatIndex = format;
    // The stored name is relative to the particle folder: "smoke.dds" is requested as
    // "textures/particles/smoke.dds".
    SharedTexture* texture = GetSharedTextureByFormat((kParticleTextures + name).c_str(), std::move(desc));
    // The holder takes its reference before the request's is released. In the other order the
    // count could reach zero in between and destroy the texture.
    resource = texture;
    texture->SharedObject::release();  // the holder's reference replaces the request's
}

// Counts the whole tree, disabled controllers included: two roots, one of them with three
// children, give 5.
int32_t countControllers(const std::vector<EmitterData::Controller>& controllers) {
    int32_t n = 0;
    for (const EmitterData::Controller& c : controllers) n += 1 + countControllers(c.children);
    return n;
}

// An enum value through the description of one of its subsets.
template <class Set, class E>
void serializeSubset(refl::Archive& ar, E& value, const char* name, const char* label) {
    // The value travels as an int because the description is looked up by Set, a type other than
    // the enum itself. It is stored back only after a successful read, so a failed one leaves the
    // field unchanged.
    int v = static_cast<int>(value);
    if (refl::enumDescription<Set>().serialize(ar, v, name, label) && ar.isInput()) value = static_cast<E>(v);
}

}  // namespace

// With min 2 and max 6, a draw of 0.25 gives 3. A range is drawn afresh on each call, so a caller
// that needs a steady value must keep the result.
float RangedValue::value() const { return isRange ? min + RandomFloat(1.0f) * (max - min) : max; }

void RangedValue::serialize(refl::Archive& ar) {
    // The flag goes first because it decides which fields follow.
    ar(isRange, "isRange", "^R");
    if (isRange) {
        ar(min, "min", "^");
        ar(max, "max", "^..");
    } else {
        // A single value lives in max, which is also what value() returns when there is no range.
        // min is kept equal to it, on writing as well, so both bounds stay meaningful to code that
        // reads them directly.
        ar(max, "max", "^");
        min = max;
    }
}

// Children come back into this method through the archive, each opening its own scope, so the
// counter holds the current depth and not the number of controllers. Inside an emitter description
// the counter is borrowed from it, and the fallback at the end is then left to the description.
void EmitterData::Controller::serialize(refl::Archive& ar) {
    NestingScope scope(ar, &EmitterReadNesting::controllers, EmitterReadNesting::kMaxControllers);
    if (scope.refused()) return;
    ar(enabled, "enabled", "^");
    ar(type, "type", "^>38>");
    ar(pivot, "pivot", "^");
    ar(value, "value", "^:");
    // Children belong to pivots only, so pivot has to be known by now.
    if (pivot) ar(children, "Controllers", "^");
    if (scope.failedAlone()) *this = Controller();
}

EmitterData::EmitterData(bool subEmitter_) : subEmitter(subEmitter_) {}
EmitterData::EmitterData(const EmitterData&) = default;
EmitterData& EmitterData::operator=(const EmitterData&) = default;
EmitterData::~EmitterData() = default;

// On a refusal nothing is read and no derived state is computed. If this is the outermost reader
// and any level below was too deep, the partly read record is replaced by defaults that keep the
// subEmitter role, and afterRead then runs on those defaults so that textures and counts match
// them.
void EmitterData::serialize(refl::Archive& ar) {
    NestingScope scope(ar, &EmitterReadNesting::descriptions, EmitterReadNesting::kMaxDescriptions);
    if (scope.refused()) return;
    serializeFields(ar);
    if (!ar.isInput()) return;
    if (scope.failedAlone()) *this = EmitterData(subEmitter);
    afterRead();
}

// The order of the fields is part of the logic: spriteType, textureFrames, orientation and the
// switches decide which later fields exist, so each must be handled before the first test that
// uses it. A skipped field keeps its present value.
void EmitterData::serializeFields(refl::Archive& ar) {
    const bool input = ar.isInput();
    ar(visible, "visible", "^");
    ar(name, "name", "^!!");

    ar.openBlock("render", "Render");
    ar(spriteType, "spriteType", "Sprite type");
    ar(blendType, "blendType", "Blend");
    ar(meshEmission, "meshEmission", "Mesh emission");
    ar(zEnable, "zEnable", "Z write enable");
    ar(landed, "landed", "landed");
    if (spriteType == QUAD) {
        ar(pseudoSphere, "pseudoSphere", "pseudoSphere");
        ar(soft, "soft", "Soft");
        if (soft) ar(softThickness, "softThickness", "softThickness");
        // A fade over no distance would divide by zero when drawn.
        if (input) softThickness = std::max(softThickness, 0.001f);
    }
    serializeTextureName(ar, texture, "texture", "Texture");
    ar(textureFrames, "textureFrames", "Texture frames");
    // Blending between frames needs at least two of them; the same test guards the frame curve
    // further down.
    if (textureFrames >= 2) ar(interpolateFrames, "interpolateFrames", "Interpolate frames");
    ar(glowPower, "glowPower", "Glow power");
    ar(glowBlurriness, "glowBlurriness", "Glow blurriness");
    ar.closeBlock();

    ar.openBlock("particle", "Emitter");
    ar(loopedEmitter, "loopedEmitter", "Looped");
    ar(generateWhenFade, "generateWhenFade", "Generate when fade");
    // The subEmitter flag is not read from the record; it comes from the constructor, so it is
    // already right here.
    if (!subEmitter)
        ar(emitterLifeTime, "emitterLifeTime", "Life time");
    else
        emitterLifeTime = RangedValue{0.1f, 0.1f, false};  // fixed for a child, whatever is stored
    ar(rate, "rate", "Rate");
    ar(birthScale, "birthScale", "Birth scale");
    ar(birthAlpha, "birthAlpha", "Birth alpha");
    ar(ParticlesLimit, "ParticlesLimit", "Particles limit");
    ar(fadeTime, "fadeTime", "Fade time");
    // When reading outside the editor, the older key is tried after this one and without this
    // condition, so a value found there replaces the one read here.
    if (subEmitter && spriteType != RIBBON) ar(spawnParticlesLimit, "spawnParticlesLimit", "Spawn particles limit");
    // The field's older key, still found in stored records.
    if (input && !ar.isEdit()) ar(spawnParticlesLimit, "impactSpawnNumber", nullptr);
    ar.closeBlock();

    // Has the same key as the block before it; only the label differs.
    ar.openBlock("particle", "Particles");
    ar(loopedParticle, "loopedParticle", "Looped");
    ar(positionMode, "positionMode", "Coordinate system");
    // Each sprite type offers its own subset of orientations. Point sprites have none, so their
    // orientation is neither read nor written.
    if (spriteType == QUAD)
        serializeSubset<QuadOrientations>(ar, orientation, "orientation", "Orientation");
    else if (spriteType == RIBBON)
        serializeSubset<RibbonOrientations>(ar, orientation, "orientation", "Orientation");
    // Relies on the orientation handled just above. PARENT_Z is offered to ribbons only.
    if (spriteType == RIBBON && orientation == PARENT_Z) ar(parentZ, "parentZ", "ParentZ-axis");
    if (spriteType == RIBBON) {
        ar(averageNumber, "averageNumber", "Average number");
        // Limits what a record or an editor can supply: 0 becomes 1 and 100 becomes 30.
        if (input) averageNumber = std::clamp(averageNumber, 1, 30);
    }
    ar(particleLifeTime, "particleLifeTime", "Life time");
    ar(scale, "scale", "Scale");
    if (spriteType == QUAD) ar(ratio, "ratio", "Ratio");
    if (spriteType == QUAD || spriteType == RIBBON) {
        ar(angle, "angle", "Angle");
        ar(rotation, "rotation", "Rotation");
    }
    // The two extra angles apply only to quads fixed in world orientation; the other quads use
    // angle alone.
    if (spriteType == QUAD && orientation == WORLD) {
        ar(angleX, "angleX", "Angle X");
        ar(angleY, "angleY", "Angle Y");
    }
    ar(color, "color", "Color");
    ar(alpha, "alpha", "Alpha");
    if (textureFrames >= 2) ar(frame, "frame", "Frame");
    if (spriteType == RIBBON) {
        ar(distanceRate, "distanceRate", "Distance rate");
        ar(textureStaticDensity, "textureStaticDensity", "Texture density by distance");
        ar(textureDensity, "textureDensity", "Texture density by time");
        ar(textureVelocity, "textureVelocity", "Texture velocity");
    }
    ar(controllers, "controllers", "Controllers");
    ar.closeBlock();

    ar.openBlock("collision", "Collision");
    ar(collide, "collide", "^");
    // With collide off nothing in here is touched, so an impactEmitter the object already has
    // stays.
    if (collide) {
        ar(collisionLevel, "collisionLevel", "Collide at emitter's level");
        ar(bounceAtImpact, "bounceAtImpact", "Bounce at impact");
        // The switch must precede the child itself, because on reading it creates the object that
        // serializeChild fills at the end of the block.
        serializeSwitch(ar, impactEmitter, "generateAtImpact", "Generate at impact");
        ar(collisionRadius, "collisionRadius", "Collision radius");
        if (bounceAtImpact) {
            ar(normalRest, "normalRest", "Normal restitution");
            ar(tangentRest, "tangentRest", "Tangential restitution");
        }
        serializeChild(ar, impactEmitter, "impactEmitter");
    }
    ar.closeBlock();

    ar.openBlock("spawn", "Spawn");
    serializeSwitch(ar, spawnEmitter, "spawn", "^");
    serializeChild(ar, spawnEmitter, "spawnEmitter");
    ar.closeBlock();

    ar.openBlock("distortion", "Distortion");
    ar(distortion, "distortion", "^");
    if (distortion) {
        serializeTextureName(ar, distortionTextureNormalMap, "distortionTextureNormalMap", "Normal map");
        serializeTextureName(ar, distortionTextureAlpha, "distortionTextureAlpha", "Texture alpha");
        ar(distortionFactor, "distortionFactor", "Distortion factor");
        ar(distortionAlpha, "distortionAlpha", "Distortion alpha");
    }
    ar.closeBlock();
}

// A child description's presence travels as a switch: reading one that is off drops the
// child, one that is on makes a default child when there is none.
void EmitterData::serializeSwitch(refl::Archive& ar, refl::SharedPtr<EmitterData>& child, const char* key,
                                  const char* label) {
    // When writing, this only reports whether a child exists. When reading, an existing child is
    // kept and read over in place, and a new one is made as a sub-emitter, which gives it the
    // fixed emitter life time.
    bool present = child != nullptr;
    ar(present, key, label);
    if (!ar.isInput()) return;
    if (!present)
        child = nullptr;
    else if (!child)
        child = new EmitterData(true);
}

// The child after its switch; it fades out with its parent.
void EmitterData::serializeChild(refl::Archive& ar, refl::SharedPtr<EmitterData>& child, const char* key) const {
    // Nothing is stored for a missing child; the switch written earlier already says so.
    if (!child) return;
    // Leads back into serialize, which counts one more level of descriptions and runs the child's
    // afterRead before returning.
    ar(*child, key, "<");
    // Set after the child's own fields, so it overrides the fade time the child has just read.
    // This also happens when writing.
    child->fadeTime = fadeTime;
}

void EmitterData::afterRead() {
    // A hidden emitter stays enabled while its spawn child is enabled, and that child's flag
    // already covers its own spawn chain. An impact child does not count here.
    enabled = visible || (spawnEmitter && spawnEmitter->enabled);
    loadParticleTexture(textureResource, texture, kTextureDxt5);
    // With distortion off an empty name is passed, which makes the loader release a texture held
    // from before.
    loadParticleTexture(distortionTextureResource, distortion ? distortionTextureNormalMap : std::string(),
                        kTextureRgba);
    controllerCount = countControllers(controllers);
}

// The last particle may be born as emission ends, so its life time is added. An emitter life of 2
// and a first life time key of 1.5 give 3.5; a spawn child lasting 5.1 raises the result to 5.1,
// since children are compared and not added.
float EmitterData::duration() const {
    // A life time of 0 means emission without end, represented by a number so large that adding a
    // particle's life does not change it.
    const float emitting = emitterLifeTime.max == 0 ? 1e30f : emitterLifeTime.max;
    float result = emitting + (particleLifeTime.keys.empty() ? 0.0f : particleLifeTime.keys.front().value);
    if (spawnEmitter) result = std::max(result, spawnEmitter->duration());
    if (impactEmitter) result = std::max(result, impactEmitter->duration());
    return result;
}

// Fills one list per submesh with running area sums. The sum carries on from one submesh to the
// next: areas 2 and 3 in the first and 1 in the second give {2, 5} and {6}, with meshArea 6. A
// number between 0 and meshArea therefore falls on one triangle with a chance proportional to its
// area.
void EmitterData::buildMeshAreaTable(const Mesh* mesh) {
    meshAreaTable.clear();
    if (!meshEmission || !mesh || !mesh->loaded()) return;
    meshAreaTable.resize(mesh->subMeshes.size());
    float sum = 0;
    for (size_t i = 0; i < mesh->subMeshes.size(); ++i) {
        const SubMesh& s = *mesh->subMeshes[i];
        // The loaded mesh holds only indices below its vertex count.
        const auto corner = [&s](uint16_t index) {
            Vect3f p;
            // The position is taken from the start of the vertex. Copying the bytes avoids reading
            // floats through a pointer that may not be aligned for them.
            std::memcpy(&p, s.vertexData.data() + size_t{index} * s.vertexStride, sizeof p);
            return p;
        };
        std::vector<float>& sums = meshAreaTable[i];
        sums.reserve(s.triangles.size() / 3);
        // Leftover indices that form no full triangle are ignored: 7 indices give 2 triangles.
        // Writing t + 2 on the left avoids the unsigned wrap that size() - 2 would have on a short
        // list.
        for (size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
            const Vect3f p = corner(s.triangles[t]);
            const Vect3f q = corner(s.triangles[t + 1]);
            const Vect3f r = corner(s.triangles[t + 2]);
            // Half the length of the cross product is the triangle's area: edges (2,0,0) and
            // (0,3,0) give 6 / 2 = 3. A degenerate triangle repeats the previous sum but still
            // gets an entry, so entry k always belongs to triangle k.
            sum += 0.5f * (q - p).cross(r - p).length();
            sums.push_back(sum);
        }
    }
    meshArea = sum;
}

bool RegisterEmitterEnums() {
    refl::describeEnum<EmitterData::SpriteType>({
        {EmitterData::POINT_SPRITE, "POINT_SPRITE", "Point sprite"},
        {EmitterData::QUAD, "QUAD", "Quad"},
        {EmitterData::RIBBON, "RIBBON", "Ribbon"},
    });
    refl::describeEnum<EmitterData::BlendType>({
        {EmitterData::BLEND_NORMAL, "BLEND_NORMAL", "Normal"},
        {EmitterData::BLEND_ADD, "BLEND_ADD", "Add"},
    });
    // In this order: a value registered twice is written under its later name.
    refl::describeEnum<EmitterData::CoordinateSystem>({
        {EmitterData::WORLD_POSE, "WORLD_POSE", "Old World"},
        {EmitterData::BIRTH_POSE, "BIRTH_POSE", "Old Birth"},
        {EmitterData::PARENT_POSE, "PARENT_POSE", "___ Old Parent ___"},
        {EmitterData::CS_OOO, "CS_OOO", "OOO (world)"},
        {EmitterData::CS_EEE, "CS_EEE", "EEE (parent)"},
        {EmitterData::CS_EOO, "CS_EOO", "EOO (model)"},
        {EmitterData::CS_ZOO, "CS_ZOO", "ZOO (modelZ)"},
        {EmitterData::CS_GGG, "CS_GGG", "GGG (birth)"},
        {EmitterData::CS_GGO, "CS_GGO", "GGO (birth, world third)"},
        {EmitterData::CS_EGG, "CS_EGG", "EGG (birth model)"},
        {EmitterData::CS_EGO, "CS_EGO", "EGO (birth model, world third)"},
        {EmitterData::CS_ZGG, "CS_ZGG", "ZGG (birth modelZ)"},
        {EmitterData::CS_ZGO, "CS_ZGO", "ZGO (birth modelZ, world third)"},
    });
    // Defined once and reused in the three tables below, so an orientation has the same name and
    // label in the full set and in the subsets.
    const refl::EnumValue flat{EmitterData::FLAT, "FLAT", "Flat"};
    const refl::EnumValue billboard{EmitterData::BILLBOARD, "BILLBOARD", "Billboard"};
    const refl::EnumValue vector{EmitterData::VECTOR, "VECTOR", "Vector"};
    const refl::EnumValue ground{EmitterData::GROUND, "GROUND", "Ground"};
    const refl::EnumValue world{EmitterData::WORLD, "WORLD", "World"};
    const refl::EnumValue parent{EmitterData::PARENT, "PARENT", "Parent"};
    const refl::EnumValue vectorZ{EmitterData::VECTOR_Z, "VECTOR_Z", "VectorZ"};
    const refl::EnumValue parentZ{EmitterData::PARENT_Z, "PARENT_Z", "ParentZ"};
    refl::describeEnum<EmitterData::Orientation>({flat, billboard, vector, ground, world, parent, vectorZ, parentZ});
    // These two tables are the ones serializeSubset looks up. A new orientation must be added to
    // the full set and to the subset of each sprite type that may use it.
    refl::describeEnum<QuadOrientations>({flat, billboard, vector, ground, world, parent, vectorZ});
    refl::describeEnum<RibbonOrientations>({flat, world, parent, parentZ});
    refl::describeEnum<EmitterData::ControllerType>({
        {EmitterData::PARENT_POSITION, "PARENT_POSITION", "PP"},
        {EmitterData::PARENT_VELOCITY, "PARENT_VELOCITY", "PV"},
        {EmitterData::TRANSLATION_X, "TRANSLATION_X", "Tx"},
        {EmitterData::TRANSLATION_Y, "TRANSLATION_Y", "Ty"},
        {EmitterData::TRANSLATION_Z, "TRANSLATION_Z", "Tz"},
        {EmitterData::VELOCITY_X, "VELOCITY_X", "Vx"},
        {EmitterData::VELOCITY_Y, "VELOCITY_Y", "Vy"},
        {EmitterData::VELOCITY_Z, "VELOCITY_Z", "Vz"},
        {EmitterData::ACCELERATION_X, "ACCELERATION_X", "Ax"},
        {EmitterData::ACCELERATION_Y, "ACCELERATION_Y", "Ay"},
        {EmitterData::ACCELERATION_Z, "ACCELERATION_Z", "Az"},
        {EmitterData::ROTATION_X, "ROTATION_X", "Rx"},
        {EmitterData::ROTATION_Y, "ROTATION_Y", "Ry"},
        {EmitterData::ROTATION_Z, "ROTATION_Z", "Rz"},
        {EmitterData::ANGULAR_VELOCITY_X, "ANGULAR_VELOCITY_X", "Wx"},
        {EmitterData::ANGULAR_VELOCITY_Y, "ANGULAR_VELOCITY_Y", "Wy"},
        {EmitterData::ANGULAR_VELOCITY_Z, "ANGULAR_VELOCITY_Z", "Wz"},
        {EmitterData::SCALE_X, "SCALE_X", "Sx"},
        {EmitterData::SCALE_Y, "SCALE_Y", "Sy"},
        {EmitterData::SCALE_Z, "SCALE_Z", "Sz"},
        {EmitterData::GRAVITY_VELOCITY, "GRAVITY_VELOCITY", "GV"},
        {EmitterData::GRAVITY_ACCELERATION, "GRAVITY_ACCELERATION", "GA"},
        {EmitterData::PARENT_1, "PARENT_1", "P1"},
        {EmitterData::PARENT_2, "PARENT_2", "P2"},
    });
    return true;
}
