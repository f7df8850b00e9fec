// One row of the property tree, base of every row kind.
//
// A row stands for one value an object serialized: its field name, its label (with the
// prefix characters that steer how the tree shows it), the value's type name, the rows
// of the value's fields as children, and optionally the binding to the object it was
// read from. A plain PropertyRow is a structure whose fields are its children, and the
// invisible root of every row tree.
//
// Label prefixes, read from the start of the label until the first other character:
//   ^    drawn inside the parent's line (not on a row directly under the root);
//        ^^ also before the parent's text
//   +    starts expanded, with the rows inlined into it
//   <    the value widget takes the whole line
//   >    the value widget does not stretch; >N> also gives its width N
//   &    the row's value text joins its parent's digest
//   ~    the rows below lose their object bindings
//   !    read-only; !! read-only, but its editor still opens when forced
//   [..] the prefixes inside apply to every child instead of their own
//
// Rows are reference counted (refl::SharedPtr); a row owns its children, the parent
// pointer is not counted. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "refl/Archive.h"
#include "refl/SharedPtr.h"
#include "widgets/geometry.h"
#include "widgets/key_press.h"
#include "widgets/signals.h"

namespace plat {
using HDC = uintptr_t;
namespace Gdiplus {
class Font;
class Graphics;
}  // namespace Gdiplus
}  // namespace plat

namespace ww {

class Entry;
class PopupMenuItem;
class PropertyRow;
class PropertyTree;
class PropertyTreeModel;
class Widget;
struct RowPaintContext;

// Where a row draws its value widget.
enum {
  PLACE_NONE = 0,
  PLACE_BEFORE_TEXT = 1,
  PLACE_AFTER_TEXT = 2,
  PLACE_VALUE_COLUMN = 3,
};

// What a row visitor answers for each row it is shown.
enum {
  VISIT_STOP = 0,                // end the whole walk
  VISIT_CHILDREN_THEN_STOP = 1,  // walk this row's children, then end the walk
  VISIT_SKIP_CHILDREN = 2,       // go on with the next sibling
  VISIT_CHILDREN = 3,            // walk this row's children, then go on
};

using RowVisitor = std::function<int(PropertyRow& row, PropertyTree* tree)>;

// The in-place editor a row opens while it is edited. A commit follows one order
// everywhere: the model's beforeRowChange, the new value into the row, the model's
// afterRowChange.
class PropertyRowWidget : public refl::PolyRefCounter {
 public:
  PropertyRowWidget(PropertyRow* row, PropertyTreeModel* model) : row(row), model(model) {}
  ~PropertyRowWidget() override = default;

  // The widget the tree places over the row; null when there is none.
  virtual Widget* actualWidget() { return nullptr; }
  // Writes the edited value into the row.
  virtual void commit() = 0;

  PropertyRow* row;
  PropertyTreeModel* model;

 protected:
  // Takes the actual widget out of its parent. Editors call it from their own
  // destructor, while their widget is still theirs: the base destructor no longer
  // reaches the derived actualWidget.
  void detachActualWidget();
  // The text field of an in-place editor: all its text selected, flat, keeping Enter,
  // Escape and the arrows from the tree.
  static void prepareEntry(Entry& entry);
};

// What the elements of a container row ask of it from their keys and context menus.
// The container row implements it; an element finds it through its parent.
class ContainerElementOps : public sig::has_slots {
 public:
  virtual bool isFixedSize() const = 0;
  // A new element from the container's element template before `element`.
  virtual void onMenuChildInsertBefore(PropertyRow* element, PropertyTree* tree) = 0;
  virtual void onMenuChildRemove(PropertyRow* element, PropertyTreeModel* model) = 0;

 protected:
  ~ContainerElementOps() override = default;
};

class PropertyRow : public refl::RefCounter {
 public:
  PropertyRow();
  // A null label becomes ""; an empty name with a label takes the label as name.
  PropertyRow(const char* name, const char* label, const char* typeName);
  // Bound to the object; the type name is the name of the serializer's type.
  PropertyRow(const char* name, const char* label, const refl::Serializer& serializer);
  virtual ~PropertyRow();
  PropertyRow(const PropertyRow&) = delete;
  PropertyRow& operator=(const PropertyRow&) = delete;

