// The abilities window on the kit with the player's own entity: the buff and talent tags'
// hints, the talent buttons (their level text, their draw, their clicks), the talent tree
// over a small class table (points, tiers, lower-locking, apply, reset, the server's
// reset) and the ability list (classes, the filter, levels).
#include "windows/inventory/tests/inventory_kit.h"

#include "app/config/config.h"
#include "hints/lexem.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/list_box.h"
#include "interface/controls/text.h"
#include "interface/skin/picture_box.h"
#include "logic/storage/logic_storage.h"
#include "net/link/message_ids.h"
#include "render/device/render_hooks.h"
#include "render/draw/immediate_mode.h"
#include "render/shaders/shader_table.h"
#include "render/tests/shader_file.h"
#include "windows/inventory/abilities_form.h"
#include "windows/inventory/talent_button.h"

// The file's names in a namespace of its own (its item ids and helpers): the program's
// sources compile in batches (cmake/unity.cmake).
namespace inventory_test::abilities_test {
namespace {

using session_test::utf8;
using TalentGroup = logic_char_class::TalentGroup;

// The "talent" template: the talent's id and its level value; the "buff" template: the
// buff's id and whether the script buff is the entry's values.
struct TalentLexem final : Lexem {
  void build(TString<char16_t>& out, const HintContext& context) override {
    std::string text = "talent " + std::to_string(context.buff ? context.buff->id : 0) + " level '" +
                       (context.buff ? context.buff->vector->entries[18].text : std::string()) + "'";
    for (char c : text) out += static_cast<char16_t>(c);
  }
};
struct BuffLexem final : Lexem {
  void build(TString<char16_t>& out, const HintContext& context) override {
    std::string text = "buff " + std::to_string(context.buff ? context.buff->id : 0) +
                       (currentScriptBuff() && expected && currentScriptBuff()->vector == expected->vector ? " own" : " other");
    for (char c : text) out += static_cast<char16_t>(c);
  }
  static inline const SchemaVectorHandle* expected = nullptr;
};

class AbilitiesTest : public InventoryTest {
 protected:
  void SetUp() override {
    InventoryTest::SetUp();
    hero = useRealPlayer();
    ASSERT_NE(hero, nullptr);
    setCurrentLogicPlayer(hero);
    ui().root.size = {800, 600};
    // Talents 11 (3 levels) and 12 (2) in tier "0"; 21 (1) and 22 (5) in tier "1", which
    // needs 3 points spent in tier "0"; 31 (2) of the specialisation.
    for (const auto& [id, max] : {std::pair{11u, 3}, {12u, 2}, {21u, 1}, {22u, 5}, {31u, 2}}) talent(id, max);
    TalentGroup tier2{3, 3, "1", {21, 22}, {}};
    TalentGroup tier1{0, 3, "0", {11, 0, 12}, {tier2}};
    charClass(1, 0, u"Воин", {tier1});
    charClass(2, 1, u"Страж", {TalentGroup{0, 1, "0", {31}, {}}});
    charClass(1000, 0, u"all", {});
    charClass(1001, 0, u"npc", {});
    hero->charClass = findCharClass(1);
    hero->setLevel(9);
    hintTemplates()->talent.lexems.push_back(refl::SharedPtr<Lexem>(new TalentLexem));
    hintTemplates()->buff.lexems.push_back(refl::SharedPtr<Lexem>(new BuffLexem));
    prm().hintDelay = 0;
    queued.clear();
  }
  void TearDown() override {
    Config::global().abilitiesText = WideString();
    InventoryTest::TearDown();
  }

  logic_buff& talent(std::uint32_t id, std::int32_t maxLevel) {
    auto* record = new logic_buff;
    record->id = id;
    record->maxStackCount = maxLevel;
    record->icon = "abilities/strike.png";
    static_cast<SchemaVectorHandle&>(*record) = makeSchemaVectorByName("Buff");
    logic.table(kTableBuffs).append(record);
    return *record;
  }
  void charClass(std::uint32_t id, std::uint32_t parent, const char16_t* className, std::vector<TalentGroup> tree) {
    auto* record = new logic_char_class;
    record->id = id;
    record->parentId = parent;
    record->name = className;
    record->sysName = "warrior";
    record->talentTree = std::move(tree);
    logic.table(kTableCharClass).append(record);
  }
  // An ability of a class needing a level (schema value 26).
  void ability(std::uint32_t id, const char16_t* abilityName, std::uint32_t classId, int level) {
    logic_ability& record = addAbility(id, abilityName, "abilities/strike.png");
    record.classId = classId;
    record.enabled = true;
    static_cast<SchemaVectorHandle&>(record) = makeSchemaVectorByName("Skill");
    ASSERT_TRUE(setValueAt(*record.vector, 26, static_cast<float>(level)));
  }

