// Control: every element of the interface. A rectangle with a name, a skin, flags and an
// ordered list of children, positioned and sized from its design geometry by the UI
// scale and its anchors in the parent. The whole interface hangs under the root control
// of the interface root (interface/core/ui.h), drawn from the root down, stepped children
// first, and searched by name by the windows.
//
// Lifetime: a control is reference-counted and normally held only by its parent's child
// list, so removing it from its parent destroys it. SafePtr<Control> handles read null
// once it is gone. Main thread only.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/math/vec.h"
#include "core/strings/dllist.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/static_object.h"
#include "core/strings/tstring.h"
#include "interface/core/mouse_event.h"
#include "interface/skin/skin_ref.h"
#include "platform/types.h"

class Panel;
class SharedFileBuffer;
class TBlockPar;
class Text;

// What a control loads from: its layout entry's block (templates are merged into it as
// defaults), and whether a composite control loads one of its own parts from a sub-block
// (the part then keeps the size, anchors, visibility and hint its owner gives it).
struct LoadContext {
  TBlockPar& block;
  bool embedded;
};

class Control : public DLListItem<Control, 0>, public SafeObject, public SharedObject {
 public:
  class MouseEventListenerDelegate;
  template <class T>
  class MouseEventListenerDelegate1;

  // Flags of the low byte, the same in every class; bits from 0x100 up belong to the
  // concrete classes.
  static constexpr std::uint32_t hidden = 0x1;          // not drawn, not hit; still stepped
  static constexpr std::uint32_t disabled = 0x2;        // swallows mouse events unfired
  static constexpr std::uint32_t alwaysOnTop = 0x4;     // stays above its ordinary siblings
  static constexpr std::uint32_t variableSize = 0x8;    // the skin follows any size
  static constexpr std::uint32_t childrenLoaded = 0x10;  // a container
  static constexpr std::uint32_t clipChildren = 0x20;   // children clipped to this rectangle
  static constexpr std::uint32_t passThrough = 0x40;    // missed events still go to children
  static constexpr std::uint32_t lockChildren = 0x80;

