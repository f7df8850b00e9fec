/*
 * Runs particle emitters: births by rate, distance or impact, ageing, collision and removal in a
 * ring of slots. setPlacement has to come first, since spawn gives nothing before it; update then
 * ages the emitter, spawns, updates the particles and drops dead ones from the front of the ring.
 * Particles can feed a child emitter: an ordinary child is shared by the whole ring, while a
 * ribbon belongs to one particle, which updates it. Children point back to their parent particle
 * by raw pointer plus generation, and these links are cut before the parent's slots are freed.
 */
#include "effects/emitter/emitter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/math/float_math.h"
#include "models/attach/attachment.h"
#include "models/ground/ground_height.h"
#include "models/instance/model_instance.h"
#include "models/params/model_prm.h"
#include "models/store/model.h"
#include "render/geometry/helpers.h"
#include "render/mesh/mesh.h"
#include "render/mesh/mesh_render.h"

// Counts the slots of the stores now allocated: bind adds, freeStore subtracts, and moving an
// emitter leaves the sum alone because the store changes hands as a whole.
int32_t particleBytesInUse = 0;

namespace {

// Renewed at every birth; 0 is never given, so a cut link never matches.
uint32_t g_particleGeneration = 0;

uint32_t NextGeneration() {
    // After 0xFFFFFFFF the counter wraps to 0 and is stepped once more, to 1.
    if (++g_particleGeneration == 0) ++g_particleGeneration;
    return g_particleGeneration;
}

Mat4f Identity() {
    Mat4f m;
    m.setUniform(1);
    return m;
}

}  // namespace

EmitterPlacement::EmitterPlacement() : attach(Identity()), model(Identity()) {}

// The capacity is a power of two so that ring positions can wrap with a mask. It can fall below
// the limit asked for: 100 has a logarithm of about 6.64 and gives 128 slots, while 90 has about
// 6.49 and gives 64. A limit of 0 or less, or a ring larger than the allowed bytes, gives 0, and
// such an emitter has no births.
int32_t Emitter::capacityFor(int32_t particlesLimit) {
    if (particlesLimit <= 0) return 0;
    // Rounded to nearest, ties to even (the default rounding mode).
    const double exponent = std::nearbyint(std::log(static_cast<double>(particlesLimit)) / std::log(2.0));
    const double slots = std::ldexp(1.0, static_cast<int>(exponent));
    if (slots * kParticleSlotBytes > static_cast<double>(modelPrm().particlesAllocMax)) return 0;
    return static_cast<int32_t>(slots);
}

// A life of 0 means that the description decides, and a description that also says 0 means
// endless. The spawn child gets the life settled here, while the impact child is given 0 and so
// takes its own. A ribbon is not made here, because Particle::init makes one per particle.
Emitter::Emitter(const EmitterData* data, model_instance_c* ownerInstance, float life) {
    owner = ownerInstance;
    if (life == 0) {
        life = data ? data->emitterLifeTime.value() : 0;
        if (life == 0) life = kEndlessLife;
    }
    remainingLife = life;
    // Curves are stepped in hundredths of the life: a life of 4 seconds gives nearly 25 per
    // second. The small addition keeps the division valid for a life of 0.
    lifeRate = 100 / (life + kEmitterEpsilon);
    bind(data);
    frameMatrix = Identity();
    inverseFrameMatrix = Identity();
    ribbonPoses.start(birthRotation, birthPosition);
    if (!data) return;
    if (data->spawnEmitter && data->spawnEmitter->spriteType != EmitterData::RIBBON)
        spawnChild = new Emitter(data->spawnEmitter.get(), nullptr, life);
    if (data->impactEmitter) impactChild = new Emitter(data->impactEmitter.get(), nullptr, 0);
}

Emitter::Emitter(Emitter&& o)
    : RenderObject(),
      SharedObject(),
      store(std::move(o.store)),
      head(o.head),
      count(o.count),
      mask(o.mask),
      description(o.description),
      particleLife(o.particleLife),
      glowPower(o.glowPower),
      glowBlurriness(o.glowBlurriness),
      textureStaticDensity(o.textureStaticDensity),
      ribbonTextureCoordinate(o.ribbonTextureCoordinate),
      textureVelocity(o.textureVelocity),
      textureScroll(o.textureScroll),
      frame(o.frame),
      rate(o.rate),
      birthScale(o.birthScale),
      birthAlpha(o.birthAlpha),
      alpha(o.alpha),
      birthAccumulator(o.birthAccumulator),
      remainingLife(o.remainingLife),
      lifeRate(o.lifeRate),
      fadeRemaining(o.fadeRemaining),
      scale(o.scale),
      averageScale(o.averageScale),
      frameMatrix(o.frameMatrix),
      inverseFrameMatrix(o.inverseFrameMatrix),
      birthRotation(o.birthRotation),
      birthPosition(o.birthPosition),
      displacement(o.displacement),
      placement(o.placement),
      ribbonPoses(o.ribbonPoses),
      level(o.level),
      placed(o.placed),
      hasPreviousPose(o.hasPreviousPose),
      boundsMin(o.boundsMin),
      boundsMax(o.boundsMax),
      spawnChild(o.spawnChild),
      impactChild(o.impactChild),
      owner(o.owner) {
    // The source no longer has a store, so its destructor finds nothing to free and the byte count
    // is not reduced twice.
    o.head = o.count = 0;
    o.mask = -1;
    // Particles reach their description through owner, so the slots must name the new emitter. The
    // slots themselves stay where they are in memory, which keeps the children's links to them
    // valid.
    for (int32_t i = 0; i < capacity(); ++i) store[static_cast<size_t>(i)].owner = this;
}

