#include "windows/inventory/char_portrait.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "app/config/prm.h"
#include "core/strings/static_object.h"
#include "effects/dispatch/effect.h"
#include "entities/chars/preview_character.h"
#include "interface/core/ui.h"
#include "interface/skin/picture_box.h"
#include "models/attach/attachment.h"
#include "models/attach/model_attachment.h"
#include "platform/gfx/states.h"
#include "render/device/render_device.h"
#include "render/device/render_hooks.h"
#include "render/device/state_cache.h"
#include "render/draw/immediate_mode.h"
#include "windows/inventory/portrait_drawn.h"
#include "windows/inventory/target_info.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/scene/world_render.h"

namespace gfx = plat::gfx;

namespace {

constexpr float kDegrees = 0.017453292f;  // radians per degree
constexpr float kFacing = 3.1415927f;     // the model faces the camera
// Attach points whose models a portrait that does not turn leaves out: the hands and
// the back (weapons) and the shield.
constexpr std::int32_t kSkippedWhenFixed[] = {2, 3, 6};
// The logic value a portrait's model takes for its lighting, and the value it takes.
constexpr std::int32_t kLightStampField = 9;
constexpr std::int64_t kPortraitLightStamp = 4;

RenderEnvironment& PortraitEnvironment() {
  static StaticObject<RenderEnvironment> object;
  return object.get();
}

// The entity behind a model, for its look revision and its alive flag; null for a plain
// model instance.
model_instance_dynamic_c* EntityOf(model_instance_c* model) { return dynamic_cast<model_instance_dynamic_c*>(model); }

// A model description was given (an instance without one holds an empty description).
bool HasModel(const model_instance_c& model) {
  return model.model && model.model->uid != 0 && !(model.flags & model_instance_c::kNoModel);
}

// Ready: the model and every attached model loaded (meshes, skeletons and textures).
// Testing it also marks each of them loaded, which their next update needs to draw them.
bool ModelReady(model_instance_c& model) {
  return model.for_each_attached_model([](model_instance_c& i, void*) { return i.is_loaded(); }, nullptr, true);
}

// No alpha, dk or dks fade runs on the model or on an attached model: its colouring is
// the one it keeps.
bool ColouringSettled(model_instance_c& model) {
  return model.for_each_attached_model(
      [](model_instance_c& i, void*) {
        for (const std::vector<model_instance_c::mutator_s*>* fades : {&i.alphaFades, &i.dkFades, &i.dksFades})
          for (const model_instance_c::mutator_s* fade : *fades)
            if (fade && fade->timeLeft > 0) return false;
        return true;
      },
      nullptr, true);
}

// A copy shows all it is meant to: its model and every attached model loaded, and its
// colouring settled.
bool CopyComplete(model_instance_c& copy) { return ModelReady(copy) && ColouringSettled(copy); }

// The alpha, dk and dks fades of the source as they stand, running on the copy.
void CopyFades(model_instance_c& to, const std::vector<model_instance_c::mutator_s*>& from,
               std::vector<model_instance_c::mutator_s*>& slots) {
  using mutator_s = model_instance_c::mutator_s;
  for (std::size_t i = 0; i < from.size(); ++i) {
    const mutator_s* fade = from[i];
    if (!fade) continue;
    while (slots.size() <= i) slots.push_back(nullptr);
    mutator_s*& copy = slots[i];
    if (!copy) {
      copy = fade->kind == mutator_s::alpha ? static_cast<mutator_s*>(new model_instance_c::alpha_mutator_s)
             : fade->kind == mutator_s::dk  ? static_cast<mutator_s*>(new model_instance_c::dk_mutator_s)
                                            : static_cast<mutator_s*>(new model_instance_c::dks_mutator_s);
    }
    copy->timeLeft = fade->timeLeft;
    copy->target = fade->target;
    copy->rate = fade->rate;
    copy->partIndex = fade->partIndex;
    to.attach_updatable(copy, true);
  }
}

void CopyColouring(model_instance_c& to, const model_instance_c& from) {
  CopyFades(to, from.alphaFades, to.alphaFades);
  CopyFades(to, from.dkFades, to.dkFades);
  CopyFades(to, from.dksFades, to.dksFades);
}

// Stands the model at the point; an entity takes its placement from its own position at
// every update, so that moves too.
void PlaceModel(model_instance_c& model, const Vect3f& point) {
  model.set_position(point);
  if (model_instance_dynamic_c* entity = EntityOf(&model)) entity->position = point;
}

WorldObject* SceneObjectOf(model_instance_c& model) { return dynamic_cast<WorldObject*>(&model); }

// No vertex or pixel shader; the shader table forgets what it had bound, so that its next
// bind is sent.
void UnbindShaders() {
  g_device->SetPixelShader(nullptr);
  g_device->SetVertexShader(nullptr);
  if (g_renderHooks.forgetBoundShaderVariants) g_renderHooks.forgetBoundShaderVariants();
}

void ReleaseCaptureOf(Control& control) {
  if (ui().capture.get() == &control) ui().setCapture(nullptr, false);
}

}  // namespace

