// String lists and the string-list choices: a string chosen from a list travels as the
// string itself, and to editors as a structure holding the list and the index.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace refl {

class Archive;

// Zero-terminated strings that the list does not own (enum names and labels).
class StringList : public std::vector<const char*> {
 public:
  using std::vector<const char*>::vector;
  // Position of the first entry equal to the string (bytes), -1 when none.
  int find(const char* value) const;
};

// A choice from a list that outlives it; index -1 means nothing chosen.
class StringListStaticValue {
 public:
  StringListStaticValue(const StringList& list, int index) : stringList_(&list), index_(index) {}
  // Reports an index outside the list, and stores it anyway.
  StringListStaticValue& operator=(int value);
  // The chosen string; empty when the index is outside the list.
  const char* c_str() const;
  int index() const { return index_; }
  const StringList& stringList() const { return *stringList_; }

  void serialize(Archive& ar);

 private:
  friend bool serializeStringListStaticValue(Archive&, StringListStaticValue&, const char*,
                                             const char*);
  const StringList* stringList_;
  int index_;
};

// A choice from a list of its own.
class StringListValue {
 public:
  using List = std::vector<std::string>;

  StringListValue() : index_(-1) {}
  StringListValue(List list, int index) : stringList_(std::move(list)), index_(index) {}
  StringListValue(List list, const char* value) : stringList_(std::move(list)) {
    index_ = find(value);
  }
  StringListValue(const StringList& list, int index);
  StringListValue(const StringList& list, const char* value);

  // Chooses the string (index -1 when it is not in the list).
  StringListValue& operator=(const char* value) {
    index_ = find(value);
    return *this;
  }
  int find(const char* value) const;
  const char* c_str() const;
  int index() const { return index_; }
  const List& stringList() const { return stringList_; }

  void serialize(Archive& ar);

 private:
  friend bool serializeStringListValue(Archive&, StringListValue&, const char*, const char*);
  List stringList_;
  int index_;
};

// Editors get the structure; other archives the chosen string. An absent string leaves
// the index unchanged.
bool serializeStringListStaticValue(Archive& ar, StringListStaticValue& value, const char* name,
                                    const char* label);
bool serializeStringListValue(Archive& ar, StringListValue& value, const char* name,
                              const char* label);

// Clears result, then appends the entries separated by the delimiter (none before the
// first). Null entries are reported and skipped.
void joinStringList(std::string* result, const StringList& list, char delimiter);
void joinStringList(std::string* result, const std::vector<std::string>& list, char delimiter);
// Every piece between delimiters, empty pieces included; an empty text gives one
// empty piece.
void splitStringList(std::vector<std::string>& list, const char* text, char delimiter);

}  // namespace refl
