/*
 * Tests the shared base of the archives together with the utilities around it: UTF conversion,
 * type identity and factories, reference-counted pointers, string lists and enum descriptions.
 * Failed consistency checks are part of the expected results, so an AssertRecorder is set up
 * before the calls that should report, and its conditions are compared in the order they arose.
 * The type library, the class factories and the registered enums are shared by the whole process;
 * tests that depend on them call the zoo registration functions first, and these have to stand
 * being called again.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assert_recorder.h"
#include "refl/ClassFactory.h"
#include "refl/TextIArchive.h"
#include "refl/TextOArchive.h"
#include "zoo.h"

namespace {

using refl::Archive;

// An archive that keeps every default of the base.
class BareArchive : public Archive {
 public:
  BareArchive() : Archive(INPUT) {}
};

TEST(ArchiveBase, UnimplementedOperationsReportAndYieldFalse) {
  AssertRecorder rec;
  BareArchive ar;
  int i = 7;
  std::string s = "x";
  std::u16string w = u"y";
  EXPECT_FALSE(ar(i, "i", nullptr));
  EXPECT_FALSE(ar(s, "s", nullptr));
  EXPECT_FALSE(ar(w, "w", nullptr));  // through UTF-8 and the string operation
  EXPECT_EQ(i, 7);
  EXPECT_EQ(w, u"y");
  ASSERT_EQ(rec.reports.size(), 3u);
  EXPECT_EQ(rec.reports[0].condition, "0 && \"Not implemented!\"");
  EXPECT_EQ(rec.reports[0].function, "refl::Archive::notImplemented");
  EXPECT_TRUE(ar.openBlock("a", "A"));
  std::vector<int> v;
  EXPECT_FALSE(ar(v, "v", nullptr));  // the base container operation
}

TEST(ArchiveBase, CapabilitiesAndFilter) {
  refl::TextOArchive out;
  refl::TextIArchive in;
  EXPECT_EQ(out.caps(), 0x06u);
  EXPECT_EQ(in.caps(), 0x05u);
  EXPECT_TRUE(out.isOutput() && !out.isInput() && !out.isEdit());
  out.setFilter(2);
  // With filter 2, mask 3 passes because it contains that bit, and mask 1 does not.
  EXPECT_TRUE(out.filter(3));
  EXPECT_FALSE(out.filter(1));
  int outer = 5;
  out.setContext(&outer);
  in.copyContextFrom(out);
  // The context is looked up by type: it was set as an int, so asking for a double finds null
  // instead of a wrongly typed pointer.
  EXPECT_EQ(in.context<int>(), &outer);
  EXPECT_EQ(in.context<double>(), nullptr);
}

TEST(ArchiveBase, SerializerWithoutObjectReportsUntilSilenced) {
  refl::TextOArchive ar;
  refl::Serializer empty;
  EXPECT_FALSE(empty);
  {
    // The Silence answer applies to the one check that reported and outlasts this recorder. The
    // same call below therefore fails without a report, while the null pointer check in
    // serializeRaw is another site and still reports.
    AssertRecorder rec(refl::AssertAnswer::Silence);
    EXPECT_FALSE(empty(ar));
    EXPECT_EQ(rec.conditions(), std::vector<std::string>{"0 && \"serializeFunc_ && object_\""});
  }
  AssertRecorder rec;
  EXPECT_FALSE(empty(ar));
  EXPECT_TRUE(rec.reports.empty());  // the site was silenced
  EXPECT_FALSE(refl::Serializer::serializeRaw<zoo::Point>(nullptr, ar));
  EXPECT_EQ(rec.conditions(), std::vector<std::string>{"0 && \"rawPointer\""});
}

TEST(Utf, Utf16ToUtf8) {
  // The cases sit on the length limits: U+07FF is the last code of two bytes and U+0800 the first
  // of three. U+1F600 is stored in UTF-16 as D83D DE00, and each half becomes three bytes of its
  // own.
  const std::pair<std::u16string, std::string> cases[] = {
      {u"A", "A"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u07ff", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},  // surrogates are not combined
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(refl::utf16ToUtf8(in), out);
}

TEST(Utf, Utf8ToUtf16) {
  // A lone C3 gives 3 << 6 = 0xC0, and C3 41 gives 0xC0 + (0x41 & 0x3F) = 0xC1. The five-byte case
  // comes to 0x08 << 18 = 0x200000, whose low 16 bits are zero. Some literals are split because a
  // hexadecimal escape would swallow a following b, c or A as a digit.
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xC3\xA9", u"\u00e9"},
      {"\xC3", u"\u00c0"},            // a lead byte cut short by the terminator
      {"a\xE0\xA0", u"a\u0800"},      // the missing bits are zero
      {"\xFC" "b", u" b"},            // 0xFC..0xFF is no lead
      {"\x80" "c", u" c"},            // neither is a continuation byte
      {"\xF0\x9F\x98\x80", u"\xF600"},  // codes above 0xFFFF keep their low bits
      {"\xF8\x88\x80\x80\x80", std::u16string(1, char16_t(0))},
      {"\xC3" "A", u"\u00c1"},        // following bytes are not checked
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(refl::utf8ToUtf16(in.c_str()), out) << in;

  // Nothing past the terminator is read: a lead byte right before the NUL of a buffer
  // whose next byte belongs to nobody.
  std::vector<char> exact = {'\xE0', 0};
  // E0 carries no code bits and nothing follows it, so the result is one character with the value
  // 0, not an empty string.
  EXPECT_EQ(refl::utf8ToUtf16(exact.data()), std::u16string(1, char16_t(0)));
}

TEST(Types, RegisteredNamesAndFallbacks) {
  zoo::registerShapes();
  EXPECT_EQ(refl::TypeID::get<zoo::Circle>().name(), "Circle");
  EXPECT_EQ(refl::TypeID::get<zoo::Circle>().label(), "Shapes\\Circle");
  EXPECT_TRUE(refl::TypeID("Circle") == refl::TypeID::get<zoo::Circle>());
  EXPECT_EQ(refl::TypeID::get<zoo::Hexagon>().name(), "zoo::Hexagon");  // demangled
  EXPECT_EQ(refl::TypeID::get<std::vector<int>>().name(),
            "std::vector<int, std::allocator<int> >");

  refl::TypeID nameOnly("NoSuchType");
  EXPECT_FALSE(nameOnly.isSet());
  EXPECT_FALSE(nameOnly.registered());
  EXPECT_EQ(nameOnly.name(), "NoSuchType");
  EXPECT_TRUE(nameOnly == refl::TypeID());  // ids without type information are equivalent
  EXPECT_TRUE(refl::TypeID() < refl::TypeID::get<int>());

  AssertRecorder rec;
  EXPECT_EQ(refl::TypeLibrary::instance().findByName(""), nullptr);
  EXPECT_EQ(rec.conditions(), std::vector<std::string>{"name && strlen(name)"});
}

struct DupA {};
struct DupB {};

TEST(Types, SameNameFindsTheFirstInTypeOrder) {
  // The table is keyed by type, so both entries stay although they share a name. The order of two
  // types is up to the implementation, so the expected label is worked out from operator< and not
  // from the order of registration.
  refl::registerType<DupB>("Dup", "b");
  refl::registerType<DupA>("Dup", "a");
  const refl::TypeDescription* d = refl::TypeLibrary::instance().findByName("Dup");
  ASSERT_NE(d, nullptr);
  bool aFirst = refl::TypeID::get<DupA>() < refl::TypeID::get<DupB>();
  EXPECT_STREQ(d->label, aFirst ? "a" : "b");
}

TEST(Types, FactoryCreatesByNameInRegistrationOrder) {
  zoo::registerShapes();
  auto& f = refl::ClassFactory<zoo::Shape>::instance();
  // Other tests register the shapes too, and the count must still be 2, so repeated registration
  // may not add creators.
  ASSERT_EQ(f.size(), 2);
  EXPECT_STREQ(f.descriptionByIndex(0)->name, "Circle");
  EXPECT_STREQ(f.descriptionByIndex(1)->name, "Square");
  EXPECT_EQ(f.descriptionByIndex(2), nullptr);
  EXPECT_EQ(f.sizeOfType(refl::TypeID::get<zoo::Square>()), sizeof(zoo::Square));
  EXPECT_EQ(f.sizeOfType(refl::TypeID::get<zoo::Hexagon>()), 0u);
  zoo::Shape* s = f.create("Square");
  EXPECT_NE(dynamic_cast<zoo::Square*>(s), nullptr);
  delete s;
  EXPECT_EQ(f.create("Hexagon"), nullptr);
  EXPECT_EQ(f.create(refl::TypeID()), nullptr);

  refl::TextOArchive ar;
  // Index 1 creates a Square with its default values, writes it and destroys it. Index 2 is past
  // the end, so not even the name "none" is written.
  f.serializeNewByIndex(ar, 1, "tmpl", nullptr);
  f.serializeNewByIndex(ar, 2, "none", nullptr);
  EXPECT_EQ(ar.str(), "tmpl = { id = 0 side = 0 }\r\n");
}

// Records warnings, which the archives of the library discard.
class WarningText : public refl::TextIArchive {
 public:
  void warning(const char* message) override { warnings.push_back(message); }
  std::vector<std::string> warnings;
};

TEST(Types, TypeIdReadFromText) {
  zoo::registerShapes();
  struct Holder {
    refl::TypeID id = refl::TypeID::get<int>();
    bool ok = false;
    void serialize(Archive& ar) { ok = refl::serializeTypeID(ar, id, "t", nullptr); }
  };
  const std::tuple<const char*, bool, std::string> cases[] = {
      {"t = \"Circle\"", true, ""},
      {"t = \"\"", false, "Unable to read TypeID, unregistered type name: ''"},
      {"t = \"Nope\"", false, "Unable to read TypeID, unregistered type name: 'Nope'"},
  };
  for (const auto& [text, ok, warning] : cases) {
    Holder h;
    WarningText ar;
    std::string t = text;
    ASSERT_TRUE(ar.open(t.size(), t.c_str(), false));
    h.serialize(ar);
    EXPECT_EQ(h.ok, ok) << text;
    if (warning.empty()) {
      EXPECT_TRUE(ar.warnings.empty());
    } else {
      EXPECT_EQ(ar.warnings, std::vector<std::string>{warning});
    }
  }
}

TEST(SharedPtr, CountsAndReleasesOnce) {
  struct Counted : refl::PolyRefCounter {
    explicit Counted(int* d) : deaths(d) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
  };
  int deaths = 0;
  {
    refl::SharedPtr<Counted> a(new Counted(&deaths));
    EXPECT_EQ(a->refCount(), 1);
    const refl::SharedPtr<Counted>& same = a;  // self-assignment through a reference
    // The count is 1 here. If assignment released the old object before taking the new one, the
    // object would be destroyed while being assigned to itself.
    a = same;
    a = a.get();
    EXPECT_EQ(a->refCount(), 1);
    refl::SharedPtr<Counted> b = a;
    EXPECT_EQ(a->refCount(), 2);
    b.reset();
    EXPECT_FALSE(b);
    EXPECT_EQ(deaths, 0);
  }
  EXPECT_EQ(deaths, 1);
}

TEST(StringLists, JoinAndSplit) {
  AssertRecorder rec;
  std::string out;
  // The separator is added only once the result holds text: a leading empty entry disappears, so
  // {"", "a"} gives "a", while one in the middle is kept as "a||b". Joining a list and splitting
  // it again can thus lose an empty first entry. A null entry is reported and skipped.
  refl::joinStringList(&out, refl::StringList{"a", "", "b"}, '|');
  EXPECT_EQ(out, "a||b");
  refl::joinStringList(&out, refl::StringList{"", "a"}, '|');
  EXPECT_EQ(out, "a");
  refl::joinStringList(&out, refl::StringList{"a", nullptr, "c"}, '|');
  EXPECT_EQ(out, "a|c");
  refl::joinStringList(nullptr, refl::StringList{"a"}, '|');
  EXPECT_EQ(rec.conditions(),
            (std::vector<std::string>{"0 && \"*it != 0\"", "0 && \"result != 0\""}));

  // Splitting gives one piece more than there are separators, so even empty text yields one empty
  // piece. The old content of the list is replaced.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a||b", {"a", "", "b"}}, {"", {""}}, {"a|", {"a", ""}}, {"|", {"", ""}}};
  for (const auto& [text, pieces] : cases) {
    std::vector<std::string> list{"old"};
    refl::splitStringList(list, text, '|');
    EXPECT_EQ(list, pieces) << text;
  }
}

TEST(StringLists, ChoicesThroughText) {
  static const refl::StringList kList{"low", "high"};
  struct Holder {
    refl::StringListStaticValue fixed{kList, 1};
    refl::StringListValue own{std::vector<std::string>{"x", "y"}, 0};
    void serialize(Archive& ar) {
      ar(fixed, "fixed", nullptr);
      ar(own, "own", nullptr);
    }
  };
  Holder h;
  refl::TextOArchive out;
  h.serialize(out);
  EXPECT_EQ(out.str(), "fixed = \"high\"\r\nown = \"x\"\r\n");

  Holder in;
  std::string text = "fixed = \"none\" own = \"y\"";
  refl::TextIArchive ar;
  ar.open(text.size(), text.c_str(), false);
  in.serialize(ar);
  // A text that matches no choice sets the index to -1 instead of keeping the old one, and c_str()
  // then gives an empty string.
  EXPECT_EQ(in.fixed.index(), -1);
  EXPECT_STREQ(in.fixed.c_str(), "");
  EXPECT_EQ(in.own.index(), 1);

  AssertRecorder rec;
  // An index out of range is reported but still stored, so c_str() has to cope with it and gives
  // an empty string.
  in.fixed = 5;
  EXPECT_EQ(in.fixed.index(), 5);
  EXPECT_STREQ(in.fixed.c_str(), "");
  EXPECT_EQ(rec.conditions(),
            std::vector<std::string>{"value >= 0 && std::size_t(value) < stringList_->size()"});
}

TEST(Enums, Combinations) {
  refl::EnumDescription d;
  d.add(1, "GLOBAL", "Global");
  d.add(8, "GUILD", "Guild");
  d.add(16, "PARTY", "Party");
  d.add(24, "BOTH", "Both");
  struct Case {
    int bits;
    std::vector<std::string> names;
    int reports;
  };
  // Each value is taken when all of its bits are still unclaimed, and then removes them. For 25,
  // GLOBAL leaves 24, GUILD leaves 16, PARTY leaves 0, and BOTH finds nothing. For 40, GUILD
  // leaves 32, which is reported.
  const Case cases[] = {
      // Ascending value order; BOTH comes after its two bits were taken already.
      {25, {"GLOBAL", "GUILD", "PARTY"}, 0},
      {24, {"GUILD", "PARTY"}, 0},
      {17, {"GLOBAL", "PARTY"}, 0},
      {0, {}, 0},
      {40, {"GUILD"}, 1},  // bit 32 is left over
  };
  for (const Case& c : cases) {
    AssertRecorder rec;
    refl::StringList got = d.nameCombination(c.bits);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.names) << c.bits;
    ASSERT_EQ(int(rec.reports.size()), c.reports) << c.bits;
    if (c.reports) {
      EXPECT_EQ(rec.reports[0].condition, "!bitVector && \"Unregistered enum value\"");
    }
  }

  // Zero asks for no bits, so its entry is taken for the combination 2 as well as for 0.
  refl::EnumDescription withZero;
  withZero.add(0, "NONE", "None");
  withZero.add(2, "TWO", "Two");
  refl::StringList z = withZero.nameCombination(2);
  EXPECT_EQ(std::vector<std::string>(z.begin(), z.end()), (std::vector<std::string>{"NONE", "TWO"}));
  refl::StringList zl = withZero.labelCombination(0);
  EXPECT_EQ(std::vector<std::string>(zl.begin(), zl.end()), std::vector<std::string>{"None"});

  // A combined value is taken when its bits are still all set.
  refl::EnumDescription combined;
  combined.add(1, "A", "a");
  combined.add(6, "BC", "bc");
  refl::StringList c = combined.nameCombination(7);
  EXPECT_EQ(std::vector<std::string>(c.begin(), c.end()), (std::vector<std::string>{"A", "BC"}));
  refl::StringList cl = combined.labelCombination(7);
  EXPECT_EQ(std::vector<std::string>(cl.begin(), cl.end()), (std::vector<std::string>{"a", "bc"}));
}

TEST(Enums, DuplicateValuesKeepBothNames) {
  refl::EnumDescription d;
  d.add(3, "OLD", "Old");
  d.add(3, "NEW", "New");
  EXPECT_EQ(d.names().size(), 2u);
  // The later entry wins for lookups by value, including the index, while lookups by name or label
  // still find the earlier one.
  EXPECT_STREQ(d.name(3), "NEW");
  EXPECT_STREQ(d.label(3), "New");
  EXPECT_EQ(d.indexOf(3), 1);
  EXPECT_EQ(d.value("OLD"), 3);
  AssertRecorder rec;
  EXPECT_EQ(d.value("Old"), 0);  // labels are not names
  EXPECT_EQ(d.valueByLabel("Old"), 3);
  EXPECT_STREQ(d.label(9), "");
  d.add(4, nullptr, "x");
  EXPECT_EQ(rec.conditions(),
            (std::vector<std::string>{"0 && \"it != nameToValue_.end()\"",
                                      "0 && \"it != valueToLabel_.end()\"",
                                      "0 && \"name && label\""}));
}

TEST(Enums, TextTransfer) {
  zoo::registerEnums();
  struct Holder {
    zoo::Format format = zoo::Format::JPG;
    int flags = 0;
    bool okFormat = false, okFlags = false;
    void serialize(Archive& ar) {
      okFormat = ar(format, "format", nullptr);
      okFlags = refl::enumDescription<zoo::Channel>().serializeBitVector(ar, flags, "flags", nullptr);
    }
  };
  struct Case {
    const char* text;
    zoo::Format format;
    bool okFormat;
    int flags;
    bool okFlags;
  };
  // PARTY|GLOBAL is 16 + 1 = 17 in either order, and empty pieces are skipped. An unknown flag
  // such as TYPO is dropped without failing the transfer, but an unknown format name leaves the
  // old format and gives false. Names must match exactly: "Portable" and "png" both fail.
  const Case cases[] = {
      {"format = \"PNG\" flags = \"PARTY|GLOBAL\"", zoo::Format::PNG, true, 17, true},
      {"format = \"Portable\" flags = \"\"", zoo::Format::JPG, false, 0, true},
      {"format = \"png\" flags = \"GLOBAL||PARTY\"", zoo::Format::JPG, false, 17, true},
      {"flags = \"GLOBAL|TYPO\"", zoo::Format::JPG, false, 1, true},
      {"other = 1", zoo::Format::JPG, false, 5, false},
  };
  for (const Case& c : cases) {
    AssertRecorder rec;
    Holder h;
    // The start value 5 tells an empty flags text, which clears to 0, from a missing key, which
    // keeps 5 and gives false.
    h.flags = 5;
    std::string t = c.text;
    refl::TextIArchive ar;
    ar.open(t.size(), t.c_str(), false);
    h.serialize(ar);
    EXPECT_EQ(h.format, c.format) << c.text;
    EXPECT_EQ(h.okFormat, c.okFormat) << c.text;
    EXPECT_EQ(h.flags, c.flags) << c.text;
    EXPECT_EQ(h.okFlags, c.okFlags) << c.text;
  }

  // An unregistered value is written as the empty string and yields false.
  Holder bad;
  bad.format = zoo::Format(9);
  refl::TextOArchive out;
  bad.serialize(out);
  EXPECT_FALSE(bad.okFormat);
  EXPECT_EQ(out.str(), "format = \"\"\r\nflags = \"\"\r\n");
}

}  // namespace
