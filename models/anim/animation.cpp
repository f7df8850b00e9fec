/*
 * Loads animations from storage folders and plays their parts frame by frame on an instance's
 * composers. An animation owns a list of parts of two kinds: logical parts, which have a length, a
 * block animation range, timed actions and a weighted table of successors, and selectors, which
 * run a condition program to name a successor. The playing position is kept in the caller's
 * anim_state_s, not in the parts, so advance must be called with the same state each frame.
 * Actions and instance callbacks can destroy the instance, which is why its SafePtr is tested
 * before the state is used again.
 */
#include "models/anim/animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/random_spec.h"
#include "core/math/float_math.h"
#include "core/math/random.h"
#include "models/anim/anim_block.h"
#include "models/anim/anim_composer.h"
#include "models/anim/anim_run.h"
#include "models/anim/record_read.h"
#include "models/instance/model_instance.h"
#include "models/update/camshaker.h"
#include "render/device/render_device.h"

namespace {

using servlib::storage_cursor_s;
using servlib::storage_folder_c;
using servlib::storage_item_base_c;
using models::record::AsBlob;
using models::record::Next;
using models::record::ReadFloat;
using models::record::ReadInt;
using models::record::ReadText;
using models::record::ReadUint;

// A number is true when not zero; a text when it reads as a non-zero number.
bool ReadBool(storage_cursor_s& c, const char* name) {
  const storage_item_base_c* item = Next(c, name);
  if (!item) return false;
  const int t = item->type();
  if (t == servlib::STORAGE_STR || t == servlib::STORAGE_WSTR) return item->get_int(0) != 0;
  return item->get_double() != 0.0;
}

// Copies the blob from that offset as 32-bit words and drops up to three trailing bytes: 22 bytes
// read from offset 4 give four words. A null or too short blob gives an empty list, so callers
// need no check of their own.
std::vector<uint32_t> Words(const servlib::storage_file_c* blob, size_t from) {
  std::vector<uint32_t> out;
  if (!blob || !blob->data || blob->size < from) return out;
  out.resize((blob->size - from) / 4);
  if (!out.empty()) std::memcpy(out.data(), blob->data + from, out.size() * 4);
  return out;
}

bool Listed(const std::vector<uint32_t>& uids, uint32_t uid) {
  return std::find(uids.begin(), uids.end(), uid) != uids.end();
}

// The block animation record a part plays; null when it does not resolve.
const models::AnimBlock::Animation* BlockAnimation(model_instance_c& instance, const std::string& bnd,
                                                    int32_t& animation, int32_t& composer) {
  ::AnimBlock* block = instance.resolve_animation(bnd, animation, composer);
  // Only the models version of the block has records to read; a null or another kind of block ends
  // as null here.
  auto* real = dynamic_cast<models::AnimBlock*>(block);
  return real ? real->animation(animation) : nullptr;
}

// The playback rate of a block animation: its record's extra value. A record without
// one plays at the rate of a part without a block animation, so that the part's time
// still runs and the positions derived from it stay finite.
float FrameRate(const models::AnimBlock::Animation& a) {
  return a.extraValue ? static_cast<float>(a.extraValue) : anim_state_s::kDefaultFrameRate;
}

// The block animation's length in frames at that rate.
int32_t Duration(const models::AnimBlock::Animation& a, float rate) {
  // Avoids a division by zero or a negative length. Otherwise the count is rescaled to the
  // playback rate: 60 frames stored at 30 per second and played at 25 last 50 frames.
  if (a.framesPerSecond <= 0) return a.frameCount;
  return FloatRound(static_cast<float>(a.frameCount) / a.framesPerSecond * rate);
}

}  // namespace

// The result is never null: without a randomer_c a static state that starts at 1 is used, and
// successive draws carry it on.
uint32_t* ModelRandomSource() {
  static uint32_t fallback = 1;
  randomer_c* r = randomer_c::instance();
  return r ? &r->state : &fallback;
}

// ---- frame actions ------------------------------------------------------------------------

bool aact_c::try_fire(aact_c& action, model_instance_c& instance, anim_state_s* state) {
  // Both vetoes come before execute, so a refused action has no effect. The return value tells
  // only whether it ran; the loops below ignore it and move on to the next action either way.
  if ((action.fl & kNotDuringOver) && instance.has_over_animation()) return false;
  if (action.conditions && action.conditions->evaluate(&instance.logic_params(), condition_s::kDefault) != condition_s::kPass)
    return false;
  action.execute(instance, state);
  return true;
}

