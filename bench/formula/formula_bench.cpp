// Reading Formula entries through SchemaVectorHandle::get on a synthetic schema of 200
// properties, beside the same expressions as plain C++ functions (the floor) and as Lua
// 5.4 functions called through its C API, in one run; and the time to parse and bind one
// formula. Level 1 formulas read numbers, level 2 read level 1, level 3 read level 2 (5
// to 20 tokens each). Each timed read is checked to allocate nothing once the argument
// pool is warm: the counter allocs_per_call must stay 0. Beside them: a call of a
// ten-step named rule and the expansion of a four-field tooltip template (its formula
// texts cached), each next to the direct evaluation of the same compiled expressions.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/math/float_math.h"
#include "core/memory/heap.h"
#include "core/strings/tstring.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/schema/tests/schema_fixture.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int kNumbers = 140;
constexpr int kPerLevel = 20;

std::string name(char prefix, int i) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%03d", prefix, i);
  return buf;
}

// Level 1: 9 tokens, level 2: 11 tokens, level 3: 17 tokens.
std::string level1(int i) { return name('n', i) + " * 2 + " + name('n', i + 1) + " - " + name('n', i + 2) + " / 4"; }
std::string level2(int i) {
  return "(" + name('a', i) + " + " + name('a', i + 1) + ") * 0.5 + " + name('n', i) + " % 7 - 1";
}
std::string level3(int i) {
  return name('b', i) + " * " + name('b', i + 1) + " + " + name('a', i) + " - (" + name('n', i + 3) + " > 5) * 2 + " +
         name('n', i + 4) + " * " + name('n', i + 5) + " / 3";
}

std::string schemaText() {
  std::string xml = "<SchemaDataSet>" + schema_test::nodeXml({1, 0, 1, "Char"});
  int id = 2;
  for (int i = 0; i < kNumbers; ++i) xml += schema_test::nodeXml({id++, 1, 3, name('n', i), std::to_string(i + 1)});
  for (int i = 0; i < kPerLevel; ++i) xml += schema_test::nodeXml({id++, 1, 5, name('a', i), "", level1(i)});
  for (int i = 0; i < kPerLevel; ++i) xml += schema_test::nodeXml({id++, 1, 5, name('b', i), "", level2(i)});
  for (int i = 0; i < kPerLevel; ++i) xml += schema_test::nodeXml({id++, 1, 5, name('c', i), "", level3(i)});
  return xml + "</SchemaDataSet>";
}

struct World {
  World() {
    schema_test::loadAndCompile(schemaText());
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
    for (int i = 0; i < kNumbers; ++i) n[i] = float(i + 1);
  }
  ~World() { resetLogicFormulaState(); }
  schema_test::FakePlayer player;
  float n[kNumbers];
};

World& world() {
  static World w;
  return w;
}

// The positions of one level's formulas (only those whose reads stay in range).
std::vector<int32_t> positions(char prefix) {
  std::vector<int32_t> out;
  const SchemaVector& v = *world().player.charHandle.vector;
  for (int i = 0; i < kPerLevel - 2; ++i) out.push_back(v.positionOf(name(prefix, i)));
  return out;
}

void reportAllocations(benchmark::State& state, std::uint64_t calls, std::uint64_t allocs) {
  state.counters["allocs_per_call"] = calls ? double(allocs) / double(calls) : 0.0;
  if (allocs != 0) state.SkipWithError("a formula read allocated");
}

void BM_SchemaGet(benchmark::State& state) {
  const char prefix = "abc"[state.range(0) - 1];
  const SchemaVectorHandle& h = world().player.charHandle;
  const std::vector<int32_t> pos = positions(prefix);
  for (int32_t p : pos) benchmark::DoNotOptimize(h.get(p));  // warms the argument pool
  std::uint64_t calls = 0, allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = MemAllocCalls();
    for (int32_t p : pos) benchmark::DoNotOptimize(h.get(p));
    allocs += MemAllocCalls() - before;
    calls += pos.size();
  }
  state.SetItemsProcessed(int64_t(calls));
  reportAllocations(state, calls, allocs);
}
BENCHMARK(BM_SchemaGet)->DenseRange(1, 3)->ArgName("level");

// The floor: the same expressions as C++ functions over the numbers.
float nativeA(const float* n, int i) { return n[i] * 2 + n[i + 1] - n[i + 2] / 4; }
float nativeB(const float* n, int i) {
  return (nativeA(n, i) + nativeA(n, i + 1)) * 0.5f + float(FloatToIntTrunc(n[i]) % 7) - 1;
}
float nativeC(const float* n, int i) {
  return nativeB(n, i) * nativeB(n, i + 1) + nativeA(n, i) - float(n[i + 3] > 5) * 2 + n[i + 4] * n[i + 5] / 3;
}

void BM_Native(benchmark::State& state) {
  float* n = world().n;
  benchmark::DoNotOptimize(n);
  float (*fn)(const float*, int) = state.range(0) == 1 ? nativeA : state.range(0) == 2 ? nativeB : nativeC;
  std::uint64_t calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerLevel - 2; ++i) benchmark::DoNotOptimize(fn(n, i));
    benchmark::ClobberMemory();
    calls += kPerLevel - 2;
  }
  state.SetItemsProcessed(int64_t(calls));
}
BENCHMARK(BM_Native)->DenseRange(1, 3)->ArgName("level");

