/*
 * Implements the node of the property tree: its label parsing, child list, matching of old and new
 * rows, and the counting of lines for moving around. A row owns its children through shared
 * pointers and points back at its parent with a plain pointer, which every change of the list must
 * keep right. Label changes mark the row and its ancestors dirty; refreshLabels later works
 * through the dirty rows from the children up, parsing prefix characters into flags and gathering
 * digests. Inlined rows share the line of their nearest ancestor that is not inlined, and the line
 * and selection methods build on that.
 */
#include "proptree/property_row.h"

#include <cstdio>
#include <cstring>

#include "proptree/property_tree.h"
#include "proptree/row_strings.h"
#include "proptree/tree_model.h"
#include "widgets/drawing.h"
#include "widgets/entry.h"
#include "widgets/popup_menu.h"
#include "widgets/values/file_helpers.h"
#include "widgets/widget.h"

namespace ww {

namespace {

constexpr int kKeyInsert = 0x2D;
constexpr int kKeyDelete = 0x2E;

// A null text equals only another null, never an empty string.
bool sameText(const char* a, const char* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return std::strcmp(a, b) == 0;
}

// Answers the same pointer when the prefix does not match, which is how skipOneOf tells a match
// from a miss.
const char* skipPrefix(const char* text, const char* prefix) {
  std::size_t n = std::strlen(prefix);
  return std::strncmp(text, prefix, n) == 0 ? text + n : text;
}

// Strips the first of the prefixes that matches, if any.
const char* skipOneOf(const char* text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes) {
    const char* rest = skipPrefix(text, prefix);
    if (rest != text) return rest;
  }
  return text;
}

}  // namespace

void PropertyRowWidget::detachActualWidget() {
  if (Widget* widget = actualWidget()) widget->_setParent(nullptr);
}

void PropertyRowWidget::prepareEntry(Entry& entry) {
  entry.setSelection(EntrySelection{0, -1});
  entry.setSwallowReturn(true).setSwallowArrows(true).setSwallowEscape(true);
  entry.setFlat(true);
}

// labelDirty starts set so that the first refreshLabels parses the label; visible and filterMatch
// start set so that a row can be shown before either has been worked out.
void PropertyRow::initFlags() {
  visible = true;
  filterMatch = true;
  insideFilterMatch = false;
  expanded = false;
  selected = false;
  refilled = false;
  labelDirty = true;
  readOnly = false;
  activatableReadOnly = false;
  fixedWidget = false;
  wholeLine = false;
  inlined = false;
  inlinedBefore = false;
  hasInlinedChildren = false;
  valuesDiffer = false;
}

PropertyRow::PropertyRow() { initFlags(); }

// The row keeps the three pointers, not copies, so the texts must live as long as the row does.
// Null becomes an empty string, so later code can read the first character without a check.
PropertyRow::PropertyRow(const char* name, const char* label, const char* typeName) {
  initFlags();
  this->name = name ? name : "";
  this->typeName = typeName ? typeName : "";
  // A row without a name goes by its label: an element written with name "" and label "<" is named
  // "<", and the searches by name compare that.
  if (!*this->name && label) this->name = label;
  setLabel(label);
}

PropertyRow::PropertyRow(const char* name, const char* label, const refl::Serializer& serializer)
    : PropertyRow(name, label, rowTypeName(serializer.type())) {
  this->serializer = serializer;
}

PropertyRow::~PropertyRow() = default;

bool PropertyRow::writeValueTo(void*, std::size_t) { return false; }

std::string PropertyRow::valueText() const {
  // The digest holds the texts that children fed upward; for children 3 and 4 the row shows "( 3,
  // 4 )".
  if (digest.empty()) return std::string();
  return "( " + fromWideString(digest.c_str()) + " )";
}

std::u16string PropertyRow::valueWText() const { return toWideString(valueText().c_str()); }

bool PropertyRow::widgetKeepsWidth() const {
  return fixedWidget || widgetPlace() != PLACE_VALUE_COLUMN;
}

