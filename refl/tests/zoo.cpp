/*
 * Enters the test types and enum values, with their names, in the refl registries, each function
 * doing its work on the first call only.
 */
#include "zoo.h"

#include "refl/ClassFactory.h"
#include "refl/EnumDescription.h"

namespace zoo {

void registerShapes() {
  static bool done = false;
  if (done) return;
  done = true;
  refl::registerType<Shape>("Shape", "Shape");
  refl::registerClass<Shape, Circle>("Circle", "Shapes\\Circle");
  refl::registerClass<Shape, Square>("Square", "Shapes\\Square");
}

void registerEnums() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& c = refl::enumDescription<Channel>();
  c.add(GLOBAL, "GLOBAL", "Global");
  c.add(GUILD, "GUILD", "Guild");
  c.add(PARTY, "PARTY", "Party");
  auto& f = refl::enumDescription<Format>();
  // A scoped enum does not convert to int by itself, so these values need the cast that Channel's
  // do without.
  f.add(int(Format::BMP), "BMP", "Bitmap");
  f.add(int(Format::PNG), "PNG", "Portable");
  f.add(int(Format::JPG), "JPG", "Jpeg");
}

}  // namespace zoo
