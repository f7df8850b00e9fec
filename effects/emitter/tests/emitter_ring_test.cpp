/*
 * Checks the ring that stores an emitter's particles: how a limit turns into a power-of-two
 * capacity, when a rebind keeps the storage, and what a move hands to the new emitter. No frames
 * are simulated; emitters are only constructed, bound, moved and destroyed. Memory is measured
 * through the process-wide counter particleBytesInUse, read before an emitter exists and compared
 * as a difference, so bytes held elsewhere do not matter. The allocation budget is process-wide
 * too, so a test that changes it has to restore it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "effects/emitter/emitter.h"
#include "models/params/model_prm.h"

namespace {

// Sets particlesAllocMax for one test and puts the default back.
class AllocMaxScope {
 public:
    // The initializer copies the old value before the body overwrites it.
    explicit AllocMaxScope(int32_t value) : saved_(modelPrm().particlesAllocMax) { modelPrm().particlesAllocMax = value; }
    ~AllocMaxScope() { modelPrm().particlesAllocMax = saved_; }

 private:
    int32_t saved_;
};

EmitterData Described(int32_t limit) {
    EmitterData d;
    d.ParticlesLimit = limit;
    return d;
}

TEST(EmitterRingTest, CapacityIsTheNearestPowerOfTwoThatFitsTheBudget) {
    struct Case {
        int32_t limit;
        int32_t allocMax;
        int32_t capacity;
    };
    const int32_t kDefault = 300000000;
    // The capacity is 2 to the rounded log2 of the limit: log2 90 = 6.49 gives 64, log2 100 = 6.64
    // gives 128. A limit below 1, or a rounded capacity over the budget, gives no ring at all
    // rather than a smaller one: 2 slots with 1575 bytes allowed become 0, not 1.
    const Case cases[] = {
        {128, kDefault, 128},
        {100, kDefault, 128},
        {90, kDefault, 64},
        {1, kDefault, 1},
        {3, kDefault, 4},    // log2 3 = 1.58
        {181, kDefault, 128},  // log2 181 = 7.4998
        {182, kDefault, 256},  // log2 182 = 7.5078
        {0, kDefault, 0},
        {-5, kDefault, 0},
        {INT32_MIN, kDefault, 0},
        {2147483647, kDefault, 0},    // 2^31 slots would take 1.7e12 bytes
        {262144, kDefault, 262144},   // 206,569,472 bytes: within the budget
        {2, 788 * 2, 2},              // exactly the budget
        {2, 788 * 2 - 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << " budget " << c.allocMax);
        AllocMaxScope scope(c.allocMax);
        EXPECT_EQ(Emitter::capacityFor(c.limit), c.capacity);
        const EmitterData d = Described(c.limit);
        const int32_t before = particleBytesInUse;
        {
            Emitter e(&d, nullptr, 0);
            EXPECT_EQ(e.capacity(), c.capacity);
            // 128 slots give mask 127; an empty ring gives 0 - 1 = -1.
            EXPECT_EQ(e.mask, c.capacity - 1);
            EXPECT_EQ(e.store != nullptr, c.capacity > 0);
            EXPECT_EQ(e.count, 0);
            EXPECT_EQ(particleBytesInUse - before, c.capacity * kParticleSlotBytes);
            EXPECT_EQ(d.ParticlesLimit, c.limit);  // the stored value is kept as read
        }
        // The inner block has destroyed the emitter by now, so its bytes must have been given
        // back.
        EXPECT_EQ(particleBytesInUse, before);
    }
}

TEST(EmitterRingTest, RebindReallocatesOnlyWhenTheCapacityChanges) {
    struct Case {
        int32_t first, second;
        bool sameStore;
    };
    const Case cases[] = {
        {100, 128, true},  // both 128 slots
        {128, 90, false},
        {90, 0, false},
        {0, 2147483647, true},  // both empty
        {0, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " -> " << c.second);
        const EmitterData a = Described(c.first), b = Described(c.second);
        // Read before the emitter exists, so the last check also proves the old store was
        // released: 128 -> 90 must leave 64 slots counted, not 192.
        const int32_t before = particleBytesInUse;
        Emitter e(&a, nullptr, 0);
        const Particle* store = e.store.get();
        e.bind(&b);
        EXPECT_EQ(e.description, &b);
        EXPECT_EQ(e.capacity(), Emitter::capacityFor(c.second));
        // Only an unchanged store is compared by address. After a reallocation the allocator may
        // return the same address, so a difference could not be demanded.
        if (c.sameStore) {
            EXPECT_EQ(e.store.get(), store);
        }
        EXPECT_EQ(particleBytesInUse - before, e.capacity() * kParticleSlotBytes);
    }
}

TEST(EmitterRingTest, MovingTakesTheStoreAndSharesTheChildren) {
    EmitterData d = Described(100);
    d.spawnEmitter = new EmitterData(true);
    d.impactEmitter = new EmitterData(true);
    const int32_t before = particleBytesInUse;
    Emitter source(&d, nullptr, 0);
    const int32_t allocated = particleBytesInUse - before;
    // One ring of 128 slots for the source and one for each of its two children.
    EXPECT_EQ(allocated, (128 + 128 + 128) * kParticleSlotBytes);
    const Particle* store = source.store.get();
    ASSERT_TRUE(source.spawnChild && source.impactChild);
    EXPECT_EQ(source.spawnChild->refCount(), 1);

    Emitter moved(std::move(source));
    EXPECT_EQ(source.store, nullptr);
    EXPECT_EQ(source.mask, -1);
    EXPECT_EQ(source.count, 0);
    EXPECT_EQ(moved.store.get(), store);
    EXPECT_EQ(moved.mask, 127);
    // The children are shared, not taken: the moved-from emitter still holds its references, hence
    // a count of 2.
    EXPECT_EQ(moved.spawnChild.get(), source.spawnChild.get());
    EXPECT_EQ(moved.spawnChild->refCount(), 2);
    EXPECT_EQ(moved.impactChild->refCount(), 2);
    // Slots point back to their emitter, so the move has to redirect all 128 of them; otherwise
    // they would still name the source.
    for (int32_t i = 0; i < moved.capacity(); ++i) EXPECT_EQ(moved.store[static_cast<size_t>(i)].owner, &moved);
    EXPECT_EQ(particleBytesInUse - before, allocated);
}

TEST(EmitterRingTest, ARibbonSpawnDescriptionGivesNoSharedChild) {
    EmitterData d;
    d.spawnEmitter = new EmitterData(true);
    d.spawnEmitter->spriteType = EmitterData::RIBBON;
    Emitter e(&d, nullptr, 0);
    EXPECT_FALSE(e.spawnChild);
    EXPECT_FALSE(e.impactChild);

    // Re-binding to a description without children releases them.
    EmitterData withChildren;
    withChildren.spawnEmitter = new EmitterData(true);
    withChildren.impactEmitter = new EmitterData(true);
    Emitter f(&withChildren, nullptr, 0);
    ASSERT_TRUE(f.spawnChild && f.impactChild);
    const EmitterData plain;
    f.bind(&plain);
    EXPECT_FALSE(f.spawnChild);
    EXPECT_FALSE(f.impactChild);
}

}  // namespace
