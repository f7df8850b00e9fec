/*
 * Turns a state number into what a clickable location model shows: looping animation, attachments,
 * cell blockers and floating label. Loading fills the four entries from storage; setVisualState
 * then picks one, takes the other entries' blockers off the grid and has showState apply it, which
 * ends by rebuilding the label. The label also depends on the shared selection pointer, read at
 * each label refresh. A click either asks for a walk or stops the player and queues a packet, and
 * leaves the record's state as it is.
 */
#include "entities/location/interactive.h"

#include <cmath>

#include "app/config/prm.h"
#include "entities/helpers/helpers.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/controls/panel.h"
#include "interface/text/markup.h"
#include "models/anim/record_read.h"
#include "models/attach/attachment.h"
#include "net/link/message_ids.h"
#include "net/session/client.h"
#include "world/location/location.h"

namespace {

using models::record::Next;
using models::record::ReadFloat;
using models::record::ReadInt;
using models::record::ReadUint;

// The grid refresh radius after blockers changed.
constexpr int kBlockerFlushRadius = 7;

std::u16string ReadWide(servlib::storage_cursor_s& c, const char* name) {
  const servlib::storage_item_base_c* item = Next(c, name);
  if (!item) return {};
  const servlib::wstring_c text = item->get_wstr();
  return std::u16string(text.view());
}

// The reset comes before the null check, so a state absent from the record loses its constructor
// defaults too: without "s2", animation 3 becomes 0.
void ReadState(const servlib::storage_folder_c* folder, interact_record_s::State& out) {
  out = interact_record_s::State{};
  if (!folder) return;
  servlib::storage_cursor_s c{folder, 0};
  out.animation = ReadInt(c, "a", 0);
  out.blocker = ReadInt(c, "d", 0);
  out.options = ReadUint(c, "o");
  out.text = ReadWide(c, "t");
  out.hint = ReadWide(c, "h");
}

// Adds or removes a state's blocker; the grid refreshes when that changed anything.
void SetBlocker(location_c* location, std::int32_t blocker, bool on) {
  if (!location || blocker == 0) return;
  if (location->updateCellLinks(static_cast<std::uint16_t>(blocker), on)) location->flushDirtyCells(kBlockerFlushRadius);
}

void DropLabel(interact_record_s& record) {
  if (record.label) record.label->kill();
  record.label = nullptr;
}

}  // namespace

// Until load replaces them, these defaults leave only state 2 clickable, since the other three
// carry option 1, the disabled bit.
interact_record_s::interact_record_s() {
  const std::int32_t animations[4] = {0, 1, 3, 6};
  const std::uint32_t options[4] = {1, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    states[i].animation = animations[i];
    states[i].options = options[i];
  }
}

interact_record_s::~interact_record_s() { DropLabel(*this); }

void interact_record_s::load(model_instance_cl_c& object, const servlib::storage_folder_c& record) {
  owner = &object;
  servlib::storage_cursor_s c{&record, 0};
  labelFlags = ReadInt(c, "l", 0);
  radius = ReadFloat(c, "r", 0.0f);
  const char* names[4] = {"s0", "s1", "s2", "s3"};
  // The cast gives null for a missing item and for one that is not a folder; ReadState turns both
  // into an empty state.
  for (int i = 0; i < 4; ++i) ReadState(dynamic_cast<const servlib::storage_folder_c*>(Next(c, names[i])), states[i]);
  keyT = ReadInt(c, "t", 0);
  keyD = ReadInt(c, "d", 0);
}

void interact_record_s::stopLabel() { DropLabel(*this); }

void interact_record_s::setVisualState(std::int32_t next) {
  if (next == state) return;
  // The unsigned cast catches negative values in the same test: -1 becomes 4294967295. Storing
  // kNoState makes the next valid state count as a first one.
  if (static_cast<std::uint32_t>(next) >= 4) {
    state = kNoState;
    return;
  }
  const std::int32_t previous = state;
  state = next;
  location_c* here = owner ? locationOf(*owner) : nullptr;
  for (int i = 0; i < 4; ++i) {
    if (i == next) continue;
    DropLabel(*this);
    // Removal must come before showState adds the new blocker, because states may share an id. If
    // states 0 and 1 both use 12, going to 1 takes 12 out here and showState puts it back.
    SetBlocker(here, states[i].blocker, false);
  }
  showState(previous, true);
}