  AbilitiesForm* openAbilities() {
    auto* window = dynamic_cast<AbilitiesForm*>(client->toggleAbilitiesForm());
    EXPECT_NE(window, nullptr);
    if (window) window->pos = {0, 0};
    return window;
  }
  // Every talent button in tree order: "id=level", "d" when disabled, "l" when
  // lower-locked; then the free points and the changed count.
  static std::string tree(AbilitiesForm* window) {
    std::string out;
    const std::function<void(Control*)> walk = [&](Control* c) {
      for (Control* child = c->firstChild(); child; child = child->nextSibling()) {
        if (auto* b = dynamic_cast<TalentButton*>(child)) {
          out += std::to_string(b->talentId) + "=" + std::to_string(b->level) +
                 ((b->flags & Control::disabled) ? "d" : "") + (b->lowerLocked ? "l" : "") + " ";
          continue;
        }
        if (!(child->flags & Control::hidden)) walk(child);
      }
    };
    walk(window);
    return out + "free=" + std::to_string(window->freePoints) + " changed=" + std::to_string(window->changedTalents);
  }
  static TalentButton* button(AbilitiesForm* window, std::uint32_t id) {
    TalentButton* found = nullptr;
    const std::function<void(Control*)> walk = [&](Control* c) {
      for (Control* child = c->firstChild(); child && !found; child = child->nextSibling()) {
        auto* b = dynamic_cast<TalentButton*>(child);
        if (b && b->talentId == id) found = b;
        if (!found) walk(child);
      }
    };
    walk(window);
    return found;
  }
  // A left click or a right click (press and release) on the talent's button.
  void click(AbilitiesForm* window, std::uint32_t id, bool left) {
    TalentButton* b = button(window, id);
    ASSERT_NE(b, nullptr);
    const Tvec<short, 2> at = centre(b);
    mouse(MouseEventType::mouseMove, at);
    mouse(left ? MouseEventType::lbDown : MouseEventType::rbDown, at);
    mouse(left ? MouseEventType::lbUp : MouseEventType::rbUp, at);
  }
  // The requests queued since the last call: "id:payload in hex".
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const Frame& f : queued) out.push_back(std::to_string(f.id) + ":" + session_test::hex(f.payload));
    queued.clear();
    return out;
  }
  int messageBoxes() {
    int n = 0;
    for (Control* c = ui().root.firstChild(); c; c = c->nextSibling()) n += c->name.view() == "messageBox";
    return n;
  }
  // The list's rows in order: "# title", "name" (enabled) or "name (req)" (disabled, its
  // requirement text); child rows under their title.
  static std::vector<std::string> rows(AbilitiesForm* window) {
    std::vector<std::string> out;
    const std::function<void(Control*)> walk = [&](Control* c) {
      for (Control* row = c->firstChild(); row; row = row->nextSibling()) {
        if (auto* node = dynamic_cast<ListBox::NodeItem*>(row)) {
          out.push_back("# " + utf8(node->getChild<Text>("caption")->text.view()));
          if (node->subContainer) walk(node->subContainer);
        } else if (row->findChild("normal", false)) {
          Control* disabled = row->getChild<Control>("disabled");
          out.push_back((disabled->flags & Control::hidden)
                            ? utf8(row->getChild<Control>("normal")->getChild<Text>("name")->text.view())
                            : utf8(disabled->getChild<Text>("name")->text.view()) + " (" +
                                  utf8(disabled->getChild<Text>("req")->text.view()) + ")");
        }
      }
    };
    walk(window->getChild<ListBox>("abilities")->container);
    return out;
  }

  model_instance_player_c* hero = nullptr;
};

