/*
 * Implements strings chosen from a list, plus joining and splitting of delimited text. A choice is
 * held as an index: editors receive a structure through the serialize members, while other
 * archives carry the chosen text, which is searched for in the list again on input. Saved text
 * therefore survives a reordering of the list, but not the removal of its entry. The static
 * variant points at a list owned elsewhere, and the other keeps copies of the strings.
 */
#include "refl/Archive.h"
#include "refl/StringList.h"

#include "refl/Serializer.h"

#include <cstring>

#include "refl/Assert.h"

namespace refl {

// A null value matches nothing, not even a null entry, and among duplicates the lowest position
// wins.
int StringList::find(const char* value) const {
  for (std::size_t i = 0; i < size(); ++i) {
    const char* entry = (*this)[i];
    if (entry && value && std::strcmp(entry, value) == 0) return int(i);
  }
  return -1;
}

StringListStaticValue& StringListStaticValue::operator=(int value) {
  REFL_CHECK("refl::StringListStaticValue::operator =",
             value >= 0 && std::size_t(value) < stringList_->size());
  index_ = value;
  return *this;
}

const char* StringListStaticValue::c_str() const {
  // The sign is tested first, since -1 converted to size_t would be a huge number.
  if (index_ < 0 || std::size_t(index_) >= stringList_->size()) return "";
  const char* s = (*stringList_)[std::size_t(index_)];
  return s ? s : "";
}

void StringListStaticValue::serialize(Archive& ar) { ar(index_, "index", nullptr); }

StringListValue::StringListValue(const StringList& list, int index) : index_(index) {
  // Null entries become empty strings instead of being skipped, so that an index into the source
  // list means the same entry here.
  for (const char* s : list) stringList_.emplace_back(s ? s : "");
}

StringListValue::StringListValue(const StringList& list, const char* value)
    : StringListValue(list, -1) {
  // The delegated constructor has already copied the list, which find needs; the -1 passed to it
  // is only a placeholder.
  index_ = find(value);
}

int StringListValue::find(const char* value) const {
  for (std::size_t i = 0; i < stringList_.size(); ++i)
    if (value && stringList_[i] == value) return int(i);
  return -1;
}

const char* StringListValue::c_str() const {
  if (index_ < 0 || std::size_t(index_) >= stringList_.size()) return "";
  return stringList_[std::size_t(index_)].c_str();
}

void StringListValue::serialize(Archive& ar) {
  ar(index_, "index", nullptr);
  ar(stringList_, "stringList", nullptr);
}

bool serializeStringListStaticValue(Archive& ar, StringListStaticValue& value, const char* name,
                                    const char* label) {
  // The editor test comes before the direction test, so an editing archive gets the structure in
  // both directions. The Serializer built here leads back to the member serialize.
  if (ar.isEdit()) return ar(Serializer(value), name, label);
  if (ar.isOutput()) {
    std::string text = value.c_str();
    ar(text, name, label);
  } else {
    std::string text;
    // A failed read keeps the old index, whereas text that is not in the list sets it to -1.
    if (ar(text, name, label)) value.index_ = value.stringList_->find(text.c_str());
  }
  return true;
}

bool serializeStringListValue(Archive& ar, StringListValue& value, const char* name,
                              const char* label) {
  if (ar.isEdit()) return ar(Serializer(value), name, label);
  if (ar.isOutput()) {
    std::string text = value.c_str();
    return ar(text, name, label);
  }
  std::string text;
  if (!ar(text, name, label)) return false;
  // Searches the value's own list, so unknown text leaves -1 and c_str() then gives an empty
  // string.
  value.index_ = value.find(text.c_str());
  return true;
}

template <class List>
static void joinImpl(std::string* result, const List& list, char delimiter) {
  if (!result) {
    REFL_FAIL("refl::joinStringList", "0 && \"result != 0\"");
    return;
  }
  result->clear();
  for (const auto& entry : list) {
    const char* s;
    // Picks the access by entry type at compile time; only the raw pointer form can yield the null
    // handled below.
    if constexpr (std::is_same_v<std::decay_t<decltype(entry)>, std::string>) {
      s = entry.c_str();
    } else {
      s = entry;
    }
    if (!s) {
      REFL_FAIL("refl::joinStringList", "0 && \"*it != 0\"");
      continue;
    }
    if (!result->empty()) result->push_back(delimiter);
    result->append(s);
  }
}

void joinStringList(std::string* result, const StringList& list, char delimiter) {
  joinImpl(result, list, delimiter);
}
void joinStringList(std::string* result, const std::vector<std::string>& list, char delimiter) {
  joinImpl(result, list, delimiter);
}

void splitStringList(std::vector<std::string>& list, const char* text, char delimiter) {
  // Clearing comes before the text is read, so text must not point into a string held by this
  // list.
  list.clear();
  const char* start = text ? text : "";
  for (const char* p = start;; ++p) {
    // The terminator shares this branch so that the last piece is stored before the loop ends.
    // Splitting "a,,b" at commas stores "a" at offset 1, an empty piece at 2 and "b" at 4.
    if (*p == delimiter || *p == 0) {
      list.emplace_back(start, std::size_t(p - start));
      if (*p == 0) break;
      start = p + 1;
    }
  }
}

}  // namespace refl
