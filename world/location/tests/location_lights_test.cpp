/*
 * Tests a location's point lights, from reading to shader upload, together with the water and
 * grading readers. Folders pass through readOmniLights() into static and dynamic lights,
 * activation links these into the location's list, and the per-frame update animates them.
 * Separate tests check the curves, the flicker, the packing into shader constants and the parsing
 * of boolean keys. Animation draws on global state, namely the device's frame time and counter,
 * the flicker angle and the light sequence, so the lights fixture resets the last two before each
 * test.
 */
#include "world/location/location_lights.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "core/storage/storage.h"
#include "render/device/render_device.h"
#include "render/draw/post_effects.h"
#include "render/tests/render_core_fixture.h"
#include "world/location/location.h"
#include "world/location/tests/storage_build.h"
#include "world/scene/scene_seams.h"
#include "world/location/tests/location_fixture.h"
#include "world/scene/world_render.h"
#include "world/water/water_params.h"

using locationtest::AddBlob;
using locationtest::AddFolder;
using servlib::storage_file_c;
using servlib::storage_folder_c;

namespace {

// Moves both clocks: the length drives countdowns, and the counter marks a new frame for state
// that steps once per frame, such as the flicker angle.
void Frame(float dt) {
  g_renderDevice.frameDt = dt;
  ++g_renderDevice.frameCounter;
}

class LightsTest : public locationtest::LocationTest {
 protected:
  void SetUp() override {
    LocationTest::SetUp();
    // Has to follow the links scope, whose constructor installed the recording extras; with those
    // in place no light would be read.
    setLocationExtras(nullptr);  // the real readers
    ResetLightFlicker();
    ResetPointLightSequence();
  }
};

TEST_F(LightsTest, DefaultRampsGiveRadiusPAndColourPSquaredOverEachSecond) {
  location_c l;
  storage_folder_c omnis("omnis");
  storage_folder_c* dyn = AddFolder(*AddFolder(omnis, "dyns"), "0");
  const float p[3] = {1, 2, 3};
  AddBlob(*dyn, "p", p, 12);
  // "s" and "ash" are both present and w takes 0.25 from "ash", so "s" does not count for a
  // dynamic light.
  dyn->add_float("s", 7.0f);
  dyn->add_float("ash", 0.25f);
  AddBlob(*dyn, "amp", p, 12);  // too short for a curve: the default ramp
  l.readOmniLights(&omnis);
  ASSERT_EQ(l.dynamicLights.size(), 1u);
  OmniLight& light = *l.dynamicLights[0];
  EXPECT_FLOAT_EQ(light.w, 0.25f);
  EXPECT_EQ(light.anim.period, 1000u);
  // The base height is the z of "p".
  EXPECT_FLOAT_EQ(light.baseHeight, 3.0f);

  l.activateOmniLights();
  EXPECT_EQ(l.lights, &light);
  EXPECT_TRUE(light.flags & OmniLight::kLinked);
  // The period of 1000 ms, turned into seconds.
  EXPECT_FLOAT_EQ(light.anim.countdown, 1.0f);
  // Quarter seconds: the phase rises 0.25, 0.5, 0.75, then the cycle restarts at 0.
  const float phases[] = {0.25f, 0.5f, 0.75f, 0.0f, 0.25f};
  // The countdown runs 1.0, 0.75, 0.5, 0.25 and the phase is the part used up. The fourth step
  // reaches 0, which starts a new cycle at phase 0.
  for (float phase : phases) {
    Frame(0.25f);
    l.updateOmniLights();
    // The radius has a floor of 0.001, which shows at phase 0. At phase 0.5 the radius is 0.5 and
    // the colour 0.25.
    EXPECT_NEAR(light.radius, std::max(phase, 0.001f), 1e-5) << phase;
    for (float c : light.colour) EXPECT_NEAR(c, phase * phase, 1e-5) << phase;
  }
  l.deactivateOmniLights();
  EXPECT_EQ(l.lights, nullptr);
  EXPECT_FALSE(light.flags & OmniLight::kLinked);
}

TEST_F(LightsTest, SceneLightSeamsLinkIntoTheCurrentLocation) {
  PointLight light;
  g_sceneSeams.addLight = &LinkLightToCurrentLocation;
  g_sceneSeams.removeLight = &UnlinkLightFromCurrentLocation;
  AddSceneLight(&light);  // no current location: nowhere
  location_c* current = makeManager().enterLocation(1);
  ASSERT_NE(current, nullptr);
  PointLight* before = current->lights;
  AddSceneLight(&light);
  AddSceneLight(&light);  // once only
  // New lights go to the tail, so the walk to the end must arrive at the one just added.
  PointLight* last = current->lights;
  while (last && last->next) last = last->next;
  EXPECT_EQ(last, &light);
  RemoveSceneLight(&light);
  EXPECT_EQ(current->lights, before);
  for (PointLight* l = current->lights; l; l = l->next) EXPECT_NE(l, &light);
  // The seams are global; emptying them keeps later tests from linking lights through them.
  g_sceneSeams = SceneSeams{};
}

// The location's load runs the readers: the sample location's lamp, its tint and its
// water blocks; the activation links the lamp and hands the grading to the screen.
TEST_F(LightsTest, LoadAndActivationUseTheLocationsOwnReaders) {
  // Entering runs both the load and the activation, so the results of the two can be checked right
  // away.
  location_c* l = makeManager().enterLocation(1);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->staticLights.size(), 1u);
  EXPECT_EQ(l->staticLights[0]->radius, 8.0f);
  EXPECT_TRUE(l->staticLights[0]->flags & OmniLight::kLinked);
  ASSERT_EQ(l->colourGrading.generators().size(), 1u);
  EXPECT_NE(dynamic_cast<const cmgen_tint_c*>(l->colourGrading.generators()[0].get()), nullptr);
  EXPECT_FLOAT_EQ(screenColourMatrix().m[0][0], 0.8f);
  EXPECT_FLOAT_EQ(screenColourMatrix().m[0][3], 0.2f);
  EXPECT_EQ(l->defaultWater.depthScale, 0.0f);  // "1" missing
  ASSERT_EQ(l->waterPresets.size(), 1u);
  EXPECT_FLOAT_EQ(l->waterPresets[0]->c0w, 0.3f);  // the pond's highlight strength
  EXPECT_FLOAT_EQ(l->waterPresets[0]->c4xyz[2], 1.0f);  // its deep blue
}

