/*
 * Builds frame actions from stored records and carries out their effects on a model instance.
 * Loading creates each action by its kind, reads the common keys and passes the same cursor on for
 * the kind's own keys. Executing acts on the instance directly, and the actions that switch
 * something on can also enter themselves in the animation state, so that their effect is taken
 * back later. An animation action steps a new run on the spot, which may fire further actions
 * inside the first, so the nesting is limited.
 */
#include "models/anim/frame_actions.h"

#include <algorithm>
#include <cstring>

#include "models/anim/anim_run.h"
#include "models/anim/record_read.h"
#include "models/events/evmgr.h"
#include "models/instance/model_instance.h"

namespace {

using models::record::AsBlob;
using models::record::Next;
using models::record::ReadFloat;
using models::record::ReadInt;
using models::record::ReadText;
using models::record::ReadUint;
using servlib::storage_cursor_s;

// The undo runs once when the part ends, however often the part repeated.
void AddOffHandler(anim_state_s* state, aact_off_handler_c* handler) {
  // Without a state there is no list to enter the handler in, so the effect gets no undo from
  // here.
  if (!state) return;
  std::vector<aact_off_handler_c*>& list = state->offHandlers;
  // The list holds plain pointers to the actions themselves and owns nothing, so an action must
  // outlive each state that still lists it. The search keeps a repeated part from entering the
  // same action twice.
  if (std::find(list.begin(), list.end(), handler) == list.end()) list.push_back(handler);
}

// Marks the instance and its attached models for showing a label, or takes the marks back.
struct label_marks_s {
  bool mark;      // flag 0x8: bit 0x2 of logic field 0
  int16_t soa;    // logic field 1 while shown; 0 none
  bool showing;
};

bool MarkForLabel(model_instance_c& instance, void* argument) {
  const auto& m = *static_cast<const label_marks_s*>(argument);
  const int64_t bits = instance.logic_.get(0);
  if (m.mark) instance.logic_.setAndNotify(0, m.showing ? (bits | 0x2) : (bits & ~int64_t{0x2}));
  if (m.soa != 0) {
    const int64_t label = instance.logic_.get(1);
    // Field 1 is written only when its value changes, which spares the notification otherwise. As
    // soa is signed here, a stored 0xFFFF is set as -1; condition tests still match it, since they
    // compare 16 bits.
    if (m.showing && label != m.soa) instance.logic_.setAndNotify(1, m.soa);
    if (!m.showing && label != 0) instance.logic_.setAndNotify(1, 0);
  }
  return true;
}

// How deep animation actions are nested: each one steps the run it starts at once, and
// that step fires the part's first actions, so a part that plays itself (or a cycle of
// parts playing each other) at its first frame would recurse without end.
int g_animationActionDepth = 0;
// The counter is shared by all instances, so a cycle running across several models is cut as well.
// Depths 0 to 15 may start a run; an action fired inside the sixteenth nested step does nothing.
constexpr int kMaxAnimationActionDepth = 16;

}  // namespace

// ---- common -------------------------------------------------------------------------------

std::unique_ptr<aact_c> aact_c::create(char kind) {
  switch (kind) {
    case '0': return std::make_unique<aact_attoff_c>();
    case '1': return std::make_unique<aact_atton_c>();
    case '2': return std::make_unique<aact_attlabeloff_c>();
    case '3': return std::make_unique<aact_attlabelon_c>();
    case 'a': return std::make_unique<aact_alpha_c>();
    case 'd': return std::make_unique<aact_dk_c>();
    case 's': return std::make_unique<aact_dks_c>();
    case 'e': return std::make_unique<aact_gevent_c>();
    case 'f': return std::make_unique<aact_step_c>();
    case 'l': return std::make_unique<aact_animation_c>();
    case 'n': return std::make_unique<aact_nofreeze_c>();
    default: return nullptr;
  }
}

