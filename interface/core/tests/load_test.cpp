#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/control_load.h"
#include "interface/core/form.h"
#include "interface/core/tests/loose_files.h"
#include "interface/core/tests/ui_fixture.h"
#include "platform/msgbox.h"
#include "platform/tests/scoped_restore.h"
#include "refl/DamagedInput.h"

namespace ui_test {
namespace {

std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '#';
  return out;
}
std::string narrow(const WideString& s) { return narrow(std::u16string(s.view())); }

std::string lines(const char* text);

// Records the boxes shown and the event listeners handed to the script binding; empties
// the template map around each test.
class LoadTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    ClearTemplates();
    boxes().clear();
    bound().clear();
    previousBox_ = plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
      boxes().push_back(narrow(r.text));
      return plat::MsgAnswer::Ok;
    });
    g_setControlEventListener = [](Control* c, const AString& event, const AString& code) {
      bound().push_back(std::string(c->name.c_str()) + "|" + event.c_str() + "|" + code.c_str());
    };
  }
  void TearDown() override {
    g_setControlEventListener = nullptr;
    plat::setMessageBoxHandler(previousBox_);
    ClearTemplates();
    UiTest::TearDown();
  }
  static std::vector<std::string>& boxes() {
    static std::vector<std::string> v;
    return v;
  }
  static std::vector<std::string>& bound() {
    static std::vector<std::string> v;
    return v;
  }
  static void templates(const char* text) {
    const std::string t = lines(text);
    LoadTemplatesFromText(t.data(), static_cast<int>(t.size()));
  }

  // A form attached to the root, loaded from text.
  Form* loadForm(const char* text, int n = 0, Tvec<short, 2> size = {0, 0}) {
    auto* f = new Form;
    root().appendChild(f);
    const std::string t = lines(text);
    f->loadFromText(t.data(), static_cast<int>(t.size()), n, size, false);
    return f;
  }
  // A plain control loaded from one entry's block, which the test keeps to look at.
  static void loadInto(Control& c, TBlockPar& block, const char* text, bool embedded = false) {
    const std::string t = lines(text);
    block.parse(t.data(), static_cast<int>(t.size()));
    c.load({const_cast<TBlockPar&>(block.firstEntry()->block), embedded});
  }

 private:
  plat::MessageBoxHandler previousBox_;
};

// Layout text with ";" written for each line break, so short layouts fit on one line.
std::string lines(const char* text) {
  std::string out(text);
  for (char& ch : out)
    if (ch == ';') ch = '\n';
  return out;
}

std::string childList(const Control* c) {
  std::string out;
  for (Control* k = c->firstChild(); k; k = k->nextSibling()) {
    if (!out.empty()) out += ' ';
    out += std::string(k->typeName()) + ":" + k->name.c_str();
  }
  return out;
}

TEST_F(LoadTest, FactoryTableAndUnknownTypes) {
  static const char* const kNames[kControlFactorySize] = {
      "control", "button",  "checkbutton", "text",       "scrollbar",   "picturebox", "textbox",
      "editbox", "listbox", "combobox",    "panel",      "tabcontrol",  "tabbutton",  "scrollable",
      "progressbar", "colorpicker", "droptarget", "soundref", "form"};
  for (int i = 0; i < kControlFactorySize; ++i) {
    EXPECT_STREQ(ControlFactoryTable()[i].typeName, kNames[i]);
    EXPECT_EQ(ControlFactoryTable()[i].typeId, i);
  }
  Control* c = CreateControl("control");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->typeId(), 0);
  EXPECT_EQ(c->refCount(), 0);
  delete c;
  Control* f = CreateControl("form");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->typeName(), "form");
  delete f;
  EXPECT_EQ(CreateControl("Form"), nullptr);   // case-sensitive
  EXPECT_EQ(boxes(), (std::vector<std::string>{"Unrecognized control 'Form'"}));
  // Every row makes a control of its own type.
  for (int i = 0; i < kControlFactorySize; ++i) {
    Control* made = CreateControl(kNames[i]);
    ASSERT_NE(made, nullptr) << kNames[i];
    EXPECT_EQ(made->typeId(), i) << kNames[i];
    EXPECT_STREQ(made->typeName(), kNames[i]);
    delete made;
  }

  // An unknown child shows the box once and its siblings still load.
  boxes().clear();
  Form* w = loadForm("form=w { children { control=a {} gadget=g { children { control=x {} } } control=b {} } }");
  EXPECT_EQ(childList(w), "control:a control:b");
  EXPECT_EQ(boxes(), std::vector<std::string>{"Unrecognized control 'gadget'"});
  EXPECT_TRUE(w->flags & Control::childrenLoaded);
}

