// Running particle emitters. An Emitter is one emitter of a running effect, built from an
// EmitterData: it keeps its particles in a fixed power-of-two ring of slots, follows the
// placement its effect hands it every frame, gives birth at the authored rate (per
// distance, per bone sample or on the owner's mesh surface as well), moves its particles
// through their lives, lets them hit the ground and feeds its child emitters: the spawn
// child, fed by every living particle, and the impact child, fed where a particle hits
// the ground. A particle's motion is built afresh every update by the description's
// controller tree (Particle::applyControllers). Random numbers come from the shared
// generator (RandomFloat). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/math/color.h"
#include "core/math/matrix.h"
#include "core/math/quat.h"
#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "effects/curves/curve_data.h"
#include "effects/data/emitter_data.h"
#include "render/draw/render_queue.h"

class attach_point_ab_c;
class attachment_c;
class Mesh;
class model_instance_c;
struct Particle;
struct SkinnedVertexCache;

// Bytes one particle slot counts for in particleBytesInUse, whatever our record's size.
inline constexpr int32_t kParticleSlotBytes = 788;
// Bytes of every particle store allocated in the process (capacity x kParticleSlotBytes
// each); the effect dispatcher reads it against particlesAllocMax.
extern int32_t particleBytesInUse;

// Added to divisors that may be 0.
inline constexpr float kEmitterEpsilon = 1.1920929e-7f;
// The remaining life of an endless emitter.
inline constexpr float kEndlessLife = 1e30f;

// The running state of one controller of the description's tree in one particle.
struct ControllerState {
    CurvePair<float> value;  // over the percentage of the particle's life
    float D = 0;             // the controller's running integral (distance or angle)
    float E = 0;             // the running integral of an acceleration
};

// What the effect hands every emitter each frame, taken from the particle attachment.
struct EmitterPlacement {
    EmitterPlacement();

    Mat4f attach;  // A: the attach point's world matrix
    Mat4f model;   // M: the owning model instance's world matrix
    Vect3f scale{1, 1, 1};  // the lengths of rows 0, 1 and 2 of A
    SafePtr<attach_point_ab_c> attachPoint;
    SafePtr<attachment_c> attachment;
};

// Smooths the path along which ribbon points are born. Poses are unit dual quaternions
// held as eight floats: the rotation (w, x, y, z), then the dual part (w, x, y, z).
struct RibbonPoseInterpolator {
    struct Pose {
        float v[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    };

    Pose s0, s1;  // the smoothed path s0 + s1 x t
    Pose c0, c1;  // the straight path from the previous to the newest pose
    Pose n;       // the newest pose
    float tau = 1;
    bool first = true;

    static Pose fromPose(const Quat4f& rotation, const Vect3f& position);
    static void toPose(const Pose& pose, Quat4f& rotation, Vect3f& position);

    void start(const Quat4f& rotation, const Vect3f& position);
    void push(const Quat4f& rotation, const Vect3f& position, float newTau);
    // The pose at t in [0, 1] between the previous and the newest pose.
    void sample(float t, Quat4f& rotation, Vect3f& position) const;
};

class Emitter : public RenderObject, public SharedObject {
 public:
    // life 0 takes the description's emitterLifeTime (a drawn 0 means endless).
    Emitter(const EmitterData* description, model_instance_c* owner, float life);
    // Takes the particle store over (the source keeps no store, mask -1); the children are
    // shared, the owner handle copied.
    Emitter(Emitter&& source);
    Emitter& operator=(Emitter&&) = delete;
    ~Emitter() override;

    // Draws the particles (the emitter drawing).
    void render(uintptr_t argument, uint32_t flags) override;

    // Attaches or re-attaches the description: the ring, the emitter curves, every live
    // particle and the children follow it.
    void bind(const EmitterData* description);
    // Once per frame before update: the frame and the birth pose, for the children too.
    void setPlacement(const EmitterPlacement& p);
    // Advances by dt seconds; the effect calls it with isChild false, parents with true.
    void update(float dt, bool isChild);
    // Gives birth to up to n particles at the pose (the ring never holds more than its
    // capacity); the number born.
    int32_t spawn(int32_t n, const Quat4f& rotation, const Vect3f& position, const Vect3f& velocity, float dt,
               Particle* parent);
    // Ends emission; with fadeTime 0 every particle vanishes at once.
    void stop();
    // The life is over, the ring empty and every child finished.
    bool isFinished() const;

    // Slots of the ring for a ParticlesLimit: 2^round(log2(limit)); 0 (no store) for a
    // limit of 0 or below and for a store that alone would exceed particlesAllocMax.
    static int32_t capacityFor(int32_t particlesLimit);
    int32_t capacity() const { return mask + 1; }
    // The i-th particle from the head of the ring.
    Particle& at(int32_t i);
    const Particle& at(int32_t i) const;

