// Test support of the hint language: a recording archive that lists every key with its
// label and small tree builders; text archives and golden files come from the settings'
// test support.
#pragma once
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

#include "app/config/tests/golden.h"
#include "hints/general_nodes.h"
#include "hints/lexem.h"
#include "refl/Archive.h"

namespace hint_test {

using config_test::expectGolden;
using config_test::readFile;
using config_test::readText;
using config_test::writeText;

// An output archive writing one line per key: indentation, the key in quotes and the
// label in quotes (every byte as stored), then the value for plain values.
class LabelArchive final : public refl::Archive {
 public:
  LabelArchive() : refl::Archive(OUTPUT | TEXT) {}
  const std::string& text() const { return text_; }

  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override {
    line(name, label, "{");
    ++depth_;
    ser(*this);
    --depth_;
    return true;
  }
  bool operator()(refl::ContainerSerializationInterface& ser, const char* name, const char* label) override {
    line(name, label, "[");
    ++depth_;
    if (ser.size() != 0) {
      do {
        ser(*this, "", "");
      } while (ser.next());
    }
    --depth_;
    return true;
  }
  bool operator()(int& v, const char* name, const char* label) override { return value(name, label, std::to_string(v)); }
  bool operator()(unsigned int& v, const char* name, const char* label) override {
    return value(name, label, std::to_string(v));
  }
  bool operator()(float& v, const char* name, const char* label) override {
    std::ostringstream s;
    s << v;
    return value(name, label, s.str());
  }
  bool operator()(bool& v, const char* name, const char* label) override { return value(name, label, v ? "true" : "false"); }
  bool operator()(std::string& v, const char* name, const char* label) override { return value(name, label, v); }
  using refl::Archive::operator();

 private:
  bool value(const char* name, const char* label, const std::string& v) {
    line(name, label, "= " + v);
    return true;
  }
  void line(const char* name, const char* label, const std::string& rest) {
    text_ += std::string(std::size_t(depth_) * 2, ' ') + '"' + (name ? name : "") + "\" \"" +
             (label ? label : "(null)") + "\" " + rest + "\n";
  }
  std::string text_;
  int depth_ = 0;
};

template <class T>
std::string writeLabels(T& root) {
  LabelArchive ar;
  root.serialize(ar);
  return ar.text();
}

// A node of class T with children, held by a shared pointer.
template <class T, class... Children>
refl::SharedPtr<Lexem> node(T* object, Children... children) {
  refl::SharedPtr<Lexem> p(object);
  (p->lexems.push_back(children), ...);
  return p;
}

// A text node, held by a shared pointer.
inline refl::SharedPtr<Lexem> text(const char16_t* t) {
  auto* n = new LexemText;
  n->text = t;
  return refl::SharedPtr<Lexem>(n);
}

inline std::u16string str(const TString<char16_t>& t) { return std::u16string(t.c_str(), std::size_t(t.length())); }

// Builds with the context given, under a fresh serial when it has none (as every build).
inline std::u16string built(Lexem& root, HintContext context = {}) {
  if (context.serial == 0) context.serial = nextHintSerial();
  return str(buildToText(root, context));
}

}  // namespace hint_test