TEST_F(LightsTest, StaticLightsReadColourPositionAndW) {
  location_c l;
  storage_folder_c omnis("omnis");
  storage_folder_c* stat = AddFolder(omnis, "stat");
  storage_folder_c* a = AddFolder(*stat, "a");
  // A static light's "p" holds four floats, the position and then the radius: (5, 6, 7) and 8. A
  // dynamic light's "p" above has three.
  const float c[3] = {0.2f, 0.4f, 0.6f}, p[4] = {5, 6, 7, 8};
  AddBlob(*a, "c", c, 12);
  AddBlob(*a, "p", p, 16);
  // For a static light "s" does set w, unlike for the dynamic light below.
  a->add_float("s", 0.5f);
  storage_folder_c* b = AddFolder(*stat, "b");
  AddBlob(*b, "c", c, 8);   // wrong size: white stays
  AddBlob(*b, "p", p, 12);  // wrong size: origin, radius 0
  AddFolder(*AddFolder(omnis, "dyns"), "d")->add_float("s", 3.0f);
  l.readOmniLights(&omnis);
  ASSERT_EQ(l.staticLights.size(), 2u);
  const OmniLight& la = *l.staticLights[0];
  EXPECT_EQ(std::vector<float>(la.colour, la.colour + 3), std::vector<float>(c, c + 3));
  EXPECT_EQ(la.centre, Vect3f(5, 6, 7));
  EXPECT_FLOAT_EQ(la.radius, 8.0f);
  EXPECT_FLOAT_EQ(la.w, 0.5f);
  EXPECT_TRUE(la.followsLevel);
  const OmniLight& lb = *l.staticLights[1];
  EXPECT_EQ(lb.colour[0], 1.0f);
  EXPECT_EQ(lb.centre, Vect3f(0, 0, 0));
  EXPECT_EQ(lb.radius, 0.0f);
  // "s" without "ash": w is 0.
  ASSERT_EQ(l.dynamicLights.size(), 1u);
  EXPECT_EQ(l.dynamicLights[0]->w, 0.0f);

  // Static lights link before dynamic ones; reading again unlinks the old lights.
  l.activateOmniLights();
  EXPECT_EQ(l.lights, l.staticLights[0].get());
  // Two static lights come first, so the dynamic one is third in the list.
  EXPECT_EQ(l.lights->next->next, l.dynamicLights[0].get());
  // A null folder still clears the old lights. They must leave the list before they are destroyed,
  // or l.lights would dangle.
  l.readOmniLights(nullptr);
  EXPECT_EQ(l.lights, nullptr);
  EXPECT_TRUE(l.staticLights.empty());
}