TEST_F(LoadTest, BaseKeys) {
  struct Case {
    const char* text;
    bool embedded;
    const char* name;
    Tvec<short, 2> pos;
    Tvec<short, 2> size;
    Tvec<short, 2> designSize;
    bool hidden;
    bool variable;
  };
  const Case cases[] = {
      {"control=mybutton", false, "mybutton", {0, 0}, {10, 10}, {10, 10}, false, false},
      {"control=my button ,  5, 7", false, "my button ", {5, 7}, {10, 10}, {10, 10}, false, false},
      {"control=a,5", false, "a", {0, 0}, {10, 10}, {10, 10}, false, false},
      {"control=a,1,2,3", false, "a", {1, 2}, {10, 10}, {10, 10}, false, false},
      {"control=a,\t-4,+9x", false, "a", {-4, 9}, {10, 10}, {10, 10}, false, false},
      {"control {\n size=30,40\n anchors=0,0,100,0\n hidden=1\n}", false, "", {0, 0}, {30, 40}, {30, 40}, true, true},
      {"control {\n anchors=0,50,0,50\n}", false, "", {0, 0}, {10, 10}, {10, 10}, false, false},
      // Embedded: the size stays and the design size takes it; anchors and hidden unread.
      {"control=e {\n size=30,40\n anchors=0,0,100,0\n hidden=1\n}", true, "e", {0, 0}, {77, 55}, {77, 55}, false, false},
  };
  for (const Case& k : cases) {
    DControl c;
    c.size = {77, 55};
    TBlockPar block;
    loadInto(c, block, k.text, k.embedded);
    EXPECT_STREQ(c.name.c_str(), k.name) << k.text;
    EXPECT_EQ(c.designPos, k.pos) << k.text;
    EXPECT_EQ(c.pos, k.pos) << k.text;
    EXPECT_EQ(c.size, k.size) << k.text;
    EXPECT_EQ(c.designSize, k.designSize) << k.text;
    EXPECT_EQ(bool(c.flags & Control::hidden), k.hidden) << k.text;
    EXPECT_EQ(bool(c.flags & Control::variableSize), k.variable) << k.text;
  }
}

TEST_F(LoadTest, DigitRunsWrapIn32Bits) {
  // 99999999999999999999 mod 2^32 is 0x630FFFFF: 16 bits 0xFFFF (-1); negated, 1.
  DControl c;
  TBlockPar block;
  loadInto(c, block, "control=a,99999999999999999999,-99999999999999999999");
  EXPECT_EQ(c.designPos, (Tvec<short, 2>{-1, 1}));
}

TEST_F(LoadTest, HintsSkinAndListeners) {
  set_localization_lookup([](const AString& key) -> const WideString* {
    static const WideString greeting(u"Hello");
    return key == AString("greeting") ? &greeting : nullptr;
  });
  DControl c;
  TBlockPar block;
  loadInto(c, block,
           "control=c {\n rrect=panel\n hintLayout=below\n hint==greeting\n eventListeners {\n"
           "  lbClick=`say(1)`\n resize=`fit()\n again()`\n mouseOver\n } }");
  set_localization_lookup(nullptr);
  EXPECT_EQ(narrow(c.hint), "Hello");
  EXPECT_STREQ(c.skin.name.c_str(), "panel");
  EXPECT_STREQ(c.hintLayout.c_str(), "below");
  EXPECT_EQ(bound(), (std::vector<std::string>{"c|lbClick|say(1)", "c|resize|fit()\n again()", "c|mouseOver|"}));

  TBlockPar plain;
  const char* hint = "hint=caf\xE9 \xFF!";
  plain.parse(hint, static_cast<int>(std::strlen(hint)));
  EXPECT_EQ(std::u16string(ReadLocalizableText(plain, "hint").view()), u"caf? ?!");
  EXPECT_EQ(ReadLocalizableText(plain, "missing").length(), 0);
}