  // Type id of a form, whose z order is its own.
  static constexpr int kFormTypeId = 18;

  Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // ---- virtual operations, base behaviour ----
  // Draws the control itself (renderSelf) under the clip its draw set up.
  virtual void render(Tvec<short, 2> screenPos, const plat::Rect& clip);
  // Draws the skin at the position with the current size, white, at alpha.
  virtual void renderSelf(Tvec<short, 2> screenPos);
  // Drawn after the children; nothing.
  virtual void renderOverlay(Tvec<short, 2> screenPos);
  // Detaches and releases every child and listener.
  ~Control() override;
  // Stores alpha here and in every child.
  virtual void setAlpha(float value);
  virtual const char* typeName() const;
  virtual int typeId() const;
  // Reads the layout entry: the template chain, the entry value (name, x, y), the event
  // listeners, size, skin name and, unless embedded, anchors, hidden, hint layout and
  // hint. Every class's load calls it first.
  virtual void load(const LoadContext& context);
  // The skin's hit test at the current size.
  virtual bool hitTest(Tvec<short, 2> point);
  // The per-frame step; nothing.
  virtual void quant();
  // Prepares the skin at the current scale: for the scaled design size, or for any size
  // with variableSize. previousScale lets controls that keep user geometry rescale it.
  virtual void updatePosition(int previousScale);
  // Position and size from the design rectangle and the anchors.
  virtual void updateSize();
  virtual void afterChildrenLayout();
  // kind 0 key down, 1 key up, 2 character; true when handled. The base handles nothing.
  virtual bool keyEvent(int kind, int code);
  // delta in notches, positive towards the user; true when handled.
  virtual bool wheel(float delta);
  // Only the control holding the capture gets it; true consumes the event. The base
  // consumes exactly what misses it.
  virtual bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit);
  // First receiver of every event fired on the control.
  virtual void onEvent(MouseEventType type, Tvec<short, 2> point);

  // ---- tree ----
  Control* parent() const noexcept { return parent_; }
  Control* firstChild() const noexcept { return of(children_.first); }
  Control* lastChild() const noexcept { return of(children_.last); }
  Control* nextSibling() const noexcept { return of(next); }
  Control* prevSibling() const noexcept { return of(prev); }

  // Takes a reference on child, takes it from its old parent and links it last (drawn
  // last, hit first).
  void appendChild(Control* child) { insertChild(child, nullptr); }
  // The same, linked before the sibling `before` (last when null or not a child here).
  void insertChild(Control* child, Control* before);
  // Unlinks child and drops the list's reference (destroying it when that was the last);
  // a control that is not a child here is left alone.
  void removeChild(Control* child);
  void removeChildren();
  // Direct children first, in list order; then, when recursive, each child's subtree in
  // list order. Names compare as exact bytes; the control itself never matches.
  Control* findChild(std::string_view childName, bool recursive) const;
  Tvec<short, 2> getAbsolutePos() const;
  // A new design position lays the parent out again.
  void setPosition(Tvec<short, 2> newDesignPos);
  // Hiding the control that holds the mouse capture releases the capture.
  void setVisible(bool visible);
  // An ordinary control goes above its ordinary siblings and below the always-on-top ones;
  // an always-on-top control goes to the very top. A form keeps its own z order.
  void bringToFront();

  // The named control in the subtree if it is a T (or derives from one); otherwise one
  // shared fallback T that is never attached or drawn and keeps what callers write into
  // it, so windows never test for absence.
  template <class T>
  T* getChild(std::string_view childName);
  // The direct child at index when its type id is T's (any child for Control); otherwise
  // the fallback of this lookup.
  template <class T>
  T* getChildAt(int index);

  // ---- loading (interface/core/control_load.cpp) ----
  // Creates, appends and loads the children of the entry's "children" block in text
  // order; unknown types are reported and skipped. Containers call it from their load.
  void loadChildren(const LoadContext& context);
  // Loads this control from layout text: the first top-level entry (n = 0) or the n-th
  // entry of its "children" block (n >= 1); a non-zero size replaces the loaded one;
  // layout lays the control out after. Nothing happens when there is no such entry.
  void loadFromText(const char* text, int length, int n, Tvec<short, 2> sizeOverride, bool layout);
  // The same from a data file read synchronously; a missing file loads nothing. A
  // missing or damaged file (text cut inside a block, a first entry that is no control
  // type, unknown control types, no such entry) is named once a process through the
  // damaged-input warning, and gives false.
  bool loadFromFile(const char* path, Tvec<short, 2> sizeOverride, int n, bool layout);
  // The same from a file already read: many controls of one layout read it once.
  void loadFromBuffer(const SharedFileBuffer& file, Tvec<short, 2> sizeOverride, int n, bool layout);

  // ---- layout ----
  // updatePosition at the current scale here, then updatePositions of the children, then
  // updateSizes.
  void updateLayout();
  // updatePosition here, then on each child's subtree, pre-order.
  void updatePositions(int previousScale);
  // updateSize, the resize listener, the children's updateSizes, afterChildrenLayout.
  void updateSizes();

  // ---- frame ----
  // Draws the subtree at screenPos inside clip.
  void renderTree(Tvec<short, 2> screenPos, plat::Rect clip);
  // Every child's subtree (hidden ones included), then quant.
  void quantTree();
  // The children's quantTree in list order. A child may remove itself or the sibling
  // after it: a saved next sibling that left this list is not stepped; the walk goes on
  // from the current child when it is still attached and ends for this frame otherwise.
  void quantChildren();

  // ---- events ----
  // Fires an event on the control: onEvent, its listener, its counter. True when handled;
  // a handled move makes it the hover control.
  bool fireEvent(MouseEventType type, Tvec<short, 2> point);
  // Routes one event into the subtree, point relative to this control; true when consumed.
  bool dispatchMouse(MouseEventType type, Tvec<short, 2> point);
  bool dispatchWheel(float delta, Tvec<short, 2> point);
  // Stores listener (or clears the slot) on the control and every descendant.
  void setListener(MouseEventType type, MouseEventListener* listener);
  // Takes one stored left click; false when there is none.
  bool popClick();
  // Clicks the window's default button; false when none was clicked.
  bool clickDefaultButton();
  // The first child of the first child when it is a Text (a button's caption), else the
  // shared fallback Text.
  Text* getCaptionText();

  // ---- grids of panels (interface/controls/panel.cpp) ----
  // A panel loaded from the file, placed at cell (column, row) of a grid whose cell is the
  // panel's design size plus its design position, appended here; this control's design
  // size grows to hold the cell.
  Panel* addGridPanel(Tvec<short, 2> cell, const char* path);
  // The same from the layout file already read (an empty buffer: an empty panel).
  Panel* addGridPanel(Tvec<short, 2> cell, const SharedFileBuffer& layout);
  // Replaces the children by a grid of panels row by row, at most limit of them (0: no
  // limit), then lays this control out.
  void fillGridPanels(int columns, int rows, const char* path, int limit);
  // Lines the visible children up side by side, centred in the design width.
  void centerChildrenRow();

  // Binders: a delegate of a window's member function, stored in one slot.
  template <class Obj, class M>
  void setClickDelegate(Obj* target, M method);
  template <class Obj, class M>
  void setClickDelegate(Obj* target, M method, int value);
  template <class Obj, class M>
  void setMouseDelegate(MouseEventType type, Obj* target, M method);
  // The same for the control and its whole subtree.
  template <class Obj, class M>
  void bindListener(MouseEventType type, Obj* target, M method);
  // A member taking the control and a stored value, on "lbClick" or on the given slot.
  template <class T, class Obj, class M>
  void setMouseDelegate1(Obj* target, M method, T value);
  template <class T, class Obj, class M>
  void setMouseDelegate1(MouseEventType type, Obj* target, M method, T value);

  // ---- fields ----
  AString name;
  AString inherits;
  AString hintLayout;
  WideString hint;
  SkinRef skin;
  Tvec<short, 2> designPos;
  Tvec<short, 2> designSize;
  short anchors[4] = {0, 0, 0, 0};  // left, top, right, bottom: percent of the parent's growth
  Tvec<short, 2> pos;               // relative to the parent, pixels
  Tvec<short, 2> size;
  float alpha = 1.0f;
  std::uint32_t flags = 0;
  SharedRef<ResizeControlListener> resizeListener;
  SharedRef<MouseEventListener> listeners[kMouseEventTypeCount];
  std::uint8_t eventCounts[kMouseEventTypeCount] = {};
  SharedRef<TagTranslator> tagTranslator;

 private:
  static Control* of(DLListItem<Control, 0>* item) noexcept { return item ? item->object() : nullptr; }
  Control* childAt(int index) const;
  // Offers an event to the children from the top down; true at the first that takes it.
  bool offerMouseToChildren(MouseEventType type, Tvec<short, 2> point);
  template <class L, class... A>
  void bindDelegate(MouseEventType slot, bool subtree, A&&... args);

  DLList<Control, 0> children_;
  Control* parent_ = nullptr;
};

