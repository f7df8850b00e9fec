// A model store of empty records made in code: each description is built at once and
// held for the life of the store, so that a test can give it animations, handlers,
// parameters and attachment records before instances set it as their model.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "models/anim/animation.h"
#include "models/store/models_container.h"

namespace models_test {

// Gives the model animations of these ids, each one part of 10 frames that repeats
// without end.
inline void AddLoopingAnimations(model_c& model, std::initializer_list<uint32_t> ids) {
  for (uint32_t id : ids) {
    auto a = std::make_unique<animation_c>();
    a->id = id;
    auto part = std::make_unique<animation_logical_c>();
    part->uid = id * 10;
    part->fc = 10;
    a->parts.push_back(std::move(part));
    model.animations.push_back(std::move(a));
  }
}

struct CodeStore {
  explicit CodeStore(std::initializer_list<uint32_t> uids) {
    servlib::storage_folder_c root("models");
    for (uint32_t uid : uids) {
      auto* record = new servlib::storage_folder_c(("m" + std::to_string(uid)).c_str());
      record->add_uint("uid", uid);
      root.add(record);
    }
    servlib::stream_output_memory_c out;
    EXPECT_TRUE(root.write(out, 0));
    servlib::stream_input_memory_c in(out.data(), out.size());
    EXPECT_TRUE(store.load(in));
    for (uint32_t uid : uids) {
      model_c* m = store.get_model(uid);
      m->core.loaded = true;
      held.push_back(m);
    }
  }
  ~CodeStore() {
    for (model_c* m : held) m->release();
  }
  CodeStore(const CodeStore&) = delete;
  CodeStore& operator=(const CodeStore&) = delete;

  model_c& operator[](uint32_t uid) {
    for (model_c* m : held)
      if (m->uid == uid) return *m;
    ADD_FAILURE() << "no model " << uid;
    return *held.front();
  }

  models_container_c store;
  std::vector<model_c*> held;
};

}  // namespace models_test
