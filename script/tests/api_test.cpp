// The C API as the host uses it: compiling, calling, native closures, classes made from
// C with release hooks, error reporting, references and the class-binding layer.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "script/sqbind.h"
#include "script/tests/script_harness.h"

namespace {

using sqtest::Narrow;
using sqtest::Vm;

// The value at the top is read without being popped, so the caller still has to count it in its
// own sq_pop. The marker text for a non-string makes a failed comparison readable instead of
// crashing on a null pointer.
std::string TopString(HSQUIRRELVM v) {
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_getstring(v, -1, &s))) return "<not a string>";
  return Narrow(s);
}

// Borrows the source text, which must outlive the compile call, and keeps the read position
// between callbacks.
struct ByteReader {
  const std::string* text;
  size_t pos = 0;
};
// The compiler pulls one character per call and takes 0 as the end of the source. The cast to
// unsigned char matters: with a signed char, byte 0xE9 would come out as -23 instead of 233.
SQInteger ReadByte(SQUserPointer p) {
  ByteReader* r = static_cast<ByteReader*>(p);
  if (r->pos >= r->text->size()) return 0;
  return (unsigned char)(*r->text)[r->pos++];
}

TEST(ScriptApi, CompilesNarrowTextThroughAReaderAndWideBuffers) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  // One byte per character: byte 0xE9 becomes U+00E9.
  std::string narrow = "return \"caf\xE9\".len() * 10 + 1";
  ByteReader r{&narrow};
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compile(v, ReadByte, &r, u"narrow", SQTrue))) << vm.err;
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  SQInteger n = 0;
  sq_getinteger(v, -1, &n);
  // The literal holds four characters, c, a, f and U+00E9, so the script computes 4 * 10 + 1 = 41.
  // Any other reading of the last byte that changed the length would show here.
  EXPECT_EQ(41, n);
  // sq_call takes its arguments off the stack but leaves the closure, so the result and the
  // closure are the two values to drop.
  sq_pop(v, 2);

  // Cyrillic letters show that toupper maps characters outside ASCII and that the wide buffer
  // reaches the string unchanged.
  std::u16string wide = u"return \"\u043F\u0440\u0438\u0432\u0435\u0442\".toupper()";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, wide.c_str(), (SQInteger)wide.size(), u"<script>", SQTrue)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  const SQChar* s = nullptr;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getstring(v, -1, &s)));
  // The text belongs to the string still on the stack, so it is compared before the pop that may
  // release it.
  EXPECT_EQ(std::u16string(u"\u041F\u0420\u0418\u0412\u0415\u0422"), std::u16string(s));
  sq_pop(v, 2);
  EXPECT_EQ(0, sq_gettop(v));
}

TEST(ScriptApi, CallsWithParametersAndReturnValue) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  // The second statement creates offset in the root table. The call below passes that table as
  // this, which is how this.offset finds it.
  ASSERT_TRUE(vm.Run("function mix(a, b, c) { return a * 100 + b * 10 + c + this.offset }\noffset <- 0.5"));
  sq_pushroottable(v);
  sq_pushstring(v, u"mix", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);  // this
  sq_pushinteger(v, 1);
  sq_pushinteger(v, 2);
  sq_pushfloat(v, 3.0f);
  // The count includes this, so three script arguments make 4.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 4, SQTrue, SQTrue)));
  SQFloat f = 0;
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getfloat(v, -1, &f)));
  // 1 * 100 + 2 * 10 + 3.0 + 0.5 = 123.5. One float operand is enough to turn the sum into a
  // float, which the type check below confirms.
  EXPECT_FLOAT_EQ(123.5f, f);
  EXPECT_EQ(OT_FLOAT, sq_gettype(v, -1));
  sq_pop(v, 3);  // result, closure, root
  EXPECT_EQ(0, sq_gettop(v));

  // A failing call returns an error, reports once and leaves the stack as it was.
  ASSERT_TRUE(vm.Run("function boom() { throw \"bad\" }"));
  sq_pushroottable(v);
  sq_pushstring(v, u"boom", -1);
  sq_get(v, -2);
  sq_pushroottable(v);
  // The report is compared as a whole, so text left by earlier runs has to go first.
  vm.err.clear();
  EXPECT_TRUE(SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)));
  EXPECT_EQ("runtime: bad\n", vm.err);
  sq_getlasterror(v);
  EXPECT_EQ("bad", TopString(v));
  // The failed call removed its argument and pushed no result. What remains is the error text, the
  // closure and the root table.
  sq_pop(v, 3);
  EXPECT_EQ(0, sq_gettop(v));
}

// Index 1 is this, so the script's arguments start at 2 and the stack height tells how many there
// are. With no arguments the loop does not run and the sum is 0.
SQInteger NativeSum(HSQUIRRELVM v) {
  SQInteger n = sq_gettop(v), sum = 0;
  for (SQInteger i = 2; i <= n; i++) {
    SQInteger x = 0;
    sq_getinteger(v, i, &x);
    sum += x;
  }
  sq_pushinteger(v, sum);
  return 1;
}
// Free values lie above the arguments. The factor is at index 3 only when the script passes
// exactly one argument; with two it would be at 4.
SQInteger NativeScaled(HSQUIRRELVM v) {  // one free value: the factor
  SQInteger x = 0, k = 0;
  sq_getinteger(v, 2, &x);
  sq_getinteger(v, 3, &k);
  sq_pushinteger(v, x * k);
  return 1;
}