Emitter::~Emitter() { freeStore(); }

// Clears the parent links of the child's particles that point into this store. The generation
// check cannot stand in for this, because it reads the parent slot and that memory is about to go.
// The whole child ring is searched, including slots that hold no current particle.
void Emitter::cutLinksInto(Emitter& child) const {
    if (!child.store) return;
    const Particle* begin = store.get();
    const Particle* end = begin + capacity();
    for (int32_t i = 0; i < child.capacity(); ++i) {
        Particle& p = child.store[static_cast<size_t>(i)];
        if (p.parentParticle >= begin && p.parentParticle < end) p.parentParticle = nullptr;
    }
}

void Emitter::freeStore() {
    if (!store) {
        mask = -1;
        return;
    }
    // The links are cut while the store still exists, since its address range decides which links
    // belong to it. Ribbons owned by particles are visited too, as they may outlive this store
    // through other references.
    if (spawnChild) cutLinksInto(*spawnChild.get());
    if (impactChild) cutLinksInto(*impactChild.get());
    for (int32_t i = 0; i < capacity(); ++i) {
        Particle& p = store[static_cast<size_t>(i)];
        if (p.childEmitter) cutLinksInto(*p.childEmitter.get());
    }
    particleBytesInUse -= capacity() * kParticleSlotBytes;
    store.reset();
    mask = -1;
    head = count = 0;
}

// Can be called again with changed data. If the capacity stays the same, the living particles stay
// and are bound anew; if it differs, the ring is replaced and they are lost. An existing child is
// bound to its new description or released when there is none, but a missing child is not created
// here.
void Emitter::bind(const EmitterData* data) {
    description = data;
    if (!data) return;
    const int32_t slots = capacityFor(data->ParticlesLimit);
    // No store has mask -1, which equals slots - 1 for a capacity of 0, so an emitter without
    // slots passes here without any allocation.
    if (slots - 1 != mask) {
        freeStore();
        if (slots > 0) {
            store = std::make_unique<Particle[]>(static_cast<size_t>(slots));
            mask = slots - 1;
            particleBytesInUse += slots * kParticleSlotBytes;
        }
    }
    particleLife.sample(data->particleLifeTime);
    rate.sample(data->rate);
    birthScale.sample(data->birthScale);
    birthAlpha.sample(data->birthAlpha);
    glowPower.sample(data->glowPower);
    glowBlurriness.sample(data->glowBlurriness);
    textureStaticDensity.sample(data->textureStaticDensity);
    textureVelocity.sample(data->textureVelocity);
    frame.sample(data->frame);
    for (int32_t i = 0; i < count; ++i) {
        Particle& p = at(i);
        if (p.alive) p.bind(*this);
    }
    if (spawnChild) {
        if (data->spawnEmitter)
            spawnChild->bind(data->spawnEmitter.get());
        else
            spawnChild.reset();
    }
    if (impactChild) {
        if (data->impactEmitter)
            impactChild->bind(data->impactEmitter.get());
        else
            impactChild.reset();
    }
}

Particle* Particle::parent() const {
    // A slot is reused after its particle has gone, and init then gives it a new generation.
    // Comparing the numbers makes an old child see no parent instead of the stranger now in the
    // slot.
    return parentParticle && parentParticle->generation == parentGeneration ? parentParticle : nullptr;
}