// The tags answer any tag with the hint of their buff or talent; a talent tag's level is
// written while the hint is built and emptied afterwards.
TEST_F(AbilitiesTest, TagsBuildTheHintsOfTheirBuffAndTalent) {
  auto entry = std::make_shared<model_instance_dynamic_c::Buff>();
  entry->buffId = 12;
  static_cast<SchemaVectorHandle&>(*entry) = SchemaVectorHandle::cloneFrom(*findBuff(12));
  BuffLexem::expected = entry.get();
  const SharedRef<TagTranslator> buffTag(new BuffTag(entry));
  WideString out;
  EXPECT_TRUE(buffTag->translate(WideString(), WideString(), out, nullptr));
  EXPECT_EQ(utf8(out.view()), "buff 12 own");
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // The entity dropped the entry: the tag answers nothing instead of reading it.
  BuffLexem::expected = nullptr;
  entry.reset();
  out = WideString(u"kept");
  EXPECT_FALSE(buffTag->translate(WideString(), WideString(), out, nullptr));
  EXPECT_EQ(utf8(out.view()), "kept");

  const SharedRef<TagTranslator> talentTag(new TalentTag(22, 3));
  EXPECT_TRUE(talentTag->translate(WideString(u"x"), WideString(u"y"), out, nullptr));
  EXPECT_EQ(utf8(out.view()), "talent 22 level '3'");
  EXPECT_EQ(findBuff(22)->vector->entries[18].text, "");
  EXPECT_EQ(currentScriptBuff(), nullptr);
  // A missing talent is described as the table's first.
  EXPECT_TRUE(TalentTag(99, 0).translate(WideString(), WideString(), out, nullptr));
  EXPECT_EQ(utf8(out.view()), "talent 11 level '0'");  // level 0 leaves the value alone
}

// A talent button's hint comes through the session's hint for a control without hint text,
// at the button's level.
TEST_F(AbilitiesTest, AButtonsHintIsItsTalentAtItsLevel) {
  hero->talents = {{11, 2}};
  AbilitiesForm* window = openAbilities();
  TalentButton* b = button(window, 11);
  ASSERT_NE(b, nullptr);
  ui().hover = b;
  ui().mousePos = centre(b);
  client->updateHint();
  Form* hint = client->heldForm(kHeldHint, true);
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(utf8(hint->getChild<Text>("text")->text.view()), "talent 11 level '2'");
  EXPECT_EQ(findBuff(11)->vector->entries[18].text, "");
}

// The level text: nothing at 0, green below the talent's highest level, white from it.
TEST_F(AbilitiesTest, TheLevelText) {
  Control holder;
  auto* place = new Control;
  holder.appendChild(place);
  auto* b = new TalentButton(place, 12, 0);
  EXPECT_EQ(b->parent(), &holder);
  EXPECT_EQ(holder.firstChild(), b);
  EXPECT_EQ(holder.firstChild()->nextSibling(), nullptr);  // the placeholder left
  EXPECT_TRUE(b->glow->flags & Control::hidden);
  EXPECT_TRUE(b->icon->flags & Control::hidden);
  const struct {
    int level;
    const char* text;
    std::uint32_t colour;
  } cases[] = {{0, "", 0xFF00FF00u}, {1, "1", 0xFF00FF00u}, {2, "2", 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    b->setLevel(c.level);
    EXPECT_EQ(utf8(b->levelText->text.view()), c.text) << c.level;
    EXPECT_EQ(b->levelText->colour, c.colour) << c.level;
    EXPECT_EQ(static_cast<TalentTag*>(b->tagTranslator.get())->level, c.level);
  }
}

// Only a click inside the circle is a hit.
TEST_F(AbilitiesTest, TheButtonIsRound) {
  Control holder;
  auto* place = new Control;
  holder.appendChild(place);
  auto* b = new TalentButton(place, 11, 0);
  ASSERT_EQ(b->size.x, 40);
  EXPECT_TRUE(b->hitTest({20, 20}));
  EXPECT_TRUE(b->hitTest({1, 20}));
  EXPECT_FALSE(b->hitTest({2, 2}));
  EXPECT_FALSE(b->hitTest({39, 39}));
}

// The icon is drawn through the talent shader: its level-0 option for an unlearned
// talent, the other from level 1 on, with the talent's picture and the mask.
TEST_F(AbilitiesTest, TheIconsShaderOptionFollowsTheLevel) {
  g_renderHooks.forgetBoundShaderVariants = &ForgetBoundShaderVariants;
  render_test::ShaderFile file;
  file.rows[TalentButton::kShaderRow] = render_test::optionRecord({2}, {}, {}, true);
  ASSERT_TRUE(render_test::loadShaderBytes(file.bytes()));
  Control holder;
  auto* place = new Control;
  holder.appendChild(place);
  auto* b = new TalentButton(place, 11, 0);
  const auto shaderOf = [](int option) {
    return ShaderRows()[TalentButton::kShaderRow].shaderOf(GetShaderVariant(TalentButton::kShaderRow, option).variant);
  };
  ASSERT_NE(shaderOf(0), shaderOf(1));
  for (const auto& [level, option] : {std::pair{0, 1}, {2, 0}}) {
    b->setLevel(level);
    g_device->BeginScene();
    const std::size_t before = draws();
    b->renderSelf({100, 50});
    const auto& log = device->reference->currentFrame().draws;
    ASSERT_EQ(log.size(), before + 1) << level;
    EXPECT_EQ(log.back().pixelShader, shaderOf(option)) << level;
    const ImmediateVertex& v = GetImmediateMode().vertices[GetImmediateMode().count - 4];
    EXPECT_EQ(v.x, 100 + b->icon->pos.x - 0.5f) << level;
    g_device->EndScene();
  }
  EXPECT_FALSE(b->getChild<Control>("normal")->flags & Control::hidden);
  EXPECT_TRUE(b->getChild<Control>("highlight")->flags & Control::hidden);
  ReleaseCompiledShaders();
  g_renderHooks = RenderHooks{};
}

// The tree as the player spends points: level 9 gives 4; tier "1" unlocks at 3 points in
// tier "0"; raising a tier-1 talent lower-locks tier 0; the caps and the level-up.
TEST_F(AbilitiesTest, SpendingTalentPoints) {
  AbilitiesForm* window = openAbilities();
  ASSERT_NE(window, nullptr);
  const struct {
    const char* what;
    std::function<void()> act;
    const char* tree;
  } steps[] = {
      {"opened", [] {}, "11=0 12=0 21=0d 22=0d free=4 changed=0"},
      {"11 raised to its cap", [&] { for (int i = 0; i < 4; ++i) click(window, 11, true); },
       "11=3 12=0 21=0 22=0 free=1 changed=1"},
      {"21 raised: tier 0 pinned", [&] { click(window, 21, true); }, "11=3l 12=0dl 21=1 22=0d free=0 changed=2"},
      {"no free points left", [&] { window->changeTalent(22, 1); }, "11=3l 12=0dl 21=1 22=0d free=0 changed=2"},
      {"a pinned talent is not lowered", [&] { click(window, 11, false); }, "11=3l 12=0dl 21=1 22=0d free=0 changed=2"},
      {"21 lowered: released", [&] { click(window, 21, false); }, "11=3 12=0 21=0 22=0 free=1 changed=1"},
      {"not below the learned level", [&] { click(window, 12, false); }, "11=3 12=0 21=0 22=0 free=1 changed=1"},
      {"a locked tier shows 0", [&] {
         window->pending[11] = 2;
         window->pending[21] = 1;
         window->fillTalents();
       }, "11=2 12=0 21=0d 22=0d free=1 changed=1"},
      {"level 10 adds a point", [&] {
         hero->setLevel(10);
         window->windowQuant();
       }, "11=2 12=0 21=0d 22=0d free=2 changed=1"},
  };
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(tree(window), s.tree) << s.what;
  }
}

