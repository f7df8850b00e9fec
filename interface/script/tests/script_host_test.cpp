#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/archive/loader.h"
#include "interface/core/control.h"
#include "interface/script/script_host.h"
#include "platform/fs.h"
#include "platform/tests/scoped_restore.h"
#include "refl/DamagedInput.h"
#include "script_fixture.h"

namespace {

using script_test::ScriptTest;

TEST_F(ScriptTest, VectorClasses) {
  struct Case {
    const char* expression;
    const char* shown;
  };
  const Case cases[] = {
      {"vec2(3)", "3,3"},
      {"vec3(-2)", "-2,-2,-2"},
      {"vec2(1, 2) + vec2(3, 4)", "4,6"},
      {"vec2(1, 2) * 2", "2,4"},
      {"vec3(4, 6, 8) / vec3(2, 3, 4)", "2,2,2"},
      {"vec2(5, 7) - 1", "4,6"},
      {"-vec3(1, -2, 3)", "-1,2,-3"},
      {"vec2(1, 2) <=> vec2(1.0005, 2)", "0"},
      {"vec2(1, 2) <=> vec2(1, 3)", "-1"},
      {"vec3(1, 2, 4) <=> vec3(1, 2, 3)", "1"},
      {"vec2(1, 2) <=> vec2(1.002, 0)", "-1"},
      {"vec2(1.5, 2)", "1.5,2"},
      {"vec3(0.123456, 0, -1).tostring()", "0.1235,0,-1"},
      {"vec2(1, 2).x + vec2(1, 2).y", "3"},
      {"typeof vec2(1, 2)", "vec2"},
      {"typeof vec3(1)", "vec3"},
      {"vec2()", "wrong number of parameters"},
      {"vec3(1, 2)", "wrong number of parameters"},
      {"vec2(1, 2, 3)", "wrong number of parameters"},
      {"vec2(1, 2).z", "Member Variable not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string out = print(c.expression);
    EXPECT_EQ(out.substr(0, out.find('\n')), c.shown);
  }
  // Writes, and clones that copy the components.
  EXPECT_EQ(run("local a = vec2(1, 2); local b = clone a; b.x = 5; a.y = 7; print(a + \";\" + b)"), "1,7;5,2");
  EXPECT_EQ(firstLine("local a = vec3(1); a.w = 2"), "Member Variable not found");
}

TEST_F(ScriptTest, PrintGoesToTheDebugOutputAndTruncatesSafely) {
  EXPECT_EQ(run("print(\"hello \" + 1 + \" \" + true)"), "hello 1 true");
  // A text beyond the 4000-unit buffer is cut at 3999 units.
  EXPECT_EQ(run("local s = \"\"; for (local i = 0; i < 5000; i++) s += \"x\"; print(s)"), std::string(3999, 'x'));
}

TEST_F(ScriptTest, RootIntegerIsCreatedThenReplaced) {
  EXPECT_EQ(firstLine("print(mobGrade)"), "the index 'mobGrade' does not exist");
  SetScriptRootInteger(u"mobGrade", 3);
  EXPECT_EQ(print("mobGrade"), "3");
  SetScriptRootInteger(u"mobGrade", 5);
  EXPECT_EQ(print("mobGrade + 1"), "6");
}

TEST_F(ScriptTest, TypeNames) {
  const std::pair<SQObjectType, const char*> cases[] = {
      {OT_NULL, "NULL"},       {OT_INTEGER, "INTEGER"},   {OT_FLOAT, "FLOAT"},
      {OT_BOOL, "BOOL"},       {OT_STRING, "STRING"},     {OT_TABLE, "TABLE"},
      {OT_ARRAY, "ARRAY"},     {OT_USERDATA, "USERDATA"}, {OT_CLOSURE, "CLOSURE"},
      {OT_NATIVECLOSURE, "NATIVECLOSURE"}, {OT_GENERATOR, "GENERATOR"}, {OT_USERPOINTER, "USERPOINTER"},
      {OT_THREAD, "THREAD"},   {OT_CLASS, "CLASS"},       {OT_INSTANCE, "INSTANCE"},
      {OT_WEAKREF, "WEAKREF"}, {OT_FUNCPROTO, "UNKNOWN"}, {OT_OUTER, "UNKNOWN"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(plat::utf16ToUtf8(ScriptTypeName(type)), name);
}

TEST_F(ScriptTest, CompileErrorReport) {
  ScriptSlot slot;
  output.clear();
  CompileScriptText("local x = 1\nlocal y = ;", u"broken.nut", slot);
  EXPECT_TRUE(slot.empty());
  EXPECT_EQ(output, "\nbroken.nut(2), column 12 : expression expected");
  // A failed compilation empties a slot that held code; running it does nothing.
  CompileScriptText("print(1)", u"ok.nut", slot);
  EXPECT_FALSE(slot.empty());
  CompileScriptText("print(", u"ok.nut", slot);
  EXPECT_TRUE(slot.empty());
  output.clear();
  CallScript(slot, nullptr);
  EXPECT_EQ(output, "");
}

TEST_F(ScriptTest, RuntimeErrorReport) {
  const std::string report = run(
      "function inner(i, f, s, b) {\n"
      "  local t = {}; local a = [1]; local n = null; local fn = print;\n"
      "  return i + t;\n"
      "}\n"
      "function middle(x) { local half = 0.125; return inner(7, 2.5, \"str\", true); }\n"
      "function outer() { local flag = false; return middle(1.123456); }\n"
      "outer();\n",
      u"deep.nut");
  // The call levels from the innermost function out (level 0 is the error handler), the
  // locals of each; the last line break removed.
  EXPECT_EQ(report,
            "arith op + on between 'integer' and 'table'\n"
            "CALLSTACK:\n"
            "deep.nut(3) function inner()\n"
            "deep.nut(5) function middle()\n"
            "deep.nut(6) function outer()\n"
            "deep.nut(7) function main()\n"
            "LOCALS:\n"
            "[this] TABLE\n[i] 7\n[f] 2.5\n[s] \"str\"\n[b] true\n[t] TABLE\n[a] ARRAY\n[n] NULL\n[fn] NATIVECLOSURE\n"
            "[this] TABLE\n[x] 1.1235\n[half] 0.125\n"
            "[this] TABLE\n[flag] false\n"
            "[this] TABLE\n[vargv] ARRAY");
}

// Every file of "ui/scripts" runs in the listing's order with the root table as this; a
// file that does not compile is skipped and the later ones still see the earlier globals.
// That file is damaged data: named once in the damaged-input form (one report, with the
// data folder's path), kept for the player's notice, and nothing of it goes to the
// error output.
TEST(ScriptHostFiles, RunsEveryScriptFile) {
  const std::string spec =
      R"json({"packs": ["p0.dat"], "index1": "i1.dat", "index2": "i2.dat", "files": [
      {"name": "ui/scripts/a.nut", "text": "shared <- 41\nprint(\"a \" + (this == getroottable()))"},
      {"name": "ui/scripts/b.nut", "text": "shared = ;"},
      {"name": "ui/scripts/c.nut", "text": "print(\" c \" + (shared + 1))"},
      {"name": "ui/other.nut", "text": "print(\"not a script\")"}]})json";
  ASSERT_TRUE(plat::writeWholeFile("spec.json", spec.data(), spec.size()));
  ASSERT_EQ(std::system("python3 " ORV_SOURCE_DIR "/core/archive/tests/make_archive.py spec.json ."), 0);
  ASSERT_TRUE(StartArchiveFS());
  std::string output;
  std::vector<std::string> damaged;
  refl::forgetNamedDamagedFiles();
  refl::forgetUntoldDamagedFiles();
  refl::DamagedInputSink previous =
      refl::setDamagedInputSink([&](const char* where, const char* what) { damaged.push_back(std::string(where) + ": " + what); });
  plat::setDebugOutputSink([&](std::u16string_view t) { output += plat::utf16ToUtf8(t); });
  InitUIScripts();
  CloseUIScripts();
  plat::setDebugOutputSink(nullptr);
  refl::setDamagedInputSink(std::move(previous));
  ShutdownArchiveFS();
  EXPECT_EQ(output, "a true c 42");
  EXPECT_EQ(damaged, std::vector<std::string>{"ui/scripts/b.nut: line 1, column 11: expression expected; the script is not run"});
  EXPECT_EQ(refl::takeUntoldDamagedFiles(std::chrono::milliseconds(0)), std::vector<std::string>{"ui/scripts/b.nut"});
  refl::forgetNamedDamagedFiles();
  refl::forgetUntoldDamagedFiles();
}

// ---- the VM's life -----------------------------------------------------------------------

std::vector<std::string>& hookLog() {
  static std::vector<std::string> log;
  return log;
}

TEST(ScriptHostLife, PublishedAfterCreationAndWithdrawnBeforeClosing) {
  hookLog().clear();
  static HSQUIRRELVM seen = nullptr;
  g_uiScriptVmHooks.published = [](HSQUIRRELVM v) {
    seen = v;
    hookLog().push_back("published");
  };
  g_uiScriptVmHooks.withdrawn = [](HSQUIRRELVM v) {
    hookLog().push_back(v == seen && UIScriptVm() == v ? "withdrawn" : "withdrawn-wrong");
  };
  InitUIScripts();
  EXPECT_EQ(seen, UIScriptVm());
  EXPECT_NE(seen, nullptr);
  CloseUIScripts();
  EXPECT_EQ(UIScriptVm(), nullptr);
  g_uiScriptVmHooks = {};
  EXPECT_EQ(hookLog(), (std::vector<std::string>{"published", "withdrawn"}));
  // Without a VM every entry point does nothing.
  SetScriptRootInteger(u"mobGrade", 1);
  ScriptSlot slot;
  CompileScriptText("print(1)", u"x", slot);
  EXPECT_TRUE(slot.empty());
  CallScript(slot, nullptr);
  const ScriptCallResult r(slot, nullptr);
  EXPECT_TRUE(r.isNull());
  EXPECT_FALSE(r.succeeded());
}

// A control of a test class that counts its destructions and notes whether the
// interface root had been reset by then.
int g_destroyed = 0;
bool g_rootWasReset = false;
class Counted final : public Control {
 public:
  ~Counted() override {
    ++g_destroyed;
    g_rootWasReset = ui().root.firstChild() == nullptr;
  }
};

TEST(ScriptHostLife, ClosingReleasesWhatScriptsHoldOnce) {
  InterfaceStaticStartup();
  uiStaticObject().reset();
  g_setControlEventListener = &ScriptSetControlEventListener;
  plat::setDebugOutputSink([](std::u16string_view) {});
  SetControlConstructor(5, [] { return static_cast<Control*>(new Counted); });
  test_support::AtExit hooksBack([] {
    SetControlConstructor(5, nullptr);
    g_setControlEventListener = nullptr;
    plat::setDebugOutputSink(nullptr);
  });
  g_destroyed = 0;
  InitUIScripts();
  // A window of the interface, a control held only by a script global, and a control
  // with a script handler held only by native code.
  auto* window = new DControl;
  window->name = "w";
  ui().root.appendChild(window);
  ScriptSlot code;
  CompileScriptText("kept <- Control(\"picturebox\", \"\"); kept2 <- kept; ui.root.firstChild.name = \"win\"", u"t", code);
  CallScript(code, nullptr);
  EXPECT_STREQ(window->name.c_str(), "win");
  SharedRef<Control> native(new DControl);
  const std::string layout = "control=n {\n eventListeners {\n lbClick=`print(1)`\n } }";
  native->loadFromText(layout.data(), int(layout.size()), 0, {0, 0}, false);
  ASSERT_TRUE(native->listeners[int(MouseEventType::lbClick)]);

  StaticObjectBase::resetAll();  // the engine shut-down: windows destroyed first
  EXPECT_EQ(g_destroyed, 0);
  CloseUIScripts();
  EXPECT_EQ(g_destroyed, 1);
  EXPECT_TRUE(g_rootWasReset);
  // The code slot, the handler and its control go after the VM: they touch nothing.
  code.release();
  native->fireEvent(MouseEventType::lbClick, {1, 1});
  native = nullptr;
  EXPECT_EQ(g_destroyed, 1);
}

}  // namespace