void Particle::bind(Emitter& emitter) {
    owner = &emitter;
    const EmitterData* d = emitter.description;
    if (!d) return;
    scale.sample(d->scale);
    ratio.sample(d->ratio);
    anglePair.sample(d->angle);
    rotation.sample(d->rotation);
    angleX.sample(d->angleX);
    angleY.sample(d->angleY);
    color.sample(d->color);
    alpha.sample(d->alpha);
    frame.sample(d->frame);
    textureDensity.sample(d->textureDensity);
    distortionFactor.sample(d->distortionFactor);
    distortionAlpha.sample(d->distortionAlpha);
    // Advancing by 0 works out the pair's value without moving along the curve, so that angle
    // starts from it.
    anglePair.advance(0);
    angle = anglePair.value;
    // A negative controller count is taken as none.
    controllerStates.assign(static_cast<size_t>(d->controllerCount > 0 ? d->controllerCount : 0), ControllerState{});
    startControllers();
    const EmitterData* spawnData = d->spawnEmitter.get();
    if (childEmitter && spawnData) {
        childRate.sample(spawnData->rate);
        // A ribbon belongs to this particle and is bound here. A shared child is bound once by
        // Emitter::bind, not again for each particle.
        if (spawnData->spriteType == EmitterData::RIBBON) childEmitter->bind(spawnData);
    }
}

void Particle::init(Emitter& emitter, const Quat4f& rotation, const Vect3f& birthPosition, float life,
                    const Vect3f& birthVelocity, Emitter* sharedChild, Particle* parentSlot, float birthScaleValue,
                    float birthAlphaValue) {
    // The new number makes links held by children of the slot's previous particle stop matching.
    generation = NextGeneration();
    remainingLife = life;
    lifeRate = 100 / (life + kEmitterEpsilon);
    alive = visible = true;
    birthRotation = rotation;
    position = origin = birthPosition;
    velocity = inheritedVelocity = birthVelocity;
    spawnAccumulator = 0;
    textureOffset = 0;
    parentParticle = parentSlot;
    parentGeneration = parentSlot ? parentSlot->generation : 0;
    impacted = parentHandled = false;
    birthScale = birthScaleValue;
    birthAlpha = birthAlphaValue;
    const EmitterData* spawnData = emitter.description ? emitter.description->spawnEmitter.get() : nullptr;
    if (spawnData && spawnData->spriteType == EmitterData::RIBBON) {
        childEmitter = new Emitter(spawnData, nullptr, life);
        // A ribbon may receive as many points as its own limit says, whereas a shared child takes
        // the count set for births per particle.
        remainingSpawn = spawnData->ParticlesLimit;
    } else {
        childEmitter = sharedChild;
        remainingSpawn = spawnData ? FloatToIntTrunc(spawnData->spawnParticlesLimit.value()) : 0;
    }
    controllerStates.clear();
    // The child must be in place before bind, which samples the child's birth rate if there is a
    // child.
    bind(emitter);
    // A step of 0 lets the controllers set their starting state before the first real update.
    applyControllers(0, 0);
}

// ---- Placement ----------------------------------------------------------------------------

namespace {

// The row-vector product: a point goes through first, then through second.
Mat4f Then(const Mat4f& first, const Mat4f& second) {
    Mat4f out;
    // Mat4f::multiply takes the later transform first, hence the swapped arguments.
    Mat4f::multiply(out, second, first);
    return out;
}

Vect3f Translation(const Mat4f& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }
Vect3f Row(const Mat4f& m, int i) { return {m.m[i][0], m.m[i][1], m.m[i][2]}; }

Mat4f UniformScale(float s) {
    Mat4f m;
    m.setScale(Vect3f{s, s, s});
    return m;
}

// M made upright: row 1 keeps its horizontal direction and its length, row 0 is row 1
// turned a quarter clockwise, row 2 points up with M's average axis length.
Mat4f Upright(const Mat4f& M) {
    const Vect3f r0 = Row(M, 0), r1 = Row(M, 1), r2 = Row(M, 2);
    // A worked case: row 1 of (3, 0, 4) has length 5 and horizontal direction (1, 0), so the new
    // row 1 is (5, 0, 0) and row 0 becomes (0, -5, 0).
    Vect3f y{r1.x, r1.y, 0};
    y = y.normalize() * r1.length();
    Mat4f z;
    z.m[0][0] = y.y, z.m[0][1] = -y.x;
    z.m[1][0] = y.x, z.m[1][1] = y.y;
    z.m[2][2] = (r0.length() + r1.length() + r2.length()) / 3;
    z.m[3][0] = M.m[3][0], z.m[3][1] = M.m[3][1], z.m[3][2] = M.m[3][2];
    z.m[3][3] = 1;
    return z;
}

bool IsRibbon(const EmitterData* d) { return d && d->spriteType == EmitterData::RIBBON; }

}  // namespace