// A left click raises only while the window is open; with learned levels the points
// already spent are not free.
TEST_F(AbilitiesTest, ClicksNeedTheWindowOpen) {
  hero->talents = {{11, 1}};
  AbilitiesForm* window = openAbilities();
  EXPECT_EQ(tree(window), "11=1 12=0 21=0d 22=0d free=3 changed=0");
  TalentButton* b = button(window, 11);
  window->show(false);
  b->onEvent(MouseEventType::lbClick, {20, 20});
  EXPECT_EQ(window->pending[11], 1);
  window->show(true);
  b->onEvent(MouseEventType::lbClick, {20, 20});
  EXPECT_EQ(window->pending[11], 2);
}

// Apply sends the changed talents only (u16 id, u8 level, no count), records them as
// learned and hides the buttons; reset brings back the learned levels; hiding with
// changes warns once per hide and keeps them.
TEST_F(AbilitiesTest, ApplyResetAndTheWarning) {
  hero->talents = {{11, 1}, {12, 1}};
  AbilitiesForm* window = openAbilities();
  Control* apply = window->getChild<Control>("apply");
  Control* reset = window->getChild<Control>("reset");
  window->windowQuant();
  EXPECT_TRUE(apply->flags & Control::hidden);

  window->changeTalent(11, 1);
  window->changeTalent(22, 1);  // locked: nothing
  window->windowQuant();
  EXPECT_FALSE(apply->flags & Control::hidden);
  EXPECT_FALSE(reset->flags & Control::hidden);
  for (int hide = 0; hide < 2; ++hide) {
    window->show(false);
    EXPECT_EQ(messageBoxes(), 1) << hide;
    window->show(true);
    EXPECT_EQ(messageBoxes(), 1) << hide;
    client->closeForm("messageBox");
    EXPECT_EQ(messageBoxes(), 0) << hide;
  }
  EXPECT_EQ(window->pending[11], 2);

  ++reset->eventCounts[static_cast<int>(MouseEventType::lbClick)];
  window->windowQuant();
  EXPECT_EQ(tree(window), "11=1 12=1 21=0d 22=0d free=2 changed=0");
  EXPECT_TRUE(sent().empty());

  window->changeTalent(12, 1);
  window->changeTalent(11, 1);
  window->windowQuant();
  ++apply->eventCounts[static_cast<int>(MouseEventType::lbClick)];
  window->windowQuant();
  EXPECT_EQ(sent(), std::vector<std::string>{std::to_string(CQ_LEARN_TALENTS) + ":0b00020c0002"});
  EXPECT_EQ(hero->talents, (std::map<std::uint32_t, std::int32_t>{{11, 2}, {12, 2}}));
  window->windowQuant();
  EXPECT_TRUE(apply->flags & Control::hidden);
  // Learned and no points left: neither raised nor lowered.
  EXPECT_EQ(tree(window), "11=2d 12=2d 21=0d 22=0d free=0 changed=0");
}

