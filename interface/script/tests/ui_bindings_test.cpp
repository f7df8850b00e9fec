/*
 * Drives the Control and ui script classes from script code and checks both the printed results
 * and the native controls behind them. BindingsTest builds a small control tree by hand on top of
 * the script fixture. HandlersTest extends it with a window loaded from text, so that event
 * handlers are compiled during loading and then triggered by mouse events, tag translation and
 * size updates. The expected strings include error messages, since a failed script reports into
 * the same `output` as print.
 */
#include <gtest/gtest.h>

#include <string>

#include "interface/controls/scroll_bar.h"
#include "interface/core/form.h"
#include "interface/script/script_text.h"
#include "interface/script/ui_bindings.h"
#include "script_fixture.h"

namespace {

// A window "login" at (100, 50) with the children "ok" at (10, 20) and "cancel", and a
// window "other", under the interface root.
class BindingsTest : public script_test::ScriptTest {
 protected:
  // The base SetUp has to come first: ui().root and the script VM must be ready before controls
  // are hung into the tree.
  void SetUp() override {
    ScriptTest::SetUp();
    login = add(&ui().root, "login", {100, 50}, {200, 100});
    ok = add(login, "ok", {10, 20}, {50, 20});
    cancel = add(login, "cancel", {70, 20}, {50, 20});
    other = add(&ui().root, "other", {0, 0}, {10, 10});
  }
  static Control* add(Control* parent, const char* name, Tvec<short, 2> pos, Tvec<short, 2> size) {
    auto* c = new DControl;
    c->name = name;
    // The actual and the design geometry start out equal, so a write to `pos` or `ipos` shows up
    // as a difference between the two.
    c->pos = c->designPos = pos;
    c->size = c->designSize = size;
    parent->appendChild(c);
    return c;
  }
  // The children's names of a control, joined by blanks.
  static std::string names(Control* c) {
    std::string s;
    // The blank goes in front of a name once something is there, so an empty control gives an
    // empty string.
    for (Control* k = c->firstChild(); k; k = k->nextSibling()) s += std::string(s.empty() ? "" : " ") + k->name.c_str();
    return s;
  }
  Control* login = nullptr;
  Control* ok = nullptr;
  Control* cancel = nullptr;
  Control* other = nullptr;
};

TEST_F(BindingsTest, ControlAndUiMembers) {
  struct Case {
    const char* code;
    const char* shown;  // the first line of the output
  };
  // Cases that raise an error expect the error text, because it is the first line of the output.
  // Some cases repeat a call on purpose: the second removeThis finds no parent and does nothing,
  // while the local `c` still keeps the control alive. Inserting ok before itself likewise changes
  // nothing, so cancel stays first.
  const Case cases[] = {
      {"local f = Control(\"form\", \"size=30,40\\nhidden=1\"); print(f.type + \" \" + f.size + \" \" + f.visible + \" \" + (f.parent == null))",
       "form 30,40 false true"},
      {"print(Control(\"nosuch\", \"size=5,6\").type + \" \" + Control(\"nosuch\", \"\").sizex)", "control 10"},
      {"Control(\"form\")", "wrong number of parameters"},
      {"local ok = ui.root.get(\"ok\"); ok.pos = vec2(10.9, -3.7); print(ok.pos + \" \" + ok.posx + \" \" + ok.posy)",
       "10,-3 10 -3"},
      {"local ok = login.ok; ok.size = 7; ok.isizex = 70000; ok.anchmax = vec2(100, 50); print(ok.size + \" \" + ok.isize + \" \" + ok.anchmaxx + \" \" + ok.anchmax)",
       "7,7 4464,20 100 100,50"},
      {"print((ui.root.get(\"ok\") <=> login.ok) + \" \" + ((login.ok <=> login.cancel) == -(login.cancel <=> login.ok)))", "0 true"},
      {"print((login.ok <=> login.cancel) != 0)", "true"},
      {"print(login.nothing + \" \" + login.ok.name + \" \" + ui.root.login.cancel.name)", "null ok cancel"},
      {"print(ui.nothing)", "Member Variable not found"},
      {"print(typeof ui.cursorPos + \" \" + typeof ui.canvasSize)", "vec2 vec2"},
      {"ui.cursorPos = 1", "Member Variable not found"},
      {"ui.nothing = 1", "Member Variable not found"},
      {"login.type = \"x\"", "Member Variable not found"},
      {"print(login.get(\"missing\") + \" \" + login.getChildByIndex(2) + \" \" + login.getChildByIndex(-1) + \" \" + login.getChildByIndex(1).name)",
       "null null null cancel"},
      {"print(login.cancel.getIndex() + \" \" + login.getIndex() + \" \" + ui.root.getIndex())", "1 0 -1"},
      {"print(login.ok.nextSibling.name + \" \" + login.cancel.prevSibling.name + \" \" + login.firstChild.name + \" \" + login.lastChild.name + \" \" + login.ok.parent.name + \" \" + login.cancel.nextSibling)",
       "cancel ok ok cancel login null"},
      {"login.insertBefore(login.cancel, login.ok); login.insertBefore(login.ok, login.ok); print(login.firstChild.name)", "cancel"},
      {"other.appendChild(login.ok); other.appendChild(null); print(other.firstChild.name + \" \" + login.firstChild.name)", "ok cancel"},
      {"login.removeChild(other); login.removeChild(login.ok); print(login.firstChild.name + \" \" + (other.parent != null))", "cancel true"},
      {"local c = login.cancel; c.removeThis(); c.removeThis(); print(login.lastChild.name + \" \" + c.parent)", "ok null"},
      {"login.removeChildren(); print(login.firstChild)", "null"},
      {"login.ok.name = 5; login.alpha = 0.5; login.enabled = false; print(login.get(\"5\").name + \" \" + login.alpha + \" \" + login.enabled)",
       "5 0.5 false"},
      {"print((ui.root <=> ui.rootControl) + \" \" + ui.globalScale + \" \" + ui.capturedControl + \" \" + ui.underMouseControl + \" \" + ui.focusedControl)",
       "0 100 null null null"},
      {"local a = login.scrollPos; login.scrollPos = 3; print(a + \" \" + login.scrollPos)", "0 0"},
      // Refused: a `before` that is not a child here, and cycles.
      {"login.insertBefore(login.ok, other)", "before is not a child of this control"},
      {"login.ok.appendChild(login)", "a control cannot be its own descendant"},
      {"login.appendChild(login)", "a control cannot be its own descendant"},
      {"login.ok.insertBefore(ui.root, null)", "a control cannot be its own descendant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The cases move and remove controls, so the tree is rebuilt for each one. Tearing down first
    // matches the SetUp already done by the test framework, and the last SetUp is left for its
    // final TearDown.
    TearDown();
    SetUp();
    // The globals are made again after SetUp because the previous ones referred to controls of the
    // old tree.
    run("login <- ui.root.login; other <- ui.root.other");
    EXPECT_EQ(firstLine(c.code), c.shown);
  }
  // One case creates two controls of an unknown type, and each creation raises its own message
  // box, even though a plain control is made in its place.
  EXPECT_EQ(boxes, std::string("Unrecognized control 'nosuch'\n").append("Unrecognized control 'nosuch'\n"));
}

TEST_F(BindingsTest, ScrollPosReachesOnlyABarOrAFirstChildBar) {
  // scrollPos works through these two hooks; with them unset it reads 0 and ignores writes.
  g_scrollBarAccess = {&ScrollBarPosition, &SetScrollBarPosition};
  auto* bar = new ScrollBar;
  bar->name = "bar";
  bar->page = 30;
  // With no smooth scrolling a new position can be read back at once, within the same script.
  bar->smoothScrollSpeed = 0;
  login->appendChild(bar);
  auto* area = new ScrollableArea;
  area->name = "area";
  login->appendChild(area);
  auto* box = new TextBox;
  box->name = "tb";
  login->appendChild(box);
  struct Case {
    const char* code;
    const char* shown;
  };
  // The bar has a page of 30, so a write of 95 stops at 70, while 40 is kept. For the area and the
  // text box the write leaves their bars at 0 and the read gives 0.
  const Case cases[] = {
      {"login.bar.scrollPos = 40; print(login.bar.scrollPos)", "40"},
      {"login.bar.scrollPos = 95; print(login.bar.scrollPos)", "70"},
      {"login.area.scrollPos = 40; print(login.area.scrollPos)", "0"},
      {"login.tb.scrollPos = 40; print(login.tb.scrollPos)", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    run("login <- ui.root.login");
    EXPECT_EQ(firstLine(c.code), c.shown);
  }
  // The second case wrote last, so the bar's target is still the limited 70 and not 40.
  EXPECT_FLOAT_EQ(bar->target, 70);
  EXPECT_FLOAT_EQ(area->bar->position, 0);
  EXPECT_FLOAT_EQ(box->bar->position, 0);
  // The hooks are global, so they are cleared again to keep this test from affecting others.
  g_scrollBarAccess = {};
}

TEST_F(BindingsTest, WritesReachTheControls) {
  run("local ok = ui.root.login.ok; ok.pos = vec2(10.9, -3.7); ok.anchmin = vec2(25, 75); ok.iposy = 9");
  // Fractions are cut towards zero, so -3.7 gives -3. The later `iposy = 9` goes to designPos and
  // leaves pos alone.
  EXPECT_EQ(ok->pos, (Tvec<short, 2>{10, -3}));
  // anchmin fills the first two of the four anchors; the other two belong to anchmax.
  EXPECT_EQ(ok->anchors[0], 25);
  EXPECT_EQ(ok->anchors[1], 75);
  EXPECT_EQ(ok->designPos.y, 9);
  // Geometry writes lay nothing out: the size stays as written.
  run("ui.root.login.size = vec2(1, 2)");
  EXPECT_EQ(login->size, (Tvec<short, 2>{1, 2}));
  // Capture, focus, and hiding the capture holder.
  run("ui.capturedControl = ui.root.login.ok; ui.focusedControl = ui.root.login.cancel");
  EXPECT_EQ(ui().capture.get(), ok);
  EXPECT_EQ(ui().focus.get(), cancel);
  // Reading back goes through new script instances, which wrap the same native controls.
  EXPECT_EQ(run("print(ui.capturedControl.name + \" \" + ui.focusedControl.name)"), "ok cancel");
  run("ui.root.login.ok.visible = false");
  EXPECT_TRUE(ok->flags & Control::hidden);
  EXPECT_EQ(ui().capture.get(), nullptr);
  run("ui.root.login.ok.visible = true; ui.root.login.enabled = false");
  EXPECT_FALSE(ok->flags & Control::hidden);
  EXPECT_TRUE(login->flags & Control::disabled);
  // The refused insertions leave the tree as it was.
  run("ui.root.login.ok.appendChild(ui.root.login); ui.root.login.insertBefore(ui.root.other, ui.root.other)");
  EXPECT_EQ(names(login), "ok cancel");
  EXPECT_EQ(names(&ui().root), "login other");
}

// The handlers of "eventListeners", loaded with a window.
class HandlersTest : public BindingsTest {
 protected:
  void load(const std::string& children) {
    // The children's text is wrapped in a form named login at (100, 50), the same place and name
    // as the window of the base fixture.
    const std::string text = "form=login,100,50 {\n size=200,100\n children {\n" + children + "\n } }";
    auto* form = new Form;
    ui().root.appendChild(form);
    form->loadFromText(text.data(), int(text.size()), 0, {0, 0}, false);
    // The base fixture's login is still in the tree as well, so tests reach the loaded form
    // through this pointer or as ui.root.lastChild.
    window = form;
  }
  Control* window = nullptr;
};

TEST_F(HandlersTest, MouseHandlerSeesItsEventAndControl) {
  load(" control=ok,10,20 {\n  size=50,20\n  eventListeners {\n"
       "   lbClick=`print(event.type + \" \" + event.pos + \" \" + control.name + \" \" + (control <=> ui.root.lastChild.ok))`\n"
       "   rbClick=`nosuch()`\n  } }\n"
       " control=bad,70,20 {\n  size=50,20\n  eventListeners {\n   lbClick=`print(`\n   click=`print(1)`\n  } }");
  Control* okc = window->findChild("ok", false);
  Control* bad = window->findChild("bad", false);
  ASSERT_TRUE(okc && bad);
  // Compiled under the control path; a handler that did not compile does nothing.
  EXPECT_EQ(output, "\nlogin.bad:lbClick(1), column 7 : expression expected");
  output.clear();
  // The window is at (100, 50) and ok at (10, 20) inside it, so ok starts at (110, 70). The point
  // (113, 74) therefore arrives as the local position 3,4.
  ui().mouseEvent(MouseEventType::lbClick, {113, 74});
  EXPECT_EQ(output, "lbClick 3,4 ok 0");
  output.clear();
  // bad starts at (170, 70), so this point hits it, but its lbClick handler failed to compile and
  // is empty.
  ui().mouseEvent(MouseEventType::lbClick, {173, 74});
  EXPECT_EQ(output, "");
  // "click" is no event: nothing was installed for it.
  for (const auto& l : bad->listeners) EXPECT_TRUE(!l || l.get() == bad->listeners[int(MouseEventType::lbClick)].get());
  EXPECT_FALSE(bad->tagTranslator);
  EXPECT_FALSE(bad->resizeListener);
  // The report of a runtime error names the handler.
  okc->fireEvent(MouseEventType::rbClick, {1, 1});
  EXPECT_EQ(output.substr(0, output.find("LOCALS")),
            "the index 'nosuch' does not exist\nCALLSTACK:\nlogin.ok:rbClick(1) function main()\n");
  // The environment is shared and keeps what handlers write.
  EXPECT_EQ(firstLine("print(1)"), "1");
}

TEST_F(HandlersTest, TagTranslatorsAndResize) {
  load(" control=ok,10,20 {\n  size=50,20\n  eventListeners {\n"
       "   tagTranslator=`::asked <- (\"asked\" in getroottable() ? ::asked : 0) + 1; return null`\n"
       "   resize=`print(\"resized \" + control.name + \" \" + event.type)`\n  } }");
  run("ui.root.login.ok; ui.root.get(\"login\")");
  // The window's translator, written after loading through the same binding.
  ScriptSetControlEventListener(window, AString("tagTranslator"),
                                AString("if (tag == \"Count\") return 5; if (tag == \"Echo\") return tag + \"/\" + tagValue + \"/\" + event.type + \"/\" + control.name; return null"));
  Control* okc = window->findChild("ok", false);
  // The tags start at ok, whose translator counts the question and returns null, so the window's
  // translator is asked next. Three tags give asked = 3. In the Echo answer control.name is ok,
  // the control the text belongs to, and not the window that holds the translator.
  WideString text(u"n=<Count=2> <Echo=v> <None>");
  TranslateTextTags(text, okc);
  EXPECT_EQ(plat::utf16ToUtf8(text.view()), "n=5 Echo/v/tagTranslator/ok <None>");
  EXPECT_EQ(print("asked"), "3");
  // Without a translator up the tree the tag stays.
  WideString plain(u"<Count=2>");
  TranslateTextTags(plain, other);
  EXPECT_EQ(plat::utf16ToUtf8(plain.view()), "<Count=2>");
  output.clear();
  // Updating the sizes is enough to call the resize listener; the size itself need not change
  // here.
  okc->updateSizes();
  EXPECT_EQ(output, "resized ok resize");
}

}  // namespace
