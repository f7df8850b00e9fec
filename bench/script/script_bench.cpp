// The same small programs run by the script engine and by Lua 5.4 in one process; the
// summary at the end prints the time ratio (engine / Lua) per program.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include "script/squirrel.h"
#include "script/sqstdlib.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

// One workload written in both languages. The name is the part after "squirrel/" or "lua/" in
// benchmark names, in --once and in the summary, so it must be unique.
struct Program {
  const char* name;
  const char* squirrel;
  const char* lua;
};

// Each pair has to do the same work, or the ratio means nothing. The languages differ in places:
// Lua needs // where Squirrel's / already divides integers, so for i = 3 both add (9 + 1) % 7 = 3
// and then subtract 1 as i is odd. In "table" the Lua side counts insertions in n, because # would
// not count key 0.
const Program kPrograms[] = {
    {"fib",
     "function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }\nreturn fib(27)",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\nreturn fib(27)"},
    {"loops",
     "local s = 0\nfor (local i = 0; i < 2000000; i++) { s += (i * 3 + i / 2) % 7; if (i & 1) s -= 1 }\nreturn s",
     "local s = 0\nfor i = 0, 1999999 do s = s + (i * 3 + i // 2) % 7; if i & 1 ~= 0 then s = s - 1 end end\nreturn s"},
    {"float_math",
     "local x = 0.0\nfor (local i = 0; i < 1000000; i++) { x = x * 0.5 + i * 0.25 - 1.5 }\nreturn x",
     "local x = 0.0\nfor i = 0, 999999 do x = x * 0.5 + i * 0.25 - 1.5 end\nreturn x"},
    {"array",
     "local a = []\nfor (local i = 0; i < 200000; i++) a.append(i)\nlocal s = 0\n"
     "for (local k = 0; k < 5; k++) for (local i = 0; i < 200000; i++) { a[i] = a[i] + 1; s = (s + a[i]) % 1000003 }\nreturn s",
     "local a = {}\nfor i = 0, 199999 do a[#a + 1] = i end\nlocal s = 0\n"
     "for k = 1, 5 do for i = 1, 200000 do a[i] = a[i] + 1; s = (s + a[i]) % 1000003 end end\nreturn s"},
    {"table",
     "local t = { a = 0, b = 0, c = 0 }\nlocal keys = [\"a\", \"b\", \"c\"]\n"
     "for (local i = 0; i < 300000; i++) { t.a += 1; t.b = (t.b + t.a) % 1000003; t[keys[i % 3]] += 1 }\nlocal m = {}\n"
     "for (local i = 0; i < 100000; i++) m[i] <- i\nreturn t.b + m.len()",
     "local t = { a = 0, b = 0, c = 0 }\nlocal keys = {\"a\", \"b\", \"c\"}\n"
     "for i = 0, 299999 do t.a = t.a + 1; t.b = (t.b + t.a) % 1000003; local k = keys[i % 3 + 1]; t[k] = t[k] + 1 end\nlocal m = {}\n"
     "local n = 0\nfor i = 0, 99999 do m[i] = i; n = n + 1 end\nreturn t.b + n"},
    {"method_calls",
     "class Acc {\n  v = 0\n  function add(x) { v = (v + x) % 1000003; return this }\n  function get() { return v }\n}\n"
     "local a = Acc()\nfor (local i = 0; i < 500000; i++) a.add(i).add(1)\nreturn a.get()",
     "local Acc = {}\nAcc.__index = Acc\nfunction Acc.new() return setmetatable({ v = 0 }, Acc) end\n"
     "function Acc:add(x) self.v = (self.v + x) % 1000003; return self end\nfunction Acc:get() return self.v end\n"
     "local a = Acc.new()\nfor i = 0, 499999 do a:add(i):add(1) end\nreturn a:get()"},
    {"strings",
     "local total = 0\nfor (local i = 0; i < 100000; i++) { local s = \"item\" + i + \":\" + (i * 2); total += s.len() }\n"
     "local parts = \"\"\nfor (local i = 0; i < 2000; i++) parts += i\nreturn total + parts.len()",
     "local total = 0\nfor i = 0, 99999 do local s = \"item\" .. i .. \":\" .. (i * 2); total = total + #s end\n"
     "local parts = \"\"\nfor i = 0, 1999 do parts = parts .. i end\nreturn total + #parts"},
};

// Widens byte by byte, which is enough for the ASCII sources above. The step through unsigned char
// stops a byte such as 0xE9 from being sign-extended to 0xFFE9.
std::u16string Wide(const char* s) {
  std::u16string r;
  while (*s) r.push_back((char16_t)(unsigned char)*s++);
  return r;
}

// Drops its text. It serves as both print and error function, so script output can't mix with the
// report.
void SqPrint(HSQUIRRELVM, const SQChar*, ...) {}

void BM_Squirrel(benchmark::State& state, const Program* p) {
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, SqPrint, SqPrint);
  // The library registration calls below add their functions to the table on top of the stack, so
  // the root table has to be pushed first.
  sq_pushroottable(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  std::u16string src = Wide(p->squirrel);
  // On success the compiled closure is left on top of the stack, and the loop relies on finding it
  // there.
  if (SQ_FAILED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), u"bench", SQTrue))) {
    state.SkipWithError("compile failed");
    sq_close(v);
    return;
  }
  double result = 0;
  for (auto _ : state) {
    // The call is made on a copy of the closure, so the original stays for the next iteration. The
    // root table is the single argument, the script's "this", and it is where "function fib" and
    // "class Acc" create their slots.
    sq_push(v, -1);
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) {
      state.SkipWithError("run failed");
      break;
    }
    SQFloat f = 0;
    sq_getfloat(v, -1, &f);
    result = f;
    // sq_call removed the argument but left the closure copy under the return value. Popping both
    // brings the compiled closure back to the top; popping fewer would make the stack grow with
    // each iteration.
    sq_pop(v, 2);
  }
  // The value of the last run. Comparing it with the other engine's row shows whether both
  // programs computed the same thing.
  state.counters["result"] = result;
  sq_close(v);
}