// The server's reset (the session clears the talents and tells the window through the
// port) drops the window's edits, also of a hidden window.
TEST_F(AbilitiesTest, TheServersResetAlsoOfAHiddenWindow) {
  hero->talents = {{11, 2}};
  AbilitiesForm* window = openAbilities();
  window->changeTalent(12, 1);
  window->show(false);
  hero->clearTalents();
  gameWindows().resetAbilities(*window);
  EXPECT_EQ(tree(window), "11=0 12=0 21=0d 22=0d free=4 changed=0");
  client->toggleAbilitiesForm();
  EXPECT_FALSE(window->flags & Control::hidden);
  window->windowQuant();
  EXPECT_TRUE(window->getChild<Control>("apply")->flags & Control::hidden);
}

// A specialisation shows both trees; the root tiers never lock, and the tiers below them
// count the points of both roots.
TEST_F(AbilitiesTest, ASpecialisationFillsBothTrees) {
  hero->charClass = findCharClass(2);
  AbilitiesForm* window = openAbilities();
  EXPECT_EQ(tree(window), "11=0 12=0 21=0d 22=0d 31=0 free=4 changed=0");
  EXPECT_TRUE(window->getChild<Control>("cover")->flags & Control::hidden);
  EXPECT_FALSE(window->getChild<Control>("bottom")->flags & Control::hidden);
  window->changeTalent(11, 2);
  window->changeTalent(31, 1);
  EXPECT_EQ(tree(window), "11=2 12=0 21=0 22=0 31=1 free=1 changed=2");
}

// The list: classes in id order up to 1000, "Общие" for 1000, sorted by level with ties in
// table order, the filter, abilities above the player's level disabled and not taken.
TEST_F(AbilitiesTest, TheAbilityList) {
  ability(1, u"abc strike", 1, 5);
  ability(2, u"guard", 1, 12);
  ability(3, u"abc rush", 1, 2);
  ability(4, u"heal", 1000, 1);
  ability(5, u"xabcx", 1000, 5);
  ability(6, u"roar", 1001, 1);
  ability(7, u"abc spec", 2, 1);  // another class's (not the player's)
  for (const char16_t* text : {u"Общие", u"Требуется уровень: <i>"})
    sourceTexts()[std::string(LocalizationKey(text).c_str())] = WideString(std::u16string_view(text));
  AbilitiesForm* window = openAbilities();
  EXPECT_EQ(rows(window), (std::vector<std::string>{"# Воин", "abc rush", "abc strike",
                                                    "guard (Требуется уровень: 12)", "# Общие", "heal", "xabcx"}));
  EXPECT_TRUE(window->canTake(makeStorageId(IS_ABILITY, 0, 0)));
  EXPECT_FALSE(window->canTake(makeStorageId(IS_ABILITY, 0, 1)));
  Control* slot = window->findChild(std::to_string(makeStorageId(IS_ABILITY, 0, 1)), true);
  ASSERT_NE(slot, nullptr);
  ASSERT_NE(dynamic_cast<ItemControl*>(slot->firstChild()), nullptr);

  window->getChild<EditBox>("mask")->setText(u"abc", true);
  window->windowQuant();
  EXPECT_EQ(Config::global().abilitiesText.view(), u"abc");
  EXPECT_EQ(rows(window), (std::vector<std::string>{"# Воин", "abc rush", "abc strike", "# Общие", "xabcx"}));
  window->getChild<EditBox>("mask")->setText(u"Abc", true);
  window->windowQuant();
  EXPECT_TRUE(rows(window).empty());
}

}  // namespace
}  // namespace inventory_test::abilities_test