// ---- parts --------------------------------------------------------------------------------

void animation_part_c::load(const storage_folder_c& folder) {
  storage_cursor_s c{&folder, 0};
  uid = ReadUint(c, "uid");
  link = ReadUint(c, "has");
}

std::unique_ptr<animation_part_c> animation_part_c::create(const storage_folder_c& child) {
  std::unique_ptr<animation_part_c> part;
  // The first letter of the folder's name alone picks the kind; any other name, an empty one
  // included, makes a logical part.
  if (child.name.c_str()[0] == 's') part = std::make_unique<animation_selector_c>();
  else part = std::make_unique<animation_logical_c>();
  part->load(child);
  return part;
}

void animation_logical_c::load(const storage_folder_c& folder) {
  animation_part_c::load(folder);
  storage_cursor_s c{&folder, 0};
  sp = ReadInt(c, "sp", 0);
  fc = ReadInt(c, "fc", 0);
  rpt = ReadText(c, "rpt");
  nxt = next_table_s{};
  // The blob is a 4-byte total followed by pairs of words, one pair for each entry: 20 bytes hold
  // the total and two entries. The total is taken as stored, not summed, and next_part draws below
  // it, so it has to match the weights. A last word without a partner is dropped.
  if (const servlib::storage_file_c* blob = AsBlob(Next(c, "nxt")); blob && blob->size >= 4) {
    std::memcpy(&nxt.total, blob->data, 4);
    const std::vector<uint32_t> words = Words(blob, 4);
    for (size_t i = 0; i + 1 < words.size(); i += 2) nxt.entries.push_back({words[i], words[i + 1]});
  }
  bnd = ReadText(c, "bnd");
  he = ReadInt(c, "he", 0);
  ta = ReadInt(c, "ta", 0);
  r1 = ReadInt(c, "r1", 0);
  r2 = ReadInt(c, "r2", 0);
  bs = ReadInt(c, "bs", 200);
  bl = ReadInt(c, "bl", 0);
  mo = ReadFloat(c, "mo");
  mD = ReadFloat(c, "mD");
  pD = ReadFloat(c, "pD");
  ph = ReadInt(c, "ph", 0);
  fl = ReadUint(c, "fl");
  aact_c::load_list(Next(c, "evs"), actions);
  // The digit is replaced in place, giving the names ke0 to ke4.
  char key[] = "ke0";
  for (int i = 0; i < 5; ++i) {
    key[2] = static_cast<char>('0' + i);
    ke[i] = Words(AsBlob(Next(c, key)), 0);
  }
}

// The text is compared, not evaluated, so "1.0" does not make a part final although it also plays
// once. Entries of weight 0 do not count as successors. advance never reports a final part as
// done.
bool animation_logical_c::is_final() const {
  if (rpt != "1") return false;
  return std::none_of(nxt.entries.begin(), nxt.entries.end(), [](const next_entry_s& e) { return e.weight != 0; });
}

// A successor counts only with a non-empty rpt and a weight above 0; references held by the
// actions count in either case.
bool animation_logical_c::refers_to(uint32_t target) const {
  if (!rpt.empty()) {
    for (const next_entry_s& e : nxt.entries)
      if (e.uid == target && e.weight != 0) return true;
  }
  return std::any_of(actions.begin(), actions.end(), [target](const auto& a) { return a->refers_to(target); });
}

// An empty text gives -1 instead of a count. Other texts are evaluated anew on each call and may
// draw from the shared random state.
int32_t animation_logical_c::repeat_count(model_instance_c&) const {
  if (rpt.empty()) return -1;
  // A text that reads as no number plays the part once.
  return FloatRound(RandomSpec::evaluate(ModelRandomSource(), rpt, 1.0f));
}

// Each entry covers a stretch as long as its weight: with weights 30 and 70, draws 0 to 29 pick
// the first and 30 to 99 the second. The 64-bit sum cannot wrap when large weights add up. A draw
// beyond the sum takes the last entry, so the table must not be empty.
uint32_t animation_logical_c::next_at(uint32_t draw) const {
  uint64_t sum = 0;
  for (const next_entry_s& e : nxt.entries) {
    if (sum <= draw && draw < sum + e.weight) return e.uid;
    sum += e.weight;
  }
  return nxt.entries.back().uid;
}