// Chooses the frame in which particles live and the birth pose inside it. The position mode
// decides whether particles stay behind in a frame that is just scaled, or are carried along by
// the model or the attachment. The placement is then handed on to the children.
void Emitter::setPlacement(const EmitterPlacement& p) {
    // The first placement moves the birth pose from nowhere: no displacement then, or the
    // first particles would inherit a jump from the frame's origin as their velocity.
    const bool first = !placed;
    const Vect3f oldBirth = birthPosition;
    placed = true;
    scale = p.scale;
    // The small addition keeps the average above zero for a scale of 0, as positions are divided
    // by it below.
    averageScale = (scale.x + scale.y + scale.z + kEmitterEpsilon) / 3;
    const float s = averageScale;
    placement = p;
    if (description) {
        const Mat4f& A = p.attach;
        const Mat4f& M = p.model;
        const auto attachInModel = [&] {
            Mat4f inverse;
            Mat4f::inverse(M, inverse);
            return Then(A, inverse);
        };
        switch (description->positionMode) {
            case EmitterData::CS_OOO:
            case EmitterData::CS_GGO:
            case EmitterData::CS_GGG:
                frameMatrix = UniformScale(s);
                birthRotation = description->positionMode == EmitterData::CS_OOO   ? Quat4f()
                                : description->positionMode == EmitterData::CS_GGO ? Quat4f::fromMatrix(M)
                                                                                    : Quat4f::fromMatrix(A);
                // The frame multiplies by the scale, so the position is divided by it first: at
                // scale 2 a world x of 10 is stored as 5 and comes out as 10 again.
                birthPosition = Translation(A) / s;
                break;
            case EmitterData::CS_EOO:
            case EmitterData::CS_EEE:
            case EmitterData::CS_ZOO:
                frameMatrix = description->positionMode == EmitterData::CS_EOO   ? M
                              : description->positionMode == EmitterData::CS_EEE ? A
                                                                                  : Upright(M);
                birthRotation = Quat4f();
                // The frame already holds the full placement, so births happen at its origin. The
                // displacement is therefore 0, and moving the model gives new particles no
                // velocity of their own.
                birthPosition = Vect3f{0, 0, 0};
                break;
            case EmitterData::CS_EGO:
            case EmitterData::CS_EGG:
            case EmitterData::CS_ZGO:
            case EmitterData::CS_ZGG: {
                const bool upright = description->positionMode == EmitterData::CS_ZGO ||
                                     description->positionMode == EmitterData::CS_ZGG;
                const bool turned = description->positionMode == EmitterData::CS_EGG ||
                                    description->positionMode == EmitterData::CS_ZGG;
                frameMatrix = upright ? Upright(M) : M;
                // Multiplying by the inverse of the model matrix gives the attachment's pose as
                // seen from the model.
                const Mat4f local = attachInModel();
                birthRotation = turned ? Quat4f::fromMatrix(local) : Quat4f();
                birthPosition = Translation(local);
                break;
            }
            default:  // an unknown system keeps the frame and the pose
                break;
        }
    }
    Mat4f::inverse(frameMatrix, inverseFrameMatrix);
    // The movement is measured in the frame's own coordinates; update divides it by the time step
    // to get the velocity handed to new particles.
    displacement = first ? Vect3f{0, 0, 0} : birthPosition - oldBirth;
    // The height of the attachment serves as the floor for particles whose description collides
    // with a level instead of the ground.
    level = p.attach.m[3][2];

    // Ribbons hang on single particles, so the ring has to be walked to reach them; a shared child
    // is reached directly.
    if (description && IsRibbon(description->spawnEmitter.get())) {
        for (int32_t i = 0; i < count; ++i)
            if (Particle& q = at(i); q.childEmitter) q.childEmitter->setPlacement(p);
    } else if (spawnChild) {
        spawnChild->setPlacement(p);
    }
    if (impactChild) impactChild->setPlacement(p);
}

// ---- Update ---------------------------------------------------------------------------------