RenderTarget& PortraitSceneTarget() {
  static StaticObject<RenderTarget> object;
  return object.get();
}

DepthStencilSurface& PortraitDepthBuffer() {
  static StaticObject<DepthStencilSurface> object;
  return object.get();
}

PortraitView PortraitViewOf(const PrmPortrait& c, float rotation, Tvec<short, 2> size) {
  PortraitView v;
  const float psi = (c.psi + rotation) * kDegrees;
  const float theta = c.theta * kDegrees;
  v.lookAt = Vect3f(c.x, c.y, c.z);
  v.eye = Vect3f(c.x + c.distance * std::cos(theta) * std::sin(psi), c.y + c.distance * std::cos(theta) * std::cos(psi),
                 c.z + c.distance * std::sin(theta));
  v.fovY = c.FOV * kDegrees;
  v.aspect = size.y ? float(size.x) / float(size.y) : 1.0f;
  v.zNear = (c.distance + 0.5f) * 0.2f;
  v.zFar = c.distance + 2.0f;
  return v;
}

// ---- the clone ----

CharPortrait::my_model_instance::my_model_instance(model_instance_c& source, bool rotatable) {
  if (HasModel(source)) set_model(source.model->uid);
  model_instance_c::flags |= kPortraitModel;
  set_scale(1.0f);
  // The copy shows the source's colouring as it stands: it does not fade itself in from
  // transparent as a character entering the scene does (drawn after one update, it would
  // show at the alpha of one frame's time, below what the renderer draws at all).
  motionFlags |= kMotionFirstUpdate;
  CopyColouring(*this, source);
  if (!source.attachments) return;
  for (attach_point_c* point : source.attachments->points) {
    if (!rotatable && std::find(std::begin(kSkippedWhenFixed), std::end(kSkippedWhenFixed), point->type) !=
                          std::end(kSkippedWhenFixed))
      continue;
    for (attachment_c* a : point->attachments) {
      if (!IsModelAttachment(*a) || !(a->flags & attmnt_model_c::kAlwaysOn)) continue;
      model_instance_c* held = AttachedInstance(*a);
      if (!held || !HasModel(*held)) continue;
      // The attached copy is marked as a portrait model (except on the info point), and the
      // clone's readiness is tested again.
      if (model_instance_c* copy = attachModelAt(point->type, held->model->uid, 0, false))
        CopyColouring(*copy, *held);
    }
  }
}

// ---- the portrait ----

CharPortrait::CharPortrait(model_instance_c* model, Control& placeholder, const PrmPortrait* cameraPreset,
                           bool cloneMode, bool canRotate, Control* parentControl)
    : source(model), preset(cameraPreset), clone(cloneMode ? 1 : 0), rotatable(canRotate ? 1 : 0) {
  name = "charPortrait";
  designSize = placeholder.designSize;
  size = placeholder.size;
  if (auto* picture = dynamic_cast<PictureBox*>(&placeholder)) mask = picture->texture.get();
  if (!parentControl) {
    designPos = placeholder.designPos;
    if (Control* home = placeholder.parent()) home->insertChild(this, &placeholder);
  } else {
    designPos = placeholder.designPos;
    if (Control* above = parentControl->parent()) designPos = designPos - above->designPos;
    parentControl->appendChild(this);
  }
  placeholder.flags |= hidden;
  ReleaseCaptureOf(placeholder);
  updateLayout();
}