void PropertyRow::drawWidget(const RowPaintContext&) const {}

PropertyRowWidget* PropertyRow::makeEditor(PropertyTree*) { return nullptr; }

bool PropertyRow::activate(PropertyTree* tree, bool force) {
  return tree && tree->spawnWidget(this, force);
}

// Answers true when the key was used. Only an element whose parent offers the container operations
// reacts; for other rows the key is left to the caller.
bool PropertyRow::handleKey(PropertyTree* tree, KeyPress key) {
  if (!isElement()) return false;
  auto* container = dynamic_cast<ContainerElementOps*>(parent_);
  if (!container) return false;
  if (key == KeyPress(kKeyDelete, 0)) {
    container->onMenuChildRemove(this, tree ? tree->model() : nullptr);
    return true;
  }
  if (key == KeyPress(kKeyInsert, KEY_MOD_SHIFT)) {
    container->onMenuChildInsertBefore(this, tree);
    return true;
  }
  return false;
}

bool PropertyRow::mousePressed(PropertyTree*, Vect2, bool&) { return false; }
void PropertyRow::mouseDragged(PropertyTree*, Vect2) {}
void PropertyRow::mouseReleased(PropertyTree*, Vect2) {}

// Adds to whatever the menu holds already, with a separator only between groups, and answers
// whether the menu has entries. The entries carry this row and the tree as plain pointers, so both
// must still be alive when one is picked.
bool PropertyRow::fillContextMenu(PopupMenuItem& menu, PropertyTree* tree) {
  auto* container = isElement() ? dynamic_cast<ContainerElementOps*>(parent_) : nullptr;
  if (container && !container->isFixedSize()) {
    if (!menu.children.empty()) menu.addSeparator();
    // A read-only container still lists the entries but disables them, whereas one of fixed size
    // does not get them at all.
    bool enabled = !parent_->readOnly;
    auto* insert = menu.add<PropertyRow*, PropertyTree*>(u"Insert Before", this, tree);
    insert->connect(container, &ContainerElementOps::onMenuChildInsertBefore);
    insert->setHotkey(KeyPress(kKeyInsert, KEY_MOD_SHIFT))->enable(enabled);
    auto* remove = menu.add<PropertyRow*, PropertyTreeModel*>(
        u"Remove", this, tree ? tree->model() : nullptr);
    remove->connect(container, &ContainerElementOps::onMenuChildRemove);
    remove->setHotkey(KeyPress(kKeyDelete, KEY_MOD_SHIFT))->enable(enabled);
  }
  if (tree && hasShownChildren(tree, false)) {
    if (!menu.children.empty()) menu.addSeparator();
    menu.add<PropertyRow*>(u"Expand", this)->connect(tree, &PropertyTree::expandAll);
    menu.add<PropertyRow*>(u"Collapse", this)->connect(tree, &PropertyTree::collapseAll);
  }
  return !menu.children.empty();
}

PropertyRow* PropertyRow::clone() const {
  // A bound row gives a copy bound to the same object; an unbound one, such as a default row,
  // passes on just its type name. The flags start fresh, so a clone is neither selected nor
  // expanded.
  PropertyRow* copy = serializer.isValid() ? new PropertyRow(name, label, serializer)
                                           : new PropertyRow(name, label, typeName);
  cloneChildrenInto(copy);
  return copy;
}

void PropertyRow::cloneChildrenInto(PropertyRow* target) const {
  for (const auto& child : children) {
    if (child) target->insertAfter(child->clone());
  }
}

void PropertyRow::serializeOwnValue(refl::Archive&) {}

void PropertyRow::serialize(refl::Archive& ar) {
  serializeOwnValue(ar);
  serializePooledText(ar, name, "name", "&name");
  serializePooledText(ar, label, "nameAlt", "nameAlt");
  serializePooledText(ar, typeName, "type", "type");
  ar(children, "children", "!^children");
  // Parents are not stored, so they are set again after reading. Null children go first, because
  // the loop follows each pointer.
  if (ar.isInput()) {
    markLabelDirty();
    std::erase_if(children, [](const refl::SharedPtr<PropertyRow>& c) { return !c; });
    for (auto& child : children) child->parent_ = this;
  }
}

