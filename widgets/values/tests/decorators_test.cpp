// The decorators against every kind of archive: plain archives see the bare value,
// editing archives a structure; write-back happens only when a decorator ends.
#include "widgets/values/decorators.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/storage/sfi/sfi_archive.h"
#include "core/storage/storage.h"
#include "core/util/roots.h"
#include "refl/BinArchive.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/StringAdapters.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "widgets/values/file_selector_service.h"

namespace {

using refl::Archive;

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// An editing archive that logs what reaches it; on input it answers from its table.
class Recorder : public Archive {
 public:
  explicit Recorder(unsigned caps) : Archive(caps) {}
  using Archive::operator();

  // Logs an opening brace with the type name, lets the object serialize its fields back into this
  // archive, then logs the closing brace. Fields therefore appear between the braces, and inner
  // structures nest in the log. The result is true whatever the fields returned.
  bool operator()(const refl::Serializer& ser, const char* name, const char* label) override {
    log.push_back(std::string("{") + name + ":" + ser.type().name() + (label ? " " + std::string(label) : ""));
    if (seen) seen(ser);
    sizes.push_back(ser.size());
    // The enclosing name is put back after the object's fields, because key() depends on the
    // innermost open structure. With "texture" inside "background", the name goes from empty to
    // background, to texture, back to background and to empty.
    const std::string outer = structure;
    structure = name;
    ser(*this);
    structure = outer;
    log.push_back("}");
    return true;
  }
  bool operator()(float& v, const char* name, const char* label) override { return value(v, name, label); }
  bool operator()(int& v, const char* name, const char* label) override { return value(v, name, label); }
  bool operator()(bool& v, const char* name, const char* label) override { return value(v, name, label); }
  bool operator()(std::string& v, const char* name, const char* label) override {
    // A field without an answer keeps its value; the count check also stops operator[] from adding
    // an empty entry to the table.
    if (isInput() && answers.count(key(name))) v = answers[key(name)];
    log.push_back(entry(name, label) + v);
    return true;
  }

  std::vector<std::string> log;
  std::function<void(const refl::Serializer&)> seen;
  std::vector<std::uint32_t> sizes;
  std::map<std::string, std::string> answers;  // by field, or by structure for its "value"