void Emitter::update(float dt, bool isChild) {
    // Follows the chain of impact children and treats them as children from the second emitter on:
    // they age and update their particles, but have no births by rate, since theirs come from
    // collisions.
    for (Emitter* e = this; e; e = e->impactChild.get(), isChild = true) {
        if (!e->description) continue;
        const EmitterData& d = *e->description;
        const float step = dt * e->lifeRate;
        e->glowPower.advance(step);
        e->glowBlurriness.advance(step);
        e->textureStaticDensity.advance(step);
        e->textureVelocity.advance(step);
        e->textureScroll += dt * e->textureVelocity.value;
        e->frame.advance(step);
        e->particleLife.advance(step);
        if (d.spriteType != EmitterData::RIBBON) {
            e->birthScale.advance(step);
            e->birthAlpha.advance(step);
        }

        if (e->remainingLife >= 0 && !isChild) {
            e->rate.advance(step);
            // The fraction is kept for later frames: a rate of 25 with a step of 0.1 adds 2.5,
            // which gives two births now and leaves 0.5.
            e->birthAccumulator += dt * e->rate.value;
            const float whole = std::floor(e->birthAccumulator);
            e->birthAccumulator -= whole;
            // The lower bound on the time step avoids a division by zero when no time has passed.
            const Vect3f v = e->displacement / std::fmax(dt, kEmitterEpsilon);
            e->spawn(FloatToIntTrunc(whole), e->birthRotation, e->birthPosition, v, dt, nullptr);
        }

        // A life run out to exactly 0 still ends here: births go on while it is not
        // below 0, so it must fall below.
        if (e->remainingLife >= 0) {
            e->remainingLife -= dt;
            // A looping emitter takes a fresh life from its description and sets the listed curves
            // back to their start.
            if (e->remainingLife < 0 && d.loopedEmitter) {
                e->remainingLife = d.emitterLifeTime.value();
                e->lifeRate = 100 / (e->remainingLife + kEmitterEpsilon);
                for (CurvePair<float>* c : {&e->particleLife, &e->rate, &e->birthScale, &e->glowPower,
                                            &e->glowBlurriness, &e->textureStaticDensity, &e->textureVelocity,
                                            &e->frame})
                    c->rewind();
            }
        }

        // A value of 0 means that no fade is running. Once a running fade falls below 0, the
        // remaining particles vanish together.
        if (d.fadeTime != 0 && e->fadeRemaining != 0) {
            e->fadeRemaining -= dt;
            if (e->fadeRemaining < 0) e->count = 0;
        }

        for (int32_t i = 0; i < e->count; ++i)
            if (Particle& p = e->at(i); p.alive) p.update(dt, e->impactChild.get());
        // Slots leave the ring in order of birth, so a dead particle behind a living one keeps its
        // slot until it reaches the front.
        e->removeDeadFromFront();

        // The shared child comes after the particles that feed it, so what they spawned in this
        // step is updated in the same call.
        if (e->spawnChild) e->spawnChild->update(dt, true);
    }
}

void Emitter::removeDeadFromFront() {
    const bool ribbon = IsRibbon(description);
    const int32_t ahead = description ? description->averageNumber : 0;
    while (count > 0) {
        Particle& front = at(0);
        if (front.alive) break;
        // A ribbon keeps a dead point while the point it is averaged with still lives.
        if (ribbon && ahead > 0 && ahead < count && at(ahead).alive) break;
        // With 8 slots the mask is 7, so the slot after 7 is 0.
        head = (head + 1) & mask;
        --count;
        // A child that leaves the ring gives its parent one birth back. The reference to the front
        // slot is still good here, because removal moves the head without touching the slot.
        if (Particle* parent = front.parent()) parent->remainingSpawn += 1;
    }
}

// ---- Births ---------------------------------------------------------------------------------

Particle& Emitter::takeSlot() {
    // The caller must have checked that there is room, or the oldest particle would be
    // overwritten. With 8 slots, head 6 and 3 in use, the new one is 9 & 7 = slot 1.
    Particle& p = store[static_cast<size_t>((head + count) & mask)];
    ++count;
    return p;
}

// Returns how many particles were really born, which can be fewer than asked: 0 without a
// placement or a description, and otherwise cut to the free slots. Particle::update uses the
// difference to correct its budget.
int32_t Emitter::spawn(int32_t n, const Quat4f& rotation, const Vect3f& position, const Vect3f& velocity, float dt,
                       Particle* parent) {
    if (!placed || !description) return 0;
    const EmitterData& d = *description;
    if (d.spriteType == EmitterData::RIBBON) return spawnRibbon(n, rotation, position, dt, parent);
    n = std::min(n, capacity() - count);
    if (n <= 0) return 0;
    if (d.meshEmission && owner) return spawnFromMesh(n, rotation, position, velocity, parent);
    // The births of one call share these two values, while the life is drawn separately for each
    // particle.
    const float bs = birthScale.value, ba = birthAlpha.value;
    for (int32_t i = 0; i < n; ++i) {
        Particle& p = takeSlot();
        p.init(*this, rotation, position, particleLife.randomValue(), velocity, spawnChild.get(), parent, bs, ba);
    }
    return n;
}

