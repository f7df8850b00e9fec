#include "effects/emitter/emitter.h"

#include <cmath>
#include <cstdint>

#include "core/math/float_math.h"
#include "models/attach/attachment.h"
#include "models/instance/model_instance.h"
#include "models/params/model_prm.h"

int32_t particleBytesInUse = 0;

namespace {

// Renewed at every birth; 0 is never given, so a cut link never matches.
uint32_t g_particleGeneration = 0;

uint32_t NextGeneration() {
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

int32_t Emitter::capacityFor(int32_t particlesLimit) {
    if (particlesLimit <= 0) return 0;
    // Rounded to nearest, ties to even (the default rounding mode).
    const double exponent = std::nearbyint(std::log(static_cast<double>(particlesLimit)) / std::log(2.0));
    const double slots = std::ldexp(1.0, static_cast<int>(exponent));
    if (slots * kParticleSlotBytes > static_cast<double>(modelPrm().particlesAllocMax)) return 0;
    return static_cast<int32_t>(slots);
}

Emitter::Emitter(const EmitterData* data, model_instance_c* ownerInstance, float life) {
    owner = ownerInstance;
    if (life == 0) {
        life = data ? data->emitterLifeTime.value() : 0;
        if (life == 0) life = kEndlessLife;
    }
    remainingLife = life;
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
    o.head = o.count = 0;
    o.mask = -1;
    for (int32_t i = 0; i < capacity(); ++i) store[static_cast<size_t>(i)].owner = this;
}

Emitter::~Emitter() { freeStore(); }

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

void Emitter::bind(const EmitterData* data) {
    description = data;
    if (!data) return;
    const int32_t slots = capacityFor(data->ParticlesLimit);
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
    anglePair.advance(0);
    angle = anglePair.value;
    controllerStates.assign(static_cast<size_t>(d->controllerCount > 0 ? d->controllerCount : 0), ControllerState{});
    startControllers();
    const EmitterData* spawnData = d->spawnEmitter.get();
    if (childEmitter && spawnData) {
        childRate.sample(spawnData->rate);
        if (spawnData->spriteType == EmitterData::RIBBON) childEmitter->bind(spawnData);
    }
}

void Particle::init(Emitter& emitter, const Quat4f& rotation, const Vect3f& birthPosition, float life,
                    const Vect3f& birthVelocity, Emitter* sharedChild, Particle* parentSlot, float birthScaleValue,
                    float birthAlphaValue) {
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
        remainingSpawn = spawnData->ParticlesLimit;
    } else {
        childEmitter = sharedChild;
        remainingSpawn = spawnData ? FloatToIntTrunc(spawnData->spawnParticlesLimit.value()) : 0;
    }
    controllerStates.clear();
    bind(emitter);
    applyControllers(0, 0);
}