TEST_F(LightsTest, CurvesAndGradientsBlendBetweenKeys) {
  CurveData curve;
  curve.range_start = 1.0f;
  curve.range_end = 3.0f;
  // Points are {value, time} with absolute times. Here the value is 0 up to 0.5, rises to 1 at
  // 1.0, drops to 0.5 at that same time, and falls to 0.25 at 2.0.
  curve.points.push({0.0f, 0.5f});
  curve.points.push({1.0f, 1.0f});
  curve.points.push({0.5f, 1.0f});  // zero-length segment: its later value
  curve.points.push({0.25f, 2.0f});
  const struct {
    float t, v;
  } cases[] = {{0.0f, 0.0f}, {0.75f, 0.5f}, {1.0f, 1.0f}, {1.5f, 0.375f}, {9.0f, 0.25f}};
  // At t = 1.5, halfway between 0.5 and 0.25, the value is 0.375 and the result 1 + 2 * 0.375 =
  // 1.75. Times outside the points take the nearest end's value.
  for (const auto& c : cases) EXPECT_FLOAT_EQ(CurveData::evaluate(curve, c.t), 1.0f + 2.0f * c.v) << c.t;
  // The factor acts on the part above range_start: 1 + 0.5 * 2 = 2, not half of 3.
  EXPECT_FLOAT_EQ(CurveData::evaluateScaled(curve, 1.0f, 0.5f), 2.0f);

  ColourGradient g;
  g.keys.push({0, 0, 0, 0});
  // A key is red, green, blue and time. Time 1 is halfway to this key at 2, so half of its colour
  // is expected.
  g.keys.push({1, 0.5f, 0.25f, 2});
  const ColourGradient::Colour c = ColourGradient::evaluate(g, 1.0f);
  EXPECT_FLOAT_EQ(c.r, 0.5f);
  EXPECT_FLOAT_EQ(c.g, 0.25f);
  EXPECT_FLOAT_EQ(c.b, 0.125f);

  // Written and read back through the folder.
  LightAnim anim;
  PointLight scratch;
  anim.read(storage_folder_c(), scratch);  // the default ramps
  // Changed away from the values just read, so the round trip cannot pass on defaults alone.
  anim.radius.range_end = 3.0f;
  anim.period = 250;
  anim.frequency = 2.0f;
  PointLight light;
  light.w = 0.125f;
  storage_folder_c f;
  anim.write(f, light);
  LightAnim back;
  PointLight into;
  back.read(f, into);
  EXPECT_EQ(back.period, 250u);
  EXPECT_EQ(back.frequency, 2.0f);
  EXPECT_EQ(into.w, 0.125f);
  EXPECT_EQ(back.radius.range_end, 3.0f);
  EXPECT_EQ(back.colour.keys.count(), 2);
}

// The flicker of two lights in one frame, over a few frames.
std::vector<float> FlickerRun() {
  // Both resets precede the making of the lights, so the first light has k = 0 in each run. The
  // expected formula and the comparison of two runs rely on that.
  ResetLightFlicker();
  ResetPointLightSequence();
  PointLight first, second;
  LightAnim anim;
  anim.frequency = 3.0f;
  std::vector<float> out;
  for (int frame = 0; frame < 4; ++frame) {
    Frame(0.1f);
    out.push_back(anim.flicker(first));
    out.push_back(anim.flicker(second));
  }
  return out;
}

