// Interactive objects: location models the player can click. Each carries a record of
// four states (animation, cell blocker, options, label text and hint), its use radius and
// the current state the server gives it; the record drives the model's animation,
// attachments and blockers and the label over it. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "entities/texts/dynamic_text.h"
#include "models/instance/model_instance_cl.h"

class SessionPlayer;

struct interact_record_s final : interact_state_s {
  // State options.
  static constexpr std::uint32_t kOptionDisabled = 0x1;
  static constexpr std::uint32_t kOptionLabelWhenSelected = 0x4;
  // The current state before any was given, and after one of 4 or more.
  static constexpr std::int32_t kNoState = 5;
  // The state animation a negative entry animation starts.
  static constexpr std::int32_t kHiddenAnimation = 10;
  // The bit of logic field 0 that marks the first state given after none.
  static constexpr std::uint16_t kFirstStateBit = 0x20;

  struct State {
    std::int32_t animation = 0;
    std::int32_t blocker = 0;  // cell-blocker id of the location, 0 none
    std::uint32_t options = 0;
    std::u16string text;
    std::u16string hint;
  };

  interact_record_s();
  ~interact_record_s() override;

  // Keys "l", "r", "s0" to "s3", "t" and "d"; an absent key gives 0 or an empty text.
  void load(model_instance_cl_c& owner, const servlib::storage_folder_c& record) override;
  // The state from the server: the same state changes nothing; 4 or more means none.
  // Otherwise the other states' blockers leave the grid, the new state's animation,
  // attachments and blocker apply, and the label follows the new state.
  void setVisualState(std::int32_t state) override;
  void stopLabel() override;
  // The current state shown again (the location re-activated the object): its
  // animation, attachments, blocker and label.
  void refresh(model_instance_cl_c& owner) override;

  SharedRef<DynamicText::MyText> label;
  model_instance_cl_c* owner = nullptr;
  std::int32_t labelFlags = 0;
  float radius = 2.0f;
  State states[4];
  std::int32_t keyT = 0;
  std::int32_t keyD = 0;
  std::int32_t state = kNoState;

 private:
  // Applies the current state's entry to the owner; previous is the state before it
  // (4 or more for none), which decides bit 5 of logic field 0 on a new state.
  void showState(std::int32_t previous, bool markFirst);
};

// The location the model belongs to, or null.
location_c* locationOf(model_instance_c& model);

// The location object under the player's selection (the one whose label option 2 asks
// for); the player's cursor sets it.
SafePtr<model_instance_c>& SelectedObject();

// The label point of a model: its position raised by its label attach point's height,
// or by its box height times its scale plus the game parameter "nameHeight".
Vect3f LabelPoint(model_instance_c& model);

// Shows, renews or removes the record's label for its current state.
void refreshInteractiveLabel(interact_record_s& record);

// The player's click on the object: false in no state or a disabled one; true (walk
// there first) when the player stands farther than the radius; otherwise the player
// stops, reports its position and CQ_IOB_CLICK goes out, and the answer is false.
bool useInteractiveObject(SessionPlayer& player, interact_record_s& record);

// The interactive record of an object, when it has one.
interact_record_s* InteractiveRecordOf(model_instance_cl_c& object);
