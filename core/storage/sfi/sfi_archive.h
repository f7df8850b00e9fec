// SFIArchive: reads serializable objects out of a settings-tree folder. Each field is
// looked up by name in the current folder from a moving hint (so fields stored in the
// order they are read cost one comparison each) and converted from the stored kind.
// A field that is missing is set to zero, not left as it was; structures and
// containers are child folders, container elements the folder's unnamed children.
#pragma once
#include <string>
#include <vector>

#include "core/storage/storage.h"
#include "refl/Archive.h"

class SFIArchive : public refl::Archive {
 public:
  // Marks this archive kind among the capabilities.
  static constexpr unsigned STORAGE = 0x40;

  // The folder is not owned and must outlive the archive.
  explicit SFIArchive(const servlib::storage_folder_c& root);
  ~SFIArchive() override = default;

  using refl::Archive::operator();
  void close() override {}
  void clear() override {}
  // Pointers are not read: the field stays as it is.
  bool operator()(refl::PointerSerializationInterface& ptr, const char* name, const char* label) override;
  bool operator()(refl::ContainerSerializationInterface& ser, const char* name, const char* label) override;
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override;
  bool operator()(char& value, const char* name, const char* label) override;
  bool operator()(signed char& value, const char* name, const char* label) override;
  bool operator()(unsigned char& value, const char* name, const char* label) override;
  bool operator()(short& value, const char* name, const char* label) override;
  bool operator()(unsigned short& value, const char* name, const char* label) override;
  bool operator()(unsigned long long& value, const char* name, const char* label) override;
  bool operator()(long long& value, const char* name, const char* label) override;
  bool operator()(unsigned int& value, const char* name, const char* label) override;
  bool operator()(int& value, const char* name, const char* label) override;
  bool operator()(double& value, const char* name, const char* label) override;
  bool operator()(float& value, const char* name, const char* label) override;
  bool operator()(std::u16string& value, const char* name, const char* label) override;
  bool operator()(std::string& value, const char* name, const char* label) override;
  bool operator()(bool& value, const char* name, const char* label) override;

  const servlib::storage_folder_c& root() const { return *root_; }

 private:
  struct frame_s {
    int hint;
    const servlib::storage_folder_c* folder;
  };
  // The child of the current folder with this name, the hint moved past it; null when
  // there is none.
  const servlib::storage_item_base_c* find(const char* name);
  // The named child folder, or null (the hint moves past a child of another kind too).
  const servlib::storage_folder_c* find_folder(const char* name);

  const servlib::storage_folder_c* root_;
  std::vector<frame_s> frames_;
};