// Spreads the new points along the path covered in this step, so that a fast emitter leaves an
// even trail. The path comes from the poses recorded by the attachment if there are some,
// otherwise from the spline through the last poses. Points do not inherit velocity.
int32_t Emitter::spawnRibbon(int32_t n, const Quat4f& rotation, const Vect3f& position, float dt, Particle* parent) {
    const EmitterData& d = *description;
    const int32_t room = capacity() - count;
    // If the emitter ends within this step, the births are spread over the part in which it still
    // lives.
    float t = std::fmin(dt, remainingLife);
    const Vect3f still{0, 0, 0};
    int32_t born = 0;

    attach_point_ab_c* point = placement.attachPoint.get();
    attachment_c* attachment = placement.attachment.get();
    if ((d.positionMode & EmitterData::kBirthPoseMask) && point && attachment) {
        const int32_t m = point->sample_bone(300) + 1;
        const float texStep = d.distanceRate ? displacement.length() * textureStaticDensity.value : 0;
        const float sub = t / static_cast<float>(m);
        const float lifeStep = lifeRate * sub;
        // With a single pose there is no path, and no point is born in this branch. Otherwise the
        // poses run from index 1 upwards, and index 0 comes last.
        for (int32_t i = 1; m > 1 && i <= m && born < room; ++i, ++born) {
            const Mat4f pose = attachment->world_pose(i == m ? 0 : i);
            const Quat4f r = Quat4f::fromMatrix(pose);
            const Vect3f at = Translation(pose) / averageScale;
            Particle& p = takeSlot();
            const float ba = birthAlpha.value, bs = birthScale.value;
            birthAlpha.advance(lifeStep);
            birthScale.advance(lifeStep);
            p.init(*this, r, at, particleLife.randomValue(), still, spawnChild.get(), parent, bs, ba);
            t -= sub;
            // Points born earlier in the step are aged by the time left after them: a step of 0.1
            // with four points ages them by 0.075, 0.05, 0.025 and nothing.
            if (t > kEmitterEpsilon) p.update(t, nullptr);
            // This must follow the update, which adds to the offset and would otherwise shift the
            // starting coordinate.
            p.textureOffset = ribbonTextureCoordinate;
            ribbonTextureCoordinate += texStep;
        }
        placement.attachPoint.release();
        return born;
    }

    // The first call just records where the ribbon starts, because a stretch needs two ends.
    if (!hasPreviousPose) {
        ribbonPoses.start(rotation, position);
        hasPreviousPose = true;
        return 0;
    }

    const float tau = remainingLife > 2.384185791015625e-7f ? modelPrm().kSplineTau : 1.0f;
    ribbonPoses.push(rotation, position, tau);
    float texStep = 0;
    if (d.distanceRate) {
        Quat4f r0, r1;
        Vect3f p0, p1;
        ribbonPoses.sample(0, r0, p0);
        ribbonPoses.sample(1, r1, p1);
        const float distance = (p1 - p0).length();
        texStep = distance * textureStaticDensity.value;
        // Here births depend on the distance covered, and the count passed in is replaced. A rate
        // of 2 over a distance of 1.75 adds 3.5, giving three points and keeping 0.5.
        birthAccumulator += rate.value * distance;
        const float whole = std::floor(birthAccumulator);
        birthAccumulator -= whole;
        n = FloatToIntTrunc(whole);
    }
    // The ring holds no more than its capacity: the count is cut to the free slots.
    n = std::min(n, room);
    if (n <= 0) {
        // The texture coordinate moves on even without a birth, so the texture stays in step with
        // the distance on the next point.
        ribbonTextureCoordinate += texStep;
        return 0;
    }
    const float sub = t / static_cast<float>(n);
    const float lifeStep = lifeRate * sub;
    const float texSub = texStep / static_cast<float>(n);
    for (int32_t k = 1; k <= n; ++k) {
        Quat4f r;
        Vect3f at;
        // Four points lie at 0.25, 0.5, 0.75 and 1 of the stretch. The start is left out, as it
        // was the end of the previous stretch.
        ribbonPoses.sample(static_cast<float>(k) / static_cast<float>(n), r, at);
        Particle& p = takeSlot();
        birthScale.advance(lifeStep);
        birthAlpha.advance(lifeStep);
        p.init(*this, r, at, particleLife.randomValue(), still, spawnChild.get(), parent, birthScale.value,
               birthAlpha.value);
        t -= sub;
        if (t > kEmitterEpsilon) p.update(t, nullptr);
        p.textureOffset = ribbonTextureCoordinate;
        ribbonTextureCoordinate += texSub;
    }
    return n;
}

// Births are scattered over the surface of the model's first part. Without a model, a mesh or
// instance parts there are none, and the caller is told 0.
int32_t Emitter::spawnFromMesh(int32_t n, const Quat4f& rotation, const Vect3f& position, const Vect3f& velocity,
                               Particle* parent) {
    model_instance_c* instance = owner.get();
    if (!instance || !instance->model || instance->model->subMeshCount() == 0) return 0;
    instance->refresh_parts();
    MeshPart& part = instance->model->core.parts[0];
    if (!part.mesh || instance->parts.empty()) return 0;
    SkinnedVertexCache cache;
    // The vertex cache is prepared once and shared by the births of this call.
    SkinnedVertexCache::prepare(cache, *part.mesh.get(), instance->parts[0]);
    const float bs = birthScale.value, ba = birthAlpha.value;
    for (int32_t i = 0; i < n; ++i) {
        // The cache's skinned positions are placed already (the part's node transform and
        // the instance's matrix).
        const Vect3f at = position + randomSurfacePoint(*part.mesh.get(), cache);
        Particle& p = takeSlot();
        p.init(*this, rotation, at, particleLife.randomValue(), velocity, spawnChild.get(), parent, bs, ba);
    }
    return n;
}