CharPortrait::~CharPortrait() {
  if (!clone) {
    if (model_instance_c* model = source.get()) {
      WorldObject* object = SceneObjectOf(*model);
      if (object && object->owner == &world) object->unlink();
    }
  }
  mask = nullptr;
}

bool CharPortrait::hitTest(Tvec<short, 2> point) {
  return rotatable && point.x >= 0 && point.y >= 0 && point.x < size.x && point.y < size.y;
}

void CharPortrait::setSource(model_instance_c* model) {
  if (model_instance_c* old = source.get(); old && old != model) {
    WorldObject* object = SceneObjectOf(*old);
    if (object && object->owner == &world) object->unlink();
  }
  source = model;
  redraw = true;
}

void CharPortrait::enterScene(model_instance_c& drawn) {
  WorldObject* object = SceneObjectOf(drawn);
  if (!object || object->owner == &world) return;
  object->linkLoose(world);
  if (drawn.attachments) drawn.attachments->update_conditions();
  if (!clone) return;
  // Attached models join the scene of their carrier's location by themselves; a copy
  // stands in none, so its shown ones join the portrait's scene here (they leave it when
  // the copy destroys them).
  drawn.for_each_attached_model(
      [](model_instance_c& i, void* scene) {
        auto* attached = dynamic_cast<attach_model_instance_c*>(&i);
        if (attached && attached->attachedVisible && !attached->owner) attached->linkLoose(*static_cast<World*>(scene));
        return true;
      },
      &world, false);
}

bool CharPortrait::upToDate() const {
  model_instance_c* model = source.get();
  if (!model || !preset || redraw || !target.texture) return false;
  const model_instance_dynamic_c* entity = EntityOf(model);
  return TargetInfo::sameTarget(camera, *preset) && drawnRevision == (entity ? entity->lookCounter : 0);
}

void CharPortrait::quant() {
  model_instance_c* model = source.get();
  if (!model || !HasModel(*model) || !preset) return;
  if (clone && (upToDate() || !ModelReady(*model))) return;
  draw();
}

void CharPortrait::updateSize() {
  Control::updateSize();
  redraw = true;
  if (!source) {
    flags |= hidden;
    ReleaseCaptureOf(*this);
  }
}

void CharPortrait::onEvent(MouseEventType type, Tvec<short, 2> point) {
  if (!rotatable) return;
  if (type == MouseEventType::mouseMove) {
    ui().setCursor("hresize");
  } else if (type == MouseEventType::lbDown || type == MouseEventType::rbDown) {
    ui().setCapture(this, false);
    lastMouseX = point.x;
  }
}

bool CharPortrait::mouseEvent(MouseEventType type, Tvec<short, 2> point, bool) {
  if (!rotatable) return true;
  if (type == MouseEventType::mouseMove) {
    rotation += float(point.x - lastMouseX) * prm().portraitRotateSpeed;
    lastMouseX = point.x;
    redraw = true;
  } else if (type == MouseEventType::lbUp || type == MouseEventType::rbUp) {
    ReleaseCaptureOf(*this);
  }
  return true;
}

void CharPortrait::renderSelf(Tvec<short, 2> screenPos) {
  if (!g_device || !target.texture) return;
  model_instance_dynamic_c* entity = EntityOf(source.get());
  const float d = !entity || (entity->stateFlags_ & model_instance_dynamic_c::kStateAlive) ? 1.0f : prm().portraitDimming;
  SetRenderState(gfx::rs::AlphaBlendEnable, 1);
  SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendOne);
  FlushStateRequests();
  UnbindShaders();
  g_device->SetTexture(0, target.texture);
  ImmediateMode& im = GetImmediateMode();
  SetArgbColor(im, d, d, d, 1.0f);
  const float uv0[2] = {0, 0}, uv1[2] = {1, 1};
  DrawImageRect(uv0, uv1, screenPos.x, screenPos.y, size.x, size.y);
}

