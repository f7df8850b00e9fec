// An archive that records what a record hands it, for the tests of the logic records.
#pragma once
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/Serializer.h"

namespace logic_test {

// Records what a record hands an archive: key, label and kind, structures entered.
class RecordingArchive final : public refl::Archive {
 public:
  explicit RecordingArchive(unsigned caps) : refl::Archive(caps) {}
  using refl::Archive::operator();
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override {
    note("struct", name, label);
    return ser(*this);
  }
  bool operator()(refl::ContainerSerializationInterface&, const char* name, const char* label) override {
    note("list", name, label);
    return true;
  }
  bool operator()(unsigned int&, const char* name, const char* label) override { return note("uint", name, label); }
  bool operator()(int&, const char* name, const char* label) override { return note("int", name, label); }
  bool operator()(float&, const char* name, const char* label) override { return note("float", name, label); }
  bool operator()(std::string&, const char* name, const char* label) override { return note("string", name, label); }
  bool operator()(std::u16string&, const char* name, const char* label) override {
    return note("wstring", name, label);
  }
  bool operator()(bool&, const char* name, const char* label) override { return note("bool", name, label); }

  std::vector<std::string> rows;

 private:
  bool note(const char* kind, const char* name, const char* label) {
    rows.push_back(std::string(kind) + " " + (name ? name : "") + " | " + (label ? label : "-"));
    return true;
  }
};

}  // namespace logic_test
