// The text reader on arbitrary bytes: every search must end and nothing outside the input
// may be read. Whatever was read is written out again, and that text must read back
// without a single report, a value of the wrong shape among them; the block indexes built
// from maps of characters must match the token walk's. The input is copied to a buffer of its exact length (no
// terminator), so a read past its end is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "refl/Assert.h"
#include "refl/ClassFactory.h"
#include "refl/DamagedInput.h"
#include "refl/MathSerialize.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"

namespace {

using refl::Archive;

struct Point {
  int x = 0;
  short y = 0;
  void serialize(Archive& ar) {
    ar(x, "x", nullptr);
    ar(y, "y", nullptr);
  }
};

class Node : public refl::PolyRefCounter {
 public:
  virtual void serialize(Archive& ar) {
    ar(name, "name", nullptr);
    ar(weight, "weight", nullptr);
  }
  std::string name;
  double weight = 0;
};

class Leaf : public Node {
 public:
  void serialize(Archive& ar) override {
    Node::serialize(ar);
    ar(points, "points", nullptr);
  }
  std::vector<Point> points;
};

enum class Mode { Off, On, Auto };

struct Record {
  bool flag = false;
  char c = 0;
  unsigned char uc = 0;
  unsigned short us = 0;
  unsigned u = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  float f = 0;
  std::string s;
  std::u16string w;
  Point p;
  std::vector<int> ints;
  std::vector<std::vector<Point>> grid;
  int fixed[3] = {};
  std::vector<refl::SharedPtr<Node>> nodes;
  refl::SharedPtr<Node> root;
  Mode mode = Mode::Off;
  int flags = 0;
  Color4f colour;
  Vect3f v;

  void serialize(Archive& ar) {
    ar(flag, "flag", nullptr);
    ar(c, "c", nullptr);
    ar(uc, "uc", nullptr);
    ar(us, "us", nullptr);
    ar(u, "u", nullptr);
    ar(ll, "ll", nullptr);
    ar(ull, "ull", nullptr);
    ar(f, "f", nullptr);
    ar(s, "s", nullptr);
    ar(w, "w", nullptr);
    ar(p, "p", nullptr);
    ar(ints, "ints", nullptr);
    ar(grid, "grid", nullptr);
    ar(fixed, "fixed", nullptr);
    ar(nodes, "nodes", nullptr);
    ar(root, "root", nullptr);
    ar(mode, "mode", nullptr);
    refl::enumDescription<Mode>().serializeBitVector(ar, flags, "flags", nullptr);
    ar(colour, "colour", nullptr);
    ar(v, "v", nullptr);
  }
};

int g_reports = 0;

void startUp() {
  refl::setAssertionHandler([](const refl::AssertReport&) {
    ++g_reports;
    return refl::AssertAnswer::Continue;
  });
  refl::setDamagedInputSink([](const char*, const char*) { ++g_reports; });
  refl::registerType<Node>("Node", "Node");
  refl::registerClass<Node, Node>("Node", "Node");
  refl::registerClass<Node, Leaf>("Leaf", "Leaf");
  auto& modes = refl::enumDescription<Mode>();
  modes.add(int(Mode::Off), "Off", "off");
  modes.add(int(Mode::On), "On", "on");
  modes.add(int(Mode::Auto), "Auto", "auto");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  startUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), data, size);

  // The index a missed search builds, made from maps of characters, holds the entries
  // of the token-at-a-time walk.
  if (!refl::TextIArchive::indexBuildsAgree(size, copy.get())) std::abort();

  Record r;
  refl::TextIArchive in;
  if (!in.open(size, copy.get(), false)) std::abort();
  r.serialize(in);

  refl::TextOArchive out(80);
  r.serialize(out);
  std::string text = out.str();
  Record again;
  refl::TextIArchive in2;
  if (!in2.open(text.size(), text.data(), false)) std::abort();
  g_reports = 0;
  again.serialize(in2);
  if (g_reports != 0) std::abort();
  // A wide string travels through UTF-8 up to its first zero unit.
  std::u16string w = r.w.substr(0, r.w.find(char16_t(0)));
  if (again.ints != r.ints || again.s != r.s || again.w != w || again.ull != r.ull) std::abort();
  return 0;
}
