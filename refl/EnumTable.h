// Registration of an enum from a table of its values, as start-up code does it.
#pragma once
#include <cstddef>

#include "refl/EnumDescription.h"

namespace refl {

// One value of an enum with its name (the stored form) and label (the editor's caption).
struct EnumValue {
  int value;
  const char* name;
  const char* label;
};

// Adds the values to the description of D in table order, once: a description that holds
// the first value already is left alone, so start-up may run twice.
template <class D, std::size_t N>
void describeEnum(const EnumValue (&values)[N]) {
  EnumDescription& d = enumDescription<D>();
  if (d.indexOf(values[0].value) >= 0) return;
  for (const EnumValue& v : values) d.add(v.value, v.name, v.label);
}

}  // namespace refl
