/*
 * Hands the components of colours and vectors to the archive one by one; their names are empty, so
 * only order and label tell them apart, and changing the order changes the sequence in which
 * stored data is read and written.
 */
#include "refl/MathSerialize.h"

void serialize(refl::Archive& ar, Color4c& c) {
  ar(c.r, "", "&r");
  ar(c.g, "", "&g");
  ar(c.b, "", "&b");
  ar(c.a, "", "&a");
}

void serialize(refl::Archive& ar, Color3c& c) {
  ar(c.r, "", "&r");
  ar(c.g, "", "&g");
  ar(c.b, "", "&b");
}

void serialize(refl::Archive& ar, Color4f& c) {
  ar(c.r, "", "&r");
  ar(c.g, "", "&g");
  ar(c.b, "", "&b");
  ar(c.a, "", "&a");
}

void serialize(refl::Archive& ar, Tvec<float, 3>& v) {
  ar(v.x, "", "^x");
  ar(v.y, "", "^y");
  ar(v.z, "", "^z");
}

void serialize(refl::Archive& ar, Tvec<float, 2>& v) {
  ar(v.x, "", "^x");
  ar(v.y, "", "^y");
}

bool serializeFloatField(refl::Archive& ar, float& value, const char* name, const char* label) {
  return ar(value, name, label);
}
