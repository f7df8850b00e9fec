// The toolkit's layout container: a box stacks its children along one axis, each in a
// slot of its own (VBox top to bottom, HBox left to right). A box has no window of its
// own: it moves its children's windows in one deferred batch on its nearest window.
#pragma once
#include <vector>

#include "refl/SharedPtr.h"
#include "widgets/widget.h"

namespace refl {
class Archive;
}

namespace ww {

class Box : public Container {
 public:
  enum PackMode {
    PACK_COMPACT = 0,  // the child's minimal length, no share of the surplus
    PACK_FILL = 1,     // a share of the surplus, filling the whole slot
    PACK_BEGIN = 2,    // a share, sitting at the start of its slot
    PACK_CENTER = 3,   // a share, centred in its slot
    PACK_END = 4,      // a share, sitting at the end of its slot
  };

  struct Element {
    // Definition fields: "packMode", "padding", "widget".
    void serialize(refl::Archive& ar);

    refl::SharedPtr<Widget> widget;
    PackMode packMode = PACK_COMPACT;
    // What the layout uses: the pack mode when added, PACK_COMPACT when loaded, and
    // recomputed by every arrange of a box with two or more elements.
    PackMode effectivePackMode = PACK_COMPACT;
    int padding = 0;  // before and after the child along the axis
  };

  Box(int spacing, int border);
  ~Box() override;

  void add(Widget* widget, PackMode packMode = PACK_COMPACT, int padding = 0);
  // Index -1 (or any index past the end) appends; otherwise before that position.
  void insert(Widget* widget, int index, PackMode packMode = PACK_COMPACT, int padding = 0);
  void remove(Widget* widget);
  void removeAt(int index);
  void clear(bool relayout = true);
  void setSpacing(int spacing);
  void setClipped(bool clipped) { clipped_ = clipped; }

  void visitChildren(WidgetVisitor& visitor) override;
  // Filter bit 1: "spacing", the widget's fields and "elements"; else bit 2: each
  // child's own state under "widget".
  void serialize(refl::Archive& ar) override;
  void _setParent(Widget* parent) override;
  void _setPosition(const Rect& position) override;
  void _relayoutParents() override;
  void _updateVisibility() override;
  void _arrangeChildren() override { arrange(); }

  // Places every child in its slot (one deferred batch) and redraws the window.
  void arrange();
  // Computes the box's minimal size; true when its effective minimal size changed.
  bool updateMinimalSize();

  const std::vector<Element>& elements() const { return elements_; }
  int spacing() const { return spacing_; }
  bool clipped() const { return clipped_; }

 protected:
  // The axis: lengths along it, breadths across it.
  virtual float _elementLength(const Element& element) const = 0;
  virtual float _elementBreadth(const Element& element) const = 0;
  virtual float _boxLength() const = 0;
  virtual void _placeElement(const Element& element, float start, float length) = 0;
  virtual void _setAxisMinimalSize(const Vect2& lengthAndBreadth) = 0;

  // The child's span along the axis (box coordinates, border included) in the slot that
  // starts at `start` and is `length` long, for a child `childLength` long.
  void _spanInSlot(const Element& element, float start, float length, int childLength, int& from, int& to) const;

  std::vector<Element> elements_;
  bool clipped_ = false;  // asks for no minimal length along the axis
  int spacing_ = 0;       // between neighbouring slots
};

class VBox : public Box {
 public:
  explicit VBox(int spacing = 0, int border = 0) : Box(spacing, border) {}

 protected:
  float _elementLength(const Element& element) const override;
  float _elementBreadth(const Element& element) const override;
  float _boxLength() const override;
  void _placeElement(const Element& element, float start, float length) override;
  void _setAxisMinimalSize(const Vect2& lengthAndBreadth) override;
};

class HBox : public Box {
 public:
  explicit HBox(int spacing = 0, int border = 0) : Box(spacing, border) {}

 protected:
  float _elementLength(const Element& element) const override;
  float _elementBreadth(const Element& element) const override;
  float _boxLength() const override;
  void _placeElement(const Element& element, float start, float length) override;
  void _setAxisMinimalSize(const Vect2& lengthAndBreadth) override;
};

// Fills the description of the pack modes (names and labels); the toolkit's
// registration calls it.
bool registerBoxPackModes();

}  // namespace ww