TEST(ScriptApi, NativeClosuresCheckTheirParameters) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  sq_pushroottable(v);
  sq_pushstring(v, u"sum3", -1);
  sq_newclosure(v, NativeSum, 0);
  // Both the count and the mask include this: four values, the first of any type and the other
  // three integer or float.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_setparamscheck(v, 4, u".nnn")));
  // The key and the closure sit on top of the table, which puts the table at -3. sq_newslot pops
  // both, so the next registration starts from the same layout.
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"sumany", -1);
  sq_newclosure(v, NativeSum, 0);
  // A negative count is a minimum: at least two values, this and one integer. The mask describes
  // only those two, and the test passes four arguments through it as well.
  sq_setparamscheck(v, -2, u".i");
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"triple", -1);
  sq_pushinteger(v, 3);
  // Creating the closure consumes the 3 pushed just before it, so the name is directly below the
  // closure when the slot is made.
  sq_newclosure(v, NativeScaled, 1);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);

  ASSERT_TRUE(vm.Run("print(sum3(1, 2, 3) + \" \" + sumany(5) + \" \" + sumany(1, 2, 3, 4) + \" \" + triple(14))"));
  EXPECT_EQ("6 5 10 42", vm.out);
  struct Case {
    const char* code;
    const char* error;
  } cases[] = {
      {"sum3(1, 2)", "wrong number of parameters"},
      {"sum3(1, 2, 3, 4)", "wrong number of parameters"},
      {"sum3(1, \"x\", 3)", "parameter 2 has an invalid type 'string' ; expected: 'integer or float'"},
      {"sumany()", "wrong number of parameters"},
      {"sumany(1.5)", "parameter 1 has an invalid type 'float' ; expected: 'integer'"},
  };
  // Error messages number the script's arguments without this. The string in sum3(1, "x", 3) is at
  // stack index 3 but is reported as parameter 2.
  for (const Case& c : cases) {
    vm.err.clear();
    EXPECT_FALSE(vm.Run(c.code)) << c.code;
    EXPECT_EQ(c.error, vm.lastError()) << c.code;
  }
}

// Release hooks are plain functions that receive only the user pointer and a size, so the results
// are kept in globals. Each test that uses them resets both first.
int g_hooks = 0;
std::vector<intptr_t> g_released;
// The user pointers in these tests are small numbers used as tags. They are recorded and never
// dereferenced, so the list shows which instance was released.
SQInteger CountingHook(SQUserPointer p, SQInteger) {
  g_hooks++;
  g_released.push_back((intptr_t)p);
  return 1;
}

TEST(ScriptApi, ReleaseHooksFireExactlyOnce) {
  g_hooks = 0;
  g_released.clear();
  {
    // The VM lives in an inner block so that its shutdown, and the hooks that fires, happen before
    // the final checks.
    Vm vm;
    HSQUIRRELVM v = vm.v();
    sq_pushroottable(v);
    sq_pushstring(v, u"Thing", -1);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_newclass(v, SQFalse)));
    sq_newslot(v, -3, SQFalse);
    // An instance dropped by the script: the hook fires when its last reference goes.
    sq_pushstring(v, u"Thing", -1);
    sq_get(v, -2);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_createinstance(v, -1)));
    sq_setinstanceup(v, -1, (SQUserPointer)1);
    sq_setreleasehook(v, -1, CountingHook);
    SQUserPointer up = nullptr;
    ASSERT_TRUE(SQ_SUCCEEDED(sq_getinstanceup(v, -1, &up, nullptr)));
    EXPECT_EQ((SQUserPointer)1, up);
    sq_pushstring(v, u"held", -1);
    sq_push(v, -2);
    // From the top the stack holds the instance, the key, the instance again, the class and the
    // root table, hence -5.
    sq_newslot(v, -5, SQFalse);  // root.held = instance
    sq_pop(v, 2);                // instance, class
    EXPECT_EQ(0, g_hooks);
    // The host's stack copies were popped above, so root.held is the last reference and clearing
    // it releases the instance immediately, without a collection.
    ASSERT_TRUE(vm.Run("held = null"));
    EXPECT_EQ(1, g_hooks);

    // A second instance kept in a reference cycle, and a third held only by a native
    // reference: both are released by sq_close, each once.
    sq_pushstring(v, u"Thing", -1);
    sq_get(v, -2);
    sq_createinstance(v, -1);
    sq_setinstanceup(v, -1, (SQUserPointer)2);
    sq_setreleasehook(v, -1, CountingHook);
    sq_pushstring(v, u"cyc", -1);
    sq_push(v, -2);
    sq_newslot(v, -5, SQFalse);
    sq_pop(v, 1);
    sq_createinstance(v, -1);
    sq_setinstanceup(v, -1, (SQUserPointer)3);
    sq_setreleasehook(v, -1, CountingHook);
    HSQOBJECT ref;
    sq_getstackobj(v, -1, &ref);
    // An HSQOBJECT is a bare handle that holds nothing by itself. This reference keeps the third
    // instance alive after the pop, and it is left in place on purpose so that closing the VM has
    // to deal with it.
    sq_addref(v, &ref);
    sq_pop(v, 3);
    // The table refers to itself directly and through the closure that captures it. Once cyc is
    // cleared only this cycle holds instance 2, so reference counting alone cannot free it and the
    // hook count stays at 1.
    ASSERT_TRUE(vm.Run("local t = { inst = cyc }; t.self <- t; t.f <- function() { return t }; cyc = null"));
    EXPECT_EQ(1, g_hooks);
  }
  EXPECT_EQ(3, g_hooks);
  // The order in which shutdown releases the remaining objects is not part of the contract, so the
  // tags are sorted before comparing.
  std::sort(g_released.begin(), g_released.end());
  EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), g_released);
}