TEST_F(LightsTest, FlickerSharesOneAngleStepPerFrameAndRepeatsAcrossRuns) {
  const std::vector<float> run = FlickerRun();
  // The angle moves once per frame, by the first asking light's step (k = 0).
  double angle = 0;
  for (int frame = 0; frame < 4; ++frame) {
    // The step is 0.45 * 3 * 0.1 = 0.135 per frame. double(0.1f) repeats the rounding of the float
    // frame time.
    angle += (0.45 + 0.0 / 2550.0) * 3.0 * double(0.1f);
    const auto sq = [](double x) { return x * x; };
    const double s = 0.2 * sq(std::sin(8.8 * angle)) + 0.3 * sq(std::sin(4.9 * angle)) +
                     0.35 * sq(std::sin(2.7 * angle)) + 0.4 * sq(std::sin(angle));
    // The four weights add up to 1.25, so s can pass 1; the brightness is then held at 0.
    const double want = s > 1 ? 0 : 1 - std::max(s, 0.0);
    EXPECT_NEAR(run[std::size_t(frame * 2)], want, 1e-4) << frame;
    // Exact equality: the second light reads the angle the first has already moved in this frame
    // and does not move it again.
    EXPECT_EQ(run[std::size_t(frame * 2)], run[std::size_t(frame * 2 + 1)]) << frame;
  }
  EXPECT_EQ(FlickerRun(), run);
  // A default animation does not flicker, so its factor is exactly 1.
  EXPECT_EQ(LightAnim().flicker(PointLight()), 1.0f);
}

TEST(LightHelpers, CountdownsAndFades) {
  EXPECT_TRUE(IsPositive(0.1f));
  EXPECT_FALSE(IsPositive(0.0f));
  EXPECT_FLOAT_EQ(MsToSeconds(1500), 1.5f);
  // 0.25 s left of 1000 ms gives 1 - 0.25 = 0.75. A stopped countdown of -1 counts as finished and
  // gives 1, not 2.
  EXPECT_FLOAT_EQ(FadeFactor(0.25f, 1000), 0.75f);
  EXPECT_FLOAT_EQ(FadeFactor(-1.0f, 1000), 1.0f);
  float countdown = 0.3f;
  g_renderDevice.frameDt = 0.2f;
  // 0.3 - 0.2 leaves 0.1, still running. The second call passes 0, reports the end and parks the
  // countdown at -1.
  EXPECT_FALSE(CountdownSeconds(countdown));
  EXPECT_TRUE(CountdownSeconds(countdown));
  EXPECT_EQ(countdown, -1.0f);
  countdown = 5.0f;
  PointLight::stopCountdown(countdown);
  EXPECT_EQ(countdown, -1.0f);
  PointLight light;
  light.setPosition({1, 2, 3});
  EXPECT_EQ(light.baseHeight, 3.0f);
}

TEST(PointLightConstants, ThirteenLightsFillTwelveAndCarryW) {
  std::vector<PointLight> lights(13);
  std::vector<PointLight*> pointers;
  for (int i = 0; i < 13; ++i) {
    lights[std::size_t(i)].centre = {float(i), 0, 0};
    lights[std::size_t(i)].radius = 2.0f;
    lights[std::size_t(i)].colour[0] = 1.0f;
    lights[std::size_t(i)].w = float(i) * 0.5f;
    pointers.push_back(&lights[std::size_t(i)]);
  }
  const float scale[3] = {2, 1, 1};
  PointLightConstants c;
  PackPointLightConstants(scale, 13, pointers.data(), c);
  EXPECT_EQ(c.positions[11][0], 11.0f);
  // The colour is multiplied by the scale per channel: 1 * 2. The fourth component carries w
  // unscaled, 11 * 0.5 = 5.5.
  EXPECT_EQ(c.colours[11][0], 2.0f);
  EXPECT_EQ(c.colours[11][3], 5.5f);
  // Radii are packed four to a register, so light 11 is at [2][3]. The stored value is one over
  // the radius squared: 1 / 4 = 0.25.
  EXPECT_EQ(c.radii[2][3], 0.25f);
}

// The upload through the bound vertex shader's register map: a map without the colour
// entry gets positions and radii only, and 13 lights fill 12 registers.
class PointLightUpload : public render_test::RenderCoreTest {};

