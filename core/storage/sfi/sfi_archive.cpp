/*
 * Fills an object's fields from a tree of stored items. Lookups go to the folder in the top frame
 * of a stack; structures and containers push their own folder, read their members through the same
 * overloads and pop it, so the parent's search goes on where it stopped. The root frame is pushed
 * first and must stay, since a lookup needs a top frame.
 */
#include "core/storage/sfi/sfi_archive.h"

#include "core/file/file_access.h"

using servlib::storage_folder_c;
using servlib::storage_item_base_c;

SFIArchive::SFIArchive(const storage_folder_c& root) : refl::Archive(INPUT | STORAGE), root_(&root) {
  frames_.push_back({0, &root});
}

const storage_item_base_c* SFIArchive::find(const char* name) {
  frame_s& top = frames_.back();
  // A null name searches for an unnamed child. The hint moves only on a hit, so a missing field
  // does not disturb the search for the next one.
  const int i = top.folder->find_from(name ? name : "", top.hint);
  if (i < 0) return nullptr;
  top.hint = i + 1;
  return top.folder->child(std::uint32_t(i));
}

const storage_folder_c* SFIArchive::find_folder(const char* name) {
  const storage_item_base_c* item = find(name);
  if (!item || item->type() != servlib::STORAGE_FOLDER) return nullptr;
  return static_cast<const storage_folder_c*>(item);
}

// No lookup is made either, so the hint stays where it was.
bool SFIArchive::operator()(refl::PointerSerializationInterface&, const char*, const char*) { return false; }

bool SFIArchive::operator()(refl::ContainerSerializationInterface& ser, const char* name, const char*) {
  const storage_folder_c* folder = find_folder(name);
  if (!folder) return false;
  frames_.push_back({0, folder});
  // Elements are read under the empty name, each taking the next unnamed child: three children are
  // found at 0, 1 and 2. The loop reads before it calls next(), hence the test that skips it for
  // an empty container.
  if (ser.resize(folder->count()) != 0) {
    do {
      ser(*this, "", "");
    } while (ser.next());
  }
  frames_.pop_back();
  return true;
}

bool SFIArchive::operator()(const refl::Serializer& ser, const char* name, const char*) {
  const storage_folder_c* folder = find_folder(name);
  if (!folder) return false;
  frames_.push_back({0, folder});
  ser(*this);
  if (frames_.size() > 1) frames_.pop_back();
  return true;
}

// Value fields: converted from the found child, zero when there is none; always true.
#define SFI_VALUE(TYPE, EXPR)                                                \
  bool SFIArchive::operator()(TYPE& value, const char* name, const char*) { \
    const storage_item_base_c* item = find(name);                          \
    value = item ? static_cast<TYPE>(EXPR) : static_cast<TYPE>(0);         \
    return true;                                                           \
  }

// The cast keeps the low bits for narrow types: 0x12345 read into a short is 0x2345.
SFI_VALUE(char, item->get_int(0))
SFI_VALUE(signed char, item->get_int(0))
SFI_VALUE(unsigned char, item->get_uint())
SFI_VALUE(short, item->get_int(0))
SFI_VALUE(unsigned short, item->get_uint())
SFI_VALUE(unsigned long long, item->get_uint64(0))
SFI_VALUE(long long, item->get_int64(0))
SFI_VALUE(unsigned int, item->get_uint())
SFI_VALUE(int, item->get_int(0))
SFI_VALUE(double, item->get_double())
SFI_VALUE(float, item->get_float())
#undef SFI_VALUE

bool SFIArchive::operator()(std::u16string& value, const char* name, const char*) {
  const storage_item_base_c* item = find(name);
  value.clear();
  if (item) value = item->get_wstr().c_str();  // up to the first zero unit
  return true;
}

bool SFIArchive::operator()(std::string& value, const char* name, const char*) {
  const storage_item_base_c* item = find(name);
  value.clear();
  if (item) value = item->get_str().c_str();  // up to the first zero byte
  return true;
}

bool SFIArchive::operator()(bool& value, const char* name, const char*) {
  const storage_item_base_c* item = find(name);
  value = false;
  if (!item) return true;
  switch (item->type()) {
    case servlib::STORAGE_INT:
    case servlib::STORAGE_UINT:
      value = item->get_uint() != 0;
      break;
    case servlib::STORAGE_STR:
      value = servlib::parse_bool(item->get_str());
      break;
    case servlib::STORAGE_WSTR:
      value = servlib::parse_bool(item->get_wstr());
      break;
    // Float, double, blob and folder children read as false, even a float holding 1.
    default:
      break;
  }
  return true;
}
