// Shared test support: a fresh interface VM per test with its output captured, the
// script binding of "eventListeners" installed, and the engine shut-down's order at the
// end (the static objects' reset, then the VM closed).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/strings/static_object.h"
#include "interface/core/control_load.h"
#include "interface/core/ui.h"
#include "interface/script/script_host.h"
#include "interface/script/ui_bindings.h"
#include "platform/debug_output.h"
#include "platform/msgbox.h"
#include "platform/text.h"

namespace script_test {

class ScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InterfaceStaticStartup();
    uiStaticObject().reset();
    plat::setDebugOutputSink([this](std::u16string_view t) { output += plat::utf16ToUtf8(t); });
    plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes += plat::utf16ToUtf8(r.text) + "\n";
      return plat::MsgAnswer::Ok;
    });
    g_setControlEventListener = &ScriptSetControlEventListener;
    InitUIScripts();
  }
  void TearDown() override {
    StaticObjectBase::resetAll();
    CloseUIScripts();
    g_setControlEventListener = nullptr;
    plat::setMessageBoxHandler(nullptr);
    plat::setDebugOutputSink(nullptr);
  }

  // Runs code as a script file runs (root table as this); the output it made.
  std::string run(const std::string& code, std::u16string_view source = u"test") {
    output.clear();
    ScriptSlot slot;
    CompileScriptText(code, source, slot);
    CallScript(slot, nullptr);
    return output;
  }
  // What print shows for the value of expression.
  std::string print(const std::string& expression) { return run("print(" + expression + ")"); }
  // The first line of the output (a runtime report's message).
  std::string firstLine(const std::string& code) {
    const std::string out = run(code);
    return out.substr(0, out.find('\n'));
  }

  std::string output;
  std::string boxes;
};

}  // namespace script_test
