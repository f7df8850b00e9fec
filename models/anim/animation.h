// Animation descriptions: the stored graph of parts of one animation of a model. A
// playable part (animation_logical_c) plays a range of a block animation for a number of
// frames, fires its frame actions and names its successors with weights; a selector
// (animation_selector_c) plays nothing and picks the successor by a condition program
// over the instance's logic values. Built with the model description and shared
// read-only by every running animation of that model. Main thread only.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "models/anim/condition.h"

class model_instance_c;
struct anim_state_s;

// The state of the model random source that repeat counts and successor draws use: the
// random source's own when one exists, else a private one.
uint32_t* ModelRandomSource();

// The undo of a frame action, run when the part that fired it ends.
class aact_off_handler_c {
 public:
  virtual ~aact_off_handler_c() = default;
  virtual void off(model_instance_c& instance) = 0;
};

// A frame action: something a playable part (or a model event handler) does when its
// time passes the action's frame. The kinds (attachments, labels, fades, events,
// footsteps, animations) are in frame_actions.h.
class aact_c {
 public:
  static constexpr uint32_t kNotDuringOver = 0x1;
  static constexpr uint32_t kSetsOverFlag = 0x2;
  static constexpr uint32_t kClearsOverFlag = 0x4;
  // Attachment on: undo when the part ends; label on: show with bit 0x2 of logic field 0.
  static constexpr uint32_t kUndoOrMark = 0x8;
  // Label on: hide the label again when the part ends.
  static constexpr uint32_t kHideAtEnd = 0x10;

  virtual ~aact_c() = default;
  virtual void execute(model_instance_c& instance, anim_state_s* state) = 0;
  virtual int32_t type() const = 0;
  // Reads "fr", "fl" and "co", then the kind's keys, each from after the key found last.
  virtual void load(const servlib::storage_folder_c& folder);
  // An animation action that starts the part of that uid.
  virtual bool refers_to(uint32_t uid) const { return (void)uid, false; }

  // The action of the kind named by the record's first character; null for a character
  // that names no kind.
  static std::unique_ptr<aact_c> create(char kind);
  // Replaces the actions by those of the list folder (null or not a folder: none): each
  // child folder whose first character names a kind, loaded, in order.
  static void load_list(const servlib::storage_item_base_c* list, std::vector<std::unique_ptr<aact_c>>& actions);
  // False while the instance plays an over animation for an action that waits for its
  // end, and when the action's condition does not pass; otherwise executes it.
  static bool try_fire(aact_c& action, model_instance_c& instance, anim_state_s* state);

  float fr = 0;
  std::unique_ptr<condition_s> conditions;
  uint32_t fl = 0;

 protected:
  virtual void load_kind(servlib::storage_cursor_s& c) { (void)c; }
};

// A record of remap_keys' table: the part uid that the key now stands for.
struct key_remap_s {
  uint32_t uid = 0;
  uint32_t key = 0;
};
using key_map_t = std::map<uint32_t, uint32_t>;  // part uid -> key

class animation_part_c {
 public:
  virtual ~animation_part_c() = default;
  virtual bool is_playable() const = 0;
  virtual bool is_selector() const = 0;
  virtual bool refers_to(uint32_t uid) const = 0;
  virtual void flush_actions(model_instance_c& instance, anim_state_s& state, bool base) = 0;
  // Plays one frame of the part; true when the part has ended.
  virtual bool advance(model_instance_c& instance, anim_state_s& state, uint32_t animationId) = 0;
  virtual void freeze(model_instance_c& instance, bool on) { (void)instance, (void)on; }
  // Places the part's block animation at the part time; the new layer's id (0: none).
  virtual int32_t sync(model_instance_c& instance, float time, bool base) = 0;
  virtual int32_t length() const { return 0; }
  // Repetitions to play; -1 without end.
  virtual int32_t repeat_count(model_instance_c& instance) const = 0;
  // The uid of the part that follows; 0 for none.
  virtual uint32_t next_part(model_instance_c& instance) const = 0;
  virtual bool validate(const std::vector<uint32_t>& uids) const = 0;
  virtual void rename_key(uint32_t from, uint32_t to) = 0;
  virtual void remap_keys(const std::vector<key_remap_s>& table, const key_map_t& map) = 0;
  // Reads "uid" and "has"; the kinds read their own keys after them.
  virtual void load(const servlib::storage_folder_c& folder);