void interact_record_s::refresh(model_instance_cl_c& /*object*/) {
  // The range check keeps showState from indexing states with kNoState, which is 5. Passing false
  // leaves logic field 0 untouched.
  if (state >= 0 && state < 4) showState(state, false);
}

void interact_record_s::showState(std::int32_t previous, bool markFirst) {
  location_c* here = owner ? locationOf(*owner) : nullptr;
  const State& entry = states[state];
  if (owner) {
    if (entry.animation == 0) {
      owner->setAttachmentsVisible(true);
    } else if (entry.animation < 0) {
      owner->setLoopingAnimation(kHiddenAnimation);
      owner->setAttachmentsVisible(false);
    } else {
      owner->setAttachmentsVisible(true);
      if (markFirst) {
        model_instance_c::mi_logic_params_c& logic = owner->logic_params();
        const std::int64_t bits = logic.get(0);
        // Coming from no state (5), a field of 0x01 becomes 0x21; the next change to a state with
        // a positive animation clears it back to 0x01.
        const std::int64_t marked =
            previous >= 4 ? (bits | kFirstStateBit) : (bits & ~std::int64_t{kFirstStateBit});
        logic.setAndNotify(0, marked);
      }
      owner->setLoopingAnimation(static_cast<std::uint32_t>(entry.animation));
    }
  }
  SetBlocker(here, entry.blocker, true);
  DropLabel(*this);
  refreshInteractiveLabel(*this);
}

location_c* locationOf(model_instance_c& model) { return model.location(); }

SafePtr<model_instance_c>& SelectedObject() {
  static SafePtr<model_instance_c> selected;
  return selected;
}

Vect3f LabelPoint(model_instance_c& model) {
  Vect3f at;
  if (labelSpot(model, at)) {
    // Only the point's height: the label stands over the model itself.
    const Mat4f& m = model.placementMatrix();
    at.x = m.m[3][0];
    at.y = m.m[3][1];
  }
  return at;
}

void refreshInteractiveLabel(interact_record_s& record) {
  model_instance_cl_c* owner = record.owner;
  const interact_record_s::State* entry =
      record.state >= 0 && record.state < 4 ? &record.states[record.state] : nullptr;
  const bool selected = owner && SelectedObject().get() == owner;
  // The selection is only read here, so after it changes, a label with option 4 appears or goes at
  // the next call.
  if (!owner || !entry || entry->text.empty() ||
      ((entry->options & interact_record_s::kOptionLabelWhenSelected) && !selected)) {
    DropLabel(record);
    return;
  }
  // The texts come with the location's data, but are shown as written all the same.
  const std::u16string text = EscapeMarkup(entry->text);
  const Vect3f at = LabelPoint(*owner);
  if (record.label) {
    record.label->position = at;
    record.label->setText(text, record.label->colour);
  } else {
    DynamicText& texts = GetDynamicText();
    record.label = texts.addLabel(text, at, texts.settings.iobj, Color4f(1, 1, 1, 1));
  }
  DynamicText::MyText& label = *record.label.get();
  label.progressBar = nullptr;  // no health bar over an object
  label.show(true);
  if (label.textControl) label.textControl->hint = WideString(std::u16string_view(entry->hint));
}

bool useInteractiveObject(SessionPlayer& player, interact_record_s& record) {
  if (record.state >= 4 || record.state < 0 || !record.owner) return false;
  if (record.states[record.state].options & interact_record_s::kOptionDisabled) return false;
  const Mat4f& m = record.owner->placementMatrix();
  const float dx = player.x() - m.m[3][0], dy = player.y() - m.m[3][1];
  // Height is ignored and the radius itself is within reach. With radius 2, an offset of (1.5,
  // 1.5) is about 2.12 away and asks for a walk, while (1, 1) at about 1.41 clicks.
  if (std::sqrt(dx * dx + dy * dy) > record.radius) return true;  // the player walks there first
  player.stopMoving(false);
  player.sendMove(0);
  if (Client* client = currentClient()) {
    PacketWriter click(CQ_IOB_CLICK);
    click.putU32(record.owner->model_instance_c::objectId);
    client->link.queuePacket(click);
  }
  return false;
}

// Null when the object has no interactive state or one of another type.
interact_record_s* InteractiveRecordOf(model_instance_cl_c& object) {
  return dynamic_cast<interact_record_s*>(object.interactState.get());
}
