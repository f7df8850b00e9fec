/*
 * Moves one row and its children through the system clipboard as a binary archive. copy clones and
 * serializes a row; paste and canBePastedOn get one back through readRow, which opens the
 * clipboard, reads the block with PasteRowFunc and drops a row whose class and type name disagree.
 * These three operations make pool_ the current string pool first, as readRow and readClipboard do
 * not do it themselves.
 */
#include "proptree/tree_clipboard.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "platform/clipboard.h"
#include "proptree/container_rows.h"
#include "proptree/numeric_rows.h"
#include "proptree/property_row.h"
#include "proptree/property_tree.h"
#include "proptree/row_factory.h"
#include "proptree/string_rows.h"
#include "proptree/tree_model.h"
#include "proptree/value_rows.h"
#include "refl/BinaryIArchive.h"
#include "refl/BinaryOArchive.h"
#include "refl/ClassFactory.h"
#include "widgets/native_window.h"
#include "widgets/widget.h"

namespace ww {
namespace {

// Sets the current row-string pool for one operation and resets it on every path.
class CurrentPool {
 public:
  // The destructor sets null and not the former pool, so these scopes must not be nested.
  explicit CurrentPool(RowStringPool* pool) { setCurrentRowStringPool(pool); }
  ~CurrentPool() { setCurrentRowStringPool(nullptr); }
  CurrentPool(const CurrentPool&) = delete;
  CurrentPool& operator=(const CurrentPool&) = delete;
};

struct ScalarRowClass {
  const char* typeName;
  const std::type_info& rowClass;
};

template <class T>
ScalarRowClass numeric() {
  return {kScalarTypeName<T>, typeid(PropertyRowNumeric<T>)};
}

// The row class of a type name the archives make rows of themselves, or null.
const std::type_info* scalarRowClass(const char* typeName) {
  // long and unsigned long stand apart because they have row classes of their own and not
  // PropertyRowNumeric.
  static const ScalarRowClass kTable[] = {
      numeric<char>(),           numeric<signed char>(),    numeric<unsigned char>(),
      numeric<short>(),          numeric<unsigned short>(), numeric<int>(),
      numeric<unsigned int>(),   numeric<long long>(),      numeric<unsigned long long>(),
      numeric<float>(),          numeric<double>(),
      {"long", typeid(PropertyRowLong)},
      {"unsigned long", typeid(PropertyRowUnsignedLong)},
      {kScalarTypeName<std::string>, typeid(PropertyRowString)},
      {kScalarTypeName<bool>, typeid(PropertyRowBool)},
  };
  for (const ScalarRowClass& entry : kTable)
    if (std::strcmp(entry.typeName, typeName) == 0) return &entry.rowClass;
  return nullptr;
}

Win32::HWND treeWindow(PropertyTree* tree) {
  if (tree)
    if (Win32::Window32* window = findWindow(tree)) return window->handle();
  return defaultWindowHandle();
}

// A pointer row holding the source's children in place of the source, as the pointer
// row `like` would hold them.
refl::SharedPtr<PropertyRow> wrapInPointer(const refl::SharedPtr<PropertyRow>& source, const PropertyRowPointer& like) {
  refl::SharedPtr<PropertyRow> wrapper =
      new PropertyRowPointer(like.name, like.label, like.baseType, like.derivedType, like.factory);
  wrapper->exchangeChildren(source.get());
  return wrapper;
}

}  // namespace

// Goes down the tree and stops at the first misfit. The branches run from special to general:
// container or pointer, scalar, type with a registered row, and last plain structure or enum.
bool rowClassesFitTypeNames(const PropertyRow& row) {
  const std::type_info& rowClass = typeid(row);
  const char* typeName = row.typeName ? row.typeName : "";
  // Containers carry their element's type name and pointers their base type's; they
  // hold no value of that type themselves.
  if (rowClass == typeid(PropertyRowContainer) || rowClass == typeid(PropertyRowPointer)) {
  } else if (const std::type_info* scalar = scalarRowClass(typeName)) {
    // Compares exact classes: a row with the type name of float must be PropertyRowNumeric<float>,
    // and a class derived from that would fail too.
    if (rowClass != *scalar) return false;
  } else if (refl::SharedPtr<PropertyRow> made = PropertyRowFactory::instance().create(typeName, PropertyRowArg())) {
    // typeid on a reference to a polymorphic object gives its run-time class, here the one the
    // factory made for this type name.
    const PropertyRow& madeRow = *made;
    if (rowClass != typeid(madeRow)) return false;
  } else if (rowClass != typeid(PropertyRow) && rowClass != typeid(PropertyRowEnum)) {
    return false;
  }
  for (const refl::SharedPtr<PropertyRow>& child : row.children)
    if (!child || !rowClassesFitTypeNames(*child)) return false;
  return true;
}

bool PasteRowFunc::operator()(const void* data, std::size_t size) {
  refl::BinaryIArchive ar(true);
  if (!ar.open(data, size)) return false;
  return ar(*row, "row", "Row");
}

// pool_ may point at ownPool_ inside this same object, so a copied clipboard object would refer to
// the other one's pool.
TreeClipboard::TreeClipboard(PropertyTree* tree, RowStringPool* pool, PropertyTreeModel* model, int filter)
    : tree_(tree),
      model_(model),
      pool_(pool ? pool : &ownPool_),
      format_(plat::registerClipboardFormat(kFormatName)),
      filter_(filter) {}

bool TreeClipboard::copy(PropertyRow* row) {
  if (!row) return false;
  CurrentPool current(pool_);
  const Win32::HWND window = treeWindow(tree_);
  refl::SharedPtr<PropertyRow> clone = row->clone();
  refl::BinaryOArchive ar(true);
  ar.setFilter(filter_);
  if (!ar(clone, "row", "Row")) return false;
  // Opened only once the archive is complete, so a row that fails to serialize leaves the
  // clipboard untouched.
  if (!plat::openClipboard(window)) return false;
  bool done = false;
  if (plat::GlobalHandle block = plat::globalAlloc(plat::GMEM_ZEROINIT, ar.length())) {
    if (void* bytes = plat::globalLock(block)) {
      std::memcpy(bytes, ar.buffer(), ar.length());
      plat::globalUnlock(block);
      // On success the system owns the block, which must then be neither freed nor written.
      done = plat::setClipboardData(format_, block) != nullptr;
    }
    // A block the clipboard did not take is still ours.
    if (!done) plat::globalFree(block);
  }
  plat::closeClipboard();
  return done;
}

bool TreeClipboard::readClipboard(PasteFunc& func) {
  if (!plat::openClipboard(treeWindow(tree_))) return false;
  bool result = false;
  if (plat::GlobalHandle block = plat::getClipboardData(format_)) {
    if (const void* bytes = plat::globalLock(block)) {
      // The size of a global block can exceed the size asked for, so the reader may see bytes past
      // the archive; copy allocates with GMEM_ZEROINIT, which makes them zero.
      result = func(bytes, plat::globalSize(block));
      plat::globalUnlock(block);
    }
  }
  plat::closeClipboard();
  return result;
}

refl::SharedPtr<PropertyRow> TreeClipboard::readRow() {
  refl::SharedPtr<PropertyRow> row;
  PasteRowFunc read(&row);
  if (!readClipboard(read) || !row) return nullptr;
  // The block is outside input: any program can put it there.
  if (!rowClassesFitTypeNames(*row)) return nullptr;
  return row;
}

bool TreeClipboard::paste(PropertyRow* dest, bool onlyCheck) {
  if (!dest) return false;
  CurrentPool current(pool_);
  refl::SharedPtr<PropertyRow> source = readRow();
  if (!source) return false;

  // A container carries its element's type name, so the name alone would take a list of int for a
  // single int; isContainer tells them apart.
  if (std::strcmp(source->typeName, dest->typeName) == 0 && source->isContainer() == dest->isContainer()) {
    if (onlyCheck) return true;
    if (dest->isPointer() && !source->isPointer())
      source = wrapInPointer(source, static_cast<const PropertyRowPointer&>(*dest));
    // The pasted row takes the place of dest, so it answers to the name and label of dest and not
    // to those it was copied with.
    source->name = dest->name;
    source->setLabel(dest->label);
    if (PropertyRow* parent = dest->parent()) {
      parent->replaceChild(dest, source.get(), false);
    } else {
      // A row without a parent cannot be replaced, so it stays and only its children change.
      dest->children.clear();
      dest->exchangeChildren(source.get());
    }
    return true;
  }

  // The other way to fit: the destination is a container and the source matches its element type,
  // so the source becomes a further element.
  if (dest->isContainer() && model_) {
    const auto* container = static_cast<const PropertyRowContainer*>(dest);
    PropertyRow* element = model_->elementTemplate(container->elementTypeName);
    if (!element || std::strcmp(element->typeName, source->typeName) != 0) return false;
    if (onlyCheck) return true;
    if (element->isPointer() && !source->isPointer())
      source = wrapInPointer(source, static_cast<const PropertyRowPointer&>(*element));
    dest->insertAfter(source.get());
    return true;
  }
  return false;
}

bool TreeClipboard::canBePastedOn(const char* typeName) {
  CurrentPool current(pool_);
  refl::SharedPtr<PropertyRow> row = readRow();
  return row && typeName && std::strcmp(row->typeName, typeName) == 0;
}

}  // namespace ww
