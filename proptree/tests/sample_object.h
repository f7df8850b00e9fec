// The objects the archive and row tests edit: one structure holding a value of every
// kind the property archives know, a small polymorphic family with a grouped class
// label, an enum with an empty label and a flag set.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/ClassFactory.h"
#include "refl/EnumDescription.h"
#include "refl/SharedPtr.h"
#include "refl/StringList.h"

namespace proptree_test {

class Shape : public refl::PolyRefCounter {
 public:
  virtual void serialize(refl::Archive& ar) { ar(id, "id", "Id"); }
  int id = 0;
};

class Circle : public Shape {
 public:
  Circle() { id = 1; }
  void serialize(refl::Archive& ar) override {
    Shape::serialize(ar);
    ar(radius, "radius", "Radius");
  }
  float radius = 0.5f;
};

class Square : public Shape {
 public:
  Square() { id = 2; }
  void serialize(refl::Archive& ar) override {
    Shape::serialize(ar);
    ar(side, "side", "Side");
  }
  int side = 4;
};

// A structure holding one shape of the family through a shared pointer.
struct Holds {
  refl::SharedPtr<Shape> shape;
  void serialize(refl::Archive& ar) { ar(shape, "shape", "Shape"); }
};

// The label of HIDDEN is empty: choosers skip it.
enum class Mood { CALM = 0, HIDDEN = 1, ANGRY = 5, HAPPY = 7 };
enum Flags { FLAG_A = 1, FLAG_B = 2, FLAG_C = 4 };

struct Inner {
  int a = 0;
  std::string note;
  void serialize(refl::Archive& ar) {
    ar(a, "a", "A");
    ar(note, "note", "Note");
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

// The shared list the static choice points into.
inline const refl::StringList& sizeNames() {
  static const refl::StringList list = {"small", "medium", "large"};
  return list;
}

struct Sample {
  bool flag = false;
  char c = 'A';
  signed char sc = -3;
  unsigned char uc = 200;
  short s = -300;
  unsigned short us = 60000;
  int i = -7;
  unsigned int ui = 4000000000u;
  long long ll = -5000000000ll;
  unsigned long long ull = 9000000000ull;
  float f = 1.5f;
  double d = 2.25;
  std::string narrow = "plain";
  std::u16string wide = u"широкий";
  refl::StringListValue choice{refl::StringListValue::List{"red", "green", "blue"}, 1};
  refl::StringListStaticValue size{sizeNames(), 0};
  Mood mood = Mood::CALM;
  int flags = FLAG_A | FLAG_C;
  Inner inner{3, "inside"};
  int extraA = 10;
  int extraB = 20;
  std::vector<Inner> items{{1, "one"}, {2, "two"}, {3, "three"}};
  int fixed[3] = {7, 8, 9};
  refl::SharedPtr<Shape> shape{new Circle};

  void serialize(refl::Archive& ar) {
    ar(flag, "flag", "Flag");
    ar(c, "c", "C");
    ar(sc, "sc", "SC");
    ar(uc, "uc", "UC");
    ar(s, "s", "S");
    ar(us, "us", "US");
    ar(i, "i", "I");
    ar(ui, "ui", "UI");
    ar(ll, "ll", "LL");
    ar(ull, "ull", "ULL");
    ar(f, "f", "F");
    ar(d, "d", "D");
    ar(narrow, "narrow", "Narrow");
    ar(wide, "wide", "Wide");
    ar(choice, "choice", "Choice");
    ar(size, "size", "Size");
    ar(mood, "mood", "Mood");
    refl::enumDescription<Flags>().serializeBitVector(ar, flags, "flags", "Flags");
    ar(inner, "inner", "Inner");
    ar.openBlock("extra", "Extra");
    ar(extraA, "extraA", "Extra A");
    ar(extraB, "extraB", "Extra B");
    ar.closeBlock();
    ar(items, "items", "Items");
    ar(fixed, "fixed", "Fixed");
    ar(shape, "shape", "Shape");
  }
};

// The enums and the shape classes, once per run.
inline void registerSampleTypes() {
  static bool done = [] {
    auto& mood = refl::enumDescription<Mood>();
    mood.add(int(Mood::CALM), "CALM", "Calm");
    mood.add(int(Mood::HIDDEN), "HIDDEN", "");
    mood.add(int(Mood::ANGRY), "ANGRY", "Angry");
    mood.add(int(Mood::HAPPY), "HAPPY", "Happy");
    auto& flags = refl::enumDescription<Flags>();
    flags.add(FLAG_A, "FLAG_A", "A");
    flags.add(FLAG_B, "FLAG_B", "B");
    flags.add(FLAG_C, "FLAG_C", "C");
    refl::registerClass<Shape, Circle>("TestCircle", "Circle");
    refl::registerClass<Shape, Square>("TestSquare", "Polygons\\Square");
    return true;
  }();
  (void)done;
}

}  // namespace proptree_test
