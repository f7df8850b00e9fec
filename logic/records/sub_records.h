// The small structures of the logic tables' lists and the id-keyed list form: after a
// pass through an archive that cannot edit (reading or writing) the list is sorted by
// the first member of its pairs alone, not stably.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "refl/Archive.h"

struct Premium {
  int days = 0;
  int cost = 0;
  void serialize(refl::Archive& ar) {
    ar(days, "days", "^days");
    ar(cost, "cost", "^cost");
  }
};

// The integer pair of "slotPrice" and "enchantChance": first is the key.
struct LogicIntPair {
  int first = 0;
  int second = 0;
  void serialize(refl::Archive& ar) {
    ar(first, "first", "^");
    ar(second, "second", "^");
  }
};

// A point of a location's target place (logic_location::Point).
struct LogicLocationPoint {
  float x = 0.0f;
  float y = 0.0f;
  int weight = 1;  // stored points this one stands for; not serialized
  void serialize(refl::Archive& ar) {
    ar(x, "x", "^x");
    ar(y, "y", "^y");
  }
};

// Sorts by first only: as unsigned for the location lists, as signed for the pairs.
template <class T>
void sortByFirst(std::vector<T>& list) {
  std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.first < b.first; });
}

template <class T>
bool serializeIdKeyedList(refl::Archive& ar, std::vector<T>& list, const char* key, const char* label) {
  const bool handled = ar(list, key, label);
  if (!ar.isEdit()) sortByFirst(list);
  return handled;
}