 private:
  // Maps a field to its answer. With structure f open, "value" looks up "f" but "min" looks up
  // "min", which the tests leave out, so a slider's limits survive input. With no structure open,
  // a field goes by its own name.
  std::string key(const char* name) const {
    const bool inner = std::string(name) == "value" || std::string(name) == "fileName";
    return structure.empty() || !inner ? name : structure;
  }
  static std::string entry(const char* name, const char* label) {
    return std::string(name) + (label ? "[" + std::string(label) + "]" : "") + "=";
  }
  template <class T>
  bool value(T& v, const char* name, const char* label) {
    // One conversion serves the three numeric types: "40" becomes 40 for an int, and "0" becomes
    // false for a bool. std::stod throws on text that is no number, so answers for these fields
    // must be numeric.
    if (isInput() && answers.count(key(name))) v = T(std::stod(answers[key(name)]));
    log.push_back(entry(name, label) + number(double(v)));
    return true;
  }
  std::string structure;
};

struct Fields {
  float f = 1.5f;       // slider over [0, 1]
  int i = -3;           // slider over [5, 2]: a range upside down clamps to its maximum
  std::string path = "ui\\old.png";
  bool on = true;       // not mark
  bool radio = false;   // radio mark
  friend bool operator==(const Fields&, const Fields&) = default;
};

std::ostream& operator<<(std::ostream& os, const Fields& v) {
  return os << "{" << v.f << ", " << v.i << ", " << v.path << ", " << v.on << ", " << v.radio << "}";
}

// Each field differs from its default, so one that fails to arrive shows up. 3.5 and 40 also lie
// outside the sliders' ranges, which tells an unclamped read from a clamped one.
const Fields kIncoming{3.5f, 40, "ui\\new.png", false, true};
// The defaults after an editing output pass: 1.5 drops to the maximum 1, and -3 ends at 2 because
// the maximum wins over the minimum 5. The other three fields have no range.
const Fields kClamped{1.0f, 2, "ui\\old.png", true, false};
const Fields kZero{0.0f, 0, "", false, false};

// Selectors keep a pointer to their options, so the object is static and outlives each of them.
const ww::FileSelector::Options& pictures() {
  static const ww::FileSelector::Options options("*.png", "ui/");
  return options;
}

struct Outcome {
  std::vector<bool> ok;
  Fields during;  // the caller's fields while the decorators still live
  Fields after;
};

// The five fields, decorated or bare, under the same names and labels.
Outcome transfer(Archive& ar, Fields& v, bool decorated) {
  Outcome r;
  // The decorators live in this block only. Their destructors run at its closing brace and may
  // write the working copies back, so r.during and r.after bracket that moment.
  if (decorated) {
    ww::SliderDecoratorf f(v.f, 0.f, 1.f, 0.125f);
    ww::SliderDecoratori i(v.i, 5, 2, 1);
    ww::FileSelector path(v.path, &pictures());
    ww::NotDecorator on(v.on);
    ww::RadioDecorator radio(v.radio);
    // A braced list is evaluated left to right, so the transfers happen in the order f, i, path,
    // on, radio, and ok[0] belongs to f. The expected logs rely on that order.
    r.ok = {ar(f, "f", "^"), ar(i, "i", "^"), ar(path, "path", "^texture"), ar(on, "on", nullptr),
            ar(radio, "radio", nullptr)};
    r.during = v;
  } else {
    r.ok = {ar(v.f, "f", "^"), ar(v.i, "i", "^"), ar(v.path, "path", "^texture"),
            ar(v.on, "on", nullptr), ar(v.radio, "radio", nullptr)};
    r.during = v;
  }
  r.after = v;
  return r;
}

// One kind of archive. Output kinds fill bytes; input kinds read a source written from
// the given fields (null: a source without any of the names).
struct Kind {
  const char* name;
  bool input;
  bool edit;
  bool missingGivesZero;  // the settings tree sets a missing value to zero
  std::function<Outcome(Fields& v, bool decorated, const Fields* source, std::string& bytes)> run;
};

// Writes through a copy, because ending decorators may clamp the variables they are bound to and
// the source is const. A null source leaves the archive untouched, so its bytes hold none of the
// names.
template <class Out>
std::string written(Out& ar, const Fields* source, bool decorated) {
  if (source) {
    Fields copy = *source;
    transfer(ar, copy, decorated);
  }
  return ar.bytes();
}

std::vector<Kind> kinds() {
  std::vector<Kind> k;
  k.push_back({"text out", false, false, false, [](Fields& v, bool d, const Fields*, std::string& bytes) {
                 refl::TextOArchive ar(80);
                 Outcome r = transfer(ar, v, d);
                 bytes = ar.str();
                 return r;
               }});
  // The text is written bare even when it is read through decorators, so a file saved without them
  // must load with them.
  k.push_back({"text in", true, false, false, [](Fields& v, bool d, const Fields* s, std::string&) {
                 std::string text = "other = 1\r\n";  // a file without the names
                 if (s) {
                   refl::TextOArchive out(80);
                   Fields copy = *s;
                   transfer(out, copy, false);
                   text = out.str();
                 }
                 refl::TextIArchive ar;
                 EXPECT_TRUE(ar.open(text.size(), text.c_str(), false));
                 return transfer(ar, v, d);
               }});
  k.push_back({"Bin out", false, false, false, [](Fields& v, bool d, const Fields*, std::string& bytes) {
                 refl::BinOArchive ar;
                 Outcome r = transfer(ar, v, d);
                 bytes = ar.bytes();
                 return r;
               }});
  k.push_back({"Bin in", true, false, false, [](Fields& v, bool d, const Fields* s, std::string&) {
                 refl::BinOArchive out;
                 const std::string bytes = written(out, s, false);
                 refl::BinIArchive ar;
                 EXPECT_TRUE(ar.open(bytes.data(), bytes.size()));
                 return transfer(ar, v, d);
               }});
  // The lambdas capture edit by value, since they run after the loop variable is gone.
  for (bool edit : {false, true}) {
    k.push_back({edit ? "Binary edit out" : "Binary out", false, edit, false,
                 [edit](Fields& v, bool d, const Fields*, std::string& bytes) {
                   refl::BinaryOArchive ar(edit);
                   Outcome r = transfer(ar, v, d);
                   bytes = ar.bytes();
                   return r;
                 }});
    k.push_back({edit ? "Binary edit in" : "Binary in", true, edit, false,
                 [edit](Fields& v, bool d, const Fields* s, std::string&) {
                   // The editor's snapshot is written decorated, so it holds structures.
                   refl::BinaryOArchive out(edit);
                   const std::string bytes = written(out, s, edit);
                   refl::BinaryIArchive ar(edit);
                   EXPECT_TRUE(ar.open(bytes.data(), bytes.size()));
                   return transfer(ar, v, d);
                 }});
  }
  k.push_back({"settings tree", true, false, true, [](Fields& v, bool d, const Fields* s, std::string&) {
                 using namespace servlib;
                 storage_folder_c root;
                 // Names an item, puts it in the root and returns it as the base type. The casts
                 // below are valid as long as each target type matches the kind passed to
                 // create_storage_item.
                 auto add = [&root](storage_item_base_c* item, const char* name) {
                   item->name = string_c(name);
                   root.add(item);
                   return item;
                 };
                 if (s) {
                   static_cast<storage_float_c*>(add(create_storage_item(STORAGE_FLOAT), "f"))->value = s->f;
                   static_cast<storage_int_c*>(add(create_storage_item(STORAGE_INT), "i"))->value = s->i;
                   static_cast<storage_str_c*>(add(create_storage_item(STORAGE_STR), "path"))->value =
                       string_c(s->path.c_str());
                   static_cast<storage_int_c*>(add(create_storage_item(STORAGE_INT), "on"))->value = s->on;
                   static_cast<storage_int_c*>(add(create_storage_item(STORAGE_INT), "radio"))->value = s->radio;
                 }
                 SFIArchive ar(root);
                 return transfer(ar, v, d);
               }});
  return k;
}

TEST(Decorators, EveryArchiveKindSeesTheBareValueOrTheStructure) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    if (!kind.input) {
      // Both runs start from default fields, so any difference between the two byte strings comes
      // from the decorators alone.
      Fields bare, decorated;
      std::string bareBytes, decoratedBytes;
      const Outcome b = kind.run(bare, false, nullptr, bareBytes);
      const Outcome d = kind.run(decorated, true, nullptr, decoratedBytes);
      EXPECT_EQ(d.ok, std::vector<bool>(5, true));
      EXPECT_EQ(d.during, Fields{});  // nothing written back before the decorators end
      // Editors get structures, which carry names the bare form lacks, so the bytes are searched
      // for those names rather than compared, and the caller's fields end clamped. Elsewhere the
      // bytes must match exactly, and 1.5 stays 1.5 although the slider stops at 1.
      if (kind.edit) {
        EXPECT_EQ(d.after, kClamped);
        for (const char* key : {"value", "min", "max", "step", "fileName"})
          EXPECT_NE(decoratedBytes.find(key), std::string::npos) << key;
      } else {
        EXPECT_EQ(d.after, Fields{});
        EXPECT_EQ(decoratedBytes, bareBytes);
        EXPECT_EQ(b.after, Fields{});
      }
      continue;
    }
    // A source holding every name: the values arrive, unclamped, at the end.
    Fields v;
    std::string unused;
    Outcome r = kind.run(v, true, &kIncoming, unused);
    EXPECT_EQ(r.ok, std::vector<bool>(5, true));
    EXPECT_EQ(r.during, Fields{});
    EXPECT_EQ(r.after, kIncoming);
    // A source without the names.
    Fields missing;
    // A missing name makes the transfer return false and leaves the variable at its default. The
    // settings tree instead reports true, and 1.5 and "ui\old.png" turn into 0 and an empty
    // string.
    r = kind.run(missing, true, nullptr, unused);
    EXPECT_EQ(r.ok, std::vector<bool>(5, kind.missingGivesZero));
    EXPECT_EQ(r.after, kind.missingGivesZero ? kZero : Fields{});
  }
}

