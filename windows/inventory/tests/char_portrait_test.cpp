#include "windows/inventory/char_portrait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "entities/chars/preview_character.h"
#include "interface/controls/button.h"
#include "interface/skin/picture_box.h"
#include "models/attach/attachment.h"
#include "models/store/tests/code_store.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/draw/immediate_mode.h"
#include "windows/inventory/tests/inventory_kit.h"

namespace {

namespace gfx = plat::gfx;
using inventory_test::InventoryTest;

// A window-like parent under the root with three pictures; the middle one ("portrait") is
// the placeholder, with a 4 x 4 mask picture.
class PortraitTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    ASSERT_NE(device->reference, nullptr);
    ref = device->reference;
    holder = new DControl;
    holder->flags |= Control::passThrough;
    holder->designPos = {100, 50};
    holder->designSize = {300, 300};
    ui().root.appendChild(holder);
    short x = 10;
    for (const char* n : {"left", "portrait", "right"}) {
      auto* picture = new PictureBox;
      picture->name = n;
      picture->designPos = {x, 20};
      x += 50;
      picture->designSize = {40, 60};
      holder->appendChild(picture);
    }
    placeholder = dynamic_cast<PictureBox*>(holder->findChild("portrait", false));
    gfx::Texture* texture = nullptr;
    ASSERT_EQ(g_device->CreateTexture(4, 4, 1, 0, gfx::fmt::A8R8G8B8, gfx::pool::Managed, &texture), gfx::kOk);
    maskTexture = texture;
    placeholder->texture = SharedTexture::create();
    placeholder->texture->texture = texture;
    holder->updateLayout();
    entity.set_model(7);
    savedPrm = prm();
  }
  void TearDown() override {
    for (Control* c = ui().root.firstChild(); c; c = ui().root.firstChild()) ui().root.removeChild(c);
    // The shared portrait surfaces let go of the device before it goes.
    PortraitSceneTarget().onLost();
    PortraitDepthBuffer().onLost();
    prm().portraitRotateSpeed = savedPrm.portraitRotateSpeed;
    prm().portraitDimming = savedPrm.portraitDimming;
    InventoryTest::TearDown();
  }

  CharPortrait* make(bool clone, bool rotatable, model_instance_c* source = nullptr) {
    return new CharPortrait(source ? source : &entity, *placeholder, &preset, clone, rotatable);
  }
  std::uint32_t stretches() const { return ref->currentFrame().stretchRects; }

  models_test::CodeStore store{7, 40, 41, 42, 43, 44};
  fabrika_c fabrika;  // the attachment kinds
  model_instance_dynamic_c entity;
  PrmPortrait preset;
  DControl* holder = nullptr;
  PictureBox* placeholder = nullptr;
  gfx::Texture* maskTexture = nullptr;
  gfx::ReferenceDevice* ref = nullptr;
  Prm savedPrm;
};