Vect3f Emitter::randomSurfacePoint(Mesh& mesh, SkinnedVertexCache& cache) {
    // The area table is a cache kept in the shared description. It is brought in line
    // with the mesh before the draw, so the first birth already spreads over the area.
    auto& data = const_cast<EmitterData&>(*description);
    if (data.meshAreaTable.size() != mesh.subMeshes.size()) data.buildMeshAreaTable(&mesh);
    // The random area is compared with running sums that go on from one submesh to the next, so
    // larger triangles are chosen more often. With sums of 2, 5 and 9, a value of 6 picks the
    // third triangle, whose corners are indices 6 to 8.
    const float a = RandomFloat(1.0f) * data.meshArea;
    for (size_t i = 0; i < data.meshAreaTable.size() && i < mesh.subMeshes.size(); ++i) {
        const std::vector<float>& sums = data.meshAreaTable[i];
        if (sums.empty() || sums.back() < a) continue;
        const SubMesh& s = *mesh.subMeshes[i];
        size_t t = static_cast<size_t>(std::lower_bound(sums.begin(), sums.end(), a) - sums.begin());
        // Protects the index in case the search ends past the last sum.
        if (t >= sums.size()) t = sums.size() - 1;
        if (3 * t + 2 >= s.triangles.size()) return {0, 0, 0};
        Vect3f corner[3];
        for (int c = 0; c < 3; ++c)
            SkinnedVertexCache::position(static_cast<int32_t>(i), s.triangles[3 * t + static_cast<size_t>(c)], cache,
                                         corner[c], s);
        const float u = RandomFloat(1.0f);
        // Limiting v to what u leaves over keeps the point inside the triangle.
        const float v = RandomFloat(1.0f) * (1 - u);
        // The pair u and v favours some parts of the triangle, so the starting corner is drawn at
        // random to share this out evenly among the three.
        const int k = RandomInt15() % 3;
        const Vect3f& o = corner[k];
        return o + (corner[(k + 1) % 3] - o) * u + (corner[(k + 2) % 3] - o) * v;
    }
    return {0, 0, 0};
}

// ---- Stop and finish ------------------------------------------------------------------------

void Emitter::stop() {
    if (description && IsRibbon(description->spawnEmitter.get())) {
        for (int32_t i = 0; i < count; ++i)
            if (Particle& p = at(i); p.alive && p.childEmitter) p.childEmitter->stop();
    } else if (spawnChild) {
        spawnChild->stop();
    }
    if (impactChild) impactChild->stop();
    remainingLife = kEmitterEpsilon;
    const float fadeTime = description ? description->fadeTime : 0;
    fadeRemaining = fadeTime;
    if (fadeTime == 0) {
        remainingLife = -1;
        count = 0;
    } else if (description->generateWhenFade) {
        remainingLife = fadeTime;
    }
    placement.attachPoint.release();
}

// An emitter is finished when its life is over, its ring is empty and its children are finished
// too. Particle::update relies on this to release a ribbon.
bool Emitter::isFinished() const {
    return remainingLife <= 0 && count == 0 && (!spawnChild || spawnChild->isFinished()) &&
           (!impactChild || impactChild->isFinished());
}

// ---- Particles ------------------------------------------------------------------------------

Vect3f GroundNormal(const Vect3f& p) {
    const float h = GroundHeightAt(p.x, p.y, p.z);
    // Compares the height with samples half a unit further along x and y. On flat ground both
    // differences are 0 and the normal points straight up.
    return Vect3f{h - GroundHeightAt(p.x + 0.5f, p.y, p.z), h - GroundHeightAt(p.x, p.y + 0.5f, p.z), 1}.normalize();
}

