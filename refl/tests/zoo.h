// Small record types shared by the archive tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"

namespace zoo {

struct Point {
  int x = 0;
  int y = 0;
  void serialize(refl::Archive& ar) {
    ar(x, "x", "X");
    ar(y, "y", "Y");
  }
  friend bool operator==(const Point&, const Point&) = default;
};

class Shape : public refl::PolyRefCounter {
 public:
  virtual void serialize(refl::Archive& ar) { ar(id, "id", "Id"); }
  int id = 0;
};

class Circle : public Shape {
 public:
  void serialize(refl::Archive& ar) override {
    Shape::serialize(ar);
    ar(radius, "r", "Radius");
  }
  float radius = 0;
};

class Square : public Shape {
 public:
  void serialize(refl::Archive& ar) override {
    Shape::serialize(ar);
    ar(side, "side", "Side");
  }
  int side = 0;
};

// Never registered.
class Hexagon : public Shape {};

// Registers Shape, Circle and Square once (the tests' start-up).
void registerShapes();

enum Channel { GLOBAL = 1, GUILD = 8, PARTY = 16 };
enum class Format { BMP, PNG, JPG };

void registerEnums();

}  // namespace zoo