    std::unique_ptr<Particle[]> store;
    int32_t head = 0;   // the oldest particle's slot
    int32_t count = 0;  // live particles and dead ones not yet removed
    int32_t mask = -1;  // capacity - 1; -1 without a store
    const EmitterData* description = nullptr;
    CurvePair<float> particleLife;
    CurvePair<float> glowPower;
    CurvePair<float> glowBlurriness;
    CurvePair<float> textureStaticDensity;
    float ribbonTextureCoordinate = 0;  // given to the next ribbon point
    CurvePair<float> textureVelocity;
    float textureScroll = 0;  // the running integral of the texture velocity
    CurvePair<float> frame;
    CurvePair<float> rate;
    CurvePair<float> birthScale;
    CurvePair<float> birthAlpha;
    float alpha = 1;  // set by the owner's alpha propagation
    float birthAccumulator = 0;  // fractional particles owed
    float remainingLife = 0;
    float lifeRate = 0;  // percent of the life per second
    float fadeRemaining = 0;
    Vect3f scale{1, 1, 1};
    float averageScale = 1;
    Mat4f frameMatrix;  // from the emitter's frame (where particles live) to the world
    Mat4f inverseFrameMatrix;
    Quat4f birthRotation;  // the birth pose, in the emitter's frame
    Vect3f birthPosition{0, 0, 0};
    Vect3f displacement{0, 0, 0};  // movement of the birth position at the last placement
    EmitterPlacement placement;
    RibbonPoseInterpolator ribbonPoses;
    float level = 0;  // world z of the attach point at the last placement
    bool placed = false;
    bool hasPreviousPose = false;
    // Written by the draw: the particles' box in the emitter's frame.
    Vect3f boundsMin{0, 0, 0};
    Vect3f boundsMax{0, 0, 0};
    SharedRef<Emitter> spawnChild;
    SharedRef<Emitter> impactChild;
    SafePtr<model_instance_c> owner;

 private:
    // Frees the store (children's links into it are cut) and lowers the byte count.
    void freeStore();
    // Cuts every link of a particle in the given child emitters into this store.
    void cutLinksInto(Emitter& child) const;
    // The next slot of the ring; count grows by one.
    Particle& takeSlot();
    int32_t spawnRibbon(int32_t n, const Quat4f& rotation, const Vect3f& position, float dt, Particle* parent);
    int32_t spawnFromMesh(int32_t n, const Quat4f& rotation, const Vect3f& position, const Vect3f& velocity,
                          Particle* parent);
    // A point drawn on the mesh surface by area, in skinned positions; the origin when no
    // sub-mesh gives one.
    Vect3f randomSurfacePoint(Mesh& mesh, SkinnedVertexCache& cache);
    // Removes dead particles from the front of the ring, giving their parents' budget back.
    void removeDeadFromFront();
};

struct Particle {
    CurvePair<float> ratio;
    CurvePair<float> angleX;
    CurvePair<float> angleY;
    CurvePair<float> alpha;
    CurvePair<float> frame;
    CurvePair<float> distortionFactor;
    CurvePair<float> distortionAlpha;
    std::vector<ControllerState> controllerStates;  // in the controller walk's order
    CurvePair<float> scale;
    CurvePair<float> anglePair;  // the angle curve; angle below is the running value
    CurvePair<float> rotation;
    CurvePair<Color4f> color;
    CurvePair<float> textureDensity;
    CurvePair<float> childRate;  // the spawn description's rate over this particle's life
    Quat4f birthRotation;
    Vect3f position{0, 0, 0};  // in the emitter's frame
    Vect3f origin{0, 0, 0};    // the birth position moved by inherited motion
    Vect3f velocity{0, 0, 0};  // derived every update
    Vect3f inheritedVelocity{0, 0, 0};  // handed over at birth, changed by bounces
    float birthScale = 1;
    float birthAlpha = 1;
    float angle = 0;  // degrees
    bool alive = false;
    bool visible = false;  // drawn
    bool impacted = false;  // has touched the ground
    bool parentHandled = false;
    float remainingLife = 0;
    float lifeRate = 0;
    float spawnAccumulator = 0;  // fractional child particles owed
    float textureOffset = 0;     // ribbons
    int32_t remainingSpawn = 0;  // children this particle may still have alive
    SharedRef<Emitter> childEmitter;
    // The particle of another emitter that gave birth to this one, valid while that slot's
    // generation is still parentGeneration (see parent()).
    Particle* parentParticle = nullptr;
    uint32_t parentGeneration = 0;
    Emitter* owner = nullptr;  // the emitter holding the slot
    // Renewed at every birth in the slot, so a child can tell its parent was replaced.
    uint32_t generation = 0;

    // Births the particle in the emitter's next slot.
    void init(Emitter& emitter, const Quat4f& rotation, const Vect3f& position, float life,
              const Vect3f& birthVelocity, Emitter* sharedChild, Particle* parent, float birthScaleValue,
              float birthAlphaValue);
    // Samples the curves and starts the controller states from the owner's description.
    void bind(Emitter& emitter);
    void update(float dt, Emitter* impactChildEmitter);

    // The particle that gave birth to this one while its slot still holds it; else null.
    Particle* parent() const;

    // The motion program.
    void startControllers();
    void rewindControllers();
    void applyControllers(float dt, float step);
    void followParent(float amount, float dt, bool isVelocity);
    // n = 1 the parent, n = 2 the parent's parent: its position (in this particle's
    // emitter frame) times amount is added or subtracted.
    void followAncestor(int n, float amount, bool add);

 private:
    // Meeting the ground: the particle bounces or dies and feeds the impact child.
    void collide(float dt, Emitter* impactChildEmitter);
};

// A position (a point) or a velocity (a direction) of a particle of emitter from, in the
// frame of emitter to: converted through the world when the two positionMode values
// differ in the parent bits (mask 0x6A), else unchanged.
Vect3f PositionInFrame(const Emitter& from, const Vect3f& position, const Emitter& to);
Vect3f VelocityInFrame(const Emitter& from, const Vect3f& velocity, const Emitter& to);
// The ground's normal under p from two neighbouring heights half a unit away.
Vect3f GroundNormal(const Vect3f& p);

inline Particle& Emitter::at(int32_t i) { return store[static_cast<size_t>((head + i) & mask)]; }
inline const Particle& Emitter::at(int32_t i) const { return store[static_cast<size_t>((head + i) & mask)]; }
