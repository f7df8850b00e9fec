// Enum descriptions: an enum's values with a name (the stored form) and a label (the
// caption editors show). A value travels as its name; a flag set as the names of its
// bits joined with '|'.
#pragma once
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "refl/StringList.h"

namespace refl {

class Archive;

class EnumDescription {
 public:
  EnumDescription() = default;
  EnumDescription(const EnumDescription&) = delete;
  EnumDescription& operator=(const EnumDescription&) = delete;

  // Names and labels are not copied: they must live as long as the description.
  void add(int value, const char* name, const char* label);

  int value(const char* name) const;
  int valueByLabel(const char* label) const;
  const char* name(int value) const;
  const char* label(int value) const;
  // Names (labels) of the registered values whose bits are all set, in ascending value
  // order, each taken value's bits cleared from the working copy.
  StringList nameCombination(int bits) const;
  StringList labelCombination(int bits) const;

  const StringList& names() const { return names_; }
  const StringList& labels() const { return labels_; }
  int indexOf(int value) const;  // -1 when unregistered

  bool serialize(Archive& ar, int& value, const char* name, const char* label) const;
  bool serializeBitVector(Archive& ar, int& value, const char* name, const char* label) const;

 private:
  struct Less {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
  };

  StringList names_;
  StringList labels_;
  std::map<const char*, int, Less> nameToValue_;
  std::map<const char*, int, Less> labelToValue_;
  std::map<int, int> valueToIndex_;
  std::map<int, const char*> valueToName_;
  std::map<int, const char*> valueToLabel_;
};

// The one description of enum type E, built empty on first use; registration
// functions fill it at start-up.
template <class E>
EnumDescription& enumDescription() {
  static EnumDescription description;
  return description;
}

}  // namespace refl