void PropertyRow::setLabel(const char* text) {
  label = text ? text : "";
  markLabelDirty();
}

void PropertyRow::markLabelDirty() {
  // refreshLabels does not go below a clean row, so a change deep in the tree is reached only if
  // every row above it is dirty as well.
  for (PropertyRow* row = this; row; row = row->parent_) row->labelDirty = true;
}

void PropertyRow::refreshLabels() {
  if (!labelDirty) {
    // The parent parses again and starts a new digest: this row's part goes in again.
    if (feedsParentDigest_ && parent_) parent_->appendDigest(digestText());
    return;
  }
  labelDirty = false;
  clearDigest();
  // Children come first for two reasons: this row's digest needs their texts, and a "[...]" group
  // in its own label must act on their flags after their own labels have set them.
  for (auto& child : children) {
    if (child) child->refreshLabels();
  }
  parseLabel(label, true);
  // A row left without visible text counts as hidden unless it takes the whole line, is inlined or
  // is the root. The name is filled in for an empty label only afterwards, so it does not make
  // such a row visible.
  visible = (visibleLabel && *visibleLabel) || wholeLine || inlined || isRoot();
  if (!*label) visibleLabel = name;
  // An inlined container has no expander of its own and follows this row.
  if (inlinedContainer) inlinedContainer->setExpandedRecursive(expanded);
}

// Reads prefix characters until the first one that is none; with store the rest becomes the
// visible label, which points into the text and is no copy. Below a row that is not the root,
// "^>40>Width" gives an inlined row with a widget 40 wide and the label "Width". All flags are
// reset first, so a parent's group replaces what the child's own label had set instead of adding
// to it.
void PropertyRow::parseLabel(const char* text, bool store) {
  wholeLine = false;
  inlined = false;
  inlinedBefore = false;
  hasInlinedChildren = false;
  readOnly = false;
  activatableReadOnly = false;
  fixedWidget = false;
  labelWidgetWidth = 0;
  bool feedDigest = false;
  const char* p = text ? text : "";
  for (bool prefix = true; prefix && *p;) {
    switch (*p) {
      case '^':
        ++p;
        // Rows directly under the root have no line to join, so the mark has no effect there. A
        // second "^" puts the row before its owner's text instead of after it.
        if (parent_ && !parent_->isRoot()) {
          if (inlined) inlinedBefore = true;
          inlined = true;
          parent_->hasInlinedChildren = true;
          if (isContainer()) parent_->inlinedContainer = this;
        }
        break;
      case '+':
        ++p;
        setExpandedRecursive(true);
        break;
      case '<':
        ++p;
        wholeLine = true;
        break;
      case '>': {
        ++p;
        fixedWidget = true;
        // ">N>" gives the widget width; without the closing ">" the digits are text.
        const char* q = p;
        int width = 0;
        while (*q >= '0' && *q <= '9') {
          // The field has 16 bits, so the width stops at 32767: 99999 gives 32767. The check
          // before the multiplication keeps longer digit runs from overflowing the int.
          if (width < INT16_MAX) width = std::min(width * 10 + (*q - '0'), int(INT16_MAX));
          ++q;
        }
        if (q != p && *q == '>') {
          labelWidgetWidth = std::int16_t(width);
          p = q + 1;
        }
        break;
      }
      case '&':
        ++p;
        feedDigest = true;
        break;
      case '~':
        ++p;
        // Cuts the rows below, but not this one, off from the objects they were bound to.
        walkChildren(
            [](PropertyRow& row, PropertyTree*) {
              row.serializer = refl::Serializer();
              return VISIT_CHILDREN;
            },
            nullptr);
        break;
      case '!':
        ++p;
        // One "!" makes the row read-only; a second one also marks it as activatable.
        if (readOnly) activatableReadOnly = true;
        readOnly = true;
        break;
      case '[': {
        ++p;
        // The children parse the same text from inside the bracket and stop at the "]". In
        // "[!]Size" each child becomes read-only, and this row goes on with "Size".
        for (auto& child : children) {
          if (child) child->parseLabel(p, false);
        }
        // On after the matching "]"; a group never closed ends with the label.
        for (int open = 1; *p && open > 0; ++p) {
          if (*p == '[') ++open;
          else if (*p == ']') --open;
        }
        break;
      }
      default:
        prefix = false;
        break;
    }
  }
  if (store) {
    visibleLabel = p;
    // Only the row's own label: a parent's group applies its "&" at each of its parses.
    feedsParentDigest_ = feedDigest;
  }
  if (feedDigest && parent_) parent_->appendDigest(digestText());
}

