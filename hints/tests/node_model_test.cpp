// The node model: building the general nodes, serialization of nodes and templates, and
// the class factory.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/localization/localization.h"
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/templates.h"
#include "hint_support.h"
#include "refl/ClassFactory.h"

using hint_test::built;
using hint_test::node;
using refl::SharedPtr;

namespace {

// The node comes back as a raw pointer because the caller is to pass it to node(), whose SharedPtr
// then owns it; a pointer that never reaches a SharedPtr would leak.
LexemText* text(const char16_t* t) {
  auto* n = new LexemText;
  n->text = t;
  return n;
}

// Both side flags are taken as given, so a row can set left and right together and show which one
// the build prefers.
LexemImage* image(const char* path, int dy, bool left, bool right) {
  auto* n = new LexemImage;
  n->image = path;
  n->dy = dy;
  n->left = left;
  n->right = right;
  return n;
}

// Adds one translation by way of the real file parser. The text is a byte order mark, the key that
// LocalizationKey derives from the source, "=", the translation and a line break. The key is
// widened char by char, which is right for 7-bit characters.
void addLocalization(std::u16string_view source, std::u16string_view translated) {
  const AString key = LocalizationKey(source);
  std::u16string line = u"\uFEFF" + std::u16string(key.c_str(), key.c_str() + key.length()) + u"=" +
                        std::u16string(translated) + u"\n";
  // The length goes in as bytes, two for each UTF-16 unit.
  ParseLocalizationFile(line.data(), line.size() * 2);
}

// The localization table is shared by the whole process, so the test empties it first, adds the
// single pair that the "tables hold" row needs, and empties it again at the end.
TEST(HintBuild, GeneralNodesAsATable) {
  localization_table().clear();
  addLocalization(u"Меч", u"Sword");
  struct Row {
    const char* what;
    std::function<SharedPtr<Lexem>()> tree;
    std::u16string expected;
  };
  // Each row holds a function rather than a finished tree, so its nodes are made when the loop
  // reaches the row, and a row can set fields on a node before linking it.
  const std::vector<Row> rows = {
      {"empty root", [] { return node(new Lexem); }, u""},
      {"colour without children", [] { return node(new Lexem, node(new LexemColor)); },
       u"<color=255,255,255,255></color>"},
      {"colour around text",
       [] {
         // Channels are scaled by 255 and cut, not rounded: 0.5 gives 127.5, which is written as
         // 127.
         auto* c = new LexemColor;
         c->color = Color4f{1, 0.5f, 0, 1};
         return node(new Lexem, node(c, node(text(u"a"))));
       },
       u"<color=255,127,0,255>a</color>"},
      {"picture with dy 0", [] { return node(image("icons/a.png", 0, false, false)); }, u"<img=ui/icons/a.png>"},
      {"picture with dy -2", [] { return node(image("icons/a.png", -2, false, false)); },
       u"<img=ui/icons/a.png,-2>"},
      {"picture left wins over right", [] { return node(image("a.png", 0, true, true)); }, u"<imgl=ui/a.png>"},
      {"picture right", [] { return node(image("a.png", 3, false, true), node(text(u"x"))); },
       u"<imgr=ui/a.png,3>x"},
      {"disabled text and its children",
       [] {
         // The disabled node has a child of its own, so "ab" shows that switching a node off drops
         // its whole subtree, not just its own text.
         SharedPtr<Lexem> off = node(text(u"off"), node(text(u"child")));
         off->enabled = false;
         return node(new Lexem, node(text(u"a")), off, node(text(u"b")));
       },
       u"ab"},
      {"null child skipped", [] { return node(new Lexem, node(text(u"a")), SharedPtr<Lexem>(), node(text(u"b"))); },
       u"ab"},
      {"text the tables hold", [] { return node(text(u"Меч")); }, u"Sword"},
      {"text the tables lack", [] { return node(text(u"Щит")); }, u"Щит"},
      {"text before its children", [] { return node(text(u"a"), node(text(u"b")), node(text(u"c"))); }, u"abc"},
  };
  for (const Row& r : rows) {
    // The local pointer keeps the tree alive while built() walks it.
    SharedPtr<Lexem> tree = r.tree();
    EXPECT_EQ(built(*tree), r.expected) << r.what;
  }
  // Without this the translation would stay in the table for tests that run later in the same
  // process.
  localization_table().clear();
}

// Three passes of one serial give the elements with separators; a new serial starts
// with `first` again.
TEST(HintBuild, TextForSeparatesThePassesOfOneSerial) {
  // The raw pointer is kept beside the owning one so the test can change and read the fields of
  // the derived class; it is valid as long as sep lives.
  auto* f = new LexemTextFor;
  f->first = u"";
  f->subsequent = u", ";
  SharedPtr<Lexem> sep(f);
  TString<char16_t> out;
  HintContext context;
  context.serial = nextHintSerial();
  for (const char16_t* element : {u"a", u"b", u"c"}) {
    // The separator goes out before its element: the first pass adds the empty `first`, the next
    // two add ", ", which gives "a, b, c".
    sep->build(out, context);
    out += element;
  }
  EXPECT_EQ(out, TString<char16_t>(u"a, b, c"));
  // The node remembers the serial it last built for. That is its state between passes, and a
  // different serial in the context is what makes it start over.
  EXPECT_EQ(f->lastSerial, context.serial);

  f->first = u"(";
  context.serial = nextHintSerial();
  // build() appends to the string it is given, so the earlier result has to go before the next
  // comparison.
  out.clear();
  sep->build(out, context);
  sep->build(out, context);
  EXPECT_EQ(out, TString<char16_t>(u"(, "));
}

// The root of a template has no header and writes just its list, while a node made by the factory
// has hasHeader set and writes the header lines before "lexems" and its own keys last.
TEST(HintSerialize, RootWritesOnlyItsChildrenAndFactoryNodesTheirHeaderFirst) {
  HintTemplates templates;
  EXPECT_EQ(hint_test::writeText(templates.item), "lexems = [ ]\r\n");

  SharedPtr<Lexem> made(refl::ClassFactory<Lexem>::instance().create("LexemText"));
  // A fatal check, since the lines below dereference the pointer.
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->hasHeader);
  made->comment = "note";
  // The cast is valid because the factory was asked for exactly this class by name.
  static_cast<LexemText*>(made.get())->text = u"t";
  EXPECT_EQ(hint_test::writeText(*made), "comment = \"note\"\r\ntrue\r\nlexems = [ ]\r\ntext = \"t\"\r\n");
  EXPECT_EQ(hint_test::writeLabels(*made),
            "\"comment\" \"^^!!>100>\" = note\n"
            "\"\" \"^^\" = true\n"
            "\"lexems\" \"^[<>100>]\" [\n"
            "\"text\" \"^\" = t\n");
}