uint32_t animation_logical_c::next_part(model_instance_c&) const {
  if (nxt.entries.empty()) return 0;
  // A single entry is taken without a draw, so it leaves the random state as it was.
  if (nxt.entries.size() == 1) return nxt.entries[0].uid;
  return next_at(static_cast<uint32_t>(RandomBelow(ModelRandomSource(), nxt.total)));
}

// Entries of weight 0 must be listed too; an empty table passes.
bool animation_logical_c::validate(const std::vector<uint32_t>& uids) const {
  return std::all_of(nxt.entries.begin(), nxt.entries.end(), [&](const next_entry_s& e) { return Listed(uids, e.uid); });
}

void animation_logical_c::rename_key(uint32_t from, uint32_t to) {
  for (next_entry_s& e : nxt.entries)
    if (e.uid == from) e.uid = to;
}

// Translates each uid in two steps, from uid to key through the map and from key to the new uid
// through the table. An entry that fails either step is removed. Going backwards keeps the indices
// still to be visited valid after an erase.
void animation_logical_c::remap_keys(const std::vector<key_remap_s>& table, const key_map_t& map) {
  for (size_t i = nxt.entries.size(); i-- > 0;) {
    next_entry_s& e = nxt.entries[i];
    const auto key = map.find(e.uid);
    const auto record = key == map.end() ? table.end()
                                         : std::find_if(table.begin(), table.end(),
                                                        [&](const key_remap_s& r) { return r.key == key->second; });
    if (record != table.end()) {
      e.uid = record->uid;
      continue;
    }
    // The total shrinks with the removed weight, so that later draws still fall inside the
    // remaining stretches.
    nxt.total -= e.weight;
    nxt.entries.erase(nxt.entries.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

// Fires all actions not yet reached, whatever their frame. The index moves on before the action
// runs, so a nested flush does not fire the same one again, and the state is not touched once the
// instance is gone.
void animation_logical_c::flush_actions(model_instance_c& instance, anim_state_s& state, bool) {
  SafePtr<model_instance_c> self(&instance);
  while (state.nextAction >= 0 && static_cast<size_t>(state.nextAction) < actions.size()) {
    aact_c& a = *actions[static_cast<size_t>(state.nextAction)];
    ++state.nextAction;
    aact_c::try_fire(a, instance, &state);
    if (!self) return;
  }
}

// Plays one frame of the part. True means either that the part is over or may hand over to its
// successor, or that the instance was destroyed during the call, so the caller must check the
// instance before using it or the state.
bool animation_logical_c::advance(model_instance_c& instance, anim_state_s& state, uint32_t animationId) {
  const bool base = animationId < 1000;
  const bool firstPass = state.flags & anim_state_s::kFirstPass;

  // sp is a percentage: 50 with a factor of 2 gives speed 1. With an aux value of 3 and mo of 2
  // that becomes 1.5, and a base animation is then divided by the instance's scale. A zero mo
  // switches both corrections off.
  float speed = static_cast<float>(sp) * state.factor / 100.0f;
  const float v = instance.aux_value();
  if (v != 0 && mo != 0 && v != mo) speed *= v / mo;
  if (base && mo != 0) speed /= instance.scale();

  // The block animation is resolved only when the part is entered; repeats go on with the rate,
  // duration and composer kept in the state.
  if (firstPass) {
    state.frameRate = anim_state_s::kDefaultFrameRate;
    if (!bnd.empty()) {
      state.loopEnd = -1;
      state.composer = 0;
      if (const auto* a = BlockAnimation(instance, bnd, state.blockAnimation, state.composer)) {
        state.frameRate = FrameRate(*a);
        state.duration = Duration(*a, state.frameRate);
      }
    } else {
      state.blockAnimation = -1;
      state.composer = 0;
    }
  }
  // An r2 of 0 stands for the end of the block animation: r1 10 and r2 30 give 20 frames, r1 10
  // and r2 0 with a duration of 50 give 40.
  const int32_t len = (r2 ? r2 : state.duration) - r1;
  // A part of length 0 stands still. At time 0 it already meets the end test below, so unless it
  // is final it is over in its first frame.
  if (fc == 0) speed = 0;
  state.speed = speed;
  // A looping part needs a range to wrap in; without one it plays as a non-looping part.
  const bool looping = (fl & kLooping) && len > 0;
  // Turns blend times in milliseconds into seconds and shortens them as the part plays faster: 200
  // gives 0.2 s at speed 1 and 0.1 s at speed 2. A stopped part uses plain milliseconds, which
  // avoids the division by zero.
  const float w = speed > 0 ? 1.0f / (speed * 1000.0f) : 0.001f;
  const float fadeIn = static_cast<float>(firstPass ? bs : bl) * w;

  if (state.flags & anim_state_s::kRestart) {
    // Slot 4 of the instance's logic values is stepped on each restart: a ph of 3 runs it through
    // 0, 1, 2 and back to 0, 1 resets it to 0, and -5 sets it to 5. A ph of 0 leaves it alone.
    if (ph > 1) {
      const int32_t phase = static_cast<int32_t>(instance.logic_.get(4)) + 1;
      instance.logic_.setAndNotify(4, phase >= ph ? 0 : phase);
    } else if (ph == 1) {
      instance.logic_.setAndNotify(4, 0);
    } else if (ph < 0) {
      instance.logic_.setAndNotify(4, -static_cast<int64_t>(ph));
    }
    float fadeOut = 0;
    if (!base) {
      fadeOut = static_cast<float>(bl) * w;
      if (fadeOut == 0) fadeOut = 1e-6f;
    }
    if (looping) {
      // The head moved back by whole ranges until it is no longer after the start.
      const int32_t g = he > 0 ? (he - 1) % len + 1 - len : he;
      if (!base) state.drop_over_layer(instance);
      state.start_layer(instance, base, speed, static_cast<float>(r1 - g), fadeIn, fadeOut, false);
      // When the range is the whole block animation and there is no head, no wrap time is set, so
      // the loop further down does not restart the layer.
      if (!(state.duration == len && he == 0)) state.loopEnd = g + len;
    } else if (he >= 1) {
      if (!base) state.drop_over_layer(instance);
      // The layer waits at r1 with speed 0 for the length of the head; loopEnd is here the time at
      // which the loop below gives it its real speed.
      state.loopEnd = he;
      state.start_layer(instance, base, 0, static_cast<float>(r1), fadeIn, fadeOut, false);
    } else if (firstPass) {
      if (!base) state.drop_over_layer(instance);
      state.loopEnd = -1;
      state.start_layer(instance, base, speed, static_cast<float>(r1), static_cast<float>(bs) * w, fadeOut, is_final());
    } else if (base && r1 == 0 && r2 == 0 && ta == 0) {
      state.start_layer(instance, base, speed, 0, 0, 0, false);
    } else {
      if (!base) state.drop_over_layer(instance);
      state.loopEnd = -1;
      // The layer may hold its end only if the range runs to the last frame of the block
      // animation.
      const bool hold = is_final() && (r2 == 0 || r2 == state.duration - 1);
      state.start_layer(instance, base, speed, static_cast<float>(r1), static_cast<float>(bl) * w, fadeOut, hold);
    }
    if (fc > 0) {
      SafePtr<model_instance_c> self(&instance);
      instance.on_animation_event(link, state.factor, animationId, fc);
      if (!self) return true;
    }
  }

  const float t0 = state.time;
  float t1 = t0;
  // Time counts in frames: 0.04 s at 25 frames per second and speed 2 adds 2.
  if (!(state.flags & anim_state_s::kFrozen)) t1 = t0 + g_renderDevice.frameDt * state.frameRate * speed;
  // Moves the time once by a random share of the way to the part's end. t0 stays behind, so
  // actions and wraps in the skipped stretch are still handled in this frame.
  if (state.flags & anim_state_s::kRandomStart) {
    state.flags &= ~anim_state_s::kRandomStart;
    const int32_t r = ModelsRandomDraw(ModelsRandomState());
    t1 += (static_cast<float>(fc) - t1) * static_cast<float>(r) / 32767.0f;
  }
  state.time = t1;

  SafePtr<model_instance_c> self(&instance);
  while (state.nextAction >= 0 && static_cast<size_t>(state.nextAction) < actions.size()) {
    aact_c& a = *actions[static_cast<size_t>(state.nextAction)];
    // The window includes both ends; an action exactly at t1 fires now and nextAction keeps it
    // from firing again when t1 is the next frame's t0. The loop stops at the first action outside
    // the window, so the list has to be in frame order.
    if (a.fr < t0 || a.fr > t1) break;
    aact_c::try_fire(a, instance, &state);
    if (!self) return true;
    ++state.nextAction;
    if (!base && (a.fl & aact_c::kSetsOverFlag)) state.flags |= anim_state_s::kOverFlag;
    if (!base && (a.fl & aact_c::kClearsOverFlag)) state.flags &= ~anim_state_s::kOverFlag;
  }

  if (!bnd.empty()) {
    // One long frame can cross several wraps: with a range of 10, loopEnd 5, t0 4 and t1 16, the
    // layer restarts for 5 and 15 and loopEnd ends at 25. The range is above 0 when looping, so
    // this ends. For a head the single pass sets loopEnd to -1.
    while (t0 < static_cast<float>(state.loopEnd) && static_cast<float>(state.loopEnd) <= t1) {
      if (looping) {
        if (!base) state.drop_over_layer(instance);
        state.loopEnd += len;
        state.start_layer(instance, base, speed, static_cast<float>(r1), fadeIn, 0, false);
      } else {
        state.loopEnd = -1;
        state.set_layer_speed(instance, base, speed);
      }
    }
    if (!looping && ta != 0 && state.layer) {
      // Stops the layer just before the end of the range, so that the pose stays on its last frame
      // during the tail. With r1 10, he 5, a range of 20 and rate 25, this happens when the time
      // crosses 24.99, and the layer is set to 29.99 / 25 s, times its base speed.
      const float tail = static_cast<float>(he + len) - 0.01f;
      if (t0 < tail && tail <= t1) {
        if (models::AnimComposer* c = state.composer_of(instance)) {
          const float at = (static_cast<float>(r1 + len) - 0.01f) / state.frameRate;
          if (base) {
            models::AnimComposer::BlendLayer& l = c->setBlendSpeed(state.layer, 0);
            l.time = at * l.baseSpeed;
          } else {
            models::AnimComposer::OverLayer& l = c->setOverSpeed(state.layer, 0);
            l.time = at * l.baseSpeed;
            l.lifetime = static_cast<float>(ta) / state.frameRate;
          }
          c->flags |= models::AnimComposer::kPoseDirty;
        }
      }
    }
    if (models::AnimComposer* c = state.composer_of(instance)) c->update();
  }

  // Cleared only after the layers are placed, as the blend times and the choice of start above
  // depend on both flags.
  state.flags &= ~(anim_state_s::kFirstPass | anim_state_s::kRestart);
  if (is_final()) return false;
  if (t1 >= static_cast<float>(fc)) return true;
  // In the last repeat the part hands over early, so that its successor can blend in: with fc 50,
  // rate 25 and a successor's bs of 200 this is from frame 45. A blend longer than the part hands
  // over at once; a successor that is not playable gets no lead.
  if (state.next && state.repeat == 1 && speed > 0) {
    const float q = static_cast<float>(state.next->is_playable() ? static_cast<animation_logical_c*>(state.next)->bs : 0);
    return t1 >= std::max(0.0f, static_cast<float>(fc) - state.frameRate * q / 1000.0f);
  }
  return false;
}

// Shows the part as it looks at a given time, on a layer with speed 0, and returns the layer's id,
// or 0 when the block animation or composer is not there. The time is first clamped to the part's
// length.
int32_t animation_logical_c::sync(model_instance_c& instance, float time, bool base) {
  int32_t animation = -1, composerIndex = 0;
  const models::AnimBlock::Animation* a = BlockAnimation(instance, bnd, animation, composerIndex);
  if (!a) return 0;
  const float rate = FrameRate(*a);
  const int32_t duration = Duration(*a, rate);
  const int32_t len = (r2 ? r2 : duration) - r1;
  float t = std::clamp(time, 0.0f, static_cast<float>(std::max(fc, 0)));
  float position;
  if ((fl & kLooping) && len > 0) {
    // Whole ranges added until the time is past the head, then taken away until it is
    // before the tail; counted at once, as a head or tail far away would take a stepping
    // loop (or a float that no longer grows) for ever.
    double u = t;
    // With he 25 and a range of 10, time 3 becomes 33 and the position r1 + 8, the same frame that
    // advance reaches from its start at r1 + 5.
    const double head = he, tail = double(fc) - double(ta);
    if (u < head) u += std::ceil((head - u) / len) * len;
    if (u > tail) u -= std::ceil((u - tail) / len) * len;
    t = static_cast<float>(u);
    position = static_cast<float>(r1) + t - static_cast<float>(he);
  } else if (static_cast<float>(he) > t) {
    position = static_cast<float>(r1);
  } else {
    const float d = t - static_cast<float>(he);
    // Past the range the position stays just before its end, matching the stop that advance makes
    // for a tail.
    position = d < static_cast<float>(len) ? static_cast<float>(r1) + d : static_cast<float>(r2 ? r2 : duration) - 0.01f;
  }
  if (composerIndex == 0) return 0;
  models::AnimComposer* c = instance.get_anim_composer(composerIndex);
  if (!c) return 0;
  int32_t id;
  if (base) {
    models::AnimComposer::BlendLayer& l = c->startBlend(animation, 0);
    l.speed = 0;
    l.time = position / rate * l.baseSpeed;
    id = l.id;
  } else {
    c->fadeOutOver(0);
    models::AnimComposer::OverLayer& started = c->startOver(animation, 1e-6f, 0.2f);
    id = started.id;
    models::AnimComposer::OverLayer& l = c->setOverSpeed(id, 0);
    l.time = position / rate * l.baseSpeed;
  }
  // The layer's time was written directly, so the pose is marked dirty by hand before the update.
  c->flags |= models::AnimComposer::kPoseDirty;
  c->update();
  instance.on_animation_started(*this, position, base);
  return id;
}

void animation_logical_c::freeze(model_instance_c& instance, bool on) {
  // Resolved into locals, so freezing leaves the indices kept in a run's state alone.
  int32_t animation = -1, composerIndex = 0;
  if (!BlockAnimation(instance, bnd, animation, composerIndex) || composerIndex == 0) return;
  models::AnimComposer* c = instance.get_anim_composer(composerIndex);
  if (!c) return;
  if (on) c->pauseTopBlend();
  else c->fadeOutOver(0);
}

// ---- selectors -------------------------------------------------------------------------------

void animation_selector_c::load(const storage_folder_c& folder) {
  animation_part_c::load(folder);
  storage_cursor_s c{&folder, 0};
  const storage_item_base_c* program_ = Next(c, "c");
  // Without a program folder the old program is emptied, so that loading again does not keep it.
  if (program_ && program_->type() == servlib::STORAGE_FOLDER) program.load(*static_cast<const storage_folder_c*>(program_));
  else program.bytes.clear();
  self = ReadBool(c, "s");
}

bool animation_selector_c::refers_to(uint32_t target) const {
  const auto t = static_cast<int32_t>(target);
  for (uint32_t i = 0; i < program.node_count(); ++i) {
    const condition_s::node_s n = program.node(i);
    if (n.onTrue == t || n.onFalse == t) return true;
  }
  return false;
}

// The program reads either the instance's own logic values or those from logic_params, depending
// on self. A negative result becomes 0, the value a logical part gives for no successor.
uint32_t animation_selector_c::next_part(model_instance_c& instance) const {
  const logic_params_c* state = self ? &instance.logic_ : &instance.logic_params();
  const int32_t r = program.evaluate(state, 0);
  return r < 0 ? 0 : static_cast<uint32_t>(r);
}

// Accepts a program only if each node's operation, field and value are allowed, each plain result
// is a listed part, and jumps stay in range without forming a loop that node 0 can enter. An empty
// program fails.
bool animation_selector_c::validate(const std::vector<uint32_t>& uids) const {
  const uint32_t count = program.node_count();
  if (count == 0) return false;
  auto excluded = [](uint32_t field) -> uint32_t {
    switch (field) {
      case 1: case 8: return 9;
      case 4: return 0xFFFFFFFFu;
      case 5: return 21;
      case 6: return 2;
      case 7: return 12;
      case 11: case 12: case 13: return 7;
      default: return 0;
    }
  };
  // Results below kUnknownOperation are jumps to a node: -4 leads to node 0 and -6 to node 2. The
  // 64-bit step keeps the smallest int32 from overflowing.
  auto target = [](int32_t result) { return static_cast<uint32_t>(-(static_cast<int64_t>(result) + 4)); };
  // The nodes reachable from node 0 over jumps; only their jumps count below.
  std::vector<uint8_t> fromStart(count);
  std::vector<uint32_t> todo{0};
  fromStart[0] = 1;
  while (!todo.empty()) {
    const condition_s::node_s n = program.node(todo.back());
    todo.pop_back();
    for (int32_t r : {n.onTrue, n.onFalse}) {
      if (r >= condition_s::kUnknownOperation) continue;
      const uint32_t to = target(r);
      // Nodes are marked when they are put on the list, so each is expanded once and the walk ends
      // even if the jumps form a loop.
      if (to < count && !fromStart[to]) fromStart[to] = 1, todo.push_back(to);
    }
  }
  auto reaches = [&](uint32_t from, uint32_t goal) {
    std::vector<uint8_t> seen(count);
    std::vector<uint32_t> stack{from};
    seen[from] = 1;
    while (!stack.empty()) {
      const uint32_t at = stack.back();
      stack.pop_back();
      if (at == goal) return true;
      // Nodes that node 0 cannot reach are not expanded, so a loop of several such nodes is let
      // through, while one that jumps to itself is still found by the goal test above.
      if (!fromStart[at]) continue;
      const condition_s::node_s n = program.node(at);
      for (int32_t r : {n.onTrue, n.onFalse}) {
        if (r >= condition_s::kUnknownOperation) continue;
        const uint32_t to = target(r);
        if (to < count && !seen[to]) seen[to] = 1, stack.push_back(to);
      }
    }
    return false;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const condition_s::node_s n = program.node(i);
    if (n.operation == 6 || n.field > 13) return false;
    if (n.value == excluded(n.field)) return false;
    for (int32_t r : {n.onTrue, n.onFalse}) {
      if (r >= condition_s::kUnknownOperation) {
        if (!Listed(uids, static_cast<uint32_t>(r))) return false;
        continue;
      }
      const uint32_t to = target(r);
      // The range test must come first, because reaches uses its start as an index. A jump closes
      // a loop when its target can lead back to the node it leaves.
      if (to >= count || reaches(to, i)) return false;
    }
  }
  return true;
}

void animation_selector_c::rename_key(uint32_t from, uint32_t to) {
  for (uint32_t i = 0; i < program.node_count(); ++i) {
    // The node is a local copy, so changes count only once set_node writes it back.
    condition_s::node_s n = program.node(i);
    if (n.onTrue == static_cast<int32_t>(from)) n.onTrue = static_cast<int32_t>(to);
    if (n.onFalse == static_cast<int32_t>(from)) n.onFalse = static_cast<int32_t>(to);
    program.set_node(i, n);
  }
}

void animation_selector_c::remap_keys(const std::vector<key_remap_s>& table, const key_map_t& map) {
  auto remap = [&](int32_t& result) {
    // Jumps, result codes and 0 are not uids and stay as they are. A uid missing from the map is
    // also kept, unlike in a logical part, which drops the entry; one whose key has no record
    // becomes kUnknownOperation, so the node itself stays and jump numbers remain right.
    if (result <= 0) return;
    const auto key = map.find(static_cast<uint32_t>(result));
    if (key == map.end()) return;
    const auto record =
        std::find_if(table.begin(), table.end(), [&](const key_remap_s& r) { return r.key == key->second; });
    result = record != table.end() ? static_cast<int32_t>(record->uid) : condition_s::kUnknownOperation;
  };
  for (uint32_t i = 0; i < program.node_count(); ++i) {
    condition_s::node_s n = program.node(i);
    remap(n.onTrue);
    remap(n.onFalse);
    program.set_node(i, n);
  }
}

// ---- animations ------------------------------------------------------------------------------

void animation_c::load(const storage_folder_c& folder) {
  storage_cursor_s c{&folder, 0};
  id = ReadUint(c, "id");
  // Emptied before the list is looked up, so a folder without one leaves an animation with no
  // parts. Pointers from find_part do not survive another load.
  parts.clear();
  const storage_item_base_c* als = Next(c, "als");
  if (!als || als->type() != servlib::STORAGE_FOLDER) return;
  const auto* list = static_cast<const storage_folder_c*>(als);
  for (uint32_t i = 0; i < list->count(); ++i) {
    const storage_item_base_c* child = list->child(i);
    if (child->type() != servlib::STORAGE_FOLDER) continue;
    parts.push_back(animation_part_c::create(*static_cast<const storage_folder_c*>(child)));
  }
}

// With duplicate uids the first part in loading order wins. The animation keeps ownership of the
// part returned.
animation_part_c* animation_c::find_part(uint32_t target) const {
  for (const auto& p : parts)
    if (p->uid == target) return p.get();
  return nullptr;
}