void CharPortrait::draw() {
  model_instance_c* model = source.get();
  if (!g_device || !model || !preset || size.x <= 0 || size.y <= 0) return;
  if (!clone) {
    drawInstance(*model);
    return;
  }
  // The copy's own models (its attached ones are made anew from the source's) may still
  // be on the loader thread, and a fade copied from the source (a character fading in as
  // it enters the scene) would be caught at one moment: until the copy is complete the
  // texture drawn before stays, and the next frame tries again.
  my_model_instance copy(*model, rotatable != 0);
  if (CopyComplete(copy)) drawInstance(copy);
}

void CharPortrait::drawInstance(model_instance_c& drawn) {
  model_instance_c* model = source.get();
  // 1-3. Shown again; the shared scene target and depth buffer at twice the size, the
  // bindings before them kept in the shared environment.
  flags &= ~hidden;
  RenderTarget& scene = PortraitSceneTarget();
  DepthStencilSurface& depth = PortraitDepthBuffer();
  RenderEnvironment& environment = PortraitEnvironment();
  environment.storedTarget = g_renderDevice.boundRenderTargets[0];
  environment.storedDepthStencil = g_renderDevice.boundDepthStencil;
  const auto w2 = static_cast<std::uint16_t>(size.x * 2), h2 = static_cast<std::uint16_t>(size.y * 2);
  scene.bind(w2, h2, gfx::fmt::A8R8G8B8, false);
  depth.bind(w2, h2);
  if (!scene.surface) {
    BindRenderTarget0(environment.storedTarget);
    BindDepthStencilSurface(environment.storedDepthStencil);
    return;
  }
  World::swapRenderEnvironment(environment);
  // The World's frame binds the requested surfaces: the portrait's own.
  const RequestedSurfaces requested = g_requestedSurfaces;
  g_requestedSurfaces = RequestedSurfaces{scene.surface, depth.surface};

  // 4-6. The camera.
  camera = *preset;
  const PortraitView view = PortraitViewOf(camera, rotation, size);
  SetProjection(view.fovY, view.aspect, view.zNear, view.zFar);
  Mat4f viewMatrix;
  viewMatrix.lookAt(view.lookAt - view.eye, Vect3f(0, 0, 1), view.eye);
  SetView(viewMatrix);

  // 7. Cleared (D16 has no stencil to clear) and lit by the default lighting.
  g_device->Clear(0, nullptr, gfx::clear::Target | gfx::clear::ZBuffer, 0, 1.0f, 0);
  const LightingRecord defaults;
  ApplyLighting(nullptr, defaults, 0, 1.0f);

  // 8-11. The instance drawn: the copy made for this draw, or the source itself.
  WorldObject* object = SceneObjectOf(drawn);
  enterScene(drawn);
  drawn.play_animation(rotatable ? 1 : 13, 0);
  PlaceModel(drawn, Vect3f(camera.px, camera.py, 0));
  drawn.set_placement_value(kFacing);
  if (drawn.logic_params().get(kLightStampField) != kPortraitLightStamp)
    drawn.logic_params().setAndNotify(kLightStampField, kPortraitLightStamp);
  drawn.update();
  if (clone) Effects().update(0.0f);

  // 12. The scene, then the location's own light state back.
  g_device->BeginScene();
  world.render(false);
  if (location_c* here = CurrentLocation()) here->updateLighting(true);

  // 13. The look drawn; the copy leaves the scene (its caller destroys it), the own
  // instance steps aside.
  model_instance_dynamic_c* entity = EntityOf(model);
  drawnRevision = entity ? entity->lookCounter : 0;
  redraw = false;
  if (clone) {
    if (object) object->unlink();
  } else {
    PlaceModel(drawn, Vect3f(0, 0, 100));
    drawn.update();
  }

  // 14. The frame's environment and bindings back.
  g_requestedSurfaces = requested;
  World::endRenderEnvironment(environment);

  // 15. The supersampled scene into the own texture.
  target.bind(static_cast<std::uint16_t>(size.x), static_cast<std::uint16_t>(size.y), gfx::fmt::A8R8G8B8, false);
  if (target.surface) g_device->StretchRect(scene.surface, nullptr, target.surface, nullptr, gfx::filter::Linear);
  BindDepthStencilSurface(nullptr);

  // 16. The mask: the scene multiplied by the mask picture's alpha.
  if (mask && mask->texture && target.surface) {
    ResetStateRequests();
    SetRenderState(gfx::rs::AlphaBlendEnable, 1);
    SetRenderState(gfx::rs::SrcBlend, gfx::val::BlendZero);
    SetRenderState(gfx::rs::DestBlend, gfx::val::BlendSrcAlpha);
    SetSamplerState(0, gfx::samp::MagFilter, gfx::filter::Linear);
    SetSamplerState(0, gfx::samp::MinFilter, gfx::filter::Linear);
    SetSamplerState(0, gfx::samp::MipFilter, gfx::filter::None);
    SetSamplerState(0, gfx::samp::MaxAnisotropy, 1);
    FlushStateRequests();
    UnbindShaders();
    g_device->SetTexture(0, mask->texture);
    ImmediateMode& im = GetImmediateMode();
    SetArgbColor(im, 1.0f, 1.0f, 1.0f, 1.0f);
    const float uv0[2] = {0, 0}, uv1[2] = {1, 1};
    DrawImageRect(uv0, uv1, 0, 0, size.x, size.y);
  }
  g_device->EndScene();

  // 17. The frame's surfaces again, and no shader left bound: the scene's vertex shader
  // would otherwise transform the interface's pretransformed quads drawn later this frame.
  UnbindShaders();
  BindRenderTarget0(environment.storedTarget);
  BindDepthStencilSurface(environment.storedDepthStencil);
}

