/*
 * Maps an enum's integer values to stored names and editor labels and back, and moves values
 * through an archive as text. add() fills the lists and maps that the other methods read, so a
 * value has to be registered before it can be stored. serialize() turns a value into a list index
 * and the chosen text back into a value, while serializeBitVector() joins and splits several names
 * with '|'.
 */
#include "refl/Archive.h"
#include "refl/EnumDescription.h"

#include "refl/Assert.h"

namespace refl {

void EnumDescription::add(int value, const char* name, const char* label) {
  if (!name || !label) {
    REFL_FAIL("refl::EnumDescription::add", "0 && \"name && label\"");
    return;
  }
  // A value added again under another name is written with the newer one, but both read back:
  // after "a" and then "b" for 1, name(1) gives "b" and value("a") still gives 1.
  nameToValue_[name] = value;
  labelToValue_[label] = value;
  valueToName_[value] = name;
  valueToLabel_[value] = label;
  valueToIndex_[value] = int(names_.size());
  names_.push_back(name);
  labels_.push_back(label);
}

int EnumDescription::value(const char* name) const {
  // Null is looked up as empty text, because the map's strcmp ordering cannot take a null pointer.
  auto it = nameToValue_.find(name ? name : "");
  if (it == nameToValue_.end()) {
    REFL_FAIL("refl::EnumDescription::value", "0 && \"it != nameToValue_.end()\"");
    return 0;
  }
  return it->second;
}

int EnumDescription::valueByLabel(const char* label) const {
  auto it = labelToValue_.find(label ? label : "");
  if (it == labelToValue_.end()) {
    REFL_FAIL("refl::EnumDescription::valueByLabel", "0 && \"it != labelToValue_.end()\"");
    return 0;
  }
  return it->second;
}

const char* EnumDescription::name(int value) const {
  auto it = valueToName_.find(value);
  if (it == valueToName_.end()) {
    REFL_FAIL("refl::EnumDescription::name", "0 && \"it != valueToName_.end()\"");
    return "";
  }
  return it->second;
}

const char* EnumDescription::label(int value) const {
  auto it = valueToLabel_.find(value);
  if (it == valueToLabel_.end()) {
    REFL_FAIL("refl::EnumDescription::label", "0 && \"it != valueToLabel_.end()\"");
    return "";
  }
  return it->second;
}

// A miss is no failed check here, so serialize() and describeEnum() can ask whether a value is
// registered.
int EnumDescription::indexOf(int value) const {
  auto it = valueToIndex_.find(value);
  return it == valueToIndex_.end() ? -1 : it->second;
}

StringList EnumDescription::nameCombination(int bits) const {
  StringList result;
  int bitVector = bits;
  // A value is taken only while all its bits are still set in the working copy, so a
  // combined value whose parts were taken already is not named again.
  for (const auto& [v, n] : valueToName_) {
    // With 1, 2 and 3 registered, bits 3 gives the names of 1 and 2, and 3 no longer matches. A
    // registered 0 matches any bits.
    if ((bitVector & v) == v) {
      result.push_back(n);
      bitVector &= ~v;
    }
  }
  // Bits that no registered value covers are reported, but the names found are still returned.
  REFL_CHECK("refl::EnumDescription::nameCombination",
             !bitVector && "Unregistered enum value");
  return result;
}

StringList EnumDescription::labelCombination(int bits) const {
  StringList result;
  int bitVector = bits;
  for (const auto& [v, l] : valueToLabel_) {
    if (!l) continue;
    if ((bitVector & v) == v) {
      result.push_back(l);
      bitVector &= ~v;
    }
  }
  REFL_CHECK("refl::EnumDescription::labelCombination",
             !bitVector && "Unregistered enum value");
  return result;
}

bool EnumDescription::serialize(Archive& ar, int& value, const char* name, const char* label) const {
  int index = -1;
  if (ar.isOutput()) {
    index = indexOf(value);
    if (index < 0) {
      std::string empty;
      ar(empty, name, label);
      ar.warning("Unregistered Enum value!");
      return false;
    }
  }
  // names_ and labels_ grow together in add(), so one index fits both.
  StringListStaticValue choice(ar.isEdit() ? labels_ : names_, index);
  serializeStringListStaticValue(ar, choice, name, label);
  if (ar.isOutput()) return true;
  // Without a choice the caller's value stays as it was.
  if (choice.index() == -1) return false;
  value = ar.isEdit() ? valueByLabel(choice.c_str()) : this->value(choice.c_str());
  return true;
}

bool EnumDescription::serializeBitVector(Archive& ar, int& value, const char* name,
                                         const char* label) const {
  if (ar.isOutput()) {
    std::string text;
    joinStringList(&text, nameCombination(value), '|');
    return ar(text, name, label);
  }
  std::string text;
  if (!ar(text, name, label)) return false;
  std::vector<std::string> pieces;
  splitStringList(pieces, text.c_str(), '|');
  // Cleared only after a successful read, then built up: names for 1 and 4 give 5, and empty text
  // gives 0.
  value = 0;
  for (const std::string& piece : pieces)
    if (!piece.empty()) value |= this->value(piece.c_str());
  return true;
}

}  // namespace refl
