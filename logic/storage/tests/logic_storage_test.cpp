/*
 * Checks how the game tables are built from a content tree, first through loadRoot with a tree
 * made in memory, then through start() with config/schema.xml and a packed logic.strg. Small
 * helpers build trees whose records are out of order, so that sorting, zeroed records and replaced
 * tables show in the results. The fixture resets the global storage state before and after each of
 * its tests. The file tests run in a temporary working folder and collect message boxes and
 * stderr, to see which damage ends start-up and how it is reported.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/config/prm.h"
#include "app/modules/module.h"
#include "core/memory/pools.h"
#include "core/memory/tests/pools_env.h"
#include "core/storage/storage.h"
#include "core/strings/byte_buffer.h"
#include "logic/formula/context.h"
#include "logic/formula/rules.h"
#include "logic/records/tests/tree_builder.h"
#include "logic/schema/tests/schema_fixture.h"
#include "logic/storage/logic_storage.h"
#include "platform/msgbox.h"
#include "refl/DamagedInput.h"

namespace {

using namespace logic_test;

// doubled calls the rule twice, so hp at 10 gives 20 once the load has bound that rule. Kind has
// no expression and takes its value names from the content tree; Declared lists its own and must
// refuse others.
std::string storageSchemaXml() {
  return schema_test::schemaXml({
      {1, 0, 1, "Char"},
      {2, 1, 3, "hp", "10"},
      {3, 1, 5, "doubled", "", "twice(hp)"},
      {4, 1, 8, "Kind"},
      {5, 1, 8, "Declared", "", "ENUM(x, y)"},
  });
}

// The id is stored unsigned, so ids from 0x80000000 up can be put in the table.
void addElement(servlib::storage_folder_c& table, std::uint32_t id, const char* name) {
  servlib::storage_folder_c* r = addFolder(table);
  addUint(*r, "id", id);
  addStr(*r, "name", name);
}

void addPair(servlib::storage_folder_c& list, int first, int second) {
  servlib::storage_folder_c* e = addFolder(list);
  addInt(*e, "first", first);
  addInt(*e, "second", second);
}

// args names the parameters that the expression in use may refer to: with "a" and the text a * 2,
// a call with 4 gives 8.
void addRule(servlib::storage_folder_c& rules, const char* name, const char* args, const char* use) {
  servlib::storage_folder_c* r = addFolder(rules);
  addStr(*r, "Name", name);
  addStr(*r, "ArgumentNames", args);
  addStr(*r, "Use", use);
}

// A content tree with every part the loader reads so far.
void fillRoot(servlib::storage_folder_c& root) {
  servlib::storage_folder_c* tabs = addFolder(root, "__tabs");
  servlib::storage_folder_c* kind = addFolder(*tabs, "Kind");
  // The names go in against both name and value order and are expected back as alpha 1, zeta 2.
  addUint(*kind, "zeta", 2);
  addUint(*kind, "alpha", 1);
  addUint(*addFolder(*tabs, "Declared"), "z", 9);
  // The schema has no node called Nobody; the load must succeed with this entry present.
  addUint(*addFolder(*tabs, "Nobody"), "q", 3);
  addRule(*addFolder(root, "named_rules"), "twice", "a", "<s><EXPR>a * 2</EXPR></s>");
  servlib::storage_folder_c* premiums = addFolder(root, "premiums");
  // These records keep file order, unlike the pairs below: 30 days stays ahead of 7.
  for (auto [days, cost] : {std::pair{30, 300}, {7, 90}}) {
    servlib::storage_folder_c* p = addFolder(*premiums);
    addInt(*p, "days", days);
    addInt(*p, "cost", cost);
  }
  // Added as 3, 1, -2 and expected back as -2, 1, 3, which shows a signed sort by the first
  // number.
  servlib::storage_folder_c* slots = addFolder(root, "slotPrice");
  addPair(*slots, 3, 5);
  addPair(*slots, 1, 9);
  addPair(*slots, -2, 2);
  addPair(*addFolder(root, "enchantChance"), 4, 40);
  servlib::storage_folder_c* elements = addFolder(root, "elements");
  // Sorted as unsigned these ids read 10, 30, 0x80000000; a signed compare would put the last one
  // at the front.
  addElement(*elements, 30, "water");
  addElement(*elements, 0x80000000u, "void");
  addElement(*elements, 10, "fire");
  addInt(*elements, "junk", 5);  // not a folder: a zeroed record
  // Present but without records: the table must come out with a count of 0.
  addFolder(root, "grades");
  servlib::storage_folder_c* classes = addFolder(root, "char_class");
  servlib::storage_folder_c* c = addFolder(*classes);
  addUint(*c, "id", 4);
  addStr(*c, "name", "Warrior");
  servlib::storage_folder_c* config = addFolder(root, "config");
  servlib::storage_folder_c* first = addFolder(*config);
  addFloat(*first, "DIALOG_DISTANCE", 3.0f);
  servlib::storage_folder_c* second = addFolder(*config);
  // The two distances differ and only this record has MAX_ACTIVE_QUESTS, so reading 5.0 and 25
  // shows which record the constants came from.
  addFloat(*second, "DIALOG_DISTANCE", 5.0f);
  addInt(*second, "MAX_ACTIVE_QUESTS", 25);
}

// A global, because countRelink is registered by address and has no argument through which it
// could reach the fixture.
int g_relinks = 0;
void countRelink() { ++g_relinks; }

class LogicStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables and the schema are reached through global functions, so a test must not start
    // from what the one before it loaded.
    resetLogicStorageState();
    g_relinks = 0;
    addLogicRelink(&countRelink);
  }
  void TearDown() override {
    removeLogicRelink(&countRelink);
    // The player is a member and dies with the fixture, so the global pointer to it is cleared
    // here.
    setCurrentLogicPlayer(nullptr);
    resetLogicStorageState();
  }
  // The Char vector is made from the compiled schema, so the compile comes first. ASSERT_TRUE
  // returns from this function only: after a failed compile the calling test goes on with no
  // player set.
  void withSchema() {
    ASSERT_TRUE(schema_test::loadAndCompile(storageSchemaXml()).ok);
    player.charHandle = makeSchemaVectorByName("Char");
    setCurrentLogicPlayer(&player);
  }

  // Declared ahead of the module, so the list is constructed before it and destroyed after it.
  basemodule_list_c list;
  module_logic_storage_c module;
  schema_test::FakePlayer player;
};

// Keeps table order, so one comparison checks both the records and their sorting.
std::vector<std::uint32_t> ids(const LogicTable& t) {
  std::vector<std::uint32_t> out;
  for (int i = 0; i < t.count(); ++i) out.push_back(t[i]->id);
  return out;
}

// The schema is compiled before the load, because the load fills value names into its nodes and
// binds the rule that doubled calls.
TEST_F(LogicStorage, LoadsListsTablesAndConstants) {
  withSchema();
  servlib::storage_folder_c root;
  fillRoot(root);
  ASSERT_TRUE(module.loadRoot(root).ok);

  // Value names fill only the Enum nodes their expr left empty.
  const SchemaDataSet& ds = *schemaDataSet();
  for (const SchemaNode& n : ds.nodes) {
    if (n.name == "Kind") {
      EXPECT_EQ(n.namedValues, (std::vector<std::pair<std::string, uint32_t>>{{"alpha", 1}, {"zeta", 2}}));
    }
    if (n.name == "Declared") {
      uint32_t v = 0;
      EXPECT_FALSE(n.namedValue("z", v));
    }
  }
  // A schema formula calls a named rule bound in the same load.
  SchemaVectorHandle h = makeSchemaVectorByName("Char");
  EXPECT_FLOAT_EQ(h.get(h.vector->positionOf("doubled")), 20.0f);

  EXPECT_EQ(premiums().size(), 2u);
  EXPECT_EQ(premiums()[0].days, 30);
  EXPECT_EQ(premiums()[1].cost, 90);
  EXPECT_EQ(slotPrice(), (std::vector<std::pair<int, int>>{{-2, 2}, {1, 9}, {3, 5}}));
  EXPECT_EQ(enchantChance(), (std::vector<std::pair<int, int>>{{4, 40}}));

  // The junk entry became a record with id 0, which sorts to the front and is therefore the one a
  // missed lookup gives below.
  EXPECT_EQ(ids(module.elements()), (std::vector<std::uint32_t>{0, 10, 30, 0x80000000u}));
  EXPECT_TRUE(static_cast<logic_element*>(module.elements()[0])->name.empty());
  EXPECT_EQ(findElement(30)->name, u"water");
  EXPECT_EQ(findElement(31)->id, 0u);  // a miss gives the first record
  EXPECT_EQ(module.table(kTableGrades).count(), 0);
  EXPECT_EQ(findIobj(1), nullptr);  // no table folder: still empty
  ASSERT_NE(findCharClass(4), nullptr);
  EXPECT_EQ(findCharClass(4)->name, u"Warrior");

  // With two config records the sort swaps them: the second in file order gives the
  // constants.
  EXPECT_FLOAT_EQ(gameConstants().dialogDistance, 5.0f);
  EXPECT_EQ(gameConstants().activeQuestsMax, 25);
  // The callback stays silent on a first load; the next test sees it run on the second.
  EXPECT_EQ(g_relinks, 0);
}

// The second tree holds only named_rules and elements. A table whose folder is present is replaced
// whole, so elements goes from four records to the single id 7, while the others keep what the
// first load gave them.
TEST_F(LogicStorage, SecondLoadRereadsPresentTablesAndRelinks) {
  withSchema();
  servlib::storage_folder_c root;
  fillRoot(root);
  ASSERT_TRUE(module.loadRoot(root).ok);
  EXPECT_EQ(g_relinks, 0);

  servlib::storage_folder_c again;
  addRule(*addFolder(again, "named_rules"), "twice", "a", "<s><EXPR>a * 2</EXPR></s>");
  addElement(*addFolder(again, "elements"), 7, "earth");
  ASSERT_TRUE(module.loadRoot(again).ok);
  EXPECT_EQ(g_relinks, 1);
  EXPECT_EQ(ids(module.elements()), (std::vector<std::uint32_t>{7}));
  EXPECT_EQ(findCharClass(4)->name, u"Warrior");  // its folder is missing: kept
  ASSERT_NE(findNamedRuleByName("twice"), nullptr);
  EXPECT_EQ(findNamedRuleByName("twice")->program.size(), 1u);  // replaced, not appended
  EXPECT_FLOAT_EQ(callNamedRule("twice", 4), 8.0f);
}

// Nothing is loaded here, so there is no first record to fall back on and the finders give null.
// GetLocationName builds a text from the id instead.
TEST_F(LogicStorage, FindersAndLocationNamesOnEmptyTables) {
  EXPECT_EQ(findElement(1), nullptr);
  EXPECT_EQ(findCharClass(1), nullptr);
  EXPECT_EQ(GetLocationName(17), u"location 17");
  EXPECT_EQ(GetLocationName(0), u"location 0");
  // The id is printed as an unsigned number, not as -1.
  EXPECT_EQ(GetLocationName(0xffffffffu), u"location 4294967295");
}

// Before the module exists (or after it is gone) every finder answers null.
TEST(LogicStorageFinders, AnswerNullWithoutTheModule) {
  // A plain TEST is used because the LogicStorage fixture holds a module. The assertion stops the
  // test if some other module is still alive.
  ASSERT_EQ(module_logic_storage_c::instance(), nullptr);
  EXPECT_EQ(findCharClass(1), nullptr);
  EXPECT_EQ(findElement(1), nullptr);
  EXPECT_EQ(findIobj(1), nullptr);
  EXPECT_EQ(findItem(1), nullptr);
  EXPECT_EQ(findNpc(1), nullptr);
}

// The file form: config/schema.xml and logic.strg in the working folder.
class LogicStorageFiles : public LogicStorage {
 protected:
  void SetUp() override {
    LogicStorage::SetUp();
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("logic_storage_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "config");
    old = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    boxes.clear();
    // Answers at once, so no test waits for a user, and joins caption and text with a bar so that
    // a box compares as one string.
    previous = plat::setMessageBoxHandler([this](const plat::MessageBoxRequest& r) {
      boxes.push_back(std::u16string(r.caption) + u"|" + std::u16string(r.text));
      return plat::MsgAnswer::Ok;
    });
    // A damaged file is named once, so a name left over from an earlier test would silence the
    // warning this one expects.
    refl::forgetNamedDamagedFiles();
  }
  void TearDown() override {
    refl::forgetNamedDamagedFiles();  // no file ended the game of the tests after
    // The handler set in SetUp captures this, so it must be replaced before the fixture is
    // destroyed.
    plat::setMessageBoxHandler(previous);
    // The folder is left before it is removed, since some platforms refuse to delete a process's
    // current folder.
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
    LogicStorage::TearDown();
  }
  // Replaces a file of the same name. Binary mode keeps the bytes free of newline conversion, and
  // the temporary stream closes the file at the end of the statement, before the module reads it.
  void write(const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  }
  // The tree in record form, "slcb"-packed.
  void writeContent(const servlib::storage_folder_c& root) {
    servlib::stream_output_memory_c out;
    root.write(out, 0);
    // The packed buffer is freed by hand below, after its bytes have been copied into a string by
    // length, so zero bytes survive.
    servlib::byte_buffer packed;
    ASSERT_TRUE(servlib::pack_slcb(out.data(), out.size(), packed));
    write("logic.strg", std::string(reinterpret_cast<const char*>(packed.data), packed.size));
    servlib::byte_buffer_free(packed);
  }

  std::filesystem::path dir, old;
  std::vector<std::u16string> boxes;
  plat::MessageBoxHandler previous;
};

TEST_F(LogicStorageFiles, StartsFromFilesAndKeepsTheSchemaOnRestart) {
  write("config/schema.xml", storageSchemaXml());
  servlib::storage_folder_c root;
  fillRoot(root);
  writeContent(root);
  ASSERT_TRUE(module.start());
  // The player can only be set up now, as start() is what reads the schema its vector is made
  // from.
  player.charHandle = makeSchemaVectorByName("Char");
  setCurrentLogicPlayer(&player);
  EXPECT_FLOAT_EQ(player.charHandle.get(player.charHandle.vector->positionOf("doubled")), 20.0f);
  EXPECT_EQ(ids(module.elements()).size(), 4u);
  EXPECT_FLOAT_EQ(gameConstants().dialogDistance, 5.0f);

  // A second start: the schema is not read again, the tables are.
  std::filesystem::remove(dir / "config/schema.xml");
  ASSERT_TRUE(module.start());
  // The file is gone, so a schema that is still there must be the one from the first start.
  EXPECT_NE(schemaDataSet(), nullptr);
  EXPECT_EQ(g_relinks, 1);
  EXPECT_EQ(ids(module.elements()).size(), 4u);
  EXPECT_TRUE(boxes.empty());
}

// A missing schema is named once as damaged input, without a box; the tables are read
// without it. The tables themselves are what the world is made of: without logic.strg
// the game ends through the damaged-data fatal path (named once, one box naming it), as
// with a damaged one.
TEST_F(LogicStorageFiles, AMissingSchemaIsNamedAndMissingTablesEndStartUp) {
  servlib::storage_folder_c root;
  addFolder(root, "elements");
  writeContent(root);
  testing::internal::CaptureStderr();
  // The result is kept and asserted later, so that the stderr capture is ended even when start()
  // fails.
  const bool started = module.start();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: damaged input in config/schema.xml: missing; the game tables are read without their schema\n");
  ASSERT_TRUE(started);
  EXPECT_EQ(schemaDataSet(), nullptr);
  EXPECT_EQ(module.elements().count(), 0);
  EXPECT_EQ(gameConstants().dialogDistance, 0.0f);
  EXPECT_EQ(gameConstants().activeQuestsMax, 0);
  EXPECT_TRUE(boxes.empty());

  std::filesystem::remove(dir / "logic.strg");
  testing::internal::CaptureStderr();
  // The schema is still missing too, but the expected text leaves it out: the first start has
  // already named it.
  EXPECT_FALSE(module.start());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "warning: damaged input in logic.strg: the file is missing, empty or does not unpack\n");
  EXPECT_TRUE(refl::endedByDamagedData());
  EXPECT_EQ(boxes, (std::vector<std::u16string>{
                       u"Error|Cannot load logic.strg: the file is missing, empty or does not unpack; the game cannot go on"}));
}

// Each malformed input ends the game through the damaged-data fatal path: one box
// "Cannot load <file>: <what>; the game cannot go on" naming the file that holds the
// fault (a named rule is in logic.strg), with the parser's offset where there is one.
TEST_F(LogicStorageFiles, MalformedInputEndsStartUpWithAFatalBox) {
  // A null schema means that no schema file is written, and damagedContent puts raw bytes in place
  // of a packed tree. The first case also carries the broken rule, yet its only box names the
  // schema, so that fault ends start-up first.
  struct Case {
    const char* schema;
    bool damagedContent;
    const char16_t* box;  // the box's text up to the parser's own message
  } cases[] = {
      {"<SchemaDataSet><SchemaNode>", false, u"Error|Cannot load config/schema.xml: "},
      {nullptr, false, u"Error|Cannot load logic.strg: named rule \"broken\": "},
      {nullptr, true, u"Error|Cannot load logic.strg: the settings tree is damaged; the game cannot go on"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box, c.box + std::char_traits<char16_t>::length(c.box)));
    // All cases share one fixture, so the state, the reported names and the boxes of the previous
    // failed start are cleared by hand.
    resetLogicStorageState();
    refl::forgetNamedDamagedFiles();
    boxes.clear();
    std::filesystem::remove(dir / "config/schema.xml");
    if (c.schema) write("config/schema.xml", c.schema);
    servlib::storage_folder_c root;
    // The outer element of the rule text is never closed, which is the fault the second case
    // expects to see reported.
    addRule(*addFolder(root, "named_rules"), "broken", "", "<s><EXPR>1</EXPR>");
    if (c.damagedContent) {
      // The length is given because the bytes contain zeros; without it the string would end after
      // its first byte.
      write("logic.strg", std::string("\x01\x00\x00\x00\xff\xff", 6));
    } else {
      writeContent(root);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(module.start());
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(refl::endedByDamagedData());
    ASSERT_EQ(boxes.size(), 1u);
    const std::string box(boxes[0].begin(), boxes[0].end());
    EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << box;
    EXPECT_TRUE(box.ends_with("; the game cannot go on")) << box;
    const bool parsed = !c.damagedContent;  // a parser's fault has its place
    EXPECT_EQ(box.find(" at offset ") != std::string::npos, parsed) << box;
    const std::string file = c.schema ? "config/schema.xml" : "logic.strg";
    const std::string named = "warning: damaged input in " + file + ": ";
    // The first search must hit and the second, starting one character later, must miss: the file
    // is named exactly once.
    const std::size_t at = warnings.find(named);
    EXPECT_NE(at, std::string::npos) << warnings;
    EXPECT_EQ(warnings.find(named, at + 1), std::string::npos) << warnings;
    EXPECT_FALSE(std::filesystem::exists(dir / "Error.log"));
  }
}

}  // namespace