// Counts the row itself, so the root has depth 1.
int PropertyRow::depth() const {
  int n = 0;
  for (const PropertyRow* row = this; row; row = row->parent_) ++n;
  return n;
}

PropertyRow* PropertyRow::childAt(int index) const {
  if (index < 0 || std::size_t(index) >= children.size()) return nullptr;
  return children[std::size_t(index)].get();
}

int PropertyRow::indexOfChild(const PropertyRow* row) const {
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].get() == row) return int(i);
  }
  return -1;
}

bool PropertyRow::isDescendantOf(const PropertyRow* ancestor) const {
  for (const PropertyRow* row = parent_; row; row = row->parent_) {
    if (row == ancestor) return true;
  }
  return false;
}

// Goes to the end when after is null, is this row or is not among the children; the output archive
// relies on that for the first row of a level. The former parent's list is left alone, so a row
// that is moved must be removed there first.
PropertyRow* PropertyRow::insertAfter(PropertyRow* row, PropertyRow* after) {
  int at = after && after != this ? indexOfChild(after) : -1;
  if (at < 0) children.emplace_back(row);
  else children.emplace(children.begin() + at + 1, row);
  row->parent_ = this;
  return row;
}

PropertyRow* PropertyRow::insertBefore(PropertyRow* row, PropertyRow* before) {
  int at = before ? indexOfChild(before) : -1;
  if (at < 0) children.emplace_back(row);
  else children.emplace(children.begin() + at, row);
  row->parent_ = this;
  return row;
}

void PropertyRow::removeChild(PropertyRow* row) {
  // The parent is cleared before the erase, because the list may hold the last reference to the
  // row.
  row->parent_ = nullptr;
  int at = indexOfChild(row);
  if (at >= 0) children.erase(children.begin() + at);
}

// Both lists change hands, so both sets of parents are set again. Neither list may contain a null
// child.
void PropertyRow::exchangeChildren(PropertyRow* other) {
  children.swap(other->children);
  for (auto& child : children) child->parent_ = this;
  for (auto& child : other->children) child->parent_ = other;
}

void PropertyRow::replaceChild(PropertyRow* oldRow, PropertyRow* newRow, bool preserveChildren) {
  replaceChildAt(indexOfChild(oldRow), newRow, preserveChildren);
}

void PropertyRow::replaceChildAt(int at, PropertyRow* newRow, bool preserveChildren) {
  if (at < 0 || std::size_t(at) >= children.size()) return;
  PropertyRow* oldRow = children[std::size_t(at)].get();
  // Everything is taken from the old row before the assignment, which may release it. With
  // preserveChildren the lists are swapped, so the old row is left with the new row's children. An
  // index out of range, such as -1 from a failed search, changes nothing.
  newRow->copyLayoutFrom(oldRow);
  if (preserveChildren) oldRow->exchangeChildren(newRow);
  children[std::size_t(at)] = newRow;
}