TEST(Decorators, EditingArchivesSeeStructuresOfTheDecoratorTypes) {
  struct Case {
    unsigned caps;
    Fields after;
  };
  // Filling rows (EDIT|OUTPUT) clamps; writing rows back (EDIT|INPUT) does not.
  for (const Case& c : {Case{Archive::EDIT | Archive::OUTPUT, kClamped}, Case{Archive::EDIT | Archive::INPUT, kIncoming}}) {
    SCOPED_TRACE(c.caps);
    Recorder ar(c.caps);
    // The table is filled for both directions, but the output pass ignores it because answers are
    // used on input only. That is why one log shows value=1.5 and the other value=3.5.
    ar.answers = {{"f", "3.5"}, {"i", "40"}, {"path", "ui\\new.png"}, {"on", "0"}, {"radio", "1"}};
    Fields v;
    const Outcome r = transfer(ar, v, true);
    EXPECT_EQ(r.ok, std::vector<bool>(5, true));
    EXPECT_EQ(r.during, Fields{});
    EXPECT_EQ(r.after, c.after);
    const bool in = (c.caps & Archive::INPUT) != 0;
    // What the archive saw is the working copy before any clamp, or the answer it gave.
    EXPECT_EQ(ar.log, (std::vector<std::string>{
                          "{f:ww::SliderDecoratorf ^", in ? "value=3.5" : "value=1.5", "min=0", "max=1",
                          "step=0.125", "}",
                          "{i:ww::SliderDecoratori ^", in ? "value=40" : "value=-3", "min=5", "max=2",
                          "step=1", "}",
                          "{path:ww::FileSelector ^texture",
                          in ? "fileName[File Name]=ui\\new.png" : "fileName[File Name]=ui\\old.png", "}",
                          "{on:ww::NotDecorator", in ? "value[Value]=0" : "value[Value]=1", "}",
                          "{radio:ww::RadioDecorator", in ? "value[Value]=1" : "value[Value]=0", "}"}));
    EXPECT_EQ(ar.sizes, (std::vector<std::uint32_t>{sizeof(ww::SliderDecoratorf), sizeof(ww::SliderDecoratori),
                                                    sizeof(ww::FileSelector), sizeof(ww::NotDecorator),
                                                    sizeof(ww::RadioDecorator)}));
  }
}

