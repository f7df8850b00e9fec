// Bullets made through the entities' kinds port with models made in code: the launch
// taken over, the flight toward a target's hit point or a ground point, the arc's top by
// the model's heightMax and the distance, arrival marking the bullet for removal, and the
// projectile speed and weapon projectiles the session asks the models for.
#include <cmath>
#include <algorithm>

#include "entities/bullet/model_instance_bullet.h"
#include "entities/dynamic/entity_ports.h"
#include "entities/dynamic/tests/entity_fixture.h"
#include "models/params/model_prm.h"
#include "models/store/tests/code_store.h"

namespace entity_test {
namespace {

using Dyn = model_instance_dynamic_c;

Mat4f launchAt(float x, float y, float z) {
  Mat4f m;
  m.setUniform(1);
  m.m[3][0] = x;
  m.m[3][1] = y;
  m.m[3][2] = z;
  return m;
}

class BulletTest : public EntityTest {
 protected:
  // A bullet of model 21 (velocity 10, heightMax as given) from the launch point.
  std::unique_ptr<model_instance_bullet_c> shoot(float heightMax, const Mat4f& launch, SessionEntity* target,
                                                 float x, float y) {
    models[21].params.velocity = 10;
    models[21].params.heightMax = heightMax;
    SessionEntity* made = port.createBullet(21, launch, target, x, y, 6, 9, 0);
    auto* bullet = dynamic_cast<model_instance_bullet_c*>(made);
    EXPECT_NE(bullet, nullptr);
    return std::unique_ptr<model_instance_bullet_c>(bullet);
  }
  // Ticks until arrival (at most limit frames); the highest arc offset seen.
  static float fly(model_instance_bullet_c& bullet, float dt, int limit = 100000) {
    float top = 0;
    for (int i = 0; i < limit && !(bullet.motionFlags & Dyn::kMotionRemove); ++i) {
      bullet.tick(dt);
      top = std::max(top, bullet.arcOffset);
    }
    return top;
  }