// Besides the state, the measured sizes and positions and some of the label flags are carried
// over, so the new row can stand in for the old one before the next layout and label parse.
void PropertyRow::copyLayoutFrom(const PropertyRow* other) {
  if (!other) return;
  parent_ = other->parent_;
  readOnly = other->readOnly;
  activatableReadOnly = other->activatableReadOnly;
  fixedWidget = other->fixedWidget;
  inlined = other->inlined;
  inlinedBefore = other->inlinedBefore;
  size = other->size;
  position = other->position;
  expanderWidth = other->expanderWidth;
  textX = other->textX;
  measuredTextWidth = other->measuredTextWidth;
  textHash = other->textHash;
  textWidth = other->textWidth;
  widgetX = other->widgetX;
  widgetWidth = other->widgetWidth;
  labelWidgetWidth = other->labelWidgetWidth;
  stretchCount = other->stretchCount;
  copyStateFrom(other, false);
}

void PropertyRow::copyStateFrom(const PropertyRow* other, bool recursive) {
  if (!other) return;
  expanded = other->expanded;
  selected = other->selected;
  if (!recursive) return;
  for (std::size_t i = 0; i < children.size(); ++i) {
    PropertyRow* child = children[i].get();
    if (!child) continue;
    // Children with a name are paired by name, label and type, and those without one by position.
    const PropertyRow* match = *child->name
                                   ? other->childNamed(child->name, child->label, child->typeName)
                                   : other->childAt(int(i));
    if (match) child->copyStateFrom(match, true);
  }
}

// A null label or typeName matches anything, and the first row that fits is answered.
PropertyRow* PropertyRow::childNamed(const char* name, const char* label, const char* typeName,
                                     bool skipRefilled) const {
  for (const auto& child : children) {
    if (!child || !sameText(child->name, name)) continue;
    if (label && !sameText(child->label, label)) continue;
    if (typeName && !sameText(child->typeName, typeName)) continue;
    if (skipRefilled && child->refilled) continue;
    return child.get();
  }
  return nullptr;
}

int PropertyRow::indexOfUnrefilled(const char* name, const char* typeName) {
  // The cursor moves past the refilled rows at the front: with a and b refilled out of a, b, c,
  // the search starts at c. It is clamped first because rows may have been removed since the last
  // call. Refilled rows behind the cursor are still skipped one by one.
  refillCursor = std::min(refillCursor, children.size());
  while (refillCursor < children.size() && children[refillCursor] && children[refillCursor]->refilled) ++refillCursor;
  for (std::size_t i = refillCursor; i < children.size(); ++i) {
    const PropertyRow* child = children[i].get();
    if (!child || child->refilled || !sameText(child->name, name)) continue;
    if (typeName && !sameText(child->typeName, typeName)) continue;
    return int(i);
  }
  return -1;
}

// A row is tested before its children. A structure and its first member can share an address, and
// then the structure's row is the one found.
PropertyRow* PropertyRow::rowForObject(const void* object) {
  if (serializer.object() == object) return this;
  for (auto& child : children) {
    if (!child) continue;
    if (PropertyRow* found = child->rowForObject(object)) return found;
  }
  return nullptr;
}

// Reduces this tree to what both objects have in common. With int, float, bool here and int, bool
// there, the int rows pair up, float meets bool and is removed, and then the bool rows pair up.
// valuesDiffer is only ever set here, so the result holds over several merged objects.
void PropertyRow::mergeOtherObject(const PropertyRow* other) {
  if (valueText() != other->valueText()) valuesDiffer = true;
  std::size_t mine = 0;
  std::size_t theirs = 0;
  while (mine < children.size()) {
    PropertyRow* child = children[mine].get();
    const PropertyRow* match = theirs < other->children.size() ? other->children[theirs].get() : nullptr;
    if (!match || std::strcmp(child->typeName, match->typeName) != 0) {
      removeChild(child);
      continue;
    }
    child->mergeOtherObject(match);
    ++mine;
    ++theirs;
  }
}