  // The operations row kinds override.
  // Copies the row's value into an object of that size; false when the row has none.
  virtual bool writeValueTo(void* object, std::size_t size);
  // "( digest )", or empty without a digest.
  virtual std::string valueText() const;
  virtual std::u16string valueWText() const;
  virtual int minimalWidgetWidth() const { return labelWidgetWidth; }
  virtual int extraHeight() const { return 0; }
  virtual bool widgetKeepsWidth() const;
  virtual int widgetPlace() const { return PLACE_NONE; }
  virtual void drawWidget(const RowPaintContext& context) const;
  virtual PropertyRowWidget* makeEditor(PropertyTree* tree);
  virtual bool isContainer() const { return false; }
  virtual bool isPointer() const { return false; }
  // A row that stands for a whole value gets no rows from the value's fields.
  virtual bool isWholeValue() const { return false; }
  virtual bool drawsNoWidget() const { return !inlinedContainer; }
  // False passes clicks and the keyboard focus to the parent.
  virtual bool takesFocus() const { return true; }
  // True rows open their editor as soon as a container adds them.
  virtual bool openOnInsert() const { return false; }
  // Asks the tree to open this row's editor; false when none opened.
  virtual bool activate(PropertyTree* tree, bool force);
  // Delete and Shift+Insert of a container's element.
  virtual bool handleKey(PropertyTree* tree, KeyPress key);
  virtual bool mousePressed(PropertyTree* tree, Vect2 point, bool& changed);
  virtual void mouseDragged(PropertyTree* tree, Vect2 point);
  virtual void mouseReleased(PropertyTree* tree, Vect2 point);
  // The element and expansion items; true when the menu is not empty afterwards.
  virtual bool fillContextMenu(PopupMenuItem& menu, PropertyTree* tree);
  // A deep copy without flags and geometry (copyStateFrom or copyLayoutFrom add them).
  virtual PropertyRow* clone() const;
  virtual std::u16string digestText() const { return valueWText(); }
  virtual void clearDigest() { digest.clear(); }
  virtual void serializeOwnValue(refl::Archive& ar);

  // The row's own form, for snapshots and the clipboard: its value, "name", "nameAlt",
  // "type" and its children as registered row classes. Texts read are interned in the
  // current row-string pool; null children (unknown classes) are dropped.
  void serialize(refl::Archive& ar);

  // Labels.
  void setLabel(const char* text);
  // Marks this row and every ancestor for a new label parse.
  void markLabelDirty();
  // Parses the labels of the marked rows, children first.
  void refreshLabels();
  // Applies the prefix characters at the start of text; store points visibleLabel
  // after them.
  void parseLabel(const char* text, bool store);

  // Structure.
  PropertyRow* parent() const { return parent_; }
  void setParent(PropertyRow* row) { parent_ = row; }
  bool isRoot() const { return parent_ == nullptr; }
  // Rows from this one up to and including the root.
  int depth() const;
  // Null for a negative or too large index.
  PropertyRow* childAt(int index) const;
  int indexOfChild(const PropertyRow* row) const;  // -1 when not a child
  bool isDescendantOf(const PropertyRow* ancestor) const;
  // After `after`; appended when `after` is null, this row or not a child.
  PropertyRow* insertAfter(PropertyRow* row, PropertyRow* after = nullptr);
  // Before `before`; appended when `before` is null or not a child.
  PropertyRow* insertBefore(PropertyRow* row, PropertyRow* before);
  void removeChild(PropertyRow* row);
  void exchangeChildren(PropertyRow* other);
  // newRow takes oldRow's place, parent, flags and geometry; nothing when oldRow is not
  // a child.
  void replaceChild(PropertyRow* oldRow, PropertyRow* newRow, bool preserveChildren);
  // The same for the child at index `at` (nothing for an index out of range).
  void replaceChildAt(int at, PropertyRow* newRow, bool preserveChildren);
  void copyLayoutFrom(const PropertyRow* other);
  // Expanded and selected; recursive matches named children by name, label and type
  // name, unnamed ones by position.
  void copyStateFrom(const PropertyRow* other, bool recursive);
  PropertyRow* childNamed(const char* name, const char* label = nullptr,
                          const char* typeName = nullptr, bool skipRefilled = false) const;
  // The index of the first child of that name and type name (any type without one) not
  // refilled yet by a refreshing archive's pass, as childNamed finds it skipping refilled
  // rows; -1 for none. A pass writes the rows back in order, so the search starts at
  // refillCursor and moves it over the refilled rows it meets.
  int indexOfUnrefilled(const char* name, const char* typeName);
  // The first row, depth first from this one, bound to that object.
  PropertyRow* rowForObject(const void* object);
  // Keeps only the rows another object has too (same type name at the same place) and
  // marks the values that differ.
  void mergeOtherObject(const PropertyRow* other);
  void cloneChildrenInto(PropertyRow* target) const;

  // Dragging an element to another place. A row can go into a container (or the
  // container inlined into parentRow) whose element type is its own, before beforeRow
  // when given (a child of the container); a fixed-size or read-only container takes
  // only its own elements back.
  bool canBeDroppedOn(const PropertyRow* parentRow, const PropertyRow* beforeRow, const PropertyTree* tree) const;
  // Moves this row there (before or after beforeRow; appended without one) as one
  // change of the whole tree, selects it and scrolls it into sight.
  void dropInto(PropertyRow* parentRow, PropertyRow* beforeRow, PropertyTree* tree, bool before);

  // Expansion.
  // This row and the rows inlined into it (at every level).
  void setExpandedRecursive(bool expand);
  // This row and every descendant that can expand.
  void setExpandedDeep(PropertyTree* tree, bool expand);

  void appendDigest(const std::u16string& text);

