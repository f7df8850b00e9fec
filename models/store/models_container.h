// The model store: the stored record of every model of "models.strg" by uid, and the
// shared descriptions built from them on first request. A description lives while any
// holder keeps a reference and is built again from the same record after that.
//
// One lock guards the record map: loading holds it while emptying and while filling,
// get_model for the lookup and the whole build of a description, get_params for the
// lookup and the read. Descriptions and records are used without it afterwards.
#pragma once
#include <cstdint>

#include "core/file/file_access.h"
#include "core/storage/storage.h"
#include "core/strings/hash_map.h"
#include "core/strings/safe_ptr.h"
#include "core/util/singleton.h"
#include "models/params/model_params.h"
#include "models/store/model.h"
#include "platform/critical_section.h"

class models_container_c : public servlib::singleton_c {
 public:
  models_container_c();
  ~models_container_c() override;
  models_container_c(const models_container_c&) = delete;
  models_container_c& operator=(const models_container_c&) = delete;

  // The process's store; null before it is created and after it is destroyed.
  static models_container_c* instance();

  // Replaces every record with those of "models.strg" (read from the archive set or the
  // data folder). A missing or damaged file leaves the store empty and gives false.
  bool load();
  // The same from a stream holding a settings-tree record; false when it is damaged
  // (the store is then empty).
  bool load(servlib::stream_input_c& in);

  // A new reference to the description of the uid, built when no live one exists; null
  // for a uid the store does not hold. The caller releases its reference.
  model_c* get_model(uint32_t uid);
  // The defaults, then the stored "params" of the uid when the store holds it.
  void get_params(uint32_t uid, ModelParams& out);

  // Records held.
  int count();

 private:
  struct model_entry_s {
    SafePtr<model_c> model;            // null until built and once destroyed
    servlib::storage_folder_c record;  // the model's record, owned here
  };

  plat::CriticalSection lock_;
  HashMap<uint32_t, model_entry_s> map_;
};