void PropertyRow::setExpandedRecursive(bool expand) {
  expanded = expand;
  for (auto& child : children) {
    // Inlined children open and close with the line they sit on; other children keep their own
    // state.
    if (child && child->inlined) child->setExpandedRecursive(expand);
  }
}

// Visits all rows below, collapsed ones included, but changes only those that can expand.
void PropertyRow::setExpandedDeep(PropertyTree* tree, bool expand) {
  if (canExpand(tree)) setExpandedRecursive(expand);
  walkChildren(
      [expand](PropertyRow& row, PropertyTree* tree) {
        if (row.canExpand(tree)) row.setExpandedRecursive(expand);
        return VISIT_CHILDREN;
      },
      tree);
}

void PropertyRow::appendDigest(const std::u16string& text) {
  if (text.empty()) return;
  if (!digest.empty()) digest += u", ";
  digest += text;
}

// Answers false once a visitor has asked to stop, and the levels above then stop too. Reverse
// order turns only the siblings around: a row still comes before its children.
bool PropertyRow::walk(const RowVisitor& visitor, PropertyTree* tree, bool reverse) {
  // A copy of the list: a visitor may change the rows it visits.
  std::vector<refl::SharedPtr<PropertyRow>> list = children;
  for (std::size_t k = 0; k < list.size(); ++k) {
    PropertyRow* child = list[reverse ? list.size() - 1 - k : k].get();
    if (!child) continue;
    switch (visitor(*child, tree)) {
      case VISIT_STOP:
        return false;
      case VISIT_CHILDREN_THEN_STOP:
        child->walk(visitor, tree, reverse);
        return false;
      case VISIT_SKIP_CHILDREN:
        break;
      default:
        if (!child->walk(visitor, tree, reverse)) return false;
        break;
    }
  }
  return true;
}

bool PropertyRow::walkChildren(const RowVisitor& visitor, PropertyTree* tree) {
  return walk(visitor, tree, false);
}

bool PropertyRow::walkChildrenReverse(const RowVisitor& visitor, PropertyTree* tree) {
  return walk(visitor, tree, true);
}

std::string PropertyRow::nameColumnText() const {
  if (isElement()) {
    char text[16];
    // An element shows its position, counted from 0, in place of a label.
    std::snprintf(text, sizeof text, " %i.", parent_->indexOfChild(this));
    return text;
  }
  return visibleLabel ? visibleLabel : "";
}

PropertyRow* PropertyRow::lineOwner() {
  PropertyRow* row = this;
  while (row->inlined && row->parent_) row = row->parent_;
  return row;
}

// True when the row or any row from it up to the owner of its line is selected; rows above the
// owner do not count.
bool PropertyRow::lineSelected() const {
  for (const PropertyRow* row = this; row; row = row->parent_) {
    if (row->selected) return true;
    if (!row->inlined) return false;
  }
  return false;
}

bool PropertyRow::isShown(const PropertyTree* tree) const {
  return (visible || !treeConfigOf(tree).hideUnnamedRows) && (filterMatch || insideFilterMatch);
}

bool PropertyRow::hasShownChildren(const PropertyTree* tree, bool internalCall) const {
  if (children.empty()) return false;
  // An inlined row answers false to outside callers, since its children belong to the owner's
  // line. The internal call looks through it, so an owner with nothing but an inlined child still
  // finds what that child holds.
  if (inlined && !internalCall) return false;
  for (const auto& child : children) {
    if (!child) continue;
    if (child->inlined ? child->hasShownChildren(tree, true) : child->isShown(tree)) return true;
  }
  return false;
}

bool PropertyRow::canExpand(const PropertyTree* tree) const {
  if (!isShown(tree)) return false;
  // In compact mode the rows right under the root have nothing to open or close.
  if (parent_ && parent_->isRoot() && treeConfigOf(tree).compact) return false;
  if (isContainer() && inlined) return false;
  return hasShownChildren(tree, false);
}