  models_test::CodeStore models{21};
  EntityKindsPort port;
};

TEST_F(BulletTest, TakesTheLaunchPlacementModelValuesAndTarget) {
  Dyn target;
  auto bullet = shoot(0, launchAt(1, 2, 3), &target, 8, 9);
  EXPECT_EQ(bullet->kindMask, 0x104u);
  EXPECT_EQ(bullet->position.x, 1);
  EXPECT_EQ(bullet->position.y, 2);
  EXPECT_EQ(bullet->position.z, 3);
  EXPECT_EQ(bullet->placementMatrix().m[3][2], 3);
  EXPECT_EQ(bullet->logic_params().get(11), 6);
  EXPECT_EQ(bullet->logic_params().get(5), 9);
  EXPECT_EQ(bullet->speed, 10);
  EXPECT_EQ(bullet->target(), &target);
  EXPECT_EQ(bullet->destination.x, 8);
  EXPECT_EQ(bullet->destination.y, 9);
  EXPECT_TRUE(bullet->model_instance_c::flags & model_instance_c::kReflected);
}

// The arc rises heightMax x distance x 0.1 (at most heightMax) at its top and comes down
// on the destination; heightMax 0 flies straight.
TEST_F(BulletTest, ArcTopFollowsHeightMaxAndDistance) {
  struct Case {
    float heightMax;
    float distance;
    float top;
  };
  for (const Case& c : {Case{2, 10, 2}, Case{2, 5, 1}, Case{2, 40, 2}, Case{0, 10, 0}}) {
    SCOPED_TRACE(c.distance);
    auto bullet = shoot(c.heightMax, launchAt(0, 0, 0), nullptr, c.distance, 0);
    const float top = fly(*bullet, 0.0005f);
    EXPECT_NEAR(top, c.top, 0.01f);
    ASSERT_TRUE(bullet->motionFlags & Dyn::kMotionRemove);
    EXPECT_EQ(bullet->position.x, c.distance);
    EXPECT_EQ(bullet->position.z, 0);
    EXPECT_EQ(bullet->placementMatrix().m[3][0], c.distance);
  }
}

// Halfway along a straight flight the model points along it: its -Y axis forward.
TEST_F(BulletTest, FacesAlongTheFlight) {
  auto bullet = shoot(0, launchAt(0, 0, 0), nullptr, 0, 10);
  bullet->tick(0.0f);  // a frame without time moves nothing and leaves the placement whole
  EXPECT_EQ(bullet->position.y, 0);
  EXPECT_FALSE(std::isnan(bullet->placementMatrix().m[0][0]));
  bullet->tick(0.5f);
  EXPECT_NEAR(bullet->position.y, 5, 1e-5);
  const Mat4f& m = bullet->placementMatrix();
  EXPECT_NEAR(-m.m[1][0], 0, 1e-5);
  EXPECT_NEAR(-m.m[1][1], 1, 1e-5);
  EXPECT_NEAR(-m.m[1][2], 0, 1e-5);
  EXPECT_NEAR(m.m[3][1], 5, 1e-5);
  EXPECT_FALSE(bullet->motionFlags & Dyn::kMotionRemove);
}

// A shot at its own start point has no flight time: it arrives on its first frame,
// without an arc and without dividing by zero.
TEST_F(BulletTest, ShotAtItsStartArrivesAtOnce) {
  auto bullet = shoot(2, launchAt(4, 4, 0), nullptr, 4, 4);
  EXPECT_EQ(bullet->arcVelocity, 0);
  EXPECT_EQ(bullet->arcGravity, 0);
  bullet->tick(0.016f);
  EXPECT_TRUE(bullet->motionFlags & Dyn::kMotionRemove);
  EXPECT_EQ(bullet->position.x, 4);
  EXPECT_EQ(bullet->position.z, 0);
  const Vect3f before = bullet->position;
  bullet->tick(1);  // arrived: nothing more
  EXPECT_EQ(bullet->position.x, before.x);
}

// The bullet flies to the target's hit point and lets the target go on arrival; when the
// target disappears on the way, it goes on to its destination point.
TEST_F(BulletTest, FliesToTheTargetOrOnToTheDestinationWhenItVanishes) {
  Dyn kept;
  kept.setPosition(20, 0, 0);
  auto bullet = shoot(0, launchAt(0, 0, 0), &kept, 10, 0);
  fly(*bullet, 0.1f);
  EXPECT_EQ(bullet->position.x, 20);
  EXPECT_EQ(bullet->target(), nullptr);

  auto* vanishing = new Dyn;
  vanishing->setPosition(20, 0, 0);
  auto second = shoot(0, launchAt(0, 0, 0), vanishing, 10, 5);
  second->tick(0.5f);
  EXPECT_NEAR(second->position.x, 5, 1e-5);
  EXPECT_FALSE(second->motionFlags & Dyn::kMotionRemove);
  delete vanishing;
  EXPECT_EQ(second->target(), nullptr);
  fly(*second, 0.1f);
  EXPECT_EQ(second->position.x, 10);
  EXPECT_EQ(second->position.y, 5);
}

// A bullet with no model (or velocity 0) does not fly: it is put on its aim point.
TEST_F(BulletTest, WithoutSpeedArrivesAtOnce) {
  model_instance_bullet_c bullet(99, nullptr, 3, 0, 0, 0, 0, launchAt(0, 0, 0));
  EXPECT_EQ(bullet.speed, 0);
  bullet.tick(0.016f);
  EXPECT_TRUE(bullet.motionFlags & Dyn::kMotionRemove);
  EXPECT_EQ(bullet.position.x, 3);
}

TEST_F(BulletTest, ProjectileSpeedAndWeaponProjectiles) {
  models[21].params.velocity = 12.5f;
  EXPECT_EQ(ProjectileSpeed(21), 12.5f);
  EXPECT_EQ(ProjectileSpeed(22), 0);  // not in the store
  EXPECT_EQ(ProjectileSpeed(0), 0);
  ModelPrm& prm = modelPrm();
  const ModelPrm saved = prm;
  prm.bullets[0] = 301;
  prm.bullets[kWeaponTypeCount - 1] = 302;
  EXPECT_EQ(WeaponProjectile(0), 301u);
  EXPECT_EQ(WeaponProjectile(kWeaponTypeCount - 1), 302u);
  EXPECT_EQ(WeaponProjectile(kWeaponTypeCount), 0u);
  EXPECT_EQ(WeaponProjectile(-1), 0u);
  prm = saved;
}

}  // namespace
}  // namespace entity_test
