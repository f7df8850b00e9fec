/*
 * Checks the script bindings end to end, by compiling and running small scripts in a real Squirrel
 * machine and comparing what they give with the C++ getters and the entity itself. Each fixture
 * test starts from a compiled schema, a current player and a published machine with everything
 * bound. That order matters: the bound members come from the schema, and binding does nothing
 * before a machine is published. Teardown takes the same path backwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "logic/formula/functions.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/script/logic_script.h"
#include "platform/text.h"

namespace {

using schema_test::FakePlayer;
using schema_test::Node;
using schema_test::nodeXml;

// Char: a0 .. a5 (a5 at position 5 is 10), obj, obj.x; Buff: b0, b1; Const: k1, k2, k3.
std::string smallXml() {
  return schema_test::schemaXml({
      {1, 0, 1, "Char"}, {2, 1, 3, "a0", "1"}, {3, 1, 3, "a1", "2"}, {4, 1, 3, "a2", "3"},
      {5, 1, 3, "a3", "4"}, {6, 1, 3, "a4", "5"}, {7, 1, 3, "a5", "10"}, {8, 1, 6, "obj", "", "Pt"},
      {20, 0, 1, "Pt"}, {21, 20, 3, "x", "3"},
      {30, 0, 1, "Buff"}, {31, 30, 3, "b0", "6"}, {32, 30, 5, "b1", "", "b0 * 2"},
      {40, 0, 1, "Const"}, {41, 40, 3, "k3", "9"}, {42, 40, 3, "k1", "7"}, {43, 40, 3, "k2", "8"},
  });
}

// 140 Char and 25 Buff properties, more than the bindings take.
std::string largeXml() {
  // Char children take ids 2 to 141 and Buff children 501 to 525, so the two ranges never meet.
  // Each value equals its index, so a member bound to the wrong position shows up as a wrong
  // number: p132 must read 132.
  std::string s = "<SchemaDataSet>" + nodeXml({1, 0, 1, "Char"}) + nodeXml({500, 0, 1, "Buff"});
  char name[16];
  for (int i = 0; i < 140; ++i) {
    std::snprintf(name, sizeof name, "p%03d", i);
    s += nodeXml({2 + i, 1, 3, name, std::to_string(i)});
  }
  for (int i = 0; i < 25; ++i) {
    std::snprintf(name, sizeof name, "b%02d", i);
    s += nodeXml({501 + i, 500, 3, name, std::to_string(i)});
  }
  return s + "</SchemaDataSet>";
}

// What a script expression gave.
struct Value {
  // The number is filled for floats, integers and bools only. A null result also leaves 0 there,
  // so tests that expect null look at the type.
  bool ok = false;
  SQObjectType type = OT_NULL;
  double number = 0;
  std::string error;
};

class LogicScript : public ::testing::Test {
 protected:
  void SetUp() override { load(smallXml()); }
  void TearDown() override {
    // The bindings let go of what they hold while the machine is still open; after sq_close there
    // would be nothing left to release it from.
    withdrawLogicScriptVm(vm);
    clearScriptBuff();
    if (vm) sq_close(vm);
    resetLogicFormulaState();
  }

  // Can be called again inside a test: the machine of the previous load is withdrawn and closed
  // before its schema is replaced.
  void load(const std::string& xml, bool publish = true) {
    if (vm) {
      withdrawLogicScriptVm(vm);
      sq_close(vm);
    }
    ASSERT_TRUE(schema_test::loadAndCompile(xml).ok);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
    vm = sq_open(1024);
    if (publish) publishLogicScriptVm(vm);
    BindLogicScript();
  }

  // Runs "return <expression>;" (or a body with its own return) in the machine.
  Value run(const std::string& source) {
    Value r;
    // Any source containing "return" runs as it stands; the rest is wrapped, so "player.a5"
    // becomes "return player.a5;".
    const std::u16string src = plat::utf8ToUtf16(source.find("return") == std::string::npos ? "return " + source + ";" : source);
    const SQInteger top = sq_gettop(vm);
    if (SQ_FAILED(sq_compilebuffer(vm, src.c_str(), SQInteger(src.size()), u"test", SQFalse))) {
      r.error = "compile";
      return r;
    }
    // The root table is the call's "this", which is the one argument counted below. The closure
    // stays under the result, so restoring the saved top drops both.
    sq_pushroottable(vm);
    if (SQ_FAILED(sq_call(vm, 1, SQTrue, SQFalse))) {
      sq_getlasterror(vm);
      // Stays an empty text when the thrown value is not a string.
      const SQChar* e = u"";
      sq_getstring(vm, -1, &e);
      r.error = plat::utf16ToUtf8(e);
      sq_settop(vm, top);
      return r;
    }
    r.ok = true;
    r.type = sq_gettype(vm, -1);
    SQFloat f = 0;
    SQInteger i = 0;
    if (r.type == OT_FLOAT && SQ_SUCCEEDED(sq_getfloat(vm, -1, &f))) r.number = f;
    if (r.type == OT_INTEGER && SQ_SUCCEEDED(sq_getinteger(vm, -1, &i))) r.number = double(i);
    if (r.type == OT_BOOL) {
      SQBool b = SQFalse;
      sq_getbool(vm, -1, &b);
      r.number = b ? 1 : 0;
    }
    sq_settop(vm, top);
    return r;
  }
  // A failed script marks the test as failed but does not stop it; the caller goes on with 0.
  double number(const std::string& source) {
    const Value v = run(source);
    EXPECT_TRUE(v.ok) << source << ": " << v.error;
    return v.number;
  }

  HSQUIRRELVM vm = nullptr;
  FakePlayer player;
};

TEST_F(LogicScript, PlayerMembersReadThePlayersEntity) {
  setScriptPlayer(&player);
  EXPECT_EQ(number("player.level"), 1);
  EXPECT_EQ(number("player.level = 12; return player.level;"), 12);
  EXPECT_EQ(player.level(), 12);
  EXPECT_EQ(number("player.level = 40000; return player.level;"), -25536);  // the low 16 bits
  EXPECT_EQ(player.level(), -25536);

  // Position 5: a Number of 10 with multiplier 1.5 and lower bound 1.
  SchemaVector& me = *player.charVector();
  ASSERT_EQ(me.positionOf("a5"), 5);
  me.entries[5].mods.mul = 1.5f;
  me.entries[5].lowerBound = 1.0f;
  EXPECT_EQ(number("player.a5"), 15);
  // The stored value stays 10: the multiplier applies on reading, 10 * 1.5 = 15, which is above
  // the lower bound of 1.
  EXPECT_EQ(player.charHandle.get(5), 10.0f);
  EXPECT_EQ(charMemberGetter(5), 15.0f);
  // a0 is 1, so the bound lifts it to 50.
  me.entries[0].lowerBound = 50.0f;
  EXPECT_EQ(number("player.a0"), 50);
  // A nested property is one member with a dot in its name, hence the index syntax.
  EXPECT_EQ(number("player[\"obj.x\"]"), 3);

  // Read-only members: a write is a script error and changes nothing.
  const Value w = run("player.a5 = 3");
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(number("player.a5"), 15);
  // An unknown member is an error, not null.
  EXPECT_FALSE(run("player.nothing").ok);
}

TEST_F(LogicScript, AnInstanceWhoseEntityIsGoneReadsAsWithoutAPlayer) {
  auto gone = std::make_unique<FakePlayer>();
  gone->charHandle = makeSchemaVectorByName("Char");
  gone->setLevel(9);
  setScriptPlayer(gone.get());
  EXPECT_EQ(number("player.level"), 9);
  EXPECT_EQ(number("player.a1"), 2);
  // The instance stays in the root table after its entity dies. A read that fell back on the
  // fixture's player would give a1 as 2 instead of 0.
  gone.reset();
  EXPECT_EQ(number("player.level"), 0);
  EXPECT_EQ(number("player.a1"), 0);
  // Writing the level of a lost entity is accepted and has no effect, unlike writing a read-only
  // member.
  EXPECT_TRUE(run("player.level = 5").ok);
  EXPECT_EQ(number("player.level"), 0);
  // The instance bound first has no entity at all.
  setScriptPlayer(nullptr);
  EXPECT_EQ(number("player.a1"), 0);
}

TEST_F(LogicScript, BuffMembersReadTheCurrentScriptBuff) {
  // Without a current buff a script reads null, while the C++ getter gives 0.
  EXPECT_EQ(run("buff.b0").type, OT_NULL);
  SchemaVectorHandle buff = makeSchemaVectorByName("Buff");
  // Moves b0 away from its schema value of 6, so that the 4 and the formula's 4 * 2 = 8 can only
  // come from this buff.
  setValueAt(*buff.vector, 0, 4.0f);
  setCurrentScriptBuff(buff);
  EXPECT_EQ(number("buff.b0"), 4);
  EXPECT_EQ(number("buff.b1"), 8);  // a Formula, evaluated for the current player
  EXPECT_EQ(buffMemberGetter(1), 8.0f);
  clearScriptBuff();
  EXPECT_EQ(run("buff.b1").type, OT_NULL);
  EXPECT_EQ(currentScriptBuff(), nullptr);
  EXPECT_EQ(buffMemberGetter(1), 0.0f);
}

TEST_F(LogicScript, ConstantsAndExperience) {
  // Of the three Const properties the table holds two; k1 and k2 are read by name below, so k3,
  // the first in the schema, is the one left out.
  EXPECT_EQ(number("local n = 0; foreach (k, v in getroottable()[\"const\"]) n++; return n;"), 2);
  EXPECT_EQ(number("getroottable()[\"const\"].k1"), 7);
  EXPECT_EQ(number("getroottable()[\"const\"].k2"), 8);

  player.exp = 50;
  player.setLevel(3);
  const float max = maxExperience(3);
  EXPECT_EQ(max, 60.0f);
  EXPECT_EQ(number("Exp()"), 50);
  EXPECT_EQ(number("ExpMax()"), 60);
  // 50 * 100 / 60, about 83.3.
  EXPECT_FLOAT_EQ(float(number("ExpPrc()")), 50.0f * 100.0f / max);
  setCurrentLogicPlayer(nullptr);
  EXPECT_EQ(number("Exp()"), 0);
  // A maximum of 1 instead of 0 keeps the percentage defined without a player: 0 * 100 / 1 = 0.
  EXPECT_EQ(number("ExpMax()"), 1);
  EXPECT_EQ(number("ExpPrc()"), 0);
  EXPECT_EQ(charMemberGetter(1), 0.0f);
}

TEST_F(LogicScript, MembersStopAt133CharAnd21BuffProperties) {
  load(largeXml());
  setScriptPlayer(&player);
  setCurrentScriptBuff(makeSchemaVectorByName("Buff"));
  struct Case {
    const char* expr;
    bool bound;
    // Positions count from 0, so p132 is the 133rd and last Char member and b20 the 21st and last
    // Buff member; the next of each is an unknown name and fails. The level is bound besides the
    // 133.
    double value;
  } cases[] = {
      {"player.p000", true, charMemberGetter(0)}, {"player.p132", true, 132}, {"player.p133", false, 0},
      {"buff.b20", true, 20},   {"buff.b21", false, 0},     {"player.level", true, 1},
  };
  for (const Case& c : cases) {
    const Value v = run(c.expr);
    EXPECT_EQ(v.ok, c.bound) << c.expr;
    if (c.bound) {
      EXPECT_EQ(v.number, c.value) << c.expr;
    }
  }
}

TEST_F(LogicScript, BindingNeedsAPublishedMachine) {
  const char* names[] = {"player", "buff", "const", "Exp", "ExpMax", "ExpPrc"};
  for (const char* n : names) EXPECT_EQ(number(std::string("\"") + n + "\" in getroottable()"), 1) << n;
  // Loading withdraws the first machine, so no machine is published when binding runs and the new
  // root table stays without the names.
  load(smallXml(), false);  // a machine that was never published
  EXPECT_EQ(logicScriptVm(), nullptr);
  for (const char* n : names) EXPECT_EQ(number(std::string("\"") + n + "\" in getroottable()"), 0) << n;
  setScriptPlayer(&player);
  setScriptBuff();
  EXPECT_EQ(number("\"player\" in getroottable()"), 0);
  // The C++ getter needs no machine, only the current player and the context.
  EXPECT_EQ(charMemberGetter(1), 2.0f);
}

TEST(LogicScriptWithoutContext, GettersGiveZero) {
  // Clears any context an earlier test left, which would let the getter find a value.
  resetLogicFormulaState();
  FakePlayer player;
  setCurrentLogicPlayer(&player);
  EXPECT_EQ(charMemberGetter(0), 0.0f);
  // The player is a local, so it must not stay current after the test ends.
  setCurrentLogicPlayer(nullptr);
}

}  // namespace
