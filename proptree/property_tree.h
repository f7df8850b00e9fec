// The property tree widget: shows one or several objects, each given as a serializer,
// as rows (name on the left, value on the right), lets the user edit the values in
// place and writes them back into the objects. The rows are built by serializing the
// objects into a PropertyOArchive and written back through a PropertyIArchive; the tree
// owns the row model, its native window (TreeImpl: painting, mouse, scrolling and the
// drag of rows), the filter field and the in-place editor of one row.
//
// In immediate mode (the default) every change is applied to the objects and the rows
// are read back from them; otherwise the objects change only on apply.
#pragma once
#include <list>
#include <string>
#include <vector>

#include "proptree/tree_config.h"
#include "refl/Serializer.h"
#include "refl/SharedPtr.h"
#include "widgets/drawing.h"
#include "widgets/geometry.h"
#include "widgets/key_press.h"
#include "widgets/signals.h"
#include "widgets/windowed.h"

namespace ww {

class Entry;
class FilterEntry;
class PopupMenuItem;
class PropertyRow;
class PropertyRowWidget;
class PropertyTreeModel;
class TreeImpl;

class PropertyTree : public _ContainerWithWindow, public TreeConfig {
 public:
  explicit PropertyTree(int border = 0);
  ~PropertyTree() override;
  PropertyTree(const PropertyTree&) = delete;
  PropertyTree& operator=(const PropertyTree&) = delete;

  PropertyTreeModel* model() const { return model_.get(); }
  PropertyRowWidget* widget() const { return widget_.get(); }
  TreeImpl* impl() const;
  Entry* filterEntry() const;

  // The objects shown.
  void attach(const refl::Serializer& serializer);
  void attach(const std::vector<refl::Serializer>& serializers);
  void detach();
  const std::vector<refl::Serializer>& attached() const { return attached_; }
  // Rebuilds the rows from the attached objects; a row of the first object stays only
  // when every other object has it too.
  void revert();
  // Writes the rows into every attached object.
  void apply();
  // A second tree that shows the objects of the selected rows (not owned; may be null).
  void attachPropertyTree(PropertyTree* other);
  void updateAttachedPropertyTree();
  void setExpandLevels(int levels);
  void setUndoEnabled(bool enabled, bool full);

  // The row's digest text of a temporary model filled from the object.
  std::u16string digestOf(const refl::Serializer& serializer);

  // Display. update lays the rows out again before an immediate repaint; redraw only
  // repaints.
  void update();
  void redraw();
  // The layout pass the view runs before painting while needUpdate is set.
  void updateHeights();
  // The content size with the 8-pixel margin (none when compact).
  Vect2 treeSize() const;
  void ensureVisible(PropertyRow* row, bool update = true);
  // A point of the row area in screen coordinates.
  virtual Vect2 toScreen(Vect2 point) const;
  // The keyboard focus is in the tree window or one of its children.
  virtual bool hasFocusOrInplaceInFocus() const;

  // Opens the row's editor, replacing (and committing) the current one; no editor for a
  // read-only row unless forced and activatable. False when none opened, and when the
  // row's editor is already open.
  bool spawnWidget(PropertyRow* row, bool force);
  // Commits the current editor and holds the new one (or none).
  void setWidget(PropertyRowWidget* editor);
  // Drops the current editor without committing it.
  void releaseWidget();
  // Destroys the editors replaced or dropped so far. Runs once the window message
  // during which they went has been handled: an editor may be replaced from its own
  // text field's signal, so it and its field must outlive that handler.
  void freeReleasedWidgets();

  // Rows and focus.
  void onRowSelected(PropertyRow* row, bool addSelection, bool adjustCursorX);
  // The row of the first selected path; null without a selection.
  PropertyRow* selectedRow() const;
  // Selects exactly the row bound to that object (nothing when none is).
  void selectByAddress(const void* object);
  // The row and the rows inlined into it; a row left collapsed that holds the focus
  // (itself or below it) is selected alone. Lays out again before the next paint.
  void expandRow(PropertyRow* row, bool expanded);
  void expandParents(PropertyRow* row);
  // Expands (collapses) the row and everything below it that can expand; a null row
  // means every row directly under the root. Collapsing the focused row or one of its
  // ancestors selects that row alone.
  void expandAll(PropertyRow* row);
  void collapseAll(PropertyRow* row);
  void activateRow(PropertyRow* row);
  // Ends a press on a row, and a drag of it without a drop: the rows may be about to go.
  void interruptDrag();