TEST(ScriptApi, CollectorFreesCyclesNothingReaches) {
  g_hooks = 0;
  g_released.clear();
  Vm vm;
  HSQUIRRELVM v = vm.v();
  // The instance refers to the table through owner, and the table refers back through inst and is
  // captured by its own closure fn. Root.kept is the only way in from outside.
  ASSERT_TRUE(vm.Run("class mk { owner = null }\n"
                     "function make() { local t = { inst = mk() }; t.inst.owner = t; t.fn <- function() { return t.inst }; return t.inst }\n"
                     "kept <- make()"));
  sq_pushroottable(v);
  sq_pushstring(v, u"kept", -1);
  sq_get(v, -2);
  sq_setinstanceup(v, -1, (SQUserPointer)7);
  sq_setreleasehook(v, -1, CountingHook);
  sq_pop(v, 2);
  sq_collectgarbage(v);
  EXPECT_EQ(0, g_hooks);  // still reachable through root.kept
  ASSERT_TRUE(vm.Run("kept = null"));
  EXPECT_EQ(0, g_hooks);  // the closure stored in its own table keeps the cycle alive
  // The return value counts what the collection freed, so it must be positive now that nothing
  // outside reaches the cycle.
  EXPECT_GT(sq_collectgarbage(v), 0);
  EXPECT_EQ(1, g_hooks);
  // Values only code refers to (an enum table used whole) survive a collection.
  ASSERT_TRUE(vm.Run("enum E { A = 3 }\nfunction getE() { local e = E; return e }"));
  // Replacing the constant table removes the other holder of E. Afterwards the compiled function
  // getE is what keeps the enum alive, so the collector has to visit the values functions refer
  // to.
  ASSERT_TRUE(vm.Run("setconsttable({})"));
  sq_collectgarbage(v);
  ASSERT_TRUE(vm.Run("print(getE().A)"));
  EXPECT_EQ("3", vm.out);
}

std::string g_compileReport;
// Joins every part of the report into one string, so a single comparison checks message, source,
// line and column together.
void CompileReport(HSQUIRRELVM, const SQChar* desc, const SQChar* src, SQInteger line, SQInteger column) {
  g_compileReport = Narrow(src) + "(" + std::to_string(line) + "), column " + std::to_string(column) + " : " + Narrow(desc);
}

TEST(ScriptApi, CompileErrorsReachTheHandlerWithSourceLineAndColumn) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  sq_setcompilererrorhandler(v, CompileReport);
  struct Case {
    std::u16string code;
    std::string report;
  } cases[] = {
      {u"local a = 1\nlocal b = = 2", "login.ok:lbClick(2), column 12 : expression expected"},
      {u"x <- \"unterminated", "login.ok:lbClick(1), column 19 : unfinished string"},
      {u"function f( {", "login.ok:lbClick(1), column 14 : expected 'IDENTIFIER'"},
      {u"local x = 1 local y = 2", "login.ok:lbClick(1), column 18 : end of statement expected (; or lf)"},
  };
  // Columns count from 1 and point just past the last text read. In "local b = = 2" the second =
  // is character 11 and the report says 12; the unterminated string ends at character 18 and gives
  // 19.
  for (const Case& c : cases) {
    g_compileReport.clear();
    EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, c.code.c_str(), (SQInteger)c.code.size(), u"login.ok:lbClick", SQTrue)));
    EXPECT_EQ(c.report, g_compileReport);
  }
  // Without raiseerror the handler is not called, the message is still the last error.
  g_compileReport.clear();
  std::u16string bad = u"}";
  EXPECT_TRUE(SQ_FAILED(sq_compilebuffer(v, bad.c_str(), 1, u"x", SQFalse)));
  EXPECT_EQ("", g_compileReport);
  EXPECT_EQ(0, sq_gettop(v));
}

