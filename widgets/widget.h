// The base of every widget and of the containers that arrange them.
//
// A widget knows its parent, the rectangle its parent gave it (in the coordinates of
// the nearest window), the size it needs, its border and its visibility, and takes part
// in three protocols that widget kinds override:
// - relayout: a widget whose needs change calls _queueRelayout. On screen, the request
//   climbs at once through _relayoutParents up to the window, which lays out again;
//   off screen, the widget and its hidden ancestors only remember it (relayoutPending)
//   and the work is done when the widget is shown (_updateVisibility).
// - visibility: a widget is on screen when it is shown itself (show, hide) and its
//   container lets it be (setShownByParent); every change runs _updateVisibility.
// - focus: the window keeps the focused widget; widgets reach it through their parents.
//
// Widgets are reference counted and held through refl::SharedPtr by their containers;
// they are created and serialized polymorphically through refl::ClassFactory<ww::Widget>
// and refl::ClassFactory<ww::Container>. Main thread only.
#pragma once
#include "refl/SharedPtr.h"
#include "widgets/geometry.h"
#include "widgets/signals.h"

namespace refl {
class Archive;
}
namespace Win32 {
class Window32;
}

namespace ww {

class KeyDispatcher;
class WidgetTooltip;
class Widget;

class WidgetVisitor {
 public:
  virtual ~WidgetVisitor() = default;
  virtual void visit(Widget& widget) = 0;
};

// Shows a whole subtree: children first, the widget itself last.
class ShowAllVisitor : public WidgetVisitor {
 public:
  void visit(Widget& widget) override;
};

class Widget : public refl::PolyRefCounter, public sig::has_slots {
 public:
  Widget();
  ~Widget() override;

  virtual bool isShownOnScreen() const = 0;
  virtual void show();
  virtual void showAll();
  virtual void hide();
  virtual void visitChildren(WidgetVisitor& visitor);
  virtual void setSensitive(bool sensitive);
  virtual void setBorder(int border);
  virtual void setRequestSize(const Vect2& size);
  virtual void setFocus();
  virtual void serialize(refl::Archive& ar);
  virtual void _setParent(Widget* parent);
  virtual void _setPosition(const Rect& position);
  virtual void _relayoutParents();
  virtual void _queueRelayout();
  virtual void _setMinimalSize(const Vect2& size);
  virtual Win32::Window32* _window() const;
  virtual Widget* focusedWidget();
  virtual void setFocusedWidget(Widget* widget);
  virtual void ensureFocus();
  virtual bool canBeDefault() const;
  virtual void setDefaultFrame(bool enabled);
  virtual void _updateVisibility();
  virtual void setShownByParent(bool shown);
  virtual KeyDispatcher* mainWindowTarget();

  void setVisible(bool visible);
  void setRequestSize(int width, int height);
  void _setMinimalSize(int width, int height);
  // Per axis the larger of the minimal and the requested size.
  Vect2 _minimalSize() const;
  bool isFocused();
  bool isVisible() const { return visible_; }
  Widget* parent() const { return parent_; }
  const Rect& position() const { return position_; }
  const Vect2& minimalSize() const { return minimalSize_; }
  const Vect2& requestSize() const { return requestSize_; }
  int border() const { return border_; }
  bool relayoutPending() const { return relayoutPending_; }
  bool sensitive() const { return sensitive_; }
  bool shownByParent() const { return shownByParent_; }
  WidgetTooltip* tooltip() const { return tooltip_; }
  void setTooltip(WidgetTooltip* tooltip) { tooltip_ = tooltip; }

  sig::signal0 signalDestroyed;  // emitted first thing in the destructor

 protected:
  Rect position_{0, 0, 1, 1};
  Widget* parent_ = nullptr;  // not owned
  Vect2 minimalSize_;
  Vect2 requestSize_;
  int border_ = 0;
  bool relayoutPending_ = true;
  bool sensitive_ = true;
  bool visible_ = false;
  bool shownByParent_ = true;
  WidgetTooltip* tooltip_ = nullptr;
};

// A widget with children, which it arranges inside its position.
class Container : public Widget {
 public:
  bool isShownOnScreen() const override;
  void setBorder(int border) override;
  virtual void _arrangeChildren();
};

// The nearest window of the widget or its ancestors; the hidden default window when
// none has one. Never null.
Win32::Window32* findWindow(const Widget* widget);

// Gives the widget to the container when it is not there yet: the container arranges
// its children, the widget learns its parent, the container asks for a relayout.
void attachWidget(Container* container, Widget* widget);

}  // namespace ww
