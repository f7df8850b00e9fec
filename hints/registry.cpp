// The node classes in the order the factory lists them; each label is a group and a name.
#include "hints/ability_nodes.h"
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/item_nodes.h"
#include "hints/templates.h"
#include "refl/ClassFactory.h"

// The first template argument is the base class whose factory takes the entry, the second the
// class it makes. Archives write a class name ahead of a held node's fields (a text sub-node goes
// out as LexemText, then its block), so an entry has to keep its name for saved nodes to be found
// again.
void registerLexemClasses() {
  // The flag outlives the templates: a start-up after a shut-down builds new templates but passes
  // over the registration, so no class enters the factory twice.
  static bool done = false;
  if (done) return;
  done = true;
  using refl::registerClass;
  // The base class is an entry too: it writes nothing of its own and so serves as a plain group of
  // children. In the label the escaped backslash is one character, which parts the group from the
  // name.
  registerClass<Lexem, Lexem>("Lexem", "Общие\\Блок");
  registerClass<Lexem, LexemText>("LexemText", "Общие\\Текст");
  registerClass<Lexem, LexemTextFor>("LexemTextFor", "Общие\\Текст для циклов");
  registerClass<Lexem, LexemColor>("LexemColor", "Общие\\Цвет");
  registerClass<Lexem, LexemImage>("LexemImage", "Общие\\Картинка");
  // Holds when building its sub-node yields text, markup included: a colour tag around nothing
  // counts, an empty block or a null sub-node does not.
  registerClass<Lexem, LexemIfNotEmpty>("LexemIfNotEmpty", "Общие\\Если не пусто");
  registerClass<Lexem, LexemIfString>("LexemIfString", "Общие\\Если строка");
  registerClass<Lexem, LexemIfOr>("LexemIfOr", "Общие\\Если ИЛИ");
  registerClass<Lexem, LexemIfStorageType>("LexemIfStorageType", "Общие\\Если тип хранилища");
  registerClass<Lexem, LexemIfAdvancedHints>("LexemIfAdvancedHints", "Общие\\Если расширенные тултипы");
  registerClass<Lexem, LexemItemName>("LexemItemName", "Предмет\\Имя");
  registerClass<Lexem, LexemItemDescription>("LexemItemDescription", "Предмет\\Описание");
  registerClass<Lexem, LexemItemType>("LexemItemType", "Предмет\\Тип");
  registerClass<Lexem, LexemItemSalePrice>("LexemItemSalePrice", "Предмет\\Цена продажи");
  registerClass<Lexem, LexemItemGradeColor>("LexemItemGradeColor", "Предмет\\Цвет грейда");
  registerClass<Lexem, LexemItemCalc>("LexemItemCalc", "Предмет\\Калькулятор свойств");
  registerClass<Lexem, LexemItemSeals>("LexemItemSeals", "Предмет\\Печати");
  registerClass<Lexem, LexemIfItemOn>("LexemIfItemOn", "Предмет\\Если одет");
  registerClass<Lexem, LexemIfItemType>("LexemIfItemType", "Предмет\\Если тип");
  registerClass<Lexem, LexemIfItemOptions>("LexemIfItemOptions", "Предмет\\Если опции");
  registerClass<Lexem, LexemIfItemSealed>("LexemIfItemSealed", "Предмет\\Если запечатан");
  registerClass<Lexem, LexemItemRequiredLevel>("LexemItemRequiredLevel", "Требования\\Уровень");
  registerClass<Lexem, LexemIfItemRequiredLevelOk>("LexemIfItemRequiredLevelOk", "Требования\\Если уровень выполняется");
  registerClass<Lexem, LexemIfRequiredClassAny>("LexemIfRequiredClassAny", "Требования\\Если требуемый класс любой");
  // The loop sets the context's classId for its children. LexemIfRequiredClassOk compares that
  // field with the player's class, so it belongs inside the loop; elsewhere classId stays 0.
  registerClass<Lexem, LexemItemRequirements>("LexemItemRequirements", "Требования\\Цикл по классам");
  registerClass<Lexem, LexemRequiredClass>("LexemRequiredClass", "Требования\\Класс");
  registerClass<Lexem, LexemIfRequiredClassOk>("LexemIfRequiredClassOk", "Требования\\Если класс выполняется");
  // Works on the item's whole class mask and needs no loop. A player of class 3 passes a mask
  // naming just class 1 when 1 is the parent of 3.
  registerClass<Lexem, LexemIfRequiredClassesOk>("LexemIfRequiredClassesOk", "Требования\\Если любой класс выполняется");
  registerClass<Lexem, LexemRequiredSex>("LexemRequiredSex", "Требования\\Пол");
  registerClass<Lexem, LexemIfRequiredSexOk>("LexemIfRequiredSexOk", "Требования\\Если пол выполняется");
  registerClass<Lexem, LexemIfRequiredSexBoth>("LexemIfRequiredSexBoth", "Требования\\Если для обоих полов");
  // Looks at the influences active at the item's grade, not at the raw list: an item of grade 1
  // whose one influence starts at grade 5 counts as empty.
  registerClass<Lexem, LexemIfItemInfluencesEmpty>("LexemIfItemInfluencesEmpty", "Воздействия\\Если список пуст");
  registerClass<Lexem, LexemItemInfluences>("LexemItemInfluences", "Воздействия\\Цикл по воздействиям");
  registerClass<Lexem, LexemInfluenceName>("LexemInfluenceName", "Воздействия\\Имя воздействия");
  registerClass<Lexem, LexemInfluenceGain>("LexemInfluenceGain", "Воздействия\\Величина воздействия");
  registerClass<Lexem, LexemIfEquip>("LexemIfEquip", "Еквип\\Если эквип");
  registerClass<Lexem, LexemEquipAttackTime>("LexemEquipAttackTime", "Еквип\\Время атаки");
  registerClass<Lexem, LexemEquipAtk>("LexemEquipAtk", "Еквип\\Базовая атака");
  registerClass<Lexem, LexemEquipAtkBonus>("LexemEquipAtkBonus", "Еквип\\Бонус атаки");
  registerClass<Lexem, LexemEquipDPS>("LexemEquipDPS", "Еквип\\Урон в секунду");
  registerClass<Lexem, LexemEquipDef>("LexemEquipDef", "Еквип\\Защита");
  registerClass<Lexem, LexemEquipMagicDef>("LexemEquipMagicDef", "Еквип\\Магическая защита");
  // Hands its children a context whose logicItem is the set record instead of the piece, and
  // clears the script buff; for a set without a buff nothing is built.
  registerClass<Lexem, LexemIfSet>("LexemIfSet", "Сет\\Если сет");
  registerClass<Lexem, LexemSetName>("LexemSetName", "Сет\\Имя");
  registerClass<Lexem, LexemSetSize>("LexemSetSize", "Сет\\Количество предметов");
  registerClass<Lexem, LexemSetItemsOn>("LexemSetItemsOn", "Сет\\Количество одетых предметов");
  registerClass<Lexem, LexemSetItems>("LexemSetItems", "Сет\\Цикл по предметам");
  registerClass<Lexem, LexemSetBuff>("LexemSetBuff", "Сет\\Баф");
  registerClass<Lexem, LexemAbilityName>("LexemAbilityName", "Умение\\Имя");
  registerClass<Lexem, LexemAbilityDescription>("LexemAbilityDescription", "Умение\\Описание");
  registerClass<Lexem, LexemAbilityCharClass>("LexemAbilityCharClass", "Умение\\Класс персонажа");
  registerClass<Lexem, LexemAbilityCost>("LexemAbilityCost", "Умение\\Стоимость");
  registerClass<Lexem, LexemAbilityCastTime>("LexemAbilityCastTime", "Умение\\Время каста");
  registerClass<Lexem, LexemAbilityAttackTime>("LexemAbilityAttackTime", "Умение\\Время атаки");
  registerClass<Lexem, LexemAbilityCooldownTime>("LexemAbilityCooldownTime", "Умение\\Время перезарядки");
  registerClass<Lexem, LexemAbilityDistance>("LexemAbilityDistance", "Умение\\Дистанция");
  registerClass<Lexem, LexemBuffName>("LexemBuffName", "Баф\\Имя");
  registerClass<Lexem, LexemBuffDescription>("LexemBuffDescription", "Баф\\Описание");
  // Prints the script buff's level, or 0 while there is none. LexemIfBuffLevelMax also goes by the
  // script buff, whereas LexemIfBuffLevelMin reads the values of the buff in the context.
  registerClass<Lexem, LexemBuffLevel>("LexemBuffLevel", "Баф\\Уровень");
  registerClass<Lexem, LexemBuffLevelMax>("LexemBuffLevelMax", "Баф\\Максимальный уровень");
  registerClass<Lexem, LexemIfBuff>("LexemIfBuff", "Баф\\Если баф");
  registerClass<Lexem, LexemIfBuffLevelMin>("LexemIfBuffLevelMin", "Баф\\Если уровень минимальный");
  registerClass<Lexem, LexemIfBuffLevelMax>("LexemIfBuffLevelMax", "Баф\\Если уровень максимальный");
  registerClass<Lexem, LexemCards>("LexemCards", "Карты\\Список");
  // A null pointer has no class to register, so its label is set apart from the other entries, in
  // the same general group.
  refl::ClassFactory<Lexem>::instance().setNullLabel("Общие\\Пусто");
}
