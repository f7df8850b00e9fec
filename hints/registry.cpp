// The node classes in the order the factory lists them; each label is a group and a name.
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
  refl::ClassFactory<Lexem>::instance().setNullLabel("Общие\\Пусто");
}