// The compiler recurses once per level of nesting in the source: past its bound any shape
// of nesting is a compile error at that place, a script nested a million levels is no
// stack overflow, and one nested as deep as real scripts compiles.
TEST(ScriptApi, NestingPastTheBoundIsACompileErrorWhateverItsShape) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  sq_setcompilererrorhandler(v, CompileReport);
  const std::string tooDeep = "expression or statement nested too deeply";
  // A table or an argument list holds a register a level, so those run out of registers
  // first: the same refusal, in the register bound's words.
  const std::string tooManyRegisters = "too many locals or temporaries in one function";
  // The report member is a reference to one of the two strings above, so those must be declared
  // first and outlive the array.
  struct Shape {
    const char* what;
    std::string before, open, inner, close;
    const std::string& report;
  } shapes[] = {
      {"parentheses", "local a = ", "(", "1", ")", tooDeep},
      {"blocks", "", "{", "", "}", tooDeep},
      {"arrays", "local a = ", "[", "", "]", tooDeep},
      {"tables", "local a = ", "{b = ", "1", "}", tooManyRegisters},
      {"negations", "local a = ", "- ", "1", "", tooDeep},
      {"assignments", "local a\n", "a = ", "1", "", tooDeep},
      {"conditions", "", "if (a) ", "a = 1", "", tooDeep},
      {"loops", "", "while (a) ", "a = 1", "", tooDeep},
      {"functions", "local f = ", "function() { return ", "1", "}", tooDeep},
      {"calls", "", "print(", "1", ")", tooManyRegisters},
  };
  // Repeats the opening text, places the core and closes as many times: three negations give
  // "local a = - - - 1". The space after each minus keeps two of them from being read as the --
  // operator. Shapes without a closing text just end at the core.
  const auto nested = [](const Shape& s, size_t depth) {
    std::string code = s.before;
    for (size_t i = 0; i < depth; ++i) code += s.open;
    code += s.inner;
    for (size_t i = 0; i < depth; ++i) code += s.close;
    return sqtest::Widen(code);
  };
  for (const Shape& s : shapes) {
    for (const size_t depth : {size_t(40), size_t(1'000'000)}) {
      SCOPED_TRACE(std::string(s.what) + " " + std::to_string(depth) + " deep");
      const std::u16string code = nested(s, depth);
      g_compileReport.clear();
      const bool compiled = SQ_SUCCEEDED(sq_compilebuffer(v, code.c_str(), (SQInteger)code.size(), u"deep.nut", SQTrue));
      // 100 merely separates the two depths tried, 40 and a million; it is not the compiler's own
      // bound.
      if (depth < 100) {
        EXPECT_TRUE(compiled) << g_compileReport;
        // A successful compile pushes a closure. Dropping it here keeps the stack empty for the
        // check after the loops.
        if (compiled) sq_pop(v, 1);
      } else {
        EXPECT_FALSE(compiled);
        // CompileReport puts " : " before the message, so the search ties the text to the start of
        // the message while leaving line and column open.
        EXPECT_NE(g_compileReport.find(" : " + s.report), std::string::npos) << g_compileReport;
      }
    }
  }
  EXPECT_EQ(0, sq_gettop(v));
}

// The report the interface host builds: message, call stack from level 1, locals.
std::string g_report;
// Runs as a native closure with this at index 1 and the error value at 2. An error that is not a
// string makes sq_getstring fail and gives the generic first line.
SQInteger HostErrorHandler(HSQUIRRELVM v) {
  if (sq_gettop(v) < 1) return 0;
  std::string text;
  const SQChar* msg = nullptr;
  text = SQ_SUCCEEDED(sq_getstring(v, 2, &msg)) ? Narrow(msg) + "\n" : "Unknown error\n";
  text += "CALLSTACK:\n";
  SQStackInfos si;
  // Level 0 is the handler's own frame, so the walk starts at 1 and ends when there is no such
  // level.
  for (SQInteger level = 1; SQ_SUCCEEDED(sq_stackinfos(v, level, &si)); level++)
    text += (si.source ? Narrow(si.source) : "unknown") + "(" + std::to_string(si.line) + ") function " +
            (si.funcname ? Narrow(si.funcname) : "unknown") + "()\n";
  text += "LOCALS:\n";
  for (SQUnsignedInteger level = 0; level < 10; level++) {
    for (SQUnsignedInteger i = 0;; i++) {
      // A name that is found comes with its value pushed on the stack, which is why each round
      // pops one. A null name pushes nothing and ends the level, so levels without locals add no
      // text.
      const SQChar* name = sq_getlocal(v, level, i);
      if (!name) break;
      std::string val;
      switch (sq_gettype(v, -1)) {
        case OT_INTEGER: { SQInteger n; sq_getinteger(v, -1, &n); val = std::to_string(n); break; }
        case OT_STRING: { const SQChar* s; sq_getstring(v, -1, &s); val = "\"" + Narrow(s) + "\""; break; }
        case OT_TABLE: val = "TABLE"; break;
        case OT_NULL: val = "NULL"; break;
        default: val = "OTHER"; break;
      }
      sq_pop(v, 1);
      text += "[" + Narrow(name) + "] " + val + "\n";
    }
  }
  g_report = text;
  return 0;
}

TEST(ScriptApi, RuntimeErrorHandlerSeesCallStackAndLocals) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  sq_newclosure(v, HostErrorHandler, 0);
  // Takes the closure off the stack and puts it in place of the handler the VM had until now.
  sq_seterrorhandler(v);
  g_report.clear();
  EXPECT_FALSE(vm.Run("function inner(a) {\n  local b = \"txt\"\n  return a.missing\n}\n"
                      "function outer() {\n  local n = 5\n  return inner({})\n}\nouter()",
                      "ui/scripts/test.nut"));
  // The call in outer is a return of inner's result, yet outer keeps its own line and its locals.
  // Within a frame the locals come in order of declaration: this, parameters, then local
  // variables. vargv has a type the handler's switch does not name, so it prints as OTHER.
  EXPECT_EQ(
      "the index 'missing' does not exist\n"
      "CALLSTACK:\n"
      "ui/scripts/test.nut(3) function inner()\n"
      "ui/scripts/test.nut(7) function outer()\n"
      "ui/scripts/test.nut(9) function main()\n"
      "LOCALS:\n"
      "[this] TABLE\n[a] TABLE\n[b] \"txt\"\n"
      "[this] TABLE\n[n] 5\n"
      "[this] TABLE\n[vargv] OTHER\n",
      g_report);
  // Caught errors never reach the handler.
  g_report.clear();
  EXPECT_TRUE(vm.Run("try { throw \"x\" } catch (e) {}"));
  EXPECT_EQ("", g_report);
}