  // Calls the visitor for each child in order and acts on its answer; false when the
  // walk was ended.
  bool walkChildren(const RowVisitor& visitor, PropertyTree* tree);
  // The same, last child first at every level.
  bool walkChildrenReverse(const RowVisitor& visitor, PropertyTree* tree);

  // Display rules.
  // " N." for a container's element, else the visible label.
  std::string nameColumnText() const;
  bool isElement() const { return parent_ && parent_->isContainer(); }
  // The row whose line this row is drawn on.
  PropertyRow* lineOwner();
  bool lineSelected() const;
  bool isShown(const PropertyTree* tree) const;
  bool hasShownChildren(const PropertyTree* tree, bool internalCall = false) const;
  bool canExpand(const PropertyTree* tree) const;
  bool usesWholeLine(const PropertyTree* tree) const;
  plat::Gdiplus::Font* textFont(const PropertyTree* tree) const;

  // Keyboard navigation over this row's descendants. A counted row is shown, takes the
  // focus and is not inlined; lines are counted in display order through expanded rows.
  int lineIndex(PropertyTree* tree, const PropertyRow* row);
  PropertyRow* rowAtLineIndex(PropertyTree* tree, int index);
  // Position among the rows inlined into this row's line: 1, 2, ... after the text,
  // -1, -2, ... before it, 0 for this row.
  int inlineIndex(PropertyTree* tree, const PropertyRow* row);
  PropertyRow* rowAtInlineIndex(PropertyTree* tree, int index);

  // The type name without a leading "struct ", "class " or "enum ", then without a
  // leading "refl::", "ww::" or "std::".
  const char* shortTypeName() const;

  // Layout, hit test and painting (row_layout.cpp). Every line is kLineHeight high plus
  // the row's extraHeight; rows inlined with "^" share their line owner's line. All
  // coordinates are tree coordinates.
  static constexpr int kLineHeight = 21;
  // First pass, run on the root: labels made current, text widths measured (only texts
  // or fonts that changed since the last pass), minimal widths and heights.
  void measure(PropertyTree* tree);
  // Second pass, run on the root with the content area and its top-left corner: places
  // every row. nextLineY counts the lines' heights (start it at 0: it ends as the content
  // height); extraSpace is the spare width of the line being placed.
  void place(PropertyTree* tree, const Rect& area, int x, int y, int* nextLineY, int* extraSpace);
  // The deepest row whose rectangle holds the point; null when none.
  PropertyRow* rowAtPoint(PropertyTree* tree, Vect2 point);
  // Draws this row's line (not its children); the tree must not be null.
  void paint(plat::HDC dc, PropertyTree* tree);
  // Draws every inlined row below this one.
  void paintInlined(plat::HDC dc, PropertyTree* tree);
  // The 9 x 9 plus or minus box centred in rect.
  static void paintExpander(plat::Gdiplus::Graphics& graphics, const Rect& rect, bool expanded);

  Rect rowRect() const;
  Rect expanderRect() const;
  Rect textRect() const;
  Rect widgetRect() const;
  // Below the first line, from the text to the right edge.
  Rect extraRect() const;

  const char* name = "";
  const char* label = "";
  const char* visibleLabel = nullptr;  // inside label, after the prefix
  const char* typeName = "";
  refl::Serializer serializer;
  std::u16string digest;
  std::vector<refl::SharedPtr<PropertyRow>> children;

  bool visible : 1;
  bool filterMatch : 1;
  bool insideFilterMatch : 1;
  bool expanded : 1;
  bool selected : 1;
  bool refilled : 1;
  bool labelDirty : 1;
  bool readOnly : 1;
  bool activatableReadOnly : 1;
  bool fixedWidget : 1;
  bool wholeLine : 1;
  bool inlined : 1;
  bool inlinedBefore : 1;
  bool hasInlinedChildren : 1;
  bool valuesDiffer : 1;

  std::int8_t stretchCount = 0;
  Vect2 position;
  Vect2 size;
  std::int16_t minimalWidth = 0;
  std::int16_t expanderWidth = 0;
  std::int16_t textX = 0;
  std::int16_t measuredTextWidth = 0;
  std::int16_t textWidth = 0;
  std::int16_t digestX = 0;
  std::int16_t widgetX = 0;
  std::int16_t widgetWidth = 0;
  std::int16_t labelWidgetWidth = 0;
  int textHash = 0;
  refl::SharedPtr<PropertyRow> inlinedContainer;
  // During a refreshing archive's pass: every child before this index is refilled. The
  // pass starts it at 0; a child taken out before it sets it back to 0.
  std::size_t refillCursor = 0;

 private:
  void initFlags();
  void measureRow(PropertyTree* tree);
  // Walks children in the given direction, acting on the visitor's answers.
  bool walk(const RowVisitor& visitor, PropertyTree* tree, bool reverse);

  PropertyRow* parent_ = nullptr;
  // The last parse met "&": the row's digest text goes to its parent's digest, also
  // when the parent parses again while this row's label is unchanged.
  bool feedsParentDigest_ = false;
};

}  // namespace ww
