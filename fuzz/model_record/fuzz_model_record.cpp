// The model store on arbitrary bytes: the input (unpacked first when it carries the
// "slcb" header) is loaded as "models.strg", and the description of every record's uid
// is built, through the render core's core loader, and looked up by its names; its
// parameters are read without a build. The animations it builds are walked: every
// selector's condition program is evaluated once on a fresh instance, and every part's
// successor, repeat count and validation are asked for. An instance of the model takes
// its attach points and attachments (the model layer's own kinds with their keys, model
// attachments included; the particle letter made by a plain kind of the base's keys), binds and poses
// them, and saves them back; saved records load and save again to the same
// bytes. Every event handler draws its delay and runs its actions once on a fresh
// instance. Whatever the records hold, the store must stay inside their blobs and free
// everything it built.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/memory/pools.h"
#include "core/storage/storage.h"
#include "effects/bones/capsule.h"
#include "models/attach/attachment.h"
#include "models/events/evhandler.h"
#include "models/instance/model_instance.h"
#include "models/params/model_enums.h"
#include "models/store/models_container.h"

namespace {

volatile uint64_t g_sink;

class fuzz_instance_c final : public model_instance_c {
 public:
  location_c* location() override { return nullptr; }
  location_c* set_location(location_c*) override { return nullptr; }
};

// Every attachment letter as a kind of the base's record keys alone.
template <char Letter>
class fuzz_attachment_c final : public attachment_c {
 public:
  using attachment_c::attachment_c;
  uint32_t start() override { return 3; }
  uint32_t update_pose(const Mat4f&) override { return 1; }
  uint32_t bind() override { return 1; }
  uint32_t stop() override { return 1; }
  const char* type_letter() const override { return kLetter; }

 private:
  static constexpr char kLetter[2] = {Letter, 0};
};

template <char Letter>
attachment_c* createFuzzAttachment(attach_point_c* point) {
  return new fuzz_attachment_c<Letter>(point);
}

std::vector<uint8_t> writeFolder(const servlib::storage_folder_c& folder) {
  servlib::stream_output_memory_c out;
  folder.write(out, 0);
  return std::vector<uint8_t>(out.data(), out.data() + out.size());
}

void savePoints(const attachments_c& set, servlib::storage_folder_c& attchs) {
  auto* pts = new servlib::storage_folder_c("pts");
  attchs.add(pts);
  for (attach_point_c* p : set.points) {
    auto* one = new servlib::storage_folder_c();
    pts->add(one);
    p->save(*one);
  }
}

// The model's attach points on an instance: posed, saved, loaded and saved again.
uint64_t walkAttachments(uint32_t uid) {
  fuzz_instance_c inst;
  inst.set_model(uid);
  if (!inst.attachments) return 0;
  uint64_t sum = inst.attachments->points.size();
  for (attach_point_c* p : inst.attachments->points)
    for (attachment_c* a : p->attachments) sum += a->world_pose(0).m[3][3] != 0.0f;
  servlib::storage_folder_c first;
  savePoints(*inst.attachments, first);
  attachments_c again(&inst);
  again.load_points(first);
  servlib::storage_folder_c second;
  savePoints(again, second);
  if (writeFolder(first) != writeFolder(second)) std::abort();
  return sum;
}

// Asks every part of every animation what a running animation asks of it.
uint64_t walkAnimations(const model_c& model) {
  uint64_t sum = 0;
  fuzz_instance_c fresh;
  for (const auto& a : model.animations) {
    std::vector<uint32_t> uids;
    for (const auto& p : a->parts) uids.push_back(p->uid);
    for (const auto& p : a->parts) {
      sum += p->next_part(fresh) + static_cast<uint64_t>(p->repeat_count(fresh)) + p->validate(uids) +
             p->refers_to(a->id) + static_cast<uint64_t>(p->length());
      if (p->is_selector()) {
        const condition_s& program = static_cast<const animation_selector_c&>(*p).program;
        sum += static_cast<uint64_t>(program.evaluate(&fresh.logic_, 0));
      }
    }
    sum += model.find_part(a->id) != nullptr;
  }
  return sum;
}

// The handlers as the event manager would run them, without one: the delay is drawn and
// the actions run at once.
uint64_t walkHandlers(const model_c& model) {
  uint64_t sum = 0;
  fuzz_instance_c fresh;
  for (const auto& h : model.handlers) {
    sum += h->actions.size() + static_cast<uint64_t>(h->type_letter()[0]) + static_cast<uint64_t>(h->draw_delay());
    h->fire(fresh, true);
  }
  return sum;
}

// The uids of the records, read as the store reads them.
std::vector<uint32_t> recordUids(const uint8_t* data, size_t size) {
  std::vector<uint32_t> uids;
  servlib::stream_input_memory_c in(data, size);
  servlib::storage_folder_c root;
  if (!root.read(in, 0)) return uids;
  for (uint32_t i = 0; i < root.count(); ++i) {
    if (root.child(i)->type() != servlib::STORAGE_FOLDER) continue;
    const auto* record = static_cast<const servlib::storage_folder_c*>(root.child(i));
    const int at = record->find("uid");
    uids.push_back(at >= 0 ? record->child(static_cast<uint32_t>(at))->get_uint() : 0);
  }
  return uids;
}

void exercise(const uint8_t* data, size_t size) {
  models_container_c store;
  servlib::stream_input_memory_c in(data, size);
  if (!store.load(in)) return;
  for (uint32_t uid : recordUids(data, size)) {
    ModelParams params;
    store.get_params(uid, params);
    g_sink = g_sink + params.capsules.size() + params.models.size();
    model_c* model = store.get_model(uid);
    if (!model) continue;
    uint64_t sum = model->alphas.size() + model->dk.size() + model->dks.size() + model->resources_ready();
    for (int32_t i = 0; i < model->subMeshCount(); ++i) {
      const std::string& name = model->subMeshName(i);
      sum += static_cast<uint64_t>(model->find_submesh_indexed(name + "*" + std::to_string(i)));
      sum += static_cast<uint64_t>(model->find_submesh_indexed(name + "*-1"));
      sum += static_cast<uint64_t>(model->find_submesh_prefix(name.c_str(), static_cast<int32_t>(name.size())));
    }
    for (const model_c::HierarchyEntry& e : model->hierarchy) sum += static_cast<uint64_t>(model->find_hierarchy(e.name));
    if (model->attachments) sum += model->attachments->count();
    sum += walkAnimations(*model);
    sum += walkHandlers(*model);
    sum += walkAttachments(uid);
    g_sink = g_sink + sum;
    model->release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  servlib::initialize();
  RegisterCapsuleAxes();
  RegisterModelEnums();
  static fabrika_c fabrika;
  fabrika.set_attachment_creator(fabrika_c::particle, &createFuzzAttachment<'p'>);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFFFFFF) return 0;
  // An exact-size copy, so that any read past the end is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  servlib::byte_buffer unpacked;
  if (servlib::unpack_slcb(copy.get(), static_cast<uint32_t>(size), unpacked)) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[unpacked.size ? unpacked.size : 1]);
    if (unpacked.size) std::memcpy(exact.get(), unpacked.data, unpacked.size);
    exercise(exact.get(), unpacked.size);
  } else {
    exercise(copy.get(), size);
  }
  servlib::byte_buffer_free(unpacked);
  return 0;
}