TEST(ScriptApi, ReferencesKeepObjectsAcrossCalls) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  std::u16string code = u"return event.type + \":\" + control";
  ASSERT_TRUE(SQ_SUCCEEDED(sq_compilebuffer(v, code.c_str(), (SQInteger)code.size(), u"<script>", SQTrue)));
  HSQOBJECT slot;
  // The handle must be given a reference before the closure is popped, or it would refer to a
  // released object.
  sq_getstackobj(v, -1, &slot);
  sq_addref(v, &slot);
  sq_pop(v, 1);
  sq_newtable(v);  // an environment table used as this
  HSQOBJECT env;
  sq_getstackobj(v, -1, &env);
  sq_addref(v, &env);
  sq_pushstring(v, u"event", -1);
  sq_newtable(v);
  sq_pushstring(v, u"type", -1);
  sq_pushstring(v, u"lbClick", -1);
  sq_newslot(v, -3, SQFalse);
  // The first sq_newslot filled the inner table. Now that table is itself the value, under the key
  // "event", and -3 is the environment table.
  sq_newslot(v, -3, SQFalse);
  sq_pushstring(v, u"control", -1);
  sq_pushinteger(v, 12);
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  for (int i = 0; i < 3; i++) {
    sq_pushobject(v, slot);
    // The environment takes the place of the root table as this, so the bare names event and
    // control in the script resolve in it.
    sq_pushobject(v, env);
    ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
    EXPECT_EQ("lbClick:12", TopString(v));
    sq_tostring(v, -1);
    // sq_tostring pushed a further string, so the text, the result and the closure go.
    sq_pop(v, 3);
  }
  // Pushing and calling the closure three times leaves the count at the one sq_addref, so the
  // single release below is the last and returns true.
  EXPECT_EQ(1u, sq_getrefcount(v, &slot));
  EXPECT_TRUE(sq_release(v, &slot));
  EXPECT_TRUE(sq_release(v, &env));
  EXPECT_EQ(0, sq_gettop(v));
}

// Container slots holding weak references, read from the host: sq_get, sq_rawget and sq_next
// give the object, or null once it is gone; a weak reference on the stack stays one.
TEST(ScriptApi, ContainerReadsGoThroughWeakReferences) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  // One holder of each kind that can store a slot: a table, an array, an instance and a class with
  // a static member. The instance is a script local and lives on through the holders array.
  ASSERT_TRUE(vm.Run("target <- [1, 2, 3]\n"
                     "class Holder { field = null; static shared = null }\n"
                     "Holder.shared = target.weakref()\n"
                     "local inst = Holder()\ninst.field = target.weakref()\n"
                     "holders <- [{ slot = target.weakref() }, [target.weakref()], inst, Holder]\n"
                     "function weak() { local w = target.weakref(); return w }"));
  struct Case {
    SQInteger holder;     // index into holders
    const SQChar* key;    // null: the integer key 0
  };
  const Case cases[] = {{0, u"slot"}, {1, nullptr}, {2, u"field"}, {3, u"shared"}};
  auto pushKey = [&](const Case& c) {
    if (c.key) sq_pushstring(v, c.key, -1);
    else sq_pushinteger(v, 0);
  };
  // The checks run once while the target lives and once after it is gone. A failed ASSERT leaves
  // only this lambda, not the test, so the calls after it still run.
  auto checkReads = [&](SQObjectType want) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.holder);
      SQInteger top = sq_gettop(v);
      sq_pushroottable(v);
      sq_pushstring(v, u"holders", -1);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
      sq_pushinteger(v, c.holder);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
      pushKey(c);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
      EXPECT_EQ(want, sq_gettype(v, -1));
      sq_pop(v, 1);
      pushKey(c);
      ASSERT_TRUE(SQ_SUCCEEDED(sq_rawget(v, -2)));
      EXPECT_EQ(want, sq_gettype(v, -1));
      sq_pop(v, 1);
      int seen = 0;
      // A null iterator starts the walk. Each sq_next finds the container below the iterator and
      // pushes a key and a value, and both must be popped before the next round so that the
      // iterator is on top again.
      sq_pushnull(v);  // iterator
      while (SQ_SUCCEEDED(sq_next(v, -2))) {
        EXPECT_NE(OT_WEAKREF, sq_gettype(v, -1));
        const SQChar* k = nullptr;
        // String keys are compared by content. The array holds a single element, so any integer
        // key is the one wanted.
        if (c.key ? SQ_SUCCEEDED(sq_getstring(v, -2, &k)) && std::u16string(k) == c.key
                  : sq_gettype(v, -2) == OT_INTEGER) {
          EXPECT_EQ(want, sq_gettype(v, -1));
          seen++;
        }
        sq_pop(v, 2);
      }
      EXPECT_EQ(1, seen);
      // The holder, the array, the root table and the iterator are still on the stack; restoring
      // the height drops them together.
      sq_settop(v, top);
    }
  };
  checkReads(OT_ARRAY);
  sq_pushroottable(v);
  sq_pushstring(v, u"weak", -1);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_get(v, -2)));
  sq_pushroottable(v);
  ASSERT_TRUE(SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQTrue)));
  EXPECT_EQ(OT_WEAKREF, sq_gettype(v, -1));
  // Pushes the object behind the weak reference, leaving the reference itself below it.
  ASSERT_TRUE(SQ_SUCCEEDED(sq_getweakrefval(v, -1)));
  EXPECT_EQ(OT_ARRAY, sq_gettype(v, -1));
  // The array just pushed is a strong reference. Left on the stack it would keep the target alive
  // and the null checks below would fail.
  sq_settop(v, 0);
  // The holders keep only weak references: dropping the root's one strong reference frees it.
  ASSERT_TRUE(vm.Run("target = null"));
  checkReads(OT_NULL);
}