bool PortraitDrawn(const Control& control) {
  const auto* portrait = dynamic_cast<const CharPortrait*>(&control);
  return portrait && portrait->target.texture && (!portrait->clone || portrait->upToDate());
}

// ---- the character windows' portrait ----

namespace {

class PreviewPortrait final : public CharPortrait, public CharPortraitControl {
 public:
  explicit PreviewPortrait(Control& place)
      : CharPortrait(nullptr, place, &camera_, false, place.name == "portrait", &place) {
    // Inside the place rather than in its stead: the place stays shown and its picture
    // (now the mask) is drawn by the portrait alone.
    place.flags &= ~hidden;
    if (auto* picture = dynamic_cast<PictureBox*>(&place)) picture->texture = nullptr;
    // Beneath the place's own controls: a character row's name and check button are
    // drawn over the figure and take their clicks before the turning portrait does.
    if (Control* first = place.firstChild(); first != this) place.insertChild(this, first);
    designPos = Tvec<short, 2>{0, 0};
    anchors[2] = anchors[3] = 100;
    updateLayout();
  }
  ~PreviewPortrait() override = default;

  void setModel(PreviewCharacter* model) override {
    auto* preview = dynamic_cast<CharacterPreview*>(model);
    setSource(preview ? &preview->instance() : nullptr);
  }
  // x, y, z, psi, theta, distance, px, py, FOV.
  void setCamera(const float (&v)[9]) override {
    camera_.x = v[0];
    camera_.y = v[1];
    camera_.z = v[2];
    camera_.psi = v[3];
    camera_.theta = v[4];
    camera_.distance = v[5];
    camera_.px = v[6];
    camera_.py = v[7];
    camera_.FOV = v[8];
  }
  // The window's turn adds to what dragging turned.
  void setTurn(float angle) override {
    rotation += angle - turn_;
    turn_ = angle;
  }

 private:
  PrmPortrait camera_;
  float turn_ = 0;
};

}  // namespace

CharPortraitControl* CreatePreviewPortrait(Control& place) { return new PreviewPortrait(place); }
