// Copy and paste of rows through the clipboard: one row with its children travels as a
// binary archive under the private format "ww.Clipboard0", to this tree or to another
// property editor running the same code.
#pragma once
#include <cstddef>
#include <cstdint>

#include "proptree/row_strings.h"
#include "refl/SharedPtr.h"

namespace ww {

class PropertyRow;
class PropertyTree;
class PropertyTreeModel;

// Receives the clipboard's block while the clipboard is open.
class PasteFunc {
 public:
  virtual ~PasteFunc() = default;
  virtual bool operator()(const void* data, std::size_t size) = 0;
};

// Reads the block's row into the target; false for a block that is not a binary
// archive or does not read. A row class the class factory does not know leaves the
// target null.
class PasteRowFunc : public PasteFunc {
 public:
  explicit PasteRowFunc(refl::SharedPtr<PropertyRow>* row) : row(row) {}
  bool operator()(const void* data, std::size_t size) override;

  refl::SharedPtr<PropertyRow>* row;
};

// Whether a read row and every row below it are of the class that rows of their type
// names are: a forged block cannot make a double row call itself "float", or give a
// structure row the type name of a row kind.
bool rowClassesFitTypeNames(const PropertyRow& row);

// Lives for one copy, paste or paste check. Texts of rows read from the clipboard are
// interned in the pool (the object's own one when none is given), which is the current
// row-string pool during each operation.
class TreeClipboard {
 public:
  TreeClipboard(PropertyTree* tree, RowStringPool* pool, PropertyTreeModel* model, int filter);
  TreeClipboard(const TreeClipboard&) = delete;
  TreeClipboard& operator=(const TreeClipboard&) = delete;

  // Puts a copy of the row on the clipboard; data of other formats stays.
  bool copy(PropertyRow* row);
  bool readClipboard(PasteFunc& func);
  // Whether the clipboard's row fits the destination; unless onlyCheck also pastes it.
  bool paste(PropertyRow* dest, bool onlyCheck);
  // Whether the clipboard holds a row of that type name.
  bool canBePastedOn(const char* typeName);

  static constexpr const char16_t* kFormatName = u"ww.Clipboard0";

 private:
  // The clipboard's row, or null when it holds none that reads and fits its type name.
  refl::SharedPtr<PropertyRow> readRow();

  PropertyTree* tree_;
  PropertyTreeModel* model_;
  RowStringPool* pool_;
  RowStringPool ownPool_;
  std::uint32_t format_;
  int filter_;
};

}  // namespace ww