bool PropertyRow::usesWholeLine(const PropertyTree* tree) const {
  return treeConfigOf(tree).fullRowMode || isElement() || wholeLine;
}

plat::Gdiplus::Font* PropertyRow::textFont(const PropertyTree* tree) const {
  return hasShownChildren(tree) || isContainer() ? defaultBoldFont() : defaultFont();
}

namespace {
bool countsAsLine(const PropertyRow& row, PropertyTree* tree) {
  return row.isShown(tree) && row.takesFocus() && !row.inlined;
}
bool countsInLine(const PropertyRow& row, PropertyTree* tree, bool before) {
  return row.inlined && bool(row.inlinedBefore) == before && row.isShown(tree) && row.takesFocus();
}
}  // namespace

// Counts the lines above the row, leaving out this row itself and whatever lies in collapsed rows.
// If A is open with one child and B follows, B has index 2. A row that is not met gives the number
// of all lines.
int PropertyRow::lineIndex(PropertyTree* tree, const PropertyRow* row) {
  int count = 0;
  walkChildren(
      [&](PropertyRow& r, PropertyTree* t) {
        if (&r == row) return VISIT_STOP;
        if (countsAsLine(r, t)) ++count;
        return r.expanded ? VISIT_CHILDREN : VISIT_SKIP_CHILDREN;
      },
      tree);
  return count;
}

// The reverse of lineIndex. A negative index gives the first line, one past the end gives the
// last, and the answer is null only when there is no line.
PropertyRow* PropertyRow::rowAtLineIndex(PropertyTree* tree, int index) {
  PropertyRow* result = nullptr;
  walkChildren(
      [&](PropertyRow& r, PropertyTree* t) {
        if (countsAsLine(r, t)) {
          result = &r;
          if (index <= 0) return VISIT_STOP;
          --index;
        }
        return r.expanded ? VISIT_CHILDREN : VISIT_SKIP_CHILDREN;
      },
      tree);
  return result;
}

// This row is 0, rows after it on its line count 1, 2 and so on, and those before it -1, -2 going
// left. The rows before are walked in reverse, so the nearest one gets -1. Rows that are not
// inlined are skipped with all they hold, as they stand on other lines.
int PropertyRow::inlineIndex(PropertyTree* tree, const PropertyRow* row) {
  if (row == this) return 0;
  bool before = row->inlinedBefore;
  int index = 0;
  RowVisitor visitor = [&](PropertyRow& r, PropertyTree* t) {
    if (!r.inlined) return VISIT_SKIP_CHILDREN;
    if (countsInLine(r, t, before)) index += before ? -1 : 1;
    return &r == row ? VISIT_STOP : VISIT_CHILDREN;
  };
  if (before) walkChildrenReverse(visitor, tree);
  else walkChildren(visitor, tree);
  return index;
}

PropertyRow* PropertyRow::rowAtInlineIndex(PropertyTree* tree, int index) {
  if (index == 0) return this;
  bool before = index < 0;
  // Home asks for INT_MIN: no int holds its distance.
  long long steps = before ? -static_cast<long long>(index) : index;
  PropertyRow* result = this;
  RowVisitor visitor = [&](PropertyRow& r, PropertyTree* t) {
    if (!r.inlined) return VISIT_SKIP_CHILDREN;
    if (countsInLine(r, t, before)) {
      // Each row counted becomes the answer so far, so an index beyond the end of the line gives
      // the outermost row on that side.
      result = &r;
      if (--steps <= 0) return VISIT_STOP;
    }
    return VISIT_CHILDREN;
  };
  if (before) walkChildrenReverse(visitor, tree);
  else walkChildren(visitor, tree);
  return result;
}

// At most one keyword and then one namespace are removed: "struct ww::Color" gives "Color". The
// result points into typeName.
const char* PropertyRow::shortTypeName() const {
  const char* text = skipOneOf(typeName, {"struct ", "class ", "enum "});
  return skipOneOf(text, {"refl::", "ww::", "std::"});
}

}  // namespace ww