// One tree of every class built here, written as a text archive and as the list of its
// keys and labels; the text reads back into the same tree.
SharedPtr<Lexem> everyClassTree() {
  auto* forText = new LexemTextFor;
  forText->first = u"первый";
  forText->subsequent = u", ";
  forText->comment = "разделитель";
  auto* colour = new LexemColor;
  colour->color = Color4f{0.5f, 0.25f, 1, 1};
  // A disabled node must survive saving although it adds nothing to the built text, so it checks
  // the archive and the build separately.
  SharedPtr<Lexem> off = node(text(u"скрыт"));
  off->enabled = false;
  // The last child is a null pointer, so the archive also has to write an empty slot and read it
  // back.
  return node(new Lexem, node(colour, node(text(u"Текст")), off), node(forText),
              node(image("icons/iface/gold1.png", -3, true, false)), SharedPtr<Lexem>());
}

TEST(HintSerialize, LabelsAndTextOfEveryClassMatchTheGoldenFiles) {
  SharedPtr<Lexem> tree = everyClassTree();
  HintTemplates templates;
  templates.item.lexems.push_back(tree);
  hint_test::expectGolden(hint_test::writeLabels(templates), "every_class.labels");
  const std::string text = hint_test::writeText(templates);
  hint_test::expectGolden(text, "every_class.txt");

  HintTemplates back;
  ASSERT_TRUE(hint_test::readText(back, text));
  // Writing the tree that was read must give the same bytes, so a field lost or changed on the way
  // in shows up here even if it has no effect on the built text.
  EXPECT_EQ(hint_test::writeText(back), text);
  EXPECT_EQ(built(back.item), built(templates.item));
  // 0.5 and 0.25 become 127 and 63 (127.5 and 63.75 cut). The disabled text and the null child add
  // nothing, and the loop node gives its `first` string.
  EXPECT_EQ(built(back.item), u"<color=127,63,255,255>Текст</color>первый<imgl=ui/icons/iface/gold1.png,-3>");
}