void aact_c::load_list(const servlib::storage_item_base_c* list, std::vector<std::unique_ptr<aact_c>>& actions) {
  // The old actions go before the list is looked at, so a null list or one that is no folder
  // leaves the vector empty.
  actions.clear();
  if (!list || list->type() != servlib::STORAGE_FOLDER) return;
  const auto* f = static_cast<const servlib::storage_folder_c*>(list);
  for (uint32_t i = 0; i < f->count(); ++i) {
    const servlib::storage_item_base_c* child = f->child(i);
    if (child->type() != servlib::STORAGE_FOLDER) continue;
    // Only the first character counts, so names such as "l" and "l2" both make an animation
    // action. A child of unknown kind is skipped without stopping the rest of the list.
    std::unique_ptr<aact_c> action = create(child->name.c_str()[0]);
    if (!action) continue;
    action->load(*static_cast<const servlib::storage_folder_c*>(child));
    actions.push_back(std::move(action));
  }
}

void aact_c::load(const servlib::storage_folder_c& folder) {
  // One cursor serves the whole record and load_kind continues where "co" left it, so the order of
  // these reads is part of the record format.
  storage_cursor_s c{&folder, 0};
  fr = ReadFloat(c, "fr");
  fl = ReadUint(c, "fl");
  LoadCondition(Next(c, "co"), conditions);
  load_kind(c);
}

// ---- attachments and labels ---------------------------------------------------------------

void aact_attoff_c::load_kind(storage_cursor_s& c) { att = ReadUint(c, "att"); }

void aact_attoff_c::execute(model_instance_c& instance, anim_state_s*) { instance.stop_attachment(att); }

void aact_atton_c::load_kind(storage_cursor_s& c) { att = ReadUint(c, "att"); }

void aact_atton_c::execute(model_instance_c& instance, anim_state_s* state) {
  // The start stands first in the test because it must run whatever the flag says. When it returns
  // false no undo is entered, so the part's end does not stop an attachment that this action did
  // not start.
  if (instance.start_attachment(att) && (fl & kUndoOrMark)) AddOffHandler(state, this);
}

void aact_atton_c::off(model_instance_c& instance) { instance.stop_attachment(att); }

void aact_attlabeloff_c::load_kind(storage_cursor_s& c) { lbl = ReadUint(c, "lbl"); }

void aact_attlabeloff_c::execute(model_instance_c& instance, anim_state_s*) { instance.set_label_visible(lbl, false); }

void aact_attlabelon_c::load_kind(storage_cursor_s& c) {
  lbl = ReadUint(c, "lbl");
  // Only the low 16 bits are kept: 0x10001 becomes 1.
  soa = static_cast<uint16_t>(ReadUint(c, "soa"));
}

void aact_attlabelon_c::execute(model_instance_c& instance, anim_state_s* state) {
  label_marks_s marks{(fl & kUndoOrMark) != 0, static_cast<int16_t>(soa), true};
  const bool marking = marks.mark || marks.soa != 0;
  // The marks must be set before the label is shown and removed after it, because the conditions
  // are meant to see them just during that call. The second pass reuses the same struct with
  // showing turned off.
  if (marking) instance.for_each_attached_model(&MarkForLabel, &marks, true);
  instance.set_label_visible(lbl, true);
  if (marking) {
    marks.showing = false;
    instance.for_each_attached_model(&MarkForLabel, &marks, true);
  }
  if (fl & kHideAtEnd) AddOffHandler(state, this);
}

void aact_attlabelon_c::off(model_instance_c& instance) { instance.set_label_visible(lbl, false); }

// ---- fades --------------------------------------------------------------------------------

void aact_rdfloatparam_c::load_kind(storage_cursor_s& c) {
  msh = ReadText(c, "msh");
  dur = ReadUint(c, "dur");
  tgt = ReadFloat(c, "tgt");
}

void aact_alpha_c::execute(model_instance_c& instance, anim_state_s*) {
  instance.start_alpha_fade(msh, static_cast<int32_t>(dur), tgt);
}