TEST(Decorators, ANullTargetWritesNothingBack) {
  // Each value differs from the Fields default, so a write-back that still happened would change
  // v.
  const std::string text = "f = 0.25\r\ni = 4\r\npath = \"x\"\r\non = false\r\n";
  Fields v;
  {
    refl::TextIArchive ar;
    ASSERT_TRUE(ar.open(text.size(), text.c_str(), false));
    ww::SliderDecoratorf f(v.f, 0.f, 1.f, 0.f);
    ww::SliderDecoratori i(v.i, 0, 9, 1);
    ww::FileSelector path(v.path, &pictures());
    ww::NotDecorator on(v.on);
    // The targets are cleared before reading. Input still fills the working copies, f.value
    // becoming 0.25, but the destructors at the end of the block find nowhere to store them.
    f.valuePointer = nullptr;
    i.valuePointer = nullptr;
    path.target = nullptr;
    on.target = nullptr;
    EXPECT_TRUE(ar(f, "f", nullptr) && ar(i, "i", nullptr) && ar(path, "path", nullptr) && ar(on, "on", nullptr));
    EXPECT_EQ(f.value, 0.25f);
    EXPECT_EQ(path.fileName, "x");
  }
  EXPECT_EQ(v, Fields{});
  ww::SliderDecoratorf unbound;  // built without a variable: ends without writing
  unbound.value = 2;
}

TEST(Decorators, ClampKeepsOrder) {
  struct Case {
    float value, minValue, maxValue, expected;
  };
  // The value is first raised to the minimum and then lowered to the maximum. For 0.5 in [1, 0]
  // that gives 1 and then 0; the other order would end at 1.
  for (const Case& c : {Case{0.5f, 0, 1, 0.5f}, Case{-1, 0, 1, 0}, Case{2, 0, 1, 1}, Case{0.5f, 1, 0, 0},
                        Case{5, 1, 0, 0}}) {
    float variable = c.value;
    ww::SliderDecoratorf d(variable, c.minValue, c.maxValue, 0);
    d.clampValue();
    EXPECT_EQ(d.value, c.expected) << c.value << " in [" << c.minValue << ", " << c.maxValue << "]";
    EXPECT_EQ(variable, c.value);  // the caller's variable waits for the end
  }
}

// Buttons and lines transfer no field: plain archives meet them as empty structures.
TEST(Decorators, ButtonsAndLinesAreEmptyStructures) {
  ww::ButtonDecorator button("Apply");
  EXPECT_FALSE(button);
  button.pressed = true;
  EXPECT_TRUE(button);
  ww::HLineDecorator line;
  Recorder edit(Archive::EDIT | Archive::OUTPUT);
  edit(button, "apply", "<");
  edit(line, "line", nullptr);
  EXPECT_EQ(edit.log, (std::vector<std::string>{"{apply:ww::ButtonDecorator <", "}", "{line:ww::HLineDecorator", "}"}));
  refl::TextOArchive text(80);
  text(button, "apply", "<");
  refl::TextIArchive in;
  const std::string written = text.str();
  ASSERT_TRUE(in.open(written.size(), written.c_str(), false));
  EXPECT_TRUE(in(button, "apply", "<"));
  EXPECT_TRUE(button.pressed);  // nothing transferred
}