TEST_F(LoadTest, TemplateChains) {
  // The chain bound: ten templates are merged, the eleventh is not.
  templates(
      "control=t0 { k0=0; inherits=t1; } control=t1 { k1=1; inherits=t2; } control=t2 { k2=2; inherits=t3; }"
      "control=t3 { k3=3; inherits=t4; } control=t4 { k4=4; inherits=t5; } control=t5 { k5=5; inherits=t6; }"
      "control=t6 { k6=6; inherits=t7; } control=t7 { k7=7; inherits=t8; } control=t8 { k8=8; inherits=t9; }"
      "control=t9 { k9=9; inherits=t10; } control=t10 { k10=10; }");
  {
    DControl c;
    TBlockPar block;
    loadInto(c, block, "control=c { inherits=t0; }");
    EXPECT_NE(block.firstEntry()->block.find("k9"), nullptr);
    EXPECT_EQ(block.firstEntry()->block.find("k10"), nullptr);
  }
  // A inherits B inherits A: stops; A's keys win over B's, B adds its own.
  templates("control=A { inherits=B; size=20,20; } control=B { inherits=A; size=50,50; hidden=1; }");
  {
    DControl c;
    TBlockPar block;
    loadInto(c, block, "control=c { inherits=A; }");
    EXPECT_EQ(c.size, (Tvec<short, 2>{20, 20}));
    EXPECT_TRUE(c.flags & Control::hidden);
    EXPECT_STREQ(c.inherits.c_str(), "A");
  }
  // The entry's own hidden 0 beats the template's hidden 1; templates are per class.
  templates("control=H { hidden=1; } form=H { size=99,99; }");
  {
    DControl shown, hiddenByTemplate;
    TBlockPar b1, b2;
    loadInto(shown, b1, "control { inherits=H; hidden=0; }");
    loadInto(hiddenByTemplate, b2, "control { inherits=H; }");
    EXPECT_FALSE(shown.flags & Control::hidden);
    EXPECT_TRUE(hiddenByTemplate.flags & Control::hidden);
    EXPECT_EQ(hiddenByTemplate.size, (Tvec<short, 2>{10, 10}));
  }
  // Two templates of one key: the later wins; a top-level "}" ends the reading.
  templates("control=twice { size=1,1; } control=twice { size=2,2; } } control=after { }");
  EXPECT_EQ(FindTemplate("control=after"), nullptr);
  {
    DControl c;
    TBlockPar block;
    loadInto(c, block, "control { inherits=twice; }");
    EXPECT_EQ(c.size, (Tvec<short, 2>{2, 2}));
  }
}

TEST_F(LoadTest, TemplateChildrenMergeByTypeWord) {
  templates("form=dialog { children { gadget=caption { size=5,5; } control=ok { size=40,20; rrect=okskin; } } }");
  Form* w = loadForm("form=w { inherits=dialog; children { control=mine { size=8,8; } } }");
  // The template's "control" child became defaults of the entry's own control child; its
  // "gadget" child (a type without a class) was appended after and refused.
  ASSERT_EQ(childList(w), "control:mine");
  Control* mine = w->firstChild();
  EXPECT_EQ(mine->size, (Tvec<short, 2>{8, 8}));
  EXPECT_STREQ(mine->skin.name.c_str(), "okskin");
  EXPECT_EQ(boxes(), std::vector<std::string>{"Unrecognized control 'gadget'"});

  // Merging appends what the target lacks with its value (empty when it has none) and
  // keeps the target's values, also a missing one.
  TBlockPar target, source;
  const std::string t = lines("t { a=1; b; c { x=1; } }");
  const std::string u = lines("t { a=2; b=3; d; e=5 { f=6; } c { x=2; y=3; } }");
  target.parse(t.data(), static_cast<int>(t.size()));
  source.parse(u.data(), static_cast<int>(u.size()));
  TBlockPar& into = const_cast<TBlockPar&>(target.firstEntry()->block);
  MergeBlockDefaults(into, source.firstEntry()->block);
  EXPECT_EQ(into.getInt("a", 0), 1);
  EXPECT_FALSE(into.find("b")->hasValue());
  EXPECT_TRUE(into.find("d")->hasValue());
  EXPECT_STREQ(into.find("d")->text().c_str(), "");
  EXPECT_EQ(into.getBlock("e").getInt("f", 0), 6);
  EXPECT_EQ(into.getBlock("c").getInt("x", 0), 1);
  EXPECT_EQ(into.getBlock("c").getInt("y", 0), 3);
}