struct Entity {
  int16_t level = 7;
};
// The free value is the last one on the stack, so -1 finds it whatever the number of arguments.
// Position 4 gives 4 * 1.5 = 6.
SQInteger StatGetter(HSQUIRRELVM v) {  // free value: the stat position
  SQInteger pos = 0;
  sq_getinteger(v, -1, &pos);
  sq_pushfloat(v, (SQFloat)pos * 1.5f);
  return 1;
}

TEST(ScriptApi, BoundClassesServeMembersThroughGetterAndSetterTables) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  Entity e;
  {
    Sqrat::Class cls(v);
    cls.Var(u"level", &Entity::level);
    // This is the free value of the getter bound on the next line.
    sq_pushinteger(v, 4);
    cls.Prop(u"hp", StatGetter);
    sq_pushroottable(v);
    sq_pushstring(v, u"player", -1);
    // The instance refers to the host's own Entity rather than a copy, as the check of e.level
    // after the script's assignment shows. The entity must therefore outlive the scripts that use
    // it.
    cls.PushInstance(&e);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }
  ASSERT_TRUE(vm.Run("print(player.level + \" \" + player.hp)\nplayer.level = 70000"));
  EXPECT_EQ("7 6", vm.out);
  // The member is 16 bits wide, so the script's 70000 wraps to 70000 - 65536 = 4464.
  EXPECT_EQ((int16_t)70000, e.level);
  EXPECT_FALSE(vm.Run("print(player.nothing)"));
  EXPECT_EQ("Member Variable not found", vm.lastError());
  // hp was bound with a getter only, so writing it fails with the same message as an unknown name.
  EXPECT_FALSE(vm.Run("player.hp = 1"));
  EXPECT_EQ("Member Variable not found", vm.lastError());
}

// A fallback reader answers the members that no getter serves; a getter still wins.
SQInteger EchoMember(HSQUIRRELVM v) {
  const SQChar* name = nullptr;
  sq_getstring(v, 2, &name);
  if (std::u16string(name) == u"missing") return 0;  // no value: the script reads null
  // The temporary string lives until the end of the full expression, so its buffer is valid for
  // the whole call.
  sq_pushstring(v, (std::u16string(u"<") + name + u">").c_str(), -1);
  return 1;
}

TEST(ScriptApi, BoundClassFallbackReadsOtherMembers) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  Entity e;
  {
    Sqrat::Class cls(v);
    cls.Var(u"level", &Entity::level);
    cls.Fallback(EchoMember);
    sq_pushroottable(v);
    sq_pushstring(v, u"player", -1);
    cls.PushInstance(&e);
    sq_newslot(v, -3, SQFalse);
    sq_pop(v, 1);
  }
  // level comes from its getter, other from the fallback, and missing reads as null, so the
  // comparison adds "true" to the text.
  ASSERT_TRUE(vm.Run("print(player.level + player.other + (player.missing == null))"));
  EXPECT_EQ("7<other>true", vm.out);
  // The fallback serves reads only; a write to the same name still fails.
  EXPECT_FALSE(vm.Run("player.other = 1"));
  EXPECT_EQ("Member Variable not found", vm.lastError());
}

TEST(ScriptApi, RunawayRecursionIsAScriptError) {
  Vm vm;
  struct Case {
    const char* code;
  } cases[] = {
      {"function f(n) { return f(n + 1) }\nf(0)"},
      // Recursion through a metamethod nests native calls instead of script frames.
      {"class R { function _get(k) { return this[k + \"x\"] } }\nlocal x = R().a"},
      {"local t = {}; t.setdelegate({ _add = function(o) { return this + o } }); local r = t + 1"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(vm.Run(c.code)) << c.code;
    std::string e = vm.lastError();
    // Which limit is reached first depends on whether the recursion stacks script frames or nested
    // native calls, so either message is accepted.
    EXPECT_TRUE(e == "stack overflow" || e == "native stack overflow") << e;
  }
  // The same VM must still run scripts after each overflow has been unwound.
  EXPECT_TRUE(vm.Run("print(\"alive\")"));
  EXPECT_EQ("alive", vm.out);
}

}  // namespace

