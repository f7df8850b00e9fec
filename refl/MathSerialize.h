// Serializers of the math value types: every field unnamed, with the editor's label.
#pragma once
#include "core/math/color.h"
#include "core/math/vec.h"
#include "refl/Archive.h"

void serialize(refl::Archive& ar, Color4c& c);  // r, g, b, a as unsigned bytes
void serialize(refl::Archive& ar, Color3c& c);  // r, g, b
void serialize(refl::Archive& ar, Color4f& c);  // r, g, b, a
void serialize(refl::Archive& ar, Tvec<float, 3>& v);  // x, y, z
void serialize(refl::Archive& ar, Tvec<float, 2>& v);  // x, y

// One float field with the caller's value, name and label.
bool serializeFloatField(refl::Archive& ar, float& value, const char* name, const char* label);