  // Input the view passes on (points in row coordinates). A left press toggles the
  // expand sign under it, selects the row (Ctrl adds to or removes from the selection,
  // only in a tree that feeds an attached tree), then lets the row take the press or
  // opens its editor; true when the row keeps the mouse.
  virtual bool onKeyDown(PropertyRow* row, KeyPress key);
  virtual bool onRowLMBDown(PropertyRow* row, const Rect& rowRect, Vect2 point);
  virtual void onRowLMBUp(PropertyRow* row, const Rect& rowRect, Vect2 point);
  virtual void onRowMouseMove(PropertyRow* row, const Rect& rowRect, Vect2 point);
  // The context menu of the row, or of its parent when the row takes no focus.
  virtual void onRowRMBDown(PropertyRow* row, const Rect& rowRect, Vect2 point);
  // The items of inlined containers, the row's own, "Undo", "Copy", "Paste" and the
  // "Filter by" submenu; true when the menu holds items.
  bool onContextMenu(PropertyRow* row, PopupMenuItem& menu);

  // Copy and paste of one row with its children through the clipboard, and undo.
  void copyRow(PropertyRow* row);
  // Whether the clipboard's row fits the row (never a read-only one); changes nothing.
  bool canBePasted(PropertyRow* row);
  bool canBePasted(const char* typeName);
  // Replaces the row (or, for a container, appends to it) as one undoable change.
  bool pasteRow(PropertyRow* row);
  void onUndo();
  // Shows a copy of the row in the modal property editor; nothing comes back.
  void editRowInDialog(PropertyRow* row);

  // Shows or hides the filter field above the rows (shown, it takes the focus with its
  // whole text selected).
  void setFilterMode(bool on);
  // Parses the filter text again and marks the rows it keeps.
  void onFilterChanged();
  // A "Filter by" item: filter mode on with that text.
  void onFilterMenuItem(std::u16string text);

  // The texts of a row the filter tests.
  enum FilterPart { NAME = 0, VALUE = 1, TYPE = 2 };

  // The parsed filter text, in lower case: per part a text the tested text must begin
  // with (or, when exact, be), and texts it must contain after it, in order. An empty
  // part accepts every text.
  struct RowFilter {
    // The part has a start text or a contained text.
    bool typeRelevant(int part) const { return !start[part].empty() || !substrings[part].empty(); }

    std::u16string start[3];
    bool exact[3] = {false, false, false};
    std::vector<std::u16string> substrings[3];
  };
  // Within a part the first word not preceded by a space or "*" is the start text, each
  // further word a contained text, a word in double quotes an exact text; "=" opens the
  // value part and ":" the type part. A null text leaves every part empty.
  static void parseFilter(RowFilter& filter, const char16_t* text);
  // Tests one text against one part; hiStart and hiEnd (when given) receive the range
  // of characters to highlight. A null text does not match.
  static bool matchFilter(const RowFilter& filter, const char16_t* text, int part, int* hiStart = nullptr,
                          int* hiEnd = nullptr);

  // Draws a row's name or value text on one line, centred vertically, cut with an
  // ellipsis (pathEllipsis asks for one in the middle, for paths); in filter mode the
  // matching part is drawn over a highlight.
  void drawFilteredString(Gdiplus::Graphics& graphics, const char16_t* text, FilterPart part,
                          const Gdiplus::Font* font, const Rect& rect, const Gdiplus::Color& color,
                          bool pathEllipsis, bool centered) const;

  // Widget.
  void visitChildren(WidgetVisitor& visitor) override;
  // Filter bit 2: "focused", "offset" and the model's state.
  void serialize(refl::Archive& ar) override;
  void ensureFocus() override;
  // Places the in-place editor over its row and the filter field at the top.
  void _arrangeChildren() override;

  // Field position of the focused row within its line, kept across Up and Down.
  int cursorX = 0;
  sig::signal0 signalChanged;
  sig::signal0 signalSelected;
  // The texts of pasted rows.
  std::list<std::string> constStrings;
  PropertyTree* attachedPropertyTree = nullptr;
  bool filterMode = false;
  RowFilter rowFilter;
  bool autoRevert = true;
  bool needUpdate = true;

  // Left edge and top of the filter field.
  static constexpr int kFilterEntryX = 60;
  static constexpr int kFilterEntryY = 2;

 private:
  void onModelUpdated();
  // The "Paste" menu item.
  void onMenuPaste(PropertyRow* row);
  // A row that hides the focused row (or is it) takes the focus and the selection.
  void selectIfHoldingFocus(PropertyRow* row);
  // Serializes the object into the model through a property archive with the filter.
  void fillModel(PropertyTreeModel& model, const refl::Serializer& serializer) const;
  // Cuts the editor off from its field's signals, hides the field and keeps both until
  // the current message has been handled.
  void retire(const refl::SharedPtr<PropertyRowWidget>& editor);

  refl::SharedPtr<PropertyTreeModel> model_;
  refl::SharedPtr<PropertyRowWidget> widget_;
  std::vector<refl::SharedPtr<PropertyRowWidget>> released_;  // see freeReleasedWidgets
  std::vector<refl::Serializer> attached_;
  refl::SharedPtr<FilterEntry> filterEntry_;
};

// The tree's settings; the defaults without a tree.
inline const TreeConfig& treeConfigOf(const PropertyTree* tree) {
  return tree ? static_cast<const TreeConfig&>(*tree) : TreeConfig::defaultConfig();
}

}  // namespace ww