TEST_F(LoadTest, SelfInheritingChildStopsAtTheDepthBound) {
  templates("form=T { children { form=inner { inherits=T; } control=sib { } } }");
  Form* top = loadForm("form=top { inherits=T; }");
  int depth = 0;
  int siblings = 0;
  for (Control* c = top; c;) {
    Control* inner = c->findChild("inner", false);
    if (c->findChild("sib", false)) ++siblings;
    if (inner) ++depth;
    c = inner;
  }
  EXPECT_EQ(depth, kMaxLoadDepth);
  EXPECT_EQ(siblings, kMaxLoadDepth);
}

TEST_F(LoadTest, LoadFromTextPicksTheEntryAndSize) {
  const char* text =
      "form=panels { size=300,300; children { form=first { size=10,20; } form=second,4,6 { size=30,40; } } }";
  Form* whole = loadForm(text);
  EXPECT_STREQ(whole->name.c_str(), "panels");
  EXPECT_EQ(whole->size, (Tvec<short, 2>{300, 300}));
  Form* second = loadForm(text, 2, {50, 60});
  EXPECT_STREQ(second->name.c_str(), "second");
  EXPECT_EQ(second->designPos, (Tvec<short, 2>{4, 6}));
  EXPECT_EQ(second->designSize, (Tvec<short, 2>{30, 40}));
  EXPECT_EQ(second->size, (Tvec<short, 2>{50, 60}));
  // No such entry, or no text: the control stays as it was.
  Form* none = loadForm(text, 3);
  EXPECT_STREQ(none->name.c_str(), "");
  Form* empty = loadForm("");
  EXPECT_EQ(empty->size, (Tvec<short, 2>{0, 0}));
  EXPECT_FALSE(empty->loadFromFile("ui/forms/missing.form", {0, 0}, 0, false));
  EXPECT_TRUE(boxes().empty());
}

// A layout file that is missing or damaged is named once a process through the
// damaged-input warning, with its first damaged place, and opens no box of its own; the
// load says it was not read whole. Damage: the text cut inside a block, a first entry
// that is no control type, an unknown control type, a row the caller asks for that is
// not there. A whole file is named nowhere.
TEST_F(LoadTest, MissingAndDamagedLayoutFilesAreNamedOnce) {
  LooseFiles::makeArchive();
  LooseFiles::start("ui/forms");
  struct Case {
    const char* file;
    const char* text;  // null: no such file
    int n;
    const char* named;  // a part of the one report; null: none
  } cases[] = {
      {"ui/forms/whole.form", "form=w { size=20,30; children { button=ok { } } }", 0, nullptr},
      {"ui/forms/rows.panel", "panel=rows { children { panel=a { } panel=b { } } }", 2, nullptr},
      {"ui/forms/gone.form", nullptr, 0, "missing"},
      {"ui/forms/cut.form", "form=w { size=20,30; children { button=ok { size=", 0, "layout: the text ends inside a block"},
      {"ui/forms/noise.form", "\x93q=\x7f { size=3; }", 0, "layout: first entry '\\x93q' is not a control type"},
      {"ui/forms/odd.form", "form=w { children { gadget=g { } button=ok { } } }", 0, "layout: Unrecognized control 'gadget'"},
      {"ui/forms/short.panel", "panel=rows { children { panel=a { } } }", 2, "layout: no such entry"},
  };
  std::vector<std::pair<std::string, std::string>> reports;
  auto sinkBack = test_support::Install(
      refl::setDamagedInputSink, [&](const char* where, const char* what) { reports.emplace_back(where, what); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.text) {
      const std::string text = lines(c.text);
      LooseFiles::write(c.file, text.data(), text.size());
    }
    reports.clear();
    boxes().clear();
    for (int opening = 0; opening < 2; ++opening) {
      auto* f = new Form;
      root().appendChild(f);
      EXPECT_EQ(f->loadFromFile(c.file, {0, 0}, c.n, false), c.named == nullptr);
    }
    EXPECT_TRUE(boxes().empty());
    if (!c.named) {
      EXPECT_TRUE(reports.empty()) << reports.front().second;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, c.file);
    EXPECT_NE(reports[0].second.find(c.named), std::string::npos) << reports[0].second;
  }
  LooseFiles::drain();
  ShutdownArchiveFS();
}

