/*
 * Stores texts once and hands out char pointers to the copies. The list owns the strings and the
 * index holds views into them, so lookups compare by content. Row texts being read go to the
 * current pool, while type names go to the default one.
 */
#include "proptree/row_strings.h"

#include "refl/Archive.h"

namespace ww {

RowStringPool::RowStringPool(std::list<std::string>* storage) : store_(storage ? storage : &own_) {
  for (const std::string& text : *store_) index_.insert(text);
}

const char* RowStringPool::intern(const char* text) {
  if (!text) text = "";
  auto it = index_.find(std::string_view(text));
  // The view is taken from the stored copy, not from the argument. List nodes do not move as the
  // list grows, so earlier views and pointers hold.
  if (it == index_.end()) it = index_.insert(store_->emplace_back(text)).first;
  return it->data();
}

const char* RowStringPool::intern(const std::string& text) { return intern(text.c_str()); }

RowStringPool& defaultRowStringPool() {
  static RowStringPool pool;
  return pool;
}

namespace {
RowStringPool*& currentPool() {
  static RowStringPool* pool = nullptr;
  return pool;
}
}  // namespace

RowStringPool& currentRowStringPool() {
  RowStringPool* pool = currentPool();
  return pool ? *pool : defaultRowStringPool();
}

void setCurrentRowStringPool(RowStringPool* pool) { currentPool() = pool; }

void serializePooledText(refl::Archive& ar, const char*& field, const char* name, const char* label) {
  std::string text = field ? field : "";
  if (ar(text, name, label) && ar.isInput()) field = currentRowStringPool().intern(text);
}

const char* rowTypeName(const refl::TypeID& type) {
  return defaultRowStringPool().intern(type.name());
}

}  // namespace ww