TEST(HintSerialize, MissingKeysKeepDefaultsAndUnknownClassesReadAsEmptySlots) {
  Lexem root;
  // The archive below starts directly with "lexems", so the root must not expect header lines.
  root.hasHeader = false;
  ASSERT_TRUE(hint_test::readText(root,
                                  "lexems = [ { \"LexemColor\" { } } { \"LexemImage\" { dy = 4 } } "
                                  "{ \"NoSuchLexem\" { text = \"x\" } } { \"LexemText\" { text = \"y\" } } ]\r\n"));
  // Fatal, because the checks below index the list. The unknown class still takes its place as a
  // null pointer, so the nodes after it keep their positions.
  ASSERT_EQ(root.lexems.size(), 4u);
  auto* colour = dynamic_cast<LexemColor*>(root.lexems[0].get());
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->color.r, 1.0f);
  EXPECT_EQ(colour->color.a, 1.0f);
  EXPECT_TRUE(colour->enabled);
  auto* picture = dynamic_cast<LexemImage*>(root.lexems[1].get());
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->dy, 4);
  EXPECT_FALSE(picture->left);
  EXPECT_EQ(picture->image, "");
  EXPECT_EQ(root.lexems[2].get(), nullptr);
  // The null slot is skipped, and the picture without a path still gets its "ui/" prefix and its
  // dy.
  EXPECT_EQ(built(root), u"<color=255,255,255,255></color><img=ui/,4>y");
}

// An archive nesting nodes thousands deep (as a 64 KiB input can, through children,
// sub-nodes and condition lists alike) is read down to the nesting limit only.
TEST(HintSerialize, DeepNestingIsReadDownToTheLimit) {
  // Three ways for one node to hold another: the child list, a single sub-node and a list of
  // conditions. Taking them in turn proves that the limit counts them together; a limit kept for
  // one kind alone would be passed here.
  const char* opens[] = {"{\"Lexem\"{lexems=[", "{\"LexemIfNotEmpty\"{lexem=", "{\"LexemIfOr\"{lexemsOr=["};
  const char* closes[] = {"]}}", "}}", "]}}"};
  const int levels = 3800;
  std::string archive = "item = { lexems = [ ";
  for (int i = 0; i < levels; ++i) archive += opens[i % 3];
  archive += "{\"LexemText\"{text=\"bottom\"}}";
  // Closing runs backwards with the same index, so each closer matches its opener.
  for (int i = levels - 1; i >= 0; --i) archive += closes[i % 3];
  archive += " {\"LexemText\"{text=\"after\"}} ] }\r\n";
  HintTemplates templates;
  // Reaching the limit is not a read error: the call still succeeds and the excess is dropped.
  ASSERT_TRUE(hint_test::readText(templates, archive));
  int depth = 0;
  // Walks down the first node of each level, through whichever of the three links it uses. The top
  // node counts as 1, and the walk ends at a null pointer or a node that holds nothing further.
  for (Lexem* n = templates.item.lexems.empty() ? nullptr : templates.item.lexems[0].get(); n;) {
    ++depth;
    if (!n->lexems.empty()) {
      n = n->lexems[0].get();
    } else if (auto* notEmpty = dynamic_cast<LexemIfNotEmpty*>(n)) {
      n = notEmpty->lexem.get();
    } else if (auto* any = dynamic_cast<LexemIfOr*>(n); any && !any->lexemsOr.empty()) {
      n = any->lexemsOr[0].get();
    } else {
      n = nullptr;
    }
  }
  EXPECT_EQ(depth, kMaxLexemDepth);
  // The second node proves that the reader skipped the dropped part up to its matching end, and
  // did not lose its place in the text.
  ASSERT_EQ(templates.item.lexems.size(), 2u);
  EXPECT_EQ(built(templates.item), u"after");  // the deep end left out, the next node read
  HintTemplates back;
  ASSERT_TRUE(hint_test::readText(back, hint_test::writeText(templates)));
  // A tree already cut to the limit must pass through another write and read unchanged.
  EXPECT_EQ(hint_test::writeText(back), hint_test::writeText(templates));
}