// Read from the templates file, a top-level entry that is no control type and a text cut
// inside a block are damage of that file, named once with the first of them; the
// templates before the damage are kept.
TEST_F(LoadTest, DamagedTemplatesAreNamedWithTheirFile) {
  struct Case {
    const char* what;
    const char* text;
    const char* named;  // a part of the one report; null: none
  } cases[] = {
      {"whole", "button=plain { size=1,2; } form=big { size=3,4; }", nullptr},
      {"not a control type", "button=plain { size=1,2; } gadget=x { } form=big { size=3,4; }",
       "templates: 'gadget' is not a control type"},
      {"cut in half", "button=plain { size=1,2; } form=big { size=3", "templates: the text ends inside a block"},
  };
  std::vector<std::pair<std::string, std::string>> reports;
  auto sinkBack = test_support::Install(
      refl::setDamagedInputSink, [&](const char* where, const char* what) { reports.emplace_back(where, what); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearTemplates();
    reports.clear();
    {
      refl::DamagedFileScope damage("ui/templates.txt");
      templates(c.text);
    }
    EXPECT_NE(FindTemplate("button=plain"), nullptr);
    EXPECT_NE(FindTemplate("form=big"), nullptr);
    if (!c.named) {
      EXPECT_TRUE(reports.empty()) << reports.front().second;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "ui/templates.txt");
    EXPECT_NE(reports[0].second.find(c.named), std::string::npos) << reports[0].second;
  }
}

// Many controls of one layout parse it once: each loads as from the text itself, the
// later ones finding the templates' defaults the first one merged into the parsed blocks.
TEST_F(LoadTest, ParsedLayoutLoadsEveryControlAsItsText) {
  templates(
      "form=dialog { size=70,80; children { control=ok { size=40,20; rrect=okskin; } gadget=odd { } } }"
      "control=plain { hidden=1; anchors=0,0,100,0; } form=T { children { form=inner { inherits=T; } control=sib { } } }");
  // Each control with its subtree: type, name, sizes, skin, flags.
  auto describe = [](const Control* c) {
    std::string out;
    auto walk = [&out](auto& self, const Control* k, int depth) -> void {
      out += std::string(static_cast<std::size_t>(depth), ' ') + k->typeName() + ":" + k->name.c_str() + " " +
             std::to_string(k->designPos.x) + "," + std::to_string(k->designPos.y) + " " + std::to_string(k->size.x) +
             "x" + std::to_string(k->size.y) + " " + k->skin.name.c_str() + " " + std::to_string(k->flags) + "\n";
      for (Control* child = k->firstChild(); child; child = child->nextSibling()) self(self, child, depth + 1);
    };
    walk(walk, c, 0);
    return out;
  };
  struct Case {
    const char* text;
    int n;
    Tvec<short, 2> size;
  };
  const Case cases[] = {
      {"form=w,3,4 { inherits=dialog; children { control=ok { size=8,8; } control=mine { inherits=plain; } } }", 0, {0, 0}},
      {"form=top { inherits=T; }", 0, {0, 0}},
      {"form=rows { children { form=a { inherits=dialog; } form=b,5,6 { size=30,40; } } }", 2, {50, 60}},
      {"", 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = lines(c.text);
    boxes().clear();
    const std::string fromText = describe(loadForm(c.text, c.n, c.size));
    const std::vector<std::string> textBoxes = boxes();
    ParsedLayout parsed{std::string_view(text)};
    for (int copy = 0; copy < 3; ++copy) {
      SCOPED_TRACE(copy);
      auto* f = new Form;
      root().appendChild(f);
      boxes().clear();
      LoadFromParsed(*f, parsed, c.size, c.n, false);
      EXPECT_EQ(describe(f), fromText);
      EXPECT_EQ(boxes(), textBoxes);
    }
  }
}

}  // namespace
}  // namespace ui_test