// The camera against a computation of its own in double precision.
TEST(PortraitCamera, EyePlanesAndFieldOfViewFollowThePresetAndTheTurn) {
  struct Case {
    PrmPortrait camera;
    float rotation;
    Tvec<short, 2> size;
  };
  PrmPortrait tilted;
  tilted.psi = 30;
  tilted.theta = -20;
  tilted.distance = 3.5f;
  tilted.x = 0.25f;
  tilted.y = -0.5f;
  tilted.z = 1.2f;
  tilted.FOV = 20;
  PrmPortrait flat;
  flat.theta = 0;
  flat.distance = 0;
  const Case cases[] = {{PrmPortrait{}, 0, {40, 60}}, {PrmPortrait{}, 90, {100, 50}}, {tilted, -45, {64, 64}},
                        {tilted, 400, {10, 30}}, {flat, 180, {1, 1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rotation);
    const PortraitView v = PortraitViewOf(c.camera, c.rotation, c.size);
    const double psi = (double(c.camera.psi) + c.rotation) * M_PI / 180, theta = double(c.camera.theta) * M_PI / 180;
    const double d = c.camera.distance;
    EXPECT_NEAR(v.eye.x, c.camera.x + d * std::cos(theta) * std::sin(psi), 1e-4);
    EXPECT_NEAR(v.eye.y, c.camera.y + d * std::cos(theta) * std::cos(psi), 1e-4);
    EXPECT_NEAR(v.eye.z, c.camera.z + d * std::sin(theta), 1e-4);
    EXPECT_EQ(v.lookAt, Vect3f(c.camera.x, c.camera.y, c.camera.z));
    EXPECT_NEAR(v.zNear, (d + 0.5) * 0.2, 1e-6);
    EXPECT_NEAR(v.zFar, d + 2, 1e-6);
    EXPECT_FLOAT_EQ(v.aspect, float(c.size.x) / float(c.size.y));
    EXPECT_FLOAT_EQ(v.fovY, c.camera.FOV * 0.017453292f);
  }
}

// The portrait takes the placeholder's place in the drawing order, its size and its
// picture; the placeholder hides and lets go of the capture.
TEST_F(PortraitTest, TakesThePlaceholdersPlaceSizeAndPicture) {
  ui().setCapture(placeholder, false);
  CharPortrait* portrait = make(true, false);
  EXPECT_EQ(portrait->parent(), holder);
  EXPECT_EQ(portrait->prevSibling(), holder->findChild("left", false));
  EXPECT_EQ(portrait->nextSibling(), placeholder);
  EXPECT_TRUE(placeholder->flags & Control::hidden);
  EXPECT_EQ(ui().capture.get(), nullptr);
  EXPECT_EQ(portrait->size, placeholder->size);
  EXPECT_EQ(portrait->designPos, placeholder->designPos);
  EXPECT_EQ(portrait->mask.get(), placeholder->texture.get());

  // With a parent given: appended there, placed relative to that parent's parent.
  auto* inner = new DControl;
  inner->designPos = {5, 5};
  holder->appendChild(inner);
  auto* second = new CharPortrait(&entity, *placeholder, &preset, true, false, inner);
  EXPECT_EQ(second->parent(), inner);
  EXPECT_EQ(inner->lastChild(), second);
  EXPECT_EQ(second->designPos, placeholder->designPos - holder->designPos);
}

// When the portrait draws again, as a table of changes from a drawn, up-to-date state.
TEST_F(PortraitTest, RedrawsOnlyWhenSomethingItShowsChanged) {
  prm().portraitRotateSpeed = 0.5f;
  CharPortrait* portrait = make(true, true);
  // Nothing without a source or without its model.
  const std::uint32_t none = stretches();
  model_instance_dynamic_c bare;
  bare.set_model(0);
  portrait->setSource(&bare);
  portrait->quant();
  portrait->setSource(nullptr);
  portrait->quant();
  EXPECT_EQ(stretches(), none);
  portrait->setSource(&entity);

  struct Case {
    const char* what;
    std::function<void()> change;
    bool draws;
  };
  const Case cases[] = {
      {"first frame", [] {}, true},
      {"nothing changed", [] {}, false},
      {"a preset value", [&] { preset.z += 0.1f; }, true},
      {"the look revision", [&] { ++entity.lookCounter; }, true},
      {"a drag of 10 pixels",
       [&] {
         const Tvec<short, 2> at = InventoryTest::centre(portrait);
         InventoryTest::mouse(MouseEventType::lbDown, at);
         InventoryTest::mouse(MouseEventType::mouseMove, InventoryTest::offset(at, 10, 0));
         InventoryTest::mouse(MouseEventType::lbUp, InventoryTest::offset(at, 10, 0));
       },
       true},
      {"a size change",
       [&] {
         portrait->designSize = {50, 70};
         holder->updateLayout();
       },
       true},
      {"a device loss and reset", [&] { portrait->target.onLost(); }, true},
      {"nothing again", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::uint32_t before = stretches();
    portrait->quant();
    EXPECT_EQ(stretches() - before, c.draws ? 1u : 0u);
    EXPECT_TRUE(portrait->upToDate());
  }
  EXPECT_FLOAT_EQ(portrait->rotation, 10 * 0.5f);
  EXPECT_EQ(ui().capture.get(), nullptr);
  InventoryTest::mouse(MouseEventType::mouseMove, InventoryTest::centre(portrait));
  EXPECT_STREQ(ui().requestedCursor.c_str(), "hresize");

  // A clone whose attached model is still loading is not drawn; the old texture stays.
  gfx::Texture* shown = portrait->target.texture;
  model_instance_c* loading = entity.attachModelAt(28, 40, 0, true);
  ASSERT_NE(loading, nullptr);
  loading->flags = (loading->flags | model_instance_c::kNoModel) & ~model_instance_c::kLoaded;
  ++entity.lookCounter;
  const std::uint32_t waiting = stretches();
  portrait->quant();
  EXPECT_EQ(stretches(), waiting);
  EXPECT_EQ(portrait->target.texture, shown);
  EXPECT_FALSE(portrait->upToDate());
  loading->flags &= ~model_instance_c::kNoModel;
  const std::uint32_t before = stretches();
  portrait->quant();
  EXPECT_EQ(stretches() - before, 1u);

  // A source that is gone: nothing drawn, and the next layout hides the portrait.
  {
    auto* leaving = new model_instance_dynamic_c;
    leaving->set_model(7);
    portrait->setSource(leaving);
    portrait->quant();
    delete leaving;
  }
  const std::uint32_t gone = stretches();
  portrait->quant();
  EXPECT_EQ(stretches(), gone);
  ui().setCapture(portrait, false);
  holder->updateLayout();
  EXPECT_TRUE(portrait->flags & Control::hidden);
  EXPECT_EQ(ui().capture.get(), nullptr);

  // Direct mode draws every frame.
  CharPortrait* direct = make(false, true);
  const std::uint32_t start = stretches();
  for (int i = 0; i < 3; ++i) direct->quant();
  EXPECT_EQ(stretches() - start, 3u);
}

// A skeleton on its way from the loader thread until the test lets it arrive.
class LateSkeleton : public ::AnimBlock {
 public:
  void arrive() { markLoaded(); }
};

// A copy is drawn only once all it shows is there; until then the texture drawn before
// stays. Each case holds back something the copy shows while its source reports itself
// ready, then lets it come.
TEST_F(PortraitTest, DrawsTheCopyOnlyOnceAllItShowsIsThere) {
  const float savedDt = g_renderDevice.frameDt;
  model_instance_c* held = entity.attachModelAt(28, 40, 0, true);
  ASSERT_NE(held, nullptr);
  // A copy of a character at rest is at rest: its update does not fade it in from
  // transparent as a character entering the scene is.
  {
    CharPortrait::my_model_instance copy(entity, false);
    copy.update();
    for (const model_instance_c::mutator_s* fade : copy.alphaFades)
      EXPECT_TRUE(!fade || fade->timeLeft <= 0) << "the copy fades in";
  }
  CharPortrait* portrait = make(true, false);
  portrait->quant();
  ASSERT_NE(portrait->target.texture, nullptr);
  gfx::Texture* shown = portrait->target.texture;

  LateSkeleton* skeleton = nullptr;
  struct Case {
    const char* what;
    std::function<void()> holdBack;  // the source still reports itself ready
    std::function<void()> letCome;
  };
  const Case cases[] = {
      {"the copy's attached model waits for its skeleton, which the source's took before",
       [&] {
         ASSERT_TRUE(held->is_loaded());  // tested, and kept as tested
         skeleton = new LateSkeleton;
         skeleton->addRef();  // the description's reference
         store[40].hierarchy.push_back({skeleton, "late.ab"});
       },
       [&] { skeleton->arrive(); }},
      {"the character fades in as it enters the scene",
       [&] {
         entity.motionFlags &= ~model_instance_dynamic_c::kMotionFirstUpdate;
         g_renderDevice.frameDt = 0.004f;
         entity.update();
         ASSERT_FALSE(entity.alphaFades.empty());
         ASSERT_NE(entity.alphaFades[0], nullptr);
       },
       [&] {
         g_renderDevice.frameDt = 0.25f;
         for (int frame = 0; frame < 5; ++frame) entity.update();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ++entity.lookCounter;
    c.holdBack();
    const std::uint32_t waiting = stretches();
    for (int frame = 0; frame < 3; ++frame) portrait->quant();
    EXPECT_EQ(stretches(), waiting);
    EXPECT_EQ(portrait->target.texture, shown);
    EXPECT_FALSE(portrait->upToDate());
    c.letCome();
    portrait->quant();
    EXPECT_EQ(stretches() - waiting, 1u);
    EXPECT_TRUE(portrait->upToDate());
    portrait->quant();
    EXPECT_EQ(stretches() - waiting, 1u) << "drawn again once complete";
  }
  g_renderDevice.frameDt = savedDt;
}

// One draw on the device: the doubled scene target and its D16 buffer, the mask pass
// into the own texture, and the frame's surfaces bound again afterwards.
TEST_F(PortraitTest, DrawsThroughTheDoubledTargetAndMasksItsTexture) {
  CharPortrait* portrait = make(true, false);
  gfx::Surface* frameTarget = g_renderDevice.boundRenderTargets[0];
  gfx::Surface* frameDepth = g_renderDevice.boundDepthStencil;
  const std::size_t drawsBefore = ref->currentFrame().draws.size();
  const std::uint32_t stretchesBefore = stretches();
  portrait->quant();
  EXPECT_EQ(PortraitSceneTarget().width, 2 * portrait->size.x);
  EXPECT_EQ(PortraitSceneTarget().height, 2 * portrait->size.y);
  EXPECT_EQ(PortraitSceneTarget().format, gfx::fmt::A8R8G8B8);
  EXPECT_EQ(PortraitDepthBuffer().width, 2 * portrait->size.x);
  EXPECT_EQ(PortraitDepthBuffer().height, 2 * portrait->size.y);
  EXPECT_EQ(PortraitDepthBuffer().format, gfx::fmt::D16);
  EXPECT_EQ(portrait->target.width, portrait->size.x);
  EXPECT_EQ(stretches() - stretchesBefore, 1u);
  EXPECT_EQ(g_renderDevice.boundRenderTargets[0], frameTarget);
  EXPECT_EQ(g_renderDevice.boundDepthStencil, frameDepth);
  EXPECT_EQ(ref->misuseCount(), 0u) << (ref->misuses().empty() ? "" : ref->misuses()[0]);
  // The scene was cleared to transparent black: nothing of it shows through the mask.
  EXPECT_EQ(ref->pixel32(portrait->target.surface, 3, 3), 0u);

  // The last draw is the mask over the own texture.
  const gfx::FrameLog& log = ref->currentFrame();
  ASSERT_GT(log.draws.size(), drawsBefore);
  const gfx::DrawRecord& m = log.draws.back();
  EXPECT_EQ(m.renderTargets[0], portrait->target.surface);
  EXPECT_EQ(m.depthStencil, nullptr);
  EXPECT_EQ(m.textures[0], maskTexture);
  EXPECT_EQ(m.vertexShader, nullptr);
  EXPECT_EQ(m.pixelShader, nullptr);
  EXPECT_EQ(log.renderState(m, gfx::rs::AlphaBlendEnable), 1u);
  EXPECT_EQ(log.renderState(m, gfx::rs::SrcBlend), gfx::val::BlendZero);
  EXPECT_EQ(log.renderState(m, gfx::rs::DestBlend), gfx::val::BlendSrcAlpha);
  EXPECT_EQ(log.samplerState(m, 0, gfx::samp::MagFilter), gfx::filter::Linear);
  EXPECT_EQ(log.samplerState(m, 0, gfx::samp::MinFilter), gfx::filter::Linear);
  EXPECT_EQ(log.samplerState(m, 0, gfx::samp::MipFilter), gfx::filter::None);
  EXPECT_EQ(log.samplerState(m, 0, gfx::samp::MaxAnisotropy), 1u);
  EXPECT_EQ(GetImmediateMode().vertices[GetImmediateMode().count - 1].colour, 0xFFFFFFFFu);
}

// On screen: premultiplied, dimmed while the character is dead, full once alive again.
TEST_F(PortraitTest, DimsTheTextureOfADeadCharacter) {
  prm().portraitDimming = 0.4f;
  CharPortrait* portrait = make(true, false);
  portrait->quant();
  ASSERT_NE(portrait->target.texture, nullptr);
  const ImmediateMode& im = GetImmediateMode();
  for (bool alive : {false, true, false}) {
    SCOPED_TRACE(alive);
    if (alive) entity.stateFlags_ |= model_instance_dynamic_c::kStateAlive;
    else entity.stateFlags_ &= ~model_instance_dynamic_c::kStateAlive;
    const std::size_t before = ref->currentFrame().draws.size();
    g_device->BeginScene();
    portrait->renderSelf({20, 30});
    g_device->EndScene();
    ASSERT_EQ(ref->currentFrame().draws.size(), before + 1) << (ref->misuses().empty() ? "" : ref->misuses().back());
    const gfx::DrawRecord& d = ref->currentFrame().draws.back();
    EXPECT_EQ(d.textures[0], portrait->target.texture);
    EXPECT_EQ(d.vertexShader, nullptr);
    EXPECT_EQ(d.pixelShader, nullptr);
    EXPECT_EQ(ref->currentFrame().renderState(d, gfx::rs::SrcBlend), gfx::val::BlendOne);
    EXPECT_EQ(ref->currentFrame().renderState(d, gfx::rs::AlphaBlendEnable), 1u);
    const float dim = alive ? 1.0f : 0.4f;
    EXPECT_EQ(im.vertices[im.count - 1].colour, Color4f(dim, dim, dim, 1).argb());
  }
}

// A portrait that does not turn is never hit, and its clone leaves out the models of the
// hands, the back and the shield; a turning one keeps them. Attached copies are portrait
// models, except on the info point, and enter the portrait's scene with the clone.
TEST_F(PortraitTest, AFixedPortraitIsNotHitAndLeavesOutHeldModels) {
  const std::pair<int, std::uint32_t> hung[] = {{2, 40}, {3, 41}, {6, 42}, {28, 43}, {APT_INFO, 44}};
  for (const auto& [kind, uid] : hung) ASSERT_NE(entity.attachModelAt(kind, uid, 0, true), nullptr);
  CharPortrait* fixed = make(true, false);
  CharPortrait* turning = make(true, true);
  EXPECT_FALSE(fixed->hitTest({1, 1}));
  EXPECT_TRUE(turning->hitTest({1, 1}));
  EXPECT_FALSE(turning->hitTest({static_cast<short>(turning->size.x), 1}));

  entity.start_alpha_mutator(-1, 1000, 0.25f, 1.0f);
  for (bool rotatable : {false, true}) {
    SCOPED_TRACE(rotatable);
    CharPortrait::my_model_instance clone(entity, rotatable);
    // The colouring as it stands: the running alpha fade.
    ASSERT_FALSE(clone.alphaFades.empty());
    ASSERT_NE(clone.alphaFades[0], nullptr);
    EXPECT_EQ(clone.alphaFades[0]->target, 0.25f);
    EXPECT_EQ(clone.alphaFades[0]->current(), entity.alphaFades[0]->current());
    EXPECT_TRUE(clone.model_instance_c::flags & CharPortrait::kPortraitModel);
    EXPECT_EQ(clone.model, entity.model);
    CharPortrait& portrait = rotatable ? *turning : *fixed;
    portrait.enterScene(clone);
    std::vector<WorldObject*> scene;
    for (WorldObject* o = portrait.world.looseHead; o; o = o->next) scene.push_back(o);
    std::vector<WorldObject*> expected = {&clone};
    for (const auto& [kind, uid] : hung) {
      model_instance_c* copy = clone.find_attached_model(kind, uid);
      const bool held = kind == 2 || kind == 3 || kind == 6;
      EXPECT_EQ(copy != nullptr, rotatable || !held) << kind;
      if (!copy) continue;
      EXPECT_EQ((copy->flags & CharPortrait::kPortraitModel) != 0, kind != APT_INFO) << kind;
      expected.push_back(dynamic_cast<WorldObject*>(copy));
    }
    std::sort(scene.begin(), scene.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scene, expected);
  }
}

// A place holding controls of its own (a character row's check button): the preview
// portrait lies beneath them, so a click on the button reaches the button rather than
// starting a turn of the figure.
TEST_F(PortraitTest, ThePreviewPortraitLiesBeneathItsPlacesControls) {
  auto* button = new Button;
  button->designPos = {20, 10};
  button->designSize = {16, 16};
  placeholder->appendChild(button);
  placeholder->updateLayout();
  CharPortraitControl* control = port.createCharPortrait(*placeholder);
  auto* portrait = dynamic_cast<CharPortrait*>(control);
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(placeholder->firstChild(), portrait);
  EXPECT_EQ(placeholder->lastChild(), button);
  const Tvec<short, 2> at = placeholder->getAbsolutePos();
  ui().root.dispatchMouse(MouseEventType::lbDown, at + Tvec<short, 2>{24, 16});
  ui().root.dispatchMouse(MouseEventType::lbUp, at + Tvec<short, 2>{24, 16});
  EXPECT_TRUE(button->popClick());
  EXPECT_EQ(ui().capture.get(), nullptr);
}

// The character windows' portrait through the port: a preview character drawn every
// frame with the camera and turn the window gives it.
TEST_F(PortraitTest, TheCharacterWindowsPortraitDrawsThePreviewCharacter) {
  CharPortraitControl* control = port.createCharPortrait(*placeholder);
  ASSERT_NE(control, nullptr);
  auto* portrait = dynamic_cast<CharPortrait*>(control);
  ASSERT_NE(portrait, nullptr);
  EXPECT_EQ(portrait->parent(), placeholder);
  EXPECT_FALSE(placeholder->flags & Control::hidden);
  EXPECT_EQ(portrait->size, placeholder->size);
  EXPECT_TRUE(portrait->rotatable);
  models_test::AddLoopingAnimations(store[7], {1, 13});
  CharacterPreview preview;
  preview.instance().set_model(7);
  control->setModel(&preview);
  const float camera[9] = {0.1f, 0.2f, 1.5f, 30, 10, 3, 0.3f, 0.4f, 25};
  control->setCamera(camera);
  control->setTurn(15);
  const std::uint32_t first = stretches();
  portrait->quant();
  portrait->quant();
  EXPECT_EQ(stretches() - first, 2u);
  const PrmPortrait& drawn = portrait->camera;
  EXPECT_EQ((std::vector<float>{drawn.x, drawn.y, drawn.z, drawn.psi, drawn.theta, drawn.distance, drawn.px,
                                drawn.py, drawn.FOV}),
            std::vector<float>(camera, camera + 9));
  EXPECT_FLOAT_EQ(portrait->rotation, 15);
  // Drawn turning (animation 1), facing the camera, with the portrait's light stamp;
  // between draws the preview stands aside.
  model_instance_char_c& shown = preview.instance();
  ASSERT_NE(shown.stateAnimation, nullptr);
  EXPECT_EQ(shown.stateAnimation->animation_id(), 1u);
  EXPECT_NEAR(shown.orientation.z, 1.0f, 1e-6f);
  EXPECT_EQ(shown.logic_params().get(9), 4);
  EXPECT_EQ(shown.placementMatrix().m[3][2], 100.0f);
  control->setModel(nullptr);
  portrait->quant();
  EXPECT_EQ(stretches() - first, 2u);
}

}  // namespace
