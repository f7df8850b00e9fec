// The record the binary-archive fuzz targets read: every kind of value, named and bare
// containers, nested containers and polymorphic pointers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "refl/Assert.h"
#include "refl/ClassFactory.h"
#include "refl/DamagedInput.h"

namespace fuzzrec {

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
    ar(child, "child", nullptr);
  }
  std::vector<Point> points;
  refl::SharedPtr<Node> child;
};

struct Record {
  bool flag = false;
  char c = 0;
  unsigned char uc = 0;
  short s = 0;
  unsigned short us = 0;
  int i = 0;
  unsigned u = 0;
  long long ll = 0;
  unsigned long long ull = 0;
  float f = 0;
  double d = 0;
  std::string text;
  std::u16string wide;
  Point p;
  std::vector<int> ints;
  std::vector<int> bareInts;
  std::vector<Point> points;
  std::vector<Point> barePoints;
  std::vector<std::string> strings;
  std::vector<std::vector<short>> grid;
  unsigned char fixed[3] = {};
  std::vector<refl::SharedPtr<Node>> nodes;
  refl::SharedPtr<Node> root;

  void serialize(Archive& ar) {
    ar(flag, "flag", nullptr);
    ar(c, "c", nullptr);
    ar(uc, "uc", nullptr);
    ar(s, "s", nullptr);
    ar(us, "us", nullptr);
    ar(i, "i", nullptr);
    ar(u, "u", nullptr);
    ar(ll, "ll", nullptr);
    ar(ull, "ull", nullptr);
    ar(f, "f", nullptr);
    ar(d, "d", nullptr);
    ar(text, "text", nullptr);
    ar(wide, "wide", nullptr);
    ar(p, "p", nullptr);
    ar(ints, "ints", nullptr);
    ar(points, "points", nullptr);
    ar(strings, "strings", nullptr);
    ar(grid, "grid", nullptr);
    ar(fixed, "fixed", nullptr);
    ar(nodes, "nodes", nullptr);
    ar(root, "root", nullptr);
    if (ar.openBlock("bare", nullptr)) {
      ar(bareInts, "", nullptr);
      ar(barePoints, "", nullptr);
      ar.closeBlock();
    }
  }

  // Elements held, counting nested containers and pointees.
  std::size_t elements() const {
    std::size_t n = ints.size() + bareInts.size() + points.size() + barePoints.size() +
                    strings.size() + grid.size() + nodes.size();
    for (const auto& row : grid) n += row.size();
    return n;
  }
};

inline void startUp() {
  refl::setAssertionHandler([](const refl::AssertReport&) { return refl::AssertAnswer::Continue; });
  refl::setDamagedInputSink([](const char*, const char*) {});
  refl::registerType<Node>("Node", "Node");
  refl::registerClass<Node, Node>("Node", "Node");
  refl::registerClass<Node, Leaf>("Leaf", "Leaf");
}

template <class OArchive>
std::string writeRecord(Record& r) {
  OArchive out;
  r.serialize(out);
  return out.bytes();
}

template <class IArchive>
bool readRecord(const std::string& bytes, Record& r) {
  IArchive in;
  if (!in.open(bytes.data(), bytes.size())) return false;
  r.serialize(in);
  return !in.damaged();
}

// One fuzz input for a binary form: no read outside the input (an exact-size copy, so the
// address sanitizer catches any), no container holding more elements than the input has
// bytes, and whatever was read writes out and reads back the same.
template <class OArchive, class IArchive>
int checkInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);

  Record r;
  IArchive in;
  if (!in.open(copy.get(), size)) return 0;
  r.serialize(in);
  if (r.elements() > size) std::abort();

  // The second generation is the one compared: a first pass may still shorten wide
  // strings at a zero unit.
  const std::string first = writeRecord<OArchive>(r);
  Record again;
  if (!readRecord<IArchive>(first, again)) std::abort();
  const std::string second = writeRecord<OArchive>(again);
  Record third;
  if (!readRecord<IArchive>(second, third)) std::abort();
  if (writeRecord<OArchive>(third) != second) std::abort();
  return 0;
}

}  // namespace fuzzrec
