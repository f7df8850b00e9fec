// The node classes in the order the factory lists them; each label is a group and a name.
#include "hints/conditions.h"
#include "hints/general_nodes.h"
#include "hints/templates.h"
#include "refl/ClassFactory.h"

void registerLexemClasses() {
  static bool done = false;
  if (done) return;
  done = true;
  using refl::registerClass;
  registerClass<Lexem, Lexem>("Lexem", "Общие\\Блок");
  registerClass<Lexem, LexemText>("LexemText", "Общие\\Текст");
  registerClass<Lexem, LexemTextFor>("LexemTextFor", "Общие\\Текст для циклов");
  registerClass<Lexem, LexemColor>("LexemColor", "Общие\\Цвет");
  registerClass<Lexem, LexemImage>("LexemImage", "Общие\\Картинка");
  registerClass<Lexem, LexemIfNotEmpty>("LexemIfNotEmpty", "Общие\\Если не пусто");
  registerClass<Lexem, LexemIfString>("LexemIfString", "Общие\\Если строка");
  registerClass<Lexem, LexemIfOr>("LexemIfOr", "Общие\\Если ИЛИ");
  registerClass<Lexem, LexemIfStorageType>("LexemIfStorageType", "Общие\\Если тип хранилища");
  registerClass<Lexem, LexemIfAdvancedHints>("LexemIfAdvancedHints", "Общие\\Если расширенные тултипы");
  registerClass<Lexem, LexemIfItemOn>("LexemIfItemOn", "Предмет\\Если одет");
  registerClass<Lexem, LexemIfItemType>("LexemIfItemType", "Предмет\\Если тип");
  registerClass<Lexem, LexemIfItemOptions>("LexemIfItemOptions", "Предмет\\Если опции");
  registerClass<Lexem, LexemIfItemSealed>("LexemIfItemSealed", "Предмет\\Если запечатан");
  registerClass<Lexem, LexemIfItemRequiredLevelOk>("LexemIfItemRequiredLevelOk", "Требования\\Если уровень выполняется");
  registerClass<Lexem, LexemIfRequiredClassAny>("LexemIfRequiredClassAny", "Требования\\Если требуемый класс любой");
  registerClass<Lexem, LexemIfRequiredClassOk>("LexemIfRequiredClassOk", "Требования\\Если класс выполняется");
  registerClass<Lexem, LexemIfRequiredClassesOk>("LexemIfRequiredClassesOk", "Требования\\Если любой класс выполняется");
  registerClass<Lexem, LexemIfRequiredSexOk>("LexemIfRequiredSexOk", "Требования\\Если пол выполняется");
  registerClass<Lexem, LexemIfRequiredSexBoth>("LexemIfRequiredSexBoth", "Требования\\Если для обоих полов");
  registerClass<Lexem, LexemIfItemInfluencesEmpty>("LexemIfItemInfluencesEmpty", "Воздействия\\Если список пуст");
  registerClass<Lexem, LexemIfEquip>("LexemIfEquip", "Еквип\\Если эквип");
  registerClass<Lexem, LexemIfSet>("LexemIfSet", "Сет\\Если сет");
  registerClass<Lexem, LexemIfBuff>("LexemIfBuff", "Баф\\Если баф");
  registerClass<Lexem, LexemIfBuffLevelMin>("LexemIfBuffLevelMin", "Баф\\Если уровень минимальный");
  registerClass<Lexem, LexemIfBuffLevelMax>("LexemIfBuffLevelMax", "Баф\\Если уровень максимальный");
  refl::ClassFactory<Lexem>::instance().setNullLabel("Общие\\Пусто");
}