void aact_dk_c::execute(model_instance_c& instance, anim_state_s*) {
  instance.start_dk_fade(msh, static_cast<int32_t>(dur), tgt);
}

void aact_dks_c::execute(model_instance_c& instance, anim_state_s*) {
  instance.start_dks_fade(msh, static_cast<int32_t>(dur), tgt);
}

// ---- events, footsteps, animations --------------------------------------------------------

void aact_gevent_c::load_kind(storage_cursor_s& c) {
  g = ReadInt(c, "g", 0);
  r = ReadFloat(c, "r");
}

void aact_gevent_c::execute(model_instance_c& instance, anim_state_s*) {
  evmgr_c* events = evmgr_c::instance();
  if (!events) return;
  // A radius of 0 or below takes the unpositioned queue. The position comes from row 3 of the
  // placement matrix, which holds the translation.
  if (r > 0) {
    const Mat4f& m = instance.placementMatrix();
    events->queuePositioned(Vect3f(m.m[3][0], m.m[3][1], m.m[3][2]), r, g);
  } else {
    events->queue(g);
  }
}

aact_step_c::aact_step_c() { m.setUniform(1.0f); }

void aact_step_c::load_kind(storage_cursor_s& c) {
  // Set again on each load, so that a reload without a fitting blob does not keep the matrix of
  // the record before.
  m.setUniform(1.0f);
  // Exactly 64 bytes: four rows of four little-endian floats; anything else keeps the identity.
  if (const servlib::storage_file_c* blob = AsBlob(Next(c, "m")); blob && blob->data && blob->size == sizeof(m.m))
    std::memcpy(m.m, blob->data, sizeof(m.m));
  s = ReadFloat(c, "s", 1.0f);
  v0 = ReadFloat(c, "v0", 1.0f);
  v1 = ReadFloat(c, "v1", 1.0f);
  p = ReadFloat(c, "p", 0.0f);
  t = ReadInt(c, "t", -1);
}

void aact_step_c::execute(model_instance_c& instance, anim_state_s*) {
  if (instance.flags & model_instance_c::kHidden) return;
  instance.play_footstep(*this);
}

void aact_animation_c::load_kind(storage_cursor_s& c) { aid = ReadInt(c, "aid", 0); }

void aact_animation_c::execute(model_instance_c& instance, anim_state_s*) {
  if (aid < 0) {
    // Negated without overflow: the lowest id stays as it is.
    instance.pendingAnimation = static_cast<int32_t>(0u - static_cast<uint32_t>(aid));
    // The animation is only noted here and not started: an aid of -5 leaves 5 as pending, and a
    // later request overwrites it. The reason bit and the registration mark the instance as having
    // work for its update.
    instance.updateReasons |= model_instance_c::kReasonPendingAnimation;
    instance.register_active();
    return;
  }
  if (aid == 0 || !instance.model || g_animationActionDepth >= kMaxAnimationActionDepth) return;
  animation_c* owner = nullptr;
  animation_part_c* part = instance.model->find_part(static_cast<uint32_t>(aid), &owner);
  if (!part || !owner) return;
  auto* run = new anim_run_s(&instance, owner, part);
  // Repeat count and ownership flag are set before the first step, since that step already plays
  // the part and may fire actions.
  run->state.repeat = 1;
  run->state.flags |= anim_state_s::kOwned;
  // The step may destroy the instance, which then takes the owned run with it.
  SafePtr<model_instance_c> self(&instance);
  ++g_animationActionDepth;
  const bool finished = run->step();
  --g_animationActionDepth;
  // A run that ended in its first step is removed at once; otherwise it stays with the instance.
  // When the instance is gone the run is gone too, so self must be tested before either is
  // touched.
  if (finished && self) instance.remove_running_animation(run);
}

void aact_nofreeze_c::load_kind(storage_cursor_s& c) { d = ReadUint(c, "d"); }
