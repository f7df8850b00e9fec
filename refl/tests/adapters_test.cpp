/*
 * Checks how strings, math values, enums, flag sets and widget decorators travel through archives.
 * The text archives, driven by writeText and readText, show the stored form; EditLog shows the
 * calls that an editing archive gets for such values, and answers them on input. The two forms
 * differ: a string choice is plain text when stored but an index with its list when edited. The
 * file selector service is process-wide, so the test that replaces it must put the old one back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assert_recorder.h"
#include "text_helpers.h"
#include "refl/MathSerialize.h"
#include "refl/StringAdapters.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "zoo.h"

// A value with a serialize function of its own that takes the name and label (the
// widget toolkit's slider decorators have these): the archive hands it over whole
// instead of wrapping it as a structure.
namespace deco {
struct Slider {
  float value = 0;
  float min = 0, max = 1;
};
// Only value is transferred; min and max stay as the reading object has them. Name and label go on
// to the float, so the text shows volume = 0.25 and no nested block.
inline bool serialize(refl::Archive& ar, Slider& s, const char* name, const char* label) {
  return ar(s.value, name, label);
}
struct Button {
  void serialize(refl::Archive&) {}
};
}  // namespace deco

namespace {

using refl::Archive;

// An editing archive that logs what reaches it and, on input, answers strings and ints
// from fixed values.
class EditLog : public Archive {
 public:
  // EDIT is added to either direction, which makes the adapters take their editing path, such as
  // offering a StringChoice as an index with a list.
  explicit EditLog(unsigned dir) : Archive(dir | EDIT) {}
  using Archive::operator();
  bool operator()(const refl::Serializer& ser, const char* name, const char*) override {
    log.push_back(std::string("{") + name + ":" + ser.type().name());
    ser(*this);
    log.push_back("}");
    return true;
  }
  bool operator()(refl::ContainerSerializationInterface& c, const char* name, const char*) override {
    log.push_back(std::string("[") + name + ":" + std::to_string(c.size()));
    // The container starts on its first element and next() moves on, so an empty one must not
    // enter the loop: the body would run once with no element behind it.
    if (c.size())
      do c(*this, "", ""); while (c.next());
    log.push_back("]");
    return true;
  }
  bool operator()(int& v, const char* name, const char*) override {
    if (isInput()) v = intAnswer;
    log.push_back(std::string(name) + "=" + std::to_string(v));
    return true;
  }
  bool operator()(std::string& v, const char* name, const char*) override {
    if (isInput()) v = stringAnswer;
    log.push_back(std::string(name) + "=\"" + v + "\"");
    return true;
  }
  std::vector<std::string> log;
  int intAnswer = 0;
  std::string stringAnswer;
};

struct Strings {
  TString<char> narrow{"\xE9t\xE9"};  // Windows-1251 bytes travel unconverted
  TString<char16_t> wide{u"\u00e9t\u00e9"};
  servlib::string_c pooled{"pool"};
  servlib::wstring_c wpooled{u"\u0436"};
  void serialize(Archive& ar) {
    ar(narrow, "narrow", nullptr);
    ar(wide, "wide", nullptr);
    ar(pooled, "pooled", nullptr);
    ar(wpooled, "wpooled", nullptr);
  }
};

TEST(StringAdapters, EngineStringsRoundTripThroughText) {
  Strings s;
  std::string text = writeText(s);
  // The 16-bit strings are stored as UTF-8: U+00E9 becomes C3 A9 and U+0436 becomes D0 B6.
  EXPECT_EQ(text,
            "narrow = \"\xE9t\xE9\"\r\n"
            "wide = \"\xC3\xA9t\xC3\xA9\"\r\n"
            "pooled = \"pool\"\r\n"
            "wpooled = \"\xD0\xB6\"\r\n");
  Strings back;
  // A new Strings already holds the expected values, so they are overwritten first; otherwise a
  // read that did nothing would pass.
  back.narrow = "x";
  back.wide = u"x";
  back.pooled = "x";
  back.wpooled = u"x";
  readText(text, back);
  EXPECT_EQ(back.narrow.view(), s.narrow.view());
  EXPECT_EQ(back.wide.view(), s.wide.view());
  EXPECT_EQ(back.pooled.view(), s.pooled.view());
  EXPECT_EQ(back.wpooled.view(), s.wpooled.view());

  // Text after an embedded zero is dropped on the way back; an absent key keeps the
  // value.
  Strings cut;
  readText("narrow = \"ab\\0cd\"", cut);
  EXPECT_EQ(cut.narrow.view(), "ab");
  EXPECT_EQ(cut.pooled.view(), "pool");
}

struct Maths {
  Color4c c4{10, 20, 30, 40};
  Color3c c3{1, 2, 3};
  Color4f cf{0.25f, 0.5f, 0.75f, 1};
  Vect3f v3{1, -2, 0.5f};
  Vect2f v2{3, 4};
  float single = 0.125f;
  void serialize(Archive& ar) {
    ar(c4, "c4", nullptr);
    ar(c3, "c3", nullptr);
    ar(cf, "cf", nullptr);
    ar(v3, "v3", nullptr);
    ar(v2, "v2", nullptr);
    serializeFloatField(ar, single, "single", "Single");
  }
};

// The braces hold bare values, so the order of the fields in the text is the only link between a
// number and its channel. The fractions are exact in binary, so the floats can be compared for
// equality after the trip.
TEST(MathSerializers, UnnamedFieldsInChannelOrder) {
  Maths m;
  std::string text = writeText(m);
  EXPECT_EQ(text,
            "c4 = { 10 20 30 40 }\r\n"
            "c3 = { 1 2 3 }\r\n"
            "cf = { 0.25 0.5 0.75 1. }\r\n"
            "v3 = { 1. -2. 0.5 }\r\n"
            "v2 = { 3. 4. }\r\n"
            "single = 0.125\r\n");
  Maths back;
  back.c4 = {};
  back.c3 = {};
  back.cf = {};
  back.v3 = {};
  back.v2 = {};
  back.single = 0;
  readText(text, back);
  EXPECT_EQ(back.c4, m.c4);
  EXPECT_EQ(back.c3, m.c3);
  EXPECT_EQ(back.cf, m.cf);
  EXPECT_EQ(back.v3, m.v3);
  EXPECT_EQ(back.v2, m.v2);
  EXPECT_EQ(back.single, m.single);
}

class FakeSelector : public refl::FileSelectorService {
 public:
  std::string dataRootPath(const char* name) override { return std::string("/data/") + name; }
  bool serializeFileSelector(Archive& ar, std::string& path, const refl::FileSelectorOptions& o,
                             const char* name, const char*) override {
    filter = o.filter;
    root = o.rootDirectory;
    // The backslashes let the test see that they are turned into "/" before reaching the holder.
    if (ar.isInput()) path = "ui\\icons\\a.png";
    seen = name;
    return true;
  }
  std::string filter, root, seen;
};

TEST(StringAdapters, PicturePath) {
  struct Holder {
    std::string path = "ui/x.png";
    void serialize(Archive& ar) { SerializePicturePath(ar, path, "picture", "Picture"); }
  };
  Holder plain;
  EXPECT_EQ(writeText(plain), "picture = \"ui/x.png\"\r\n");

  FakeSelector selector;
  // The selector is a local object, so the previous service has to be restored before it goes out
  // of scope.
  refl::FileSelectorService* old = refl::setFileSelectorService(&selector);
  EditLog edit(Archive::INPUT);
  Holder edited;
  edited.serialize(edit);
  EXPECT_EQ(edited.path, "ui/icons/a.png");  // separators turned to "/"
  EXPECT_EQ(selector.filter, "*.png");
  EXPECT_EQ(selector.root, "/data/ui/");
  EXPECT_EQ(selector.seen, "picture");
  EXPECT_TRUE(edit.log.empty());
  // A text archive still gets the plain string.
  EXPECT_EQ(writeText(edited), "picture = \"ui/icons/a.png\"\r\n");
  refl::setFileSelectorService(old);
}

TEST(StringAdapters, StringChoice) {
  TString<char> value{"beta"};
  // The choice holds the address of the string, so reading through it changes the caller's
  // variable.
  StringChoice choice{&value, {"alpha", "beta"}};

  EditLog out(Archive::OUTPUT);
  serialize(out, choice, "pick", nullptr);
  EXPECT_EQ(out.log, (std::vector<std::string>{"{pick:refl::StringListValue", "index=1",
                                               "[stringList:2", "=\"alpha\"", "=\"beta\"", "]",
                                               "}"}));

  TString<char> unknown{"gamma"};
  StringChoice other{&unknown, {"alpha", "beta"}};
  EditLog in(Archive::INPUT);
  // Each string on input is answered with "alpha", list entries included, so index 0 picks "alpha"
  // and it replaces the value that was not in the list.
  in.intAnswer = 0;
  in.stringAnswer = "alpha";
  serialize(in, other, "pick", nullptr);
  EXPECT_EQ(unknown.view(), "alpha");

  struct Holder {
    TString<char> v{"beta"};
    void serialize(Archive& ar) {
      StringChoice c{&v, {"alpha", "beta"}};
      ar(c, "pick", nullptr);
    }
  } h;
  EXPECT_EQ(writeText(h), "pick = \"beta\"\r\n");
}

TEST(Decorators, OwnSerializeFunctionsTakeTheWholeValue) {
  struct Holder {
    deco::Slider slider{0.25f, 0, 1};
    deco::Button button;
    void serialize(Archive& ar) {
      ar(slider, "volume", "Volume");
      ar(button, "apply", "Apply");
    }
  } h;
  EXPECT_EQ(writeText(h), "volume = 0.25\r\napply = { }\r\n");
  Holder back;
  readText("volume = 0.5", back);
  EXPECT_EQ(back.slider.value, 0.5f);
}

TEST(EditArchives, EnumsTravelByLabelAndFlagsAsNames) {
  zoo::registerEnums();
  zoo::Format f = zoo::Format::JPG;
  EditLog out(Archive::OUTPUT);
  out(f, "format", nullptr);
  // Index 2 is JPG's place among the labels; the static list itself is not sent, only the index.
  EXPECT_EQ(out.log, (std::vector<std::string>{"{format:refl::StringListStaticValue", "index=2", "}"}));

  EditLog in(Archive::INPUT);
  in.intAnswer = 1;
  in(f, "format", nullptr);
  EXPECT_EQ(f, zoo::Format::PNG);  // chosen by its label

  int flags = 9;
  {
    // The wrapper works on a copy of the bits: the edit changes the copy from 9 to 16, and flags
    // gets it only when the block ends and the wrapper is destroyed.
    refl::BitVectorWrapper w(&flags, &refl::enumDescription<zoo::Channel>());
    EditLog edit(Archive::INPUT);
    edit.intAnswer = 16;
    edit(w, "flags", "Flags");
    EXPECT_EQ(flags, 9);  // written back when the wrapper ends
  }
  EXPECT_EQ(flags, 16);
}

}  // namespace