// Picture paths through the installed service: a string for plain archives, a file
// selector over "*.png" under the interface folder for editors.
TEST(FileSelectorService, PicturePathsBecomeFileSelectorsInEditors) {
  // The data root and the installed service are global to the process. The end of the test puts
  // the former service back and empties the root, so that other tests do not see these settings.
  servlib::data_root() = TString<char16_t>(u"/game/data/");
  refl::FileSelectorService* old = refl::setFileSelectorService(&ww::fileSelectorService());
  struct Holder {
    std::string path = "ui\\x.png";
    bool ok = false;
    void serialize(Archive& ar) { ok = SerializePicturePath(ar, path, "picture", "^"); }
  };
  Holder plain;
  refl::TextOArchive text(80);
  plain.serialize(text);
  // The text archive escapes each backslash: the path holds one, the file two, and the literal
  // here four.
  EXPECT_EQ(text.str(), "picture = \"ui\\\\x.png\"\r\n");

  for (unsigned dir : {Archive::OUTPUT, Archive::INPUT}) {
    Recorder edit(Archive::EDIT | dir);
    edit.answers = {{"picture", "ui\\icons\\a.png"}};
    std::string filter, root;
    // The lambda copies the strings out while the selector is alive, since it is gone when
    // serialize returns. ASSERT_NE leaves the lambda only, which must return void for it.
    edit.seen = [&](const refl::Serializer& ser) {
      const auto* selector = static_cast<const ww::FileSelector*>(ser.object());
      ASSERT_NE(selector->options, nullptr);
      filter = selector->options->filter;
      root = selector->options->rootDirectory;
    };
    Holder edited;
    edited.serialize(edit);
    EXPECT_TRUE(edited.ok);
    EXPECT_EQ(filter, "*.png");
    EXPECT_EQ(root, "/game/data/ui/");
    EXPECT_EQ(edit.log, (std::vector<std::string>{
                            "{picture:ww::FileSelector ^",
                            dir == Archive::INPUT ? "fileName[File Name]=ui\\icons\\a.png"
                                                  : "fileName[File Name]=ui\\x.png",
                            "}"}));
    // The path comes back with forward slashes in both directions, so even an output pass, where
    // the editor changes nothing, turns ui\x.png into ui/x.png.
    EXPECT_EQ(edited.path, dir == Archive::INPUT ? "ui/icons/a.png" : "ui/x.png");
  }
  refl::setFileSelectorService(old);
  servlib::data_root() = TString<char16_t>();
}

// A texture name is a block holding a file selector for editors and the bare name for
// every other archive; an editor's answer reaches the name when the block ends.
TEST(Decorators, TextureNamesAreABlockForEditorsAndTheNameElsewhere) {
  Recorder editor(Archive::EDIT | Archive::INPUT);
  // The answer is keyed by "texture", the innermost structure, not by the outer "background".
  editor.answers = {{"texture", "burst.png"}};
  std::string name = "old.png";
  EXPECT_TRUE(ww::serializeTextureName(editor, name, pictures(), "background", "Background"));
  EXPECT_EQ(name, "burst.png");
  ASSERT_EQ(editor.log.size(), 5u);
  EXPECT_EQ(editor.log[0].rfind("{background:", 0), 0u) << editor.log[0];
  EXPECT_TRUE(editor.log[0].ends_with(" Background")) << editor.log[0];
  EXPECT_EQ(std::vector<std::string>(editor.log.begin() + 1, editor.log.end()),
            (std::vector<std::string>{"{texture:ww::FileSelector ^", "fileName[File Name]=burst.png", "}", "}"}));

  Recorder plain(Archive::OUTPUT);
  // Without EDIT the value goes under the outer name and label with no "texture" level, and it
  // still holds burst.png from the editor pass above.
  EXPECT_TRUE(ww::serializeTextureName(plain, name, pictures(), "background", "Background"));
  EXPECT_EQ(plain.log, (std::vector<std::string>{"background[Background]=burst.png"}));
}

}  // namespace