void BM_Lua(benchmark::State& state, const Program* p) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadstring(L, p->lua) != LUA_OK) {
    // The message is a string owned by the Lua state, so it is handed over before lua_close.
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  double result = 0;
  for (auto _ : state) {
    // lua_pcall consumes the function it calls, so a copy is pushed and the loaded chunk stays
    // below. Only the result is left to pop, against two values in Squirrel.
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 1, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    result = lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
  state.counters["result"] = result;
  lua_close(L);
}

// One run of one program, for instruction counting under callgrind:
//   valgrind --tool=callgrind --toggle-collect='*RunOnce*' bench_script --once=squirrel/fib
// Only the call itself is inside RunOnce*, so VM creation and compilation stay out of the count.
__attribute__((noinline)) bool RunOnceSquirrel(HSQUIRRELVM v, double* result) {
  // Expects the compiled closure on top of the stack, as in BM_Squirrel. On failure it returns
  // without balancing the stack or setting the result, and the caller then closes the VM.
  sq_push(v, -1);
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue))) return false;
  SQFloat f = 0;
  sq_getfloat(v, -1, &f);
  *result = f;
  sq_pop(v, 2);
  return true;
}

// Expects the loaded chunk on top of the stack. After a failed call the error message stays there
// until the caller closes the state.
__attribute__((noinline)) bool RunOnceLua(lua_State* L, double* result) {
  lua_pushvalue(L, -1);
  if (lua_pcall(L, 0, 1, 0) != LUA_OK) return false;
  *result = lua_tonumber(L, -1);
  lua_pop(L, 1);
  return true;
}

// Returns the process exit code: 0 when the program ran, 1 when it failed to compile or run, 2
// when no program has that name. The engine prefix is part of the name, as in "lua/fib".
int RunOnce(const std::string& which) {
  for (const Program& p : kPrograms) {
    double result = 0;
    bool ok = false;
    if (which == std::string("squirrel/") + p.name) {
      HSQUIRRELVM v = sq_open(1024);
      sq_setprintfunc(v, SqPrint, SqPrint);
      sq_pushroottable(v);
      sqstd_register_mathlib(v);
      sqstd_register_stringlib(v);
      std::u16string src = Wide(p.squirrel);
      // The && skips the run when compilation fails, since there would be no closure to call. The
      // result then prints as 0.
      ok = SQ_SUCCEEDED(sq_compilebuffer(v, src.c_str(), (SQInteger)src.size(), u"bench", SQTrue)) &&
           RunOnceSquirrel(v, &result);
      sq_close(v);
    } else if (which == std::string("lua/") + p.name) {
      lua_State* L = luaL_newstate();
      luaL_openlibs(L);
      ok = luaL_loadstring(L, p.lua) == LUA_OK && RunOnceLua(L, &result);
      lua_close(L);
    } else {
      continue;
    }
    std::printf("%s: %s, result %.17g\n", which.c_str(), ok ? "ok" : "failed", result);
    return ok ? 0 : 1;
  }
  std::fprintf(stderr, "unknown program %s\n", which.c_str());
  return 2;
}

// Collects per-run times so the ratios can be printed after the normal report.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Failed runs and aggregates such as means are left out. With repetitions under one name the
  // last one replaces the earlier ones. The base call still prints the normal table.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        times[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  // Taken only when --once= is the sole argument; 7 is the length of that prefix. Otherwise the
  // arguments go to the benchmark library.
  if (argc == 2 && std::string(argv[1]).rfind("--once=", 0) == 0) return RunOnce(argv[1] + 7);
  for (const Program& p : kPrograms) {
    // The pointer handed to the benchmark stays valid after this loop because kPrograms is static.
    // Registration must come before RunSpecifiedBenchmarks.
    benchmark::RegisterBenchmark((std::string("squirrel/") + p.name).c_str(), BM_Squirrel, &p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("lua/") + p.name).c_str(), BM_Lua, &p)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-14s %12s %12s %8s\n", "program", "engine(ms)", "lua(ms)", "ratio");
  for (const Program& p : kPrograms) {
    auto s = reporter.times.find(std::string("squirrel/") + p.name);
    auto l = reporter.times.find(std::string("lua/") + p.name);
    // A program lacks a time when a filter left it out or its run failed; without both times there
    // is no ratio.
    if (s == reporter.times.end() || l == reporter.times.end()) continue;
    // Times are in milliseconds, the unit set at registration. An engine time of 30 against 20 for
    // Lua prints 1.50, so above 1 the engine is slower.
    std::printf("%-14s %12.3f %12.3f %8.2f\n", p.name, s->second, l->second, s->second / l->second);
  }
  benchmark::Shutdown();
  return 0;
}