namespace {

TEST(ScriptFormat, FormatsWideTextLikePrintf) {
  SQChar buf[64];
  sqstd_sformat(buf, 64, u"\n%s(%d), column %d : %s", u"login.ok:lbClick", 3, 14, u"expression expected");
  EXPECT_EQ(std::u16string(u"\nlogin.ok:lbClick(3), column 14 : expression expected"), std::u16string(buf));
  // A width pads on the left, a minus sign pads on the right, and a precision cuts the string,
  // here to two of its three characters.
  sqstd_sformat(buf, 64, u"[%5s|%-3s|%.2s]", u"ab", u"c", u"\u043F\u0440\u0438");
  EXPECT_EQ(std::u16string(u"[   ab|c  |\u043F\u0440]"), std::u16string(buf));
  sqstd_sformat(buf, 64, u"%d %+d %05d %x %X %o %c %%", -5, 5, 42, 255, 255, 8, (int)u'\u0416');
  EXPECT_EQ(std::u16string(u"-5 +5 00042 ff FF 10 \u0416 %"), std::u16string(buf));
  // The star takes the width from the arguments: 4 and 7 give three spaces and a 7, after the
  // space already in the format.
  sqstd_sformat(buf, 64, u"%.3f %g %e %*d", 2.5, 0.0001, 1234.5, 4, 7);
  EXPECT_EQ(std::u16string(u"2.500 0.0001 1.234500e+03    7"), std::u16string(buf));
  // A text longer than the buffer is cut and terminated; the full length is returned.
  SQChar small[8];
  // Eight places hold seven characters and the terminator, while the result is still the full
  // length of 11, so a caller can detect the cut.
  EXPECT_EQ(11, sqstd_sformat(small, 8, u"%s", u"hello world"));
  EXPECT_EQ(std::u16string(u"hello w"), std::u16string(small));
  EXPECT_EQ(6, sqstd_sformat(small, 8, u"%s", nullptr));
  EXPECT_EQ(std::u16string(u"(null)"), std::u16string(small));
}

}  // namespace

namespace {

// Returns the native pointer as a number. An instance without one leaves p null and reads as 0.
SQInteger ReadUp(HSQUIRRELVM v) {
  SQUserPointer p = nullptr;
  sq_getinstanceup(v, 1, &p, nullptr);
  sq_pushinteger(v, (SQInteger)(intptr_t)p);
  return 1;
}

TEST(ScriptApi, ClonedInstancesDoNotShareNativeData) {
  g_hooks = 0;
  g_released.clear();
  {
    Vm vm;
    HSQUIRRELVM v = vm.v();
    sq_pushroottable(v);
    sq_pushstring(v, u"N", -1);
    sq_newclass(v, SQFalse);
    sq_pushstring(v, u"up", -1);
    sq_newclosure(v, ReadUp, 0);
    sq_newslot(v, -3, SQFalse);
    sq_newslot(v, -3, SQFalse);
    sq_pushstring(v, u"N", -1);
    sq_get(v, -2);
    sq_pushstring(v, u"orig", -1);
    // The slot name was pushed after the class, so the class is at -2 here, and the root table is
    // at -4 when the slot is made.
    sq_createinstance(v, -2);
    sq_setinstanceup(v, -1, (SQUserPointer)5);
    sq_setreleasehook(v, -1, CountingHook);
    sq_newslot(v, -4, SQFalse);
    sq_pop(v, 2);
    // The clone gets neither the pointer nor the hook, so it reads 0. If both were copied,
    // dropping the two instances would release tag 5 twice.
    ASSERT_TRUE(vm.Run("local c = clone orig\nprint(orig.up() + \" \" + c.up())\nc = null\norig = null"));
    EXPECT_EQ("5 0", vm.out);
    EXPECT_EQ(1, g_hooks);
  }
  EXPECT_EQ(1, g_hooks);
  EXPECT_EQ((std::vector<intptr_t>{5}), g_released);
}

}  // namespace

namespace {

TEST(ScriptApi, ErrorsCrossingNativeCallsAreReportedOnce) {
  Vm vm;
  struct Case {
    const char* code;
    const char* report;
  } cases[] = {
      {"[1].map(function(x) { throw \"from callback\" })", "runtime: from callback\n"},
      {"class T { function _tostring() { throw \"no text\" } }\nlocal s = \"\" + T()", "runtime: no text\n"},
      {"local t = {}.setdelegate({ _get = function(k) { throw \"get \" + k } })\nlocal x = t.q", "runtime: get q\n"},
      {"function g() { yield 1; throw \"gen\" }\nlocal i = g(); resume i; resume i", "runtime: gen\n"},
  };
  for (const Case& c : cases) {
    vm.err.clear();
    EXPECT_FALSE(vm.Run(c.code)) << c.code;
    EXPECT_EQ(c.report, vm.err) << c.code;
    // Unwinding through native frames must also take their values off the stack.
    EXPECT_EQ(0, sq_gettop(vm.v()));
  }
  // The same errors inside a try never reach the handler, and the VM carries on.
  vm.err.clear();
  // Each catch adds one, so the printed 2 shows that both errors were caught and the script went
  // on after each.
  EXPECT_TRUE(vm.Run("local n = 0\n"
                     "try { [1].map(function(x) { throw \"a\" }) } catch (e) { n++ }\n"
                     "try { local s = \"\" + (class { function _tostring() { throw \"b\" } })() } catch (e) { n++ }\n"
                     "print(n)"));
  EXPECT_EQ("", vm.err);
  EXPECT_EQ("2", vm.out);
}

}  // namespace