TEST_F(PointLightUpload, WritesTheEntriesTheMapHasForTwelveLights) {
  ASSERT_TRUE(createDeviceWithHooks(plat::gfx::AdapterConfig::typical()));
  int vertexRow = 0;
  while (ShaderRowKind(vertexRow) != kVertexShaderKind) ++vertexRow;
  render_test::ShaderFile file;
  // Positions are mapped from register 20 and radii from 40. Twelve positions fill 20 to 31 and
  // twelve radii 40 to 42.
  file.rows[std::size_t(vertexRow)] =
      render_test::optionRecord({}, {}, {{kConstPointLightPositions, 20}, {kConstPointLightRadii, 40}}, true);
  ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
  BindShader(GetShaderVariant(vertexRow));

  std::vector<PointLight> lights(13);
  std::vector<PointLight*> pointers;
  for (int i = 0; i < 13; ++i) {
    lights[std::size_t(i)].centre = {float(i + 1), 0, 0};
    lights[std::size_t(i)].radius = 0.5f;
    lights[std::size_t(i)].colour[0] = 1.0f;
    pointers.push_back(&lights[std::size_t(i)]);
  }
  const float scale[3] = {1, 1, 1};
  SetPointLightConstants(scale, 13, pointers.data());
  // The constants reach the device with the flush, so the registers are read back after it.
  FlushShaderConstants();
  const auto reg = [](std::uint32_t r) {
    std::array<float, 4> v{};
    g_device->GetVertexShaderConstantF(r, v.data(), 1);
    return v;
  };
  // x is i + 1, so the twelfth light shows 12 and cannot be confused with a register left at zero.
  EXPECT_EQ(reg(20 + 11), (std::array<float, 4>{12, 0, 0, 1}));
  EXPECT_EQ(reg(20 + 12), (std::array<float, 4>{}));  // the 13th light is not uploaded
  // The third radius register, with 1 / (0.5 * 0.5) = 4 for lights 9 to 12. A thirteenth light
  // would have spilled into 43.
  EXPECT_EQ(reg(42), (std::array<float, 4>{4, 4, 4, 4}));
  EXPECT_EQ(reg(43), (std::array<float, 4>{}));
  // No colour entry: the registers after the positions stay untouched.
  EXPECT_EQ(reg(32), (std::array<float, 4>{}));
}

TEST_F(LightsTest, WaterBlockKeysAndDefaults) {
  WaterParams w;
  storage_folder_c f;
  f.add_float("1", 4.0f);
  const float v[3] = {0.1f, 0.2f, 0.3f};
  AddBlob(f, "42", v, 12);
  AddBlob(f, "C", v, 8);  // wrong size: its default
  f.add_str("40", servlib::string_c("yes"));
  w.c13xyz[0] = 9;
  WaterParams::readBlock(w, &f);
  EXPECT_EQ(w.depthScale, 4.0f);
  EXPECT_EQ(w.c0w, 0.5f);  // "41" missing keeps its value
  EXPECT_EQ(w.c1w, 0.0f);  // "4" missing becomes 0
  EXPECT_EQ(w.c13xyz[2], 0.3f);
  EXPECT_EQ(w.c4xyz[0], 0.5f);
  EXPECT_EQ(w.causticsColour[2], 1.0f);
  EXPECT_EQ(w.valueQ, 1.0f);
  EXPECT_TRUE(w.reflect);
  EXPECT_EQ(w.caustics.frameCount, 0);

  WaterParams none;
  none.vectorW[1] = 5;
  WaterParams::readBlock(none, nullptr);
  // Without a folder vectorW keeps its earlier value, while c7xyz below holds its default.
  EXPECT_EQ(none.vectorW[1], 5.0f);
  EXPECT_EQ(none.waveScale, 0.0f);
  EXPECT_EQ(none.c7xyz[0], 0.7f);
}

TEST(ReadBoolKey, IntegerTextAndWideTextElseTheCurrentValue) {
  storage_folder_c f;
  f.add_uint("u", 0);
  auto* i = new servlib::storage_int_c();
  i->name = servlib::string_c("i");
  // A negative number counts as true: the test is for non-zero, not for positive.
  i->value = -3;
  f.add(i);
  f.add_str("t", servlib::string_c("on"));
  auto* wtext = new servlib::storage_wstr_c();
  wtext->name = servlib::string_c("w");
  wtext->value = servlib::wstring_c(u"true");
  f.add(wtext);
  f.add_str("n", servlib::string_c("nope"));
  f.add_float("f", 1.0f);
  // Where the key decides, the current value is the opposite of the wanted one, so returning it
  // unread would fail. The float "f" appears with both current values because a float is not
  // accepted and the current value must come back.
  const struct {
    const char* key;
    bool current, want;
  } cases[] = {{"u", true, false}, {"i", false, true},  {"t", false, true}, {"w", false, true},
               {"n", true, false}, {"f", false, false}, {"f", true, true},  {"missing", true, true}};
  for (const auto& c : cases) EXPECT_EQ(readBoolKey(f, c.key, c.current), c.want) << c.key;
}

}  // namespace