// The six roots are empty and have no header, so under each key there is just the "lexems" line,
// indented by two spaces.
TEST(HintSerialize, TemplatesWriteTheirSixKeysInOrder) {
  HintTemplates templates;
  EXPECT_EQ(hint_test::writeLabels(templates),
            "\"item\" \"Предмет\" {\n  \"lexems\" \"^[<>100>]\" [\n"
            "\"ability\" \"Умение\" {\n  \"lexems\" \"^[<>100>]\" [\n"
            "\"buff\" \"Баф\" {\n  \"lexems\" \"^[<>100>]\" [\n"
            "\"talent\" \"Талант\" {\n  \"lexems\" \"^[<>100>]\" [\n"
            "\"grindItem\" \"Затачиваемый предмет\" {\n  \"lexems\" \"^[<>100>]\" [\n"
            "\"unsealItem\" \"Снятие печатей\" {\n  \"lexems\" \"^[<>100>]\" [\n");
}

// The factory lists what is registered in the table's order.
TEST(HintFactory, ListsTheClassesInRegistrationOrderAndLabelsTheEmptyPointer) {
  // The test environment has registered the classes before the tests run, so the factory is
  // already full here.
  const auto& factory = refl::ClassFactory<Lexem>::instance();
  std::vector<std::string> listed;
  for (int i = 0; i < factory.size(); ++i) {
    const refl::TypeDescription* d = factory.descriptionByIndex(i);
    listed.push_back(std::string(d->name) + " " + d->label);
  }
  // Archives store these class names, and a name the factory does not know reads back as an empty
  // slot, so renaming a class loses its nodes in saved files. A new class needs a row here at its
  // place in the registration order.
  const std::vector<std::string> expected = {
      "Lexem Общие\\Блок",
      "LexemText Общие\\Текст",
      "LexemTextFor Общие\\Текст для циклов",
      "LexemColor Общие\\Цвет",
      "LexemImage Общие\\Картинка",
      "LexemIfNotEmpty Общие\\Если не пусто",
      "LexemIfString Общие\\Если строка",
      "LexemIfOr Общие\\Если ИЛИ",
      "LexemIfStorageType Общие\\Если тип хранилища",
      "LexemIfAdvancedHints Общие\\Если расширенные тултипы",
      "LexemItemName Предмет\\Имя",
      "LexemItemDescription Предмет\\Описание",
      "LexemItemType Предмет\\Тип",
      "LexemItemSalePrice Предмет\\Цена продажи",
      "LexemItemGradeColor Предмет\\Цвет грейда",
      "LexemItemCalc Предмет\\Калькулятор свойств",
      "LexemItemSeals Предмет\\Печати",
      "LexemIfItemOn Предмет\\Если одет",
      "LexemIfItemType Предмет\\Если тип",
      "LexemIfItemOptions Предмет\\Если опции",
      "LexemIfItemSealed Предмет\\Если запечатан",
      "LexemItemRequiredLevel Требования\\Уровень",
      "LexemIfItemRequiredLevelOk Требования\\Если уровень выполняется",
      "LexemIfRequiredClassAny Требования\\Если требуемый класс любой",
      "LexemItemRequirements Требования\\Цикл по классам",
      "LexemRequiredClass Требования\\Класс",
      "LexemIfRequiredClassOk Требования\\Если класс выполняется",
      "LexemIfRequiredClassesOk Требования\\Если любой класс выполняется",
      "LexemRequiredSex Требования\\Пол",
      "LexemIfRequiredSexOk Требования\\Если пол выполняется",
      "LexemIfRequiredSexBoth Требования\\Если для обоих полов",
      "LexemIfItemInfluencesEmpty Воздействия\\Если список пуст",
      "LexemItemInfluences Воздействия\\Цикл по воздействиям",
      "LexemInfluenceName Воздействия\\Имя воздействия",
      "LexemInfluenceGain Воздействия\\Величина воздействия",
      "LexemIfEquip Еквип\\Если эквип",
      "LexemEquipAttackTime Еквип\\Время атаки",
      "LexemEquipAtk Еквип\\Базовая атака",
      "LexemEquipAtkBonus Еквип\\Бонус атаки",
      "LexemEquipDPS Еквип\\Урон в секунду",
      "LexemEquipDef Еквип\\Защита",
      "LexemEquipMagicDef Еквип\\Магическая защита",
      "LexemIfSet Сет\\Если сет",
      "LexemSetName Сет\\Имя",
      "LexemSetSize Сет\\Количество предметов",
      "LexemSetItemsOn Сет\\Количество одетых предметов",
      "LexemSetItems Сет\\Цикл по предметам",
      "LexemSetBuff Сет\\Баф",
      "LexemAbilityName Умение\\Имя",
      "LexemAbilityDescription Умение\\Описание",
      "LexemAbilityCharClass Умение\\Класс персонажа",
      "LexemAbilityCost Умение\\Стоимость",
      "LexemAbilityCastTime Умение\\Время каста",
      "LexemAbilityAttackTime Умение\\Время атаки",
      "LexemAbilityCooldownTime Умение\\Время перезарядки",
      "LexemAbilityDistance Умение\\Дистанция",
      "LexemBuffName Баф\\Имя",
      "LexemBuffDescription Баф\\Описание",
      "LexemBuffLevel Баф\\Уровень",
      "LexemBuffLevelMax Баф\\Максимальный уровень",
      "LexemIfBuff Баф\\Если баф",
      "LexemIfBuffLevelMin Баф\\Если уровень минимальный",
      "LexemIfBuffLevelMax Баф\\Если уровень максимальный",
      "LexemCards Карты\\Список",
  };

  EXPECT_EQ(listed, expected);
  EXPECT_STREQ(factory.nullLabel(), "Общие\\Пусто");
  registerLexemClasses();  // a second call adds nothing
  EXPECT_EQ(factory.size(), int(expected.size()));
}

