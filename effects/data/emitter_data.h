// Emitter descriptions: the authored form of one particle emitter inside an effect
// record, shared by every running copy of the effect and never changed by them. Two
// fields hold further descriptions of the same type (the emitter fed at each impact and
// the one every particle feeds while it lives), shared through counted pointers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/math/color.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "effects/curves/curve_data.h"
#include "refl/Archive.h"
#include "refl/SharedPtr.h"

class Mesh;
class SharedTexture;

// A number drawn each time it is asked for: between min and max when isRange, else max.
struct RangedValue {
    float max = 1;
    float min = 1;
    bool isRange = false;

    // min + r * (max - min) with a fresh r in [0, 1] from the shared generator when
    // isRange, else max.
    float value() const;
    void serialize(refl::Archive& ar);
};

// Nesting met while reading descriptions and controllers. A reader of a record that holds
// descriptions (the effect record) puts one into the archive's context (setContext) before
// it reads and, when tooDeep is set afterwards, treats the record as one that does not
// open. A description or controller read without one in the context counts on its own and
// falls back to its defaults instead.
struct EmitterReadNesting {
    static constexpr int kMaxDescriptions = 32;
    static constexpr int kMaxControllers = 32;

    int descriptions = 0;  // descriptions being read, the outermost included
    int controllers = 0;   // controllers being read within the innermost description
    bool tooDeep = false;
};

class EmitterData : public refl::RefCounter {
 public:
    enum SpriteType : int32_t { POINT_SPRITE = 0, QUAD = 1, RIBBON = 2 };
    enum BlendType : int32_t { BLEND_NORMAL = 0, BLEND_ADD = 1 };
    // Three letters packed into bits: the first in bits 4 to 6, the second in bits 2 and
    // 3, the third in bits 0 and 1; O = 0, G = 1, E = 2 in every place, Z = 4 in the
    // first. The first three names are older names of CS_OOO, CS_GGG and CS_EEE.
    enum CoordinateSystem : int32_t {
        WORLD_POSE = 0,
        BIRTH_POSE = 21,
        PARENT_POSE = 42,
        CS_OOO = 0,
        CS_EEE = 42,
        CS_EOO = 32,
        CS_ZOO = 64,
        CS_GGG = 21,
        CS_GGO = 20,
        CS_EGG = 37,
        CS_EGO = 36,
        CS_ZGG = 69,
        CS_ZGO = 68,
    };
    // The G bits: systems that keep the pose of a particle's birth.
    static constexpr int32_t kBirthPoseMask = 0x15;
    // The E bits and the Z bit: systems tied to the parent.
    static constexpr int32_t kParentMask = 0x6A;
    enum Orientation : int32_t {
        FLAT = 0,
        BILLBOARD = 1,
        VECTOR = 2,
        GROUND = 3,
        WORLD = 4,
        PARENT = 5,
        VECTOR_Z = 6,
        PARENT_Z = 7,
    };
    // For axis types the low two bits select the axis.
    enum ControllerType : int32_t {
        PARENT_POSITION = 512,
        PARENT_VELOCITY = 256,
        TRANSLATION_X = 4,
        TRANSLATION_Y = 5,
        TRANSLATION_Z = 6,
        VELOCITY_X = 8,
        VELOCITY_Y = 9,
        VELOCITY_Z = 10,
        ACCELERATION_X = 16,
        ACCELERATION_Y = 17,
        ACCELERATION_Z = 18,
        ROTATION_X = 32,
        ROTATION_Y = 33,
        ROTATION_Z = 34,
        ANGULAR_VELOCITY_X = 64,
        ANGULAR_VELOCITY_Y = 65,
        ANGULAR_VELOCITY_Z = 66,
        SCALE_X = 128,
        SCALE_Y = 129,
        SCALE_Z = 130,
        GRAVITY_VELOCITY = 4096,
        GRAVITY_ACCELERATION = 8192,
        PARENT_1 = 1024,
        PARENT_2 = 2048,
    };

    // One step of the particle motion program; a pivot is a frame for its children.
    struct Controller {
        ControllerType type = VELOCITY_Z;
        bool enabled = true;
        bool pivot = false;
        CurveDataBase<float> value{0, -1e30f, 1e30f, true};
        std::vector<Controller> children;  // used only when pivot is set

        void serialize(refl::Archive& ar);
    };

    explicit EmitterData(bool subEmitter = false);
    // Copies share the child descriptions and the texture resources.
    EmitterData(const EmitterData&);
    EmitterData& operator=(const EmitterData&);
    ~EmitterData();