namespace {

// A value class built the way the interface host builds its vector classes: inline user
// data, a native constructor and native metamethods.
struct V2 {
  float x, y;
};
// The value at idx must be a vec2 instance. The pointer leads into the instance's own storage, so
// writes through it change the instance, and it is valid only while the instance lives.
V2* SelfV2(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer p = nullptr;
  sq_getinstanceup(v, idx, &p, nullptr);
  return static_cast<V2*>(p);
}
SQInteger V2Ctor(HSQUIRRELVM v) {
  V2* self = SelfV2(v, 1);
  SQFloat a = 0, b = 0;
  // The height includes this: vec2(3) arrives with 2 values and fills both fields, vec2(1, 2) with
  // 3. No parameter check is set on the closure, so the constructor rejects other counts itself.
  switch (sq_gettop(v)) {
    case 2: sq_getfloat(v, 2, &a); b = a; break;
    case 3: sq_getfloat(v, 2, &a); sq_getfloat(v, 3, &b); break;
    default: return sq_throwerror(v, u"wrong number of parameters");
  }
  *self = {a, b};
  return 0;
}
// The left operand is this and the right one is at index 2, either another vec2 or a number added
// to both fields.
SQInteger V2Add(HSQUIRRELVM v) {
  V2 a = *SelfV2(v, 1), b;
  if (sq_gettype(v, 2) == OT_INSTANCE) {
    b = *SelfV2(v, 2);
  } else {
    SQFloat f = 0;
    sq_getfloat(v, 2, &f);
    b = {f, f};
  }
  sq_getclass(v, 1);
  // The instance is created without running the constructor, so its fields are written directly
  // afterwards. It ends up on top of the stack, where the return of 1 picks it up.
  sq_createinstance(v, -1);
  *SelfV2(v, -1) = {a.x + b.x, a.y + b.y};
  return 1;
}
// Orders by x and uses y only when the x values are equal. Comparing (1, 2) with (3, 3) gives d =
// -2 and the result -1, so a < b is true; equal vectors give 0.
SQInteger V2Cmp(HSQUIRRELVM v) {
  V2 a = *SelfV2(v, 1), b = *SelfV2(v, 2);
  float d = (a.x - b.x) != 0 ? a.x - b.x : a.y - b.y;
  sq_pushinteger(v, d > 0 ? 1 : (d < 0 ? -1 : 0));
  return 1;
}
SQInteger V2ToString(HSQUIRRELVM v) {
  V2* s = SelfV2(v, 1);
  SQChar buf[64];
  sqstd_sformat(buf, 64, u"%g,%g", (double)s->x, (double)s->y);
  sq_pushstring(v, buf, -1);
  return 1;
}
SQInteger V2TypeOf(HSQUIRRELVM v) {
  sq_pushstring(v, u"vec2", -1);
  return 1;
}
// Runs for names that ordinary lookup does not find, so methods such as tostring never come here.
// A key that is not a string leaves k null and takes the error path.
SQInteger V2Get(HSQUIRRELVM v) {
  const SQChar* k = nullptr;
  sq_getstring(v, 2, &k);
  V2* s = SelfV2(v, 1);
  if (k && k == std::u16string(u"x")) sq_pushfloat(v, s->x);
  else if (k && k == std::u16string(u"y")) sq_pushfloat(v, s->y);
  else return sq_throwerror(v, u"Member Variable not found");
  return 1;
}
// The key is at index 2 and the new value at 3. Unknown names raise an error instead of being
// ignored.
SQInteger V2Set(HSQUIRRELVM v) {
  const SQChar* k = nullptr;
  sq_getstring(v, 2, &k);
  SQFloat f = 0;
  sq_getfloat(v, 3, &f);
  V2* s = SelfV2(v, 1);
  if (k && k == std::u16string(u"x")) s->x = f;
  else if (k && k == std::u16string(u"y")) s->y = f;
  else return sq_throwerror(v, u"Member Variable not found");
  return 0;
}

TEST(ScriptApi, NativeValueClassWithMetamethods) {
  Vm vm;
  HSQUIRRELVM v = vm.v();
  sq_pushroottable(v);
  sq_pushstring(v, u"vec2", -1);
  sq_newclass(v, SQFalse);
  // Reserves room for a V2 inside each instance. It has to be set before any instance is created,
  // since SelfV2 relies on that storage.
  sq_setclassudsize(v, -1, sizeof(V2));
  struct {
    const SQChar* name;
    SQFUNCTION f;
  } members[] = {{u"constructor", V2Ctor}, {u"_add", V2Add}, {u"_cmp", V2Cmp}, {u"_tostring", V2ToString},
                 {u"tostring", V2ToString}, {u"_typeof", V2TypeOf}, {u"_get", V2Get}, {u"_set", V2Set}};
  for (auto& m : members) {
    sq_pushstring(v, m.name, -1);
    sq_newclosure(v, m.f, 0);
    sq_newslot(v, -3, SQFalse);
  }
  sq_newslot(v, -3, SQFalse);
  sq_pop(v, 1);
  ASSERT_TRUE(vm.Run("local a = vec2(1, 2), b = vec2(3)\n"
                     "local c = clone a\nc.x = 10\n"
                     "print((a + b) + \" \" + (a + 0.5) + \" \" + b.x + \" \" + typeof a + \" \" + c + \" \" + a + \" \"\n"
                     "  + (a < b) + \" \" + (a <=> vec2(1, 2)) + \" \" + a.tostring())"));
  // a is (1, 2) and b is (3, 3), so the sums are 4,5 and 1.5,2.5. The clone prints 10,2 while a
  // still prints 1,2: inline data is copied with the instance, unlike a pointer set through
  // sq_setinstanceup.
  EXPECT_EQ("4,5 1.5,2.5 3 vec2 10,2 1,2 true 0 1,2", vm.out);
  EXPECT_FALSE(vm.Run("vec2()"));
  EXPECT_EQ("wrong number of parameters", vm.lastError());
  EXPECT_FALSE(vm.Run("vec2(1).z"));
  EXPECT_EQ("Member Variable not found", vm.lastError());
}

}  // namespace
