// The kinds of frame actions. The first character of an action record's name picks the
// kind: '0' / '1' switch an attachment off / on, '2' / '3' hide / show the attachments
// of a label, 'a', 'd' and 's' fade the alpha, dk or dks of a sub-mesh, 'e' raises a game
// event, 'f' plays a footstep, 'l' starts another animation and 'n' does nothing. Actions
// are built with their part or event handler and hold no run-time state: what they
// start belongs to the instance. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "core/math/matrix.h"
#include "models/anim/animation.h"

// '0': stops the attachment of that uid.
class aact_attoff_c : public aact_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 1; }

  uint32_t att = 0;  // attachment uid; 0 none

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// '1': starts the attachment of that uid; with flag 0x8 the part's end stops it again.
class aact_atton_c : public aact_c, public aact_off_handler_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 0; }
  void off(model_instance_c& instance) override;

  uint32_t att = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// '2': hides the attachments of the label.
class aact_attlabeloff_c : public aact_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 7; }

  uint32_t lbl = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// '3': shows the attachments of the label. While they are shown, the instance and every
// model attached to it carry "soa" in logic field 1 and, with flag 0x8, bit 0x2 in
// logic field 0, so that the conditions of those attachments see them; both are taken
// back afterwards. With flag 0x10 the part's end hides the label again.
class aact_attlabelon_c : public aact_c, public aact_off_handler_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 6; }
  void off(model_instance_c& instance) override;

  uint32_t lbl = 0;
  uint16_t soa = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// The fades: "msh" names a sub-mesh ("name*N" sub-mesh N; no match fades them all),
// "dur" the milliseconds (0 at once), "tgt" the value reached.
class aact_rdfloatparam_c : public aact_c {
 public:
  std::string msh;
  uint32_t dur = 0;
  float tgt = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

class aact_alpha_c : public aact_rdfloatparam_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 2; }
};

class aact_dk_c : public aact_rdfloatparam_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 4; }
};

class aact_dks_c : public aact_rdfloatparam_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 5; }
};

// 'e': queues the game event "g": for everybody, or with a radius "r" above 0 for the
// instances within "r" of the instance's position.
class aact_gevent_c : public aact_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 8; }

  int32_t g = 0;
  float r = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// 'f': a footstep effect, placed at the instance's placement times the local matrix
// "m" scaled by "s", of step type "t" (below 0: the model's), with an effect value drawn
// in ["v0", "v1"] and a pitch spread of "p" semitones. Nothing while the instance hides
// its attachments.
class aact_step_c : public aact_c {
 public:
  aact_step_c();
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 9; }

  Mat4f m;  // identity unless the record holds exactly 64 bytes
  float s = 1.0f;
  float v0 = 1.0f;
  float v1 = 1.0f;
  float p = 0;
  int32_t t = -1;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// 'l': "aid" above 0 plays the model's part of that uid once, from that part on;
// below 0 makes animation -"aid" the instance's pending animation.
class aact_animation_c : public aact_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override;
  int32_t type() const override { return 3; }
  bool refers_to(uint32_t uid) const override { return aid > 0 && static_cast<uint32_t>(aid) == uid; }

  int32_t aid = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};

// 'n': reads "d" and does nothing.
class aact_nofreeze_c : public aact_c {
 public:
  void execute(model_instance_c& instance, anim_state_s* state) override { (void)instance, (void)state; }
  int32_t type() const override { return 10; }

  uint32_t d = 0;

 protected:
  void load_kind(servlib::storage_cursor_s& c) override;
};