// Every registered class writes the base keys (and "invert" for conditions), then its
// own keys in order, each with its label byte for byte.
TEST(HintSerialize, EveryClassWritesItsKeysWithTheirLabelsInOrder) {
  // A class missing from this map is expected to write no keys of its own, so a key added to any
  // class fails the test until it is listed here.
  const std::map<std::string, std::vector<std::string>> own = {
      {"LexemText", {"\"text\" \"^\""}},
      {"LexemTextFor", {"\"first\" \"^Первый раз\"", "\"subsequent\" \"^Последующие разы\""}},
      {"LexemColor", {"\"color\" \"^\""}},
      {"LexemImage",
       {"\"left\" \"^Слева\"", "\"right\" \"^Справа\"", "\"image\" \"^Картинка\"", "\"dy\" \"^Смещение\""}},
      {"LexemIfNotEmpty", {"\"lexem\" \"^>100>Проверить\""}},
      {"LexemIfString", {"\"size\" \"^>20>Кол-во\"", "\"string1\" \"^>50>Строка1\"", "\"lexem\" \"^>100>Проверить\""}},
      {"LexemIfOr", {"\"lexemsOr\" \"[<>100>]Условия\""}},
      {"LexemIfStorageType", {"\"storage\" \"^Тип\""}},
      // Outside an editor the item type is three plain ints without labels.
      {"LexemIfItemType", {"\"type0\" \"(null)\"", "\"type1\" \"(null)\"", "\"type2\" \"(null)\""}},
      {"LexemIfItemOptions", {"\"type\" \"^Тип\""}},
      {"LexemItemCalc", {"\"type\" \"^Тип\""}},
      {"LexemItemRequirements", {"\"textAny\" \"^Любой\""}},
      {"LexemItemInfluences", {"\"zeroGrade\" \"^Нулевой грейд\"", "\"lexemBuff\" \"<Бафф\""}},
      {"LexemBuffDescription", {"\"up\" \"^Следующий уровень\""}},
  };
  // The key and label of each line at the node's own level.
  const auto keysOf = [](const std::string& labels) {
    std::vector<std::string> keys;
    std::istringstream in(labels);
    for (std::string line; std::getline(in, line);) {
      // Lines of nested values are indented and so do not begin with a quote; skipping them leaves
      // the node's own level.
      if (line.empty() || line[0] != '"') continue;
      std::size_t end = 0;
      // Starts from the quote at index 0 and finds the next three, so `end` lands on the one that
      // closes the label. For `"text" "^" = t` it moves through 5, 7 and 9, and the first ten
      // characters are kept. Keys and labels must not contain quotes themselves.
      for (int quote = 1; quote < 4; ++quote) end = line.find('"', end + 1);
      keys.push_back(line.substr(0, end + 1));
    }
    return keys;
  };
  const auto& factory = refl::ClassFactory<Lexem>::instance();
  std::size_t withOwnKeys = 0;
  for (int i = 0; i < factory.size(); ++i) {
    const char* name = factory.descriptionByIndex(i)->name;
    SharedPtr<Lexem> made(factory.create(name));
    ASSERT_TRUE(made) << name;
    std::vector<std::string> expected = {"\"comment\" \"^^!!>100>\"", "\"\" \"^^\"", "\"lexems\" \"^[<>100>]\""};
    // Conditions are recognised by their base class, and "invert" comes after the base keys but
    // before the class's own.
    if (dynamic_cast<LexemIf*>(made.get())) expected.push_back("\"invert\" \"^Инв.\"");
    if (auto it = own.find(name); it != own.end()) {
      expected.insert(expected.end(), it->second.begin(), it->second.end());
      ++withOwnKeys;
    }
    EXPECT_EQ(keysOf(hint_test::writeLabels(*made)), expected) << name;
  }
  // Catches a row of the map whose name matches no registered class; the loop would otherwise
  // never use it and still pass.
  EXPECT_EQ(withOwnKeys, own.size());
}

// Expects the templates not to exist yet, so a test that starts them must also shut them down, as
// this one does.
TEST(HintTemplatesStatics, MadeAndDestroyedByTheStartUpSequence) {
  EXPECT_EQ(hintTemplates(), nullptr);
  HintsStaticStartup();
  ASSERT_NE(hintTemplates(), nullptr);
  // The first and last of the six templates stand for the rest: start-up must leave their roots
  // without a header.
  EXPECT_FALSE(hintTemplates()->item.hasHeader);
  EXPECT_FALSE(hintTemplates()->unsealItem.hasHeader);
  hint_test::LabelArchive ar;
  serializeHintsPrm(ar);
  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(ar.text().rfind("\"item\" \"Предмет\" {", 0), 0u);
  HintsStaticShutdown();
  EXPECT_EQ(hintTemplates(), nullptr);
  hint_test::LabelArchive none;
  // With the templates gone the call must write nothing rather than touch the null pointer.
  serializeHintsPrm(none);
  EXPECT_EQ(none.text(), "");
}

}  // namespace