// The control made for the layout type "control".
class DControl : public Control {
 public:
  static constexpr int kTypeId = 0;
  const char* typeName() const override { return "control"; }
  int typeId() const override { return kTypeId; }
};

// Draws one subtree at its absolute position, with the interface's state set-up.
void RenderControl(Control* control);

// ---- listeners ----

class Control::MouseEventListenerDelegate final : public MouseEventListener {
 public:
  // method: a member of Obj taking the control.
  template <class Obj, class M>
  MouseEventListenerDelegate(Obj* target, M method)
      : call_([target, method](Control* c) { (target->*method)(c); }) {}
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override { call_(control); }

 private:
  std::function<void(Control*)> call_;
};

template <class T>
class Control::MouseEventListenerDelegate1 final : public MouseEventListener {
 public:
  // method: a member of Obj taking the control and a T; the listener keeps its own copy
  // of value.
  template <class Obj, class M>
  MouseEventListenerDelegate1(Obj* target, M method, T value)
      : call_([target, method](Control* c, const T& v) { (target->*method)(c, v); }),
        value_(std::move(value)) {}
  void exec(MouseEventType, Tvec<short, 2>, Control* control) override { call_(control, value_); }
  const T& value() const noexcept { return value_; }

 private:
  std::function<void(Control*, const T&)> call_;
  T value_;
};

// ---- templates ----

namespace control_detail {
// A fallback control with a reference of its own, so that firing or routing through it
// never frees its static storage.
template <class T>
struct Fallback {
  T control;
  Fallback() { control.addRef(); }
};
// One per lookup (0 by name, 1 by index) and class: built on the first miss, registered
// as a static object of order 0, rebuilt by the static-object reset.
template <class T, int Lookup>
T& fallback() {
  static StaticObject<Fallback<T>> object;
  return object.get().control;
}
}  // namespace control_detail

template <class T>
T* Control::getChild(std::string_view childName) {
  if (Control* found = findChild(childName, true)) {
    if (T* typed = dynamic_cast<T*>(found)) return typed;
  }
  return &control_detail::fallback<T, 0>();
}

template <class T>
T* Control::getChildAt(int index) {
  if (Control* child = childAt(index)) {
    if constexpr (std::is_same_v<T, Control>) {
      return child;
    } else {
      if (child->typeId() == T::kTypeId) return static_cast<T*>(child);
    }
  }
  return &control_detail::fallback<T, 1>();
}

template <class L, class... A>
void Control::bindDelegate(MouseEventType slot, bool subtree, A&&... args) {
  SharedRef<MouseEventListener> listener(new L(std::forward<A>(args)...));
  if (subtree)
    setListener(slot, listener.get());
  else
    listeners[static_cast<int>(slot)] = listener.get();
}

template <class Obj, class M>
void Control::setClickDelegate(Obj* target, M method) {
  bindDelegate<MouseEventListenerDelegate>(MouseEventType::lbClick, false, target, method);
}
template <class Obj, class M>
void Control::setClickDelegate(Obj* target, M method, int value) {
  bindDelegate<MouseEventListenerDelegate1<int>>(MouseEventType::lbClick, false, target, method, value);
}
template <class Obj, class M>
void Control::setMouseDelegate(MouseEventType type, Obj* target, M method) {
  bindDelegate<MouseEventListenerDelegate>(type, false, target, method);
}
template <class Obj, class M>
void Control::bindListener(MouseEventType type, Obj* target, M method) {
  bindDelegate<MouseEventListenerDelegate>(type, true, target, method);
}
template <class T, class Obj, class M>
void Control::setMouseDelegate1(Obj* target, M method, T value) {
  bindDelegate<MouseEventListenerDelegate1<T>>(MouseEventType::lbClick, false, target, method,
                                               std::move(value));
}
template <class T, class Obj, class M>
void Control::setMouseDelegate1(MouseEventType type, Obj* target, M method, T value) {
  bindDelegate<MouseEventListenerDelegate1<T>>(type, false, target, method, std::move(value));
}
