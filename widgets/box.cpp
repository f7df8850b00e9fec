/*
 * Lays out child widgets one after another along an axis and reports how much room they need.
 * Adding or removing a child queues a relayout; _relayoutParents then places the children,
 * recomputes the minimal size and goes on to the parent when that size changed. Positions travel
 * the other way: _setPosition stores the rectangle and arrange hands each child its part. The
 * arithmetic is written in lengths and breadths, which VBox and HBox map to y and x.
 */
#include "widgets/box.h"

#include <algorithm>
#include <cfloat>

#include "core/math/float_math.h"
#include "refl/Archive.h"
#include "refl/EnumDescription.h"
#include "refl/Serializer.h"
#include "widgets/native_window.h"

namespace ww {

void Box::Element::serialize(refl::Archive& ar) {
  if (!ar.filter(1)) return;
  ar(packMode, "packMode", "Pack mode");
  ar(padding, "padding", "Padding");
  ar(widget, "widget", "&Widget");
}

Box::Box(int spacing, int border) : spacing_(spacing) { border_ = border; }

// Children may outlive the box through other references, so their parent pointer is cleared; no
// relayout is queued for a box that is going away.
Box::~Box() { clear(false); }

void Box::add(Widget* widget, PackMode packMode, int padding) {
  insert(widget, -1, packMode, padding);
}

void Box::insert(Widget* widget, int index, PackMode packMode, int padding) {
  Element element;
  element.widget = widget;
  element.packMode = packMode;
  // Set here because arrange recomputes it only when there are two or more elements.
  element.effectivePackMode = packMode;
  element.padding = padding;
  if (index < 0 || size_t(index) > elements_.size())
    elements_.push_back(std::move(element));
  else
    elements_.insert(elements_.begin() + index, std::move(element));
  if (widget) widget->_setParent(this);
  _queueRelayout();
}

void Box::remove(Widget* widget) {
  for (size_t i = 0; i < elements_.size(); ++i) {
    if (elements_[i].widget.get() == widget) {
      removeAt(int(i));
      return;
    }
  }
}

void Box::removeAt(int index) {
  if (index < 0 || size_t(index) >= elements_.size()) return;
  refl::SharedPtr<Widget> child = elements_[size_t(index)].widget;  // alive until it knows
  if (child) child->_setParent(nullptr);
  elements_.erase(elements_.begin() + index);
  _queueRelayout();
}

void Box::clear(bool relayout) {
  for (Element& e : elements_)
    if (e.widget) e.widget->_setParent(nullptr);
  elements_.clear();
  if (relayout) _queueRelayout();
}

// Takes effect at once instead of being queued, and reaches the parents if the minimal size
// changes.
void Box::setSpacing(int spacing) {
  spacing_ = spacing;
  arrange();
  _relayoutParents();
}

void Box::visitChildren(WidgetVisitor& visitor) {
  for (Element& e : elements_)
    if (e.widget) visitor.visit(*e.widget);
}

void Box::serialize(refl::Archive& ar) {
  if (ar.filter(1)) {
    // Read into a copy so that a loaded value that differs goes through setSpacing and its
    // relayout.
    int spacing = spacing_;
    ar(spacing, "spacing", "Spacing");
    if (ar.isInput() && spacing != spacing_) setSpacing(spacing);
    Widget::serialize(ar);
    ar(elements_, "elements", "Elements");
    // Freshly loaded widgets do not have this box as their parent yet; those already attached are
    // skipped.
    for (Element& e : elements_)
      if (e.widget && e.widget->parent() != this) attachWidget(this, e.widget.get());
  } else if (ar.filter(2)) {
    // The element list is not transferred under this filter, so the state goes to or from the
    // widgets the box already holds, in their order.
    for (Element& e : elements_)
      if (e.widget) ar(*e.widget, "widget", "Widget");
  }
}

void Box::_setParent(Widget* parent) {
  Container::_setParent(parent);
  // The children's windows move under the new window ancestor.
  for (Element& e : elements_)
    if (e.widget) e.widget->_setParent(this);
  // Repeats the layout with the stored rectangle, because arrange places nothing while the box has
  // no window above it.
  _setPosition(position_);
}

void Box::_setPosition(const Rect& position) {
  // Must be stored first: arrange reads it through _boxLength and _placeElement.
  position_ = position;
  arrange();
}

// The climb ends at the first ancestor box whose minimal size stays the same. A parent that is not
// on screen only gets a queued relayout.
void Box::_relayoutParents() {
  arrange();
  const bool changed = updateMinimalSize();
  relayoutPending_ = false;
  if (!changed || !parent_) return;
  if (parent_->isShownOnScreen())
    parent_->_relayoutParents();
  else
    parent_->_queueRelayout();
}

void Box::_updateVisibility() {
  Container::_updateVisibility();
  for (Element& e : elements_)
    if (e.widget) e.widget->setShownByParent(shownByParent_);
}

// Each slot gets the child's minimal length, and the surplus is split equally among the expanding
// elements. With length 200, spacing 10, no padding, a PACK_FILL child of 30 and a PACK_COMPACT
// child of 50, the total is 90 and the surplus 110, so the slots are 0 to 140 and 150 to 200.
void Box::arrange() {
  const float length = _boxLength();
  float total = 0;
  int expanding = 0;
  const size_t count = elements_.size();
  if (count >= 2) {
    // In a run of PACK_BEGIN only the last takes a share, in a run of PACK_END only the
    // first, so each run stays packed together at its end of the box.
    for (size_t i = 0; i + 1 < count; ++i) {
      // Three PACK_BEGIN in a row become compact, compact, PACK_BEGIN. Both passes compare
      // packMode, not the effective mode, so a change to one element does not affect the test of
      // the next.
      const bool bothBegin = elements_[i].packMode == PACK_BEGIN && elements_[i + 1].packMode == PACK_BEGIN;
      elements_[i].effectivePackMode = bothBegin ? PACK_COMPACT : elements_[i].packMode;
    }
    // The loop above stops before the last element, which has no successor; it is set before the
    // backward pass, which may still make it compact.
    elements_[count - 1].effectivePackMode = elements_[count - 1].packMode;
    for (size_t i = count - 1; i >= 1; --i)
      if (elements_[i].packMode == PACK_END && elements_[i - 1].packMode == PACK_END)
        elements_[i].effectivePackMode = PACK_COMPACT;
  }
  for (const Element& e : elements_) {
    total += float(2 * e.padding) + _elementLength(e);
    if (e.effectivePackMode > PACK_COMPACT) ++expanding;
  }
  total += float(std::max(0, int(count) - 1) * spacing_);
  const float surplus = length - total;
  // A box too small gives nobody extra and shrinks nobody here.
  const float extra = expanding > 0 && surplus > FLT_EPSILON ? surplus / float(expanding) : 0.0f;

  // The effective pack modes are already up to date when this returns early.
  Win32::Window32* window = findWindow(this);
  if (!window) return;
  if (count > 0) {
    // Held while the elements are placed; this reference is dropped at the end of the block,
    // before the redraw.
    refl::SharedPtr<Win32::DeferredPositions> batch = window->deferredPositions(int(count));
    float pos = 0;
    for (const Element& e : elements_) {
      if (!e.widget) continue;
      const float size = _elementLength(e) + (e.effectivePackMode > PACK_COMPACT ? extra : 0.0f);
      pos += float(e.padding);
      _placeElement(e, pos, std::min(length - pos, size));
      pos += size + float(e.padding + spacing_);
      // Children that do not fit are cut at the end of the box: in a length of 100, without
      // padding or spacing, children of 80, 50 and 20 get slots of 80, 20 and 0.
      pos = std::min(pos, length);
    }
  }
  plat::redrawWindow(window->handle(), nullptr, plat::RDW_ALLCHILDREN);
}

// Children of 30 and 50 with spacing 10, border 5 and no padding ask for 80 + 30 + 10 = 120 along
// the axis; across it the widest child counts, plus both borders. Without a window nothing is
// computed and the result is false, which also stops _relayoutParents.
bool Box::updateMinimalSize() {
  Win32::Window32* window = findWindow(this);
  if (!window) return false;
  const Vect2 before = _minimalSize();
  float length = 0, breadth = 0;
  for (const Element& e : elements_) {
    length += _elementLength(e) + float(2 * e.padding);
    breadth = std::max(breadth, _elementBreadth(e));
  }
  // One spacing more at each end than arrange uses: (count + 1) spacings.
  length += float((int(elements_.size()) + 1) * spacing_ + 2 * border_);
  breadth += float(2 * border_);
  _setAxisMinimalSize(Vect2(clipped_ ? 0 : FloatToIntTrunc(length), FloatToIntTrunc(breadth)));
  plat::redrawWindow(window->handle(), nullptr, plat::RDW_INVALIDATE | plat::RDW_ALLCHILDREN);
  return _minimalSize() != before;
}

void Box::_spanInSlot(const Element& e, float start, float length, int childLength, int& from, int& to) const {
  from = FloatToIntTrunc(start) + border_;
  to = from + FloatToIntTrunc(length);
  // A child longer than its slot is shrunk to it. A PACK_COMPACT slot is never longer than its
  // child, so that mode also leaves here, before the factor below could turn negative.
  if (e.effectivePackMode == PACK_FILL || !(length > float(childLength))) return;
  // 0 for PACK_BEGIN, half for PACK_CENTER, all for PACK_END.
  from += (to - from - childLength) * (int(e.effectivePackMode) - 2) / 2;
  // For a slot from 10 to 110 and a child of 40, PACK_CENTER gives 40 to 80 and PACK_END 70 to
  // 110.
  to = from + childLength;
}

namespace {
// The layout also measures elements without a widget, so the null case is needed.
Vect2 childMinimal(const Box::Element& e) { return e.widget ? e.widget->_minimalSize() : Vect2(); }
}  // namespace

float VBox::_elementLength(const Element& e) const { return float(childMinimal(e).y); }
float VBox::_elementBreadth(const Element& e) const { return float(childMinimal(e).x); }
float VBox::_boxLength() const { return float(position_.height() - 2 * border_); }

void VBox::_placeElement(const Element& e, float start, float length) {
  int from, to;
  _spanInSlot(e, start, length, childMinimal(e).y, from, to);
  // Across the axis the child fills the box between its borders, whatever its pack mode; from and
  // to already include the border.
  const Rect r(border_, from, position_.width() - border_, to);
  e.widget->_setPosition(r.translated(position_.minimum()));
}

// The length comes in x, but for a vertical box it is the height, so the two are swapped.
void VBox::_setAxisMinimalSize(const Vect2& v) { _setMinimalSize(Vect2(v.y, v.x)); }

float HBox::_elementLength(const Element& e) const { return float(childMinimal(e).x); }
float HBox::_elementBreadth(const Element& e) const { return float(childMinimal(e).y); }
float HBox::_boxLength() const { return float(position_.width() - 2 * border_); }

void HBox::_placeElement(const Element& e, float start, float length) {
  int from, to;
  _spanInSlot(e, start, length, childMinimal(e).x, from, to);
  const Rect r(from, border_, to, position_.height() - border_);
  e.widget->_setPosition(r.translated(position_.minimum()));
}

void HBox::_setAxisMinimalSize(const Vect2& v) { _setMinimalSize(v); }

bool registerBoxPackModes() {
  refl::EnumDescription& d = refl::enumDescription<Box::PackMode>();
  // PACK_COMPACT is added first, so finding it means the modes are registered and a repeated call
  // adds no duplicates.
  if (d.indexOf(Box::PACK_COMPACT) >= 0) return true;
  d.add(Box::PACK_COMPACT, "PACK_COMPACT", "Compact");
  // The labels for PACK_BEGIN and PACK_END name the sides of an HBox; in a VBox the same modes
  // mean top and bottom.
  d.add(Box::PACK_FILL, "PACK_FILL", "Fill");
  d.add(Box::PACK_BEGIN, "PACK_BEGIN", "Left");
  d.add(Box::PACK_CENTER, "PACK_CENTER", "Center");
  d.add(Box::PACK_END, "PACK_END", "Right");
  return true;
}

}  // namespace ww