const char kLuaFormulas[] =
    "n = {}\n"
    "for i = 0, 139 do n[i] = i + 1 end\n"
    "function a(i) return n[i] * 2 + n[i + 1] - n[i + 2] / 4 end\n"
    "function b(i) return (a(i) + a(i + 1)) * 0.5 + math.fmod(math.tointeger(n[i] // 1), 7) - 1 end\n"
    "function c(i) return b(i) * b(i + 1) + a(i) - (n[i + 3] > 5 and 1 or 0) * 2 + n[i + 4] * n[i + 5] / 3 end\n";

void BM_Lua(benchmark::State& state) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_dostring(L, kLuaFormulas) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  const char* fn = state.range(0) == 1 ? "a" : state.range(0) == 2 ? "b" : "c";
  std::uint64_t calls = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPerLevel - 2; ++i) {
      lua_getglobal(L, fn);
      lua_pushinteger(L, i);
      lua_call(L, 1, 1);
      benchmark::DoNotOptimize(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
    calls += kPerLevel - 2;
  }
  state.SetItemsProcessed(int64_t(calls));
  lua_close(L);
}
BENCHMARK(BM_Lua)->DenseRange(1, 3)->ArgName("level");

void BM_ParseAndBind(benchmark::State& state) {
  world();
  const std::string text = state.range(0) == 1 ? level1(3) : state.range(0) == 2 ? level2(3) : level3(3);
  MExecuteContext& ctx = *executeContext();
  for (auto _ : state) {
    auto expr = parseFormula(text);
    ctx.bind(*expr, "Char", nullptr);
    benchmark::DoNotOptimize(expr.get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseAndBind)->DenseRange(1, 3)->ArgName("level");

// A ten-step rule program: each step assigns the argument x from x and two numbers.
std::vector<std::string> ruleSteps() {
  std::vector<std::string> out;
  for (int i = 0; i < 10; ++i) out.push_back("x = x * 0.5 + " + name('n', i) + " - " + name('n', i + 1) + " / 4");
  return out;
}

const NamedRule* addBenchRule() {
  static const NamedRule* rule = [] {
    std::string program;
    for (const std::string& step : ruleSteps()) program += "<s><EXPR>" + step + "</EXPR></s>";
    beginNamedRuleLoad();
    NamedRule::add("bench_rule", "x", program);
    bindNamedRules(*executeContext());
    return findNamedRuleByName("bench_rule");
  }();
  return rule;
}

void BM_CallNamedRule(benchmark::State& state) {
  world();
  addBenchRule();
  benchmark::DoNotOptimize(callNamedRule("bench_rule", 3.0f));  // warms the argument pool
  std::uint64_t calls = 0, allocs = 0;
  for (auto _ : state) {
    const std::uint64_t before = MemAllocCalls();
    benchmark::DoNotOptimize(callNamedRule("bench_rule", 3.0f));
    allocs += MemAllocCalls() - before;
    ++calls;
  }
  state.SetItemsProcessed(int64_t(calls));
  reportAllocations(state, calls, allocs);
}
BENCHMARK(BM_CallNamedRule);

// The same ten expressions, compiled once and evaluated in turn with the argument bound.
void BM_RuleStepsDirect(benchmark::State& state) {
  world();
  MExecuteContext& ctx = *executeContext();
  const std::vector<std::string> args{"x"};
  std::vector<std::unique_ptr<FormulaExpr>> exprs;
  for (const std::string& step : ruleSteps()) {
    exprs.push_back(parseFormula(step.substr(step.find('=') + 1)));
    ctx.bind(*exprs.back(), "Char", &args);
  }
  float x[1];
  for (auto _ : state) {
    x[0] = 3.0f;
    ctx.ruleArgs = x;
    ctx.ruleArgCount = 1;
    for (const auto& e : exprs) x[0] = evaluateNumber(e.get(), kSubjectChar, ctx, 0);
    ctx.ruleArgs = nullptr;
    ctx.ruleArgCount = 0;
    benchmark::DoNotOptimize(x[0]);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RuleStepsDirect);

// A tooltip template of four fields: three numbers and a condition.
const char16_t kTooltip[] =
    u"Deals <<d n001 * 2 + n002>> damage over <<h n003 / 3>> seconds, <<0 n004 > 2 ? more : less>> "
    u"often, at most <<d a001>>.";
const char* const kTooltipFields[] = {"n001 * 2 + n002", "n003 / 3", "n004 > 2", "a001"};

void BM_FormatFormula(benchmark::State& state) {
  const SchemaVectorHandle& h = world().player.charHandle;
  benchmark::DoNotOptimize(formatFormula(h, kTooltip));  // fills the text cache
  for (auto _ : state) benchmark::DoNotOptimize(formatFormula(h, kTooltip));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatFormula);

// The four field expressions compiled once, evaluated and written as text.
void BM_TooltipFieldsDirect(benchmark::State& state) {
  World& w = world();
  MExecuteContext& ctx = *executeContext();
  SchemaVector* me = w.player.charVector();
  std::vector<std::unique_ptr<FormulaExpr>> exprs;
  for (const char* f : kTooltipFields) {
    exprs.push_back(parseFormula(f));
    ctx.bind(*exprs.back(), "Char", nullptr);
  }
  for (auto _ : state) {
    ExprScope scope(ctx, me, me);
    for (size_t i = 0; i < exprs.size(); ++i) {
      const float v = evaluateNumber(exprs[i].get(), kSubjectChar, ctx, 0);
      if (i == 2) {
        benchmark::DoNotOptimize(v > 0.5f);
      } else {
        benchmark::DoNotOptimize(formatFloat(i == 1 ? 2 : 1, v));
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TooltipFieldsDirect);

}  // namespace

BENCHMARK_MAIN();
