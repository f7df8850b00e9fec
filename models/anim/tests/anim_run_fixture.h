// Model instances, records and receivers for the tests of animation descriptions,
// condition programs and running animations.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "models/anim/anim_run.h"
#include "models/anim/animation.h"
#include "models/anim/tests/anim_fixture.h"
#include "models/instance/model_instance.h"

namespace models_test {

// An instance that moves at `speed` (its aux value) and stands in no location.
class moving_instance_c : public model_instance_c {
 public:
  location_c* location() override { return nullptr; }
  location_c* set_location(location_c*) override { return nullptr; }
  float aux_value() override { return speed; }
  void on_logic_param_changed(int32_t index) override { changes.push_back(index); }

  float speed = 0;
  std::vector<int32_t> changes;
};

// Record leaves, named.
inline void AddInt(servlib::storage_folder_c& f, const char* name, int32_t v) {
  auto* item = new servlib::storage_int_c;
  item->name = servlib::string_c(name);
  item->value = v;
  f.add(item);
}
inline void AddBlob(servlib::storage_folder_c& f, const char* name, const std::vector<uint32_t>& words) {
  auto* blob = new servlib::storage_file_c;
  blob->name = servlib::string_c(name);
  if (!words.empty()) blob->set(words.data(), static_cast<uint32_t>(words.size() * 4));
  f.add(blob);
}
inline servlib::storage_folder_c* AddFolder(servlib::storage_folder_c& parent, const char* name) {
  auto* f = new servlib::storage_folder_c(name);
  parent.add(f);
  return f;
}

// A condition program of the nodes.
inline condition_s Program(const std::vector<condition_s::node_s>& nodes) {
  condition_s c;
  for (const condition_s::node_s& n : nodes) c.append(n);
  return c;
}

// A playable part made in code.
struct PartSpec {
  uint32_t uid = 1;
  int32_t sp = 100;
  int32_t fc = 50;
  std::string rpt{};
  std::vector<animation_logical_c::next_entry_s> nxt{};
  uint32_t total = 0;
  std::string bnd{};
  int32_t he = 0, ta = 0, r1 = 0, r2 = 0, bs = 200, bl = 0;
  float mo = 0;
  uint32_t fl = 0;
};

inline std::unique_ptr<animation_logical_c> Part(const PartSpec& s) {
  auto p = std::make_unique<animation_logical_c>();
  p->uid = s.uid;
  p->sp = s.sp;
  p->fc = s.fc;
  p->rpt = s.rpt;
  p->nxt.entries = s.nxt;
  p->nxt.total = s.total;
  p->bnd = s.bnd;
  p->he = s.he, p->ta = s.ta, p->r1 = s.r1, p->r2 = s.r2, p->bs = s.bs, p->bl = s.bl;
  p->mo = s.mo;
  p->fl = s.fl;
  return p;
}

inline std::vector<std::unique_ptr<animation_part_c>> Parts(std::initializer_list<PartSpec> specs) {
  std::vector<std::unique_ptr<animation_part_c>> out;
  for (const PartSpec& s : specs) out.push_back(Part(s));
  return out;
}

// Gives the instance a model of no sub-meshes whose hierarchy holds one block "m.ab" of
// one bone with the animation "clip" (60 frames at 25 per second, the given extra value),
// and the animation of that id made of the parts.
inline animation_c& GiveAnimation(model_c& model, uint32_t id, std::vector<std::unique_ptr<animation_part_c>> parts,
                                  uint32_t extraValue = 25) {
  if (model.hierarchy.empty()) {
    models::AnimBlock* block = CodeBlock({-1}, {{0, 0, 0}});
    AddAnimation(*block, "clip", 25, 60, {{{Quat()}, {{0, 0, 0}}}});
    block->animations.back().extraValue = extraValue;
    model.hierarchy.push_back({block, "m.ab"});
    model.core.loaded = true;
  }
  auto a = std::make_unique<animation_c>();
  a->id = id;
  a->parts = std::move(parts);
  model.animations.push_back(std::move(a));
  return *model.animations.back();
}
inline animation_c& GiveAnimation(model_instance_c& inst, uint32_t id,
                                  std::vector<std::unique_ptr<animation_part_c>> parts,
                                  uint32_t extraValue = 25) {
  return GiveAnimation(*inst.model, id, std::move(parts), extraValue);
}

// What a receiver heard.
struct recording_receiver_c : animation_event_receiver_c {
  struct Started {
    uint32_t id, uid;
    int32_t repeat;
    bool operator==(const Started& o) const { return id == o.id && uid == o.uid && repeat == o.repeat; }
  };
  void onPartStarted(model_instance_c&, uint32_t id, uint32_t uid, int32_t repeat) override {
    started.push_back({id, uid, repeat});
  }
  bool onAnimationEnd(anim_run_s& run) override {
    ++ends;
    endedField3 = run.instance->logic_.get(3);
    return answer;
  }
  std::vector<Started> started;
  int ends = 0;
  int64_t endedField3 = -1;
  bool answer = false;
};

}  // namespace models_test