  // A selector for a child whose name begins with "s", else a playable part, loaded
  // from the child.
  static std::unique_ptr<animation_part_c> create(const servlib::storage_folder_c& child);

  uint32_t uid = 0;
  uint32_t link = 0;
};

class animation_logical_c final : public animation_part_c {
 public:
  static constexpr uint32_t kLooping = 0x1;

  struct next_entry_s {
    uint32_t uid = 0;
    uint32_t weight = 0;
  };
  struct next_table_s {
    std::vector<next_entry_s> entries;
    uint32_t total = 0;
  };

  bool is_playable() const override { return true; }
  bool is_selector() const override { return false; }
  bool refers_to(uint32_t uid) const override;
  void flush_actions(model_instance_c& instance, anim_state_s& state, bool base) override;
  bool advance(model_instance_c& instance, anim_state_s& state, uint32_t animationId) override;
  void freeze(model_instance_c& instance, bool on) override;
  int32_t sync(model_instance_c& instance, float time, bool base) override;
  int32_t length() const override { return fc; }
  int32_t repeat_count(model_instance_c& instance) const override;
  uint32_t next_part(model_instance_c& instance) const override;
  bool validate(const std::vector<uint32_t>& uids) const override;
  void rename_key(uint32_t from, uint32_t to) override;
  void remap_keys(const std::vector<key_remap_s>& table, const key_map_t& map) override;
  void load(const servlib::storage_folder_c& folder) override;

  // The uid the weighted walk gives for a draw in [0, total): the entry whose span of
  // the running weight sum holds the draw, the last one when none does.
  uint32_t next_at(uint32_t draw) const;
  // Played once and followed by nothing: it holds its last frame instead of ending.
  bool is_final() const;

  std::vector<std::unique_ptr<aact_c>> actions;
  int32_t sp = 100;
  int32_t fc = 100;
  std::string rpt;
  next_table_s nxt;
  std::string bnd;
  int32_t he = 0;
  int32_t ta = 0;
  int32_t r1 = 0;
  int32_t r2 = 0;
  int32_t bs = 200;
  int32_t bl = 0;
  float mo = 0;
  float mD = 0;
  float pD = 0;
  int32_t ph = 0;
  uint32_t fl = 0;
  std::vector<uint32_t> ke[5];  // "ke0".."ke4"; 0 holds the hit moments as floats
};

class animation_selector_c final : public animation_part_c {
 public:
  bool is_playable() const override { return false; }
  bool is_selector() const override { return true; }
  bool refers_to(uint32_t uid) const override;
  void flush_actions(model_instance_c&, anim_state_s&, bool) override {}
  bool advance(model_instance_c&, anim_state_s&, uint32_t) override { return true; }
  int32_t sync(model_instance_c&, float, bool) override { return 0; }
  int32_t repeat_count(model_instance_c&) const override { return 0; }
  uint32_t next_part(model_instance_c& instance) const override;
  bool validate(const std::vector<uint32_t>& uids) const override;
  void rename_key(uint32_t from, uint32_t to) override;
  void remap_keys(const std::vector<key_remap_s>& table, const key_map_t& map) override;
  void load(const servlib::storage_folder_c& folder) override;

  condition_s program;
  bool self = false;  // test the instance's own logic values, not those its query gives
};

class animation_c {
 public:
  virtual ~animation_c() = default;
  // Reads "id", then rebuilds the parts from "als" (children that are not folders are
  // no part records and are skipped).
  void load(const servlib::storage_folder_c& folder);
  // The first part of that uid; null when none.
  animation_part_c* find_part(uint32_t uid) const;

  uint32_t id = 0;
  std::vector<std::unique_ptr<animation_part_c>> parts;
};