    // The stored form; after reading, the steps that follow every read (enabled, the
    // texture resources, the controller count).
    void serialize(refl::Archive& ar);

    // Seconds the description can produce visible particles, its children included.
    float duration() const;

    // Running sums of the triangle areas of the owning model's mesh, per sub-mesh; the
    // table is emptied when mesh emission is off or the mesh has not loaded.
    void buildMeshAreaTable(const Mesh* mesh);

    std::string name = "Emitter";
    SpriteType spriteType = POINT_SPRITE;
    BlendType blendType = BLEND_NORMAL;
    CoordinateSystem positionMode = PARENT_POSE;
    Orientation orientation = FLAT;
    Vect3f parentZ{0, 0, 1};
    RangedValue emitterLifeTime;  // a drawn 0 means endless
    CurveDataBase<float> particleLifeTime{1, -1e30f, 1e30f, false};
    bool loopedEmitter = false;
    bool loopedParticle = false;
    bool distanceRate = false;
    CurveDataBase<float> rate{25, 0, 1e30f, false};
    CurveDataBase<float> glowPower{0, 0, 4, false};
    CurveDataBase<float> glowBlurriness{1, 0, 4, false};
    CurveDataBase<float> birthScale{1, 0, 3, false};
    CurveDataBase<float> birthAlpha{1, 0, 1, false};
    int32_t ParticlesLimit = 128;
    RangedValue spawnParticlesLimit{3, 3, false};
    bool subEmitter = false;  // made as an impact or spawn child; not stored
    bool visible = true;
    bool enabled = true;  // not stored: recomputed after every read
    bool zEnable = false;
    bool distortion = false;
    bool soft = false;
    bool pseudoSphere = false;
    bool generateWhenFade = false;
    bool interpolateFrames = true;
    bool landed = false;
    int32_t averageNumber = 1;
    float fadeTime = 0;
    float softThickness = 0.5f;
    std::string texture;  // relative to "textures/particles/"
    SharedRef<SharedTexture> textureResource;  // not stored
    int32_t textureFrames = 1;
    std::string distortionTextureNormalMap;
    std::string distortionTextureAlpha;  // stored and edited, never loaded
    SharedRef<SharedTexture> distortionTextureResource;  // not stored
    CurveDataBase<float> scale{0.1f, 0, 100000, false};
    CurveDataBase<float> ratio{1, 0, 100000, false};
    CurveDataBase<Color4f> color{Color4f(1, 1, 1, 1), Color4f(0, 0, 0, 1), Color4f(1, 1, 1, 1), false};
    CurveDataBase<float> alpha{1, 0, 1, false};
    CurveDataBase<float> angle{0, -10000, 10000, true};
    CurveDataBase<float> rotation{0, -10000, 10000, true};
    CurveDataBase<float> frame{0, 0, 256, false};
    CurveDataBase<float> textureStaticDensity{0, -100, 100, false};
    CurveDataBase<float> textureDensity{1, -100, 100, false};
    CurveDataBase<float> textureVelocity{0, -10, 10, true};
    CurveDataBase<float> angleX{0, -10000, 10000, true};
    CurveDataBase<float> angleY{0, -10000, 10000, true};
    CurveDataBase<float> distortionFactor{1, -10, 10, false};
    CurveDataBase<float> distortionAlpha{1, 0, 1, false};
    std::vector<Controller> controllers;
    int32_t controllerCount = 0;  // the whole tree; not stored
    bool collide = false;
    bool collisionLevel = false;
    bool bounceAtImpact = true;
    float collisionRadius = 1;
    RangedValue normalRest;
    RangedValue tangentRest;
    refl::SharedPtr<EmitterData> impactEmitter;
    refl::SharedPtr<EmitterData> spawnEmitter;
    bool meshEmission = false;
    float meshArea = 0;                               // not stored
    std::vector<std::vector<float>> meshAreaTable;  // not stored

 private:
    void serializeFields(refl::Archive& ar);
    static void serializeSwitch(refl::Archive& ar, refl::SharedPtr<EmitterData>& child, const char* key,
                                const char* label);
    void serializeChild(refl::Archive& ar, refl::SharedPtr<EmitterData>& child, const char* key) const;
    void afterRead();
};

// Registers the enumerations with refl: sprite types, blend types, coordinate systems,
// ControllerType and the three orientation sets (all values, quads, ribbons). Start-up;
// a second call does nothing.
bool RegisterEmitterEnums();

// The descriptions of the orientation sets that quads and ribbons offer.
struct QuadOrientations;
struct RibbonOrientations;