void Particle::update(float dt, Emitter* impactChildEmitter) {
    if (!owner || !owner->description) return;
    const EmitterData& d = *owner->description;
    const float dtMax = modelPrm().dtMax;
    // A particle with a ribbon is moved in short steps so that its trail stays smooth: a step of
    // 0.1 with a maximum of 0.04 becomes 0.04, 0.04 and 0.02. The inner calls get exactly the
    // maximum and do not split again.
    if (childEmitter && IsRibbon(childEmitter->description) && dtMax > 0) {
        while (dt > dtMax) {
            update(dtMax, impactChildEmitter);
            dt -= dtMax;
        }
    }

    // Worked out anew at each update, so a dead particle that was marked alive for its ribbon's
    // sake is seen as dead again here. A life that falls below 0 in this update ends at the next
    // one.
    alive = remainingLife >= 0;
    if (!alive) {
        visible = false;
    } else {
        remainingLife -= dt;
        if (remainingLife < 0 && d.loopedParticle) {
            // The full life is won back from the rate: 25 per second gives about 4 seconds.
            remainingLife = 100 / (lifeRate + kEmitterEpsilon);
            for (CurvePair<float>* c : {&ratio, &angleX, &angleY, &alpha, &frame, &distortionFactor, &distortionAlpha,
                                        &scale, &anglePair, &rotation, &textureDensity})
                c->rewind();
            color.rewind();
            rewindControllers();
        }

        const float step = lifeRate * dt;
        color.advance(step);
        for (CurvePair<float>* c : {&alpha, &scale, &ratio, &frame, &rotation, &textureDensity, &childRate, &angleX,
                                    &angleY, &distortionFactor, &distortionAlpha})
            c->advance(step);
        applyControllers(dt, step);

        if (d.collide) collide(dt, impactChildEmitter);

        const float a0 = anglePair.value;
        anglePair.advance(step);
        // Just the change of the curve is added, so the turning gathered so far is kept. With an
        // angle of 50, a curve going from 10 to 12, a rotation of 30 and a step of 0.1, the result
        // is 50 - 10 + 12 + 3 = 55.
        angle = (angle - a0) + anglePair.value + rotation.value * dt;
        textureOffset += textureDensity.value * dt;
    }

    if (!childEmitter) return;
    Emitter& child = *childEmitter.get();
    if (alive) {
        spawnAccumulator += childRate.value * dt;
        const float whole = std::floor(spawnAccumulator);
        const int32_t k = std::max(0, std::min(FloatToIntTrunc(whole), remainingSpawn));
        remainingSpawn -= k;
        // The whole part is taken off even if the budget allowed fewer births, so missed births do
        // not pile up and burst out later.
        spawnAccumulator -= whole;
        // Children the full ring could not take do not use up the budget.
        const int32_t born = child.spawn(k, birthRotation, PositionInFrame(*owner, position, child),
                                         VelocityInFrame(*owner, velocity, child), dt, this);
        remainingSpawn += k - born;
    }
    if (IsRibbon(d.spawnEmitter.get())) {
        // Emitter::update does not reach ribbons owned by particles, so the particle updates its
        // own, also after its own death.
        child.update(dt, true);
        if (!alive) {
            if (child.isFinished())
                childEmitter.reset();
            else
                alive = true;  // kept in the ring, not drawn, until its ribbon dies out
        }
    }
}

void Particle::collide(float dt, Emitter* impactChildEmitter) {
    const EmitterData& d = *owner->description;
    const float ground = d.collisionLevel ? owner->level : GroundHeightAt(position.x, position.y, position.z);
    const float limit = d.collisionRadius * scale.value * birthScale + ground;
    // A particle that is rising is left alone, so one that has just bounced is not caught again on
    // its way up.
    if (!(limit > position.z && velocity.z < 0)) return;
    position.z = limit;
    impacted = true;
    if (d.bounceAtImpact) {
        const Vect3f n = d.collisionLevel ? Vect3f{0, 0, 1} : GroundNormal(position);
        // On level ground the product keeps just the vertical part. A velocity of (3, 0, -4) with
        // both rest factors at 0.5 becomes (1.5, 0, 2).
        const Vect3f w = velocity * n;
        const Vect3f tangential = velocity - w;
        const float tangentRest = d.tangentRest.value();
        const float normalRest = d.normalRest.value();
        const Vect3f bounced = tangential * tangentRest - w * normalRest;
        // The bounce is stored as a change of the inherited velocity, here (-1.5, 0, 6) for the
        // same numbers. The velocity itself is not written in this method.
        inheritedVelocity += bounced - velocity;
    } else {
        // Its life is over too: a particle kept in the ring for its ribbon must not move
        // on and meet the ground again at its next update.
        alive = visible = false;
        remainingLife = -1;
    }
    if (impactChildEmitter && impactChildEmitter->description) {
        // The number of impact particles comes from the impact emitter's own description. They
        // start at the position already lifted to the contact height and get the velocity from
        // before the bounce.
        const int32_t k = FloatToIntTrunc(impactChildEmitter->description->spawnParticlesLimit.value());
        impactChildEmitter->spawn(k, birthRotation, PositionInFrame(*owner, position, *impactChildEmitter),
                                  VelocityInFrame(*owner, velocity, *impactChildEmitter), dt, this);
    }
}
