// Mouse events of controls and the listeners that windows and scripts attach to them.
#pragma once
#include <cstdint>

#include "core/math/vec.h"
#include "core/strings/safe_ptr.h"
#include "core/strings/tstring.h"

class Control;

enum class MouseEventType : int {
  mouseMove = 0,
  mouseOver = 1,
  mouseOut = 2,
  lbDown = 3,
  rbDown = 4,
  mbDown = 5,
  lbUp = 6,
  rbUp = 7,
  mbUp = 8,
  lbClick = 9,
  rbClick = 10,
  mbClick = 11,
  lbDblClick = 12,
  rbDblClick = 13,
  mbDblClick = 14,
  focusLost = 15,
  captureLost = 16,
};

inline constexpr int kMouseEventTypeCount = 17;

// The names layouts and scripts use: the 17 event types, then the two further keys of a
// control's "eventListeners" block.
inline constexpr const char* kMouseEventNames[kMouseEventTypeCount + 2] = {
    "mouseMove", "mouseOver", "mouseOut",   "lbDown",     "rbDown",     "mbDown",    "lbUp",
    "rbUp",      "mbUp",      "lbClick",    "rbClick",    "mbClick",    "lbDblClick", "rbDblClick",
    "mbDblClick", "focusLost", "captureLost", "tagTranslator", "resize"};

// Called when an event fires on a control.
class MouseEventListener : public SharedObject {
 public:
  virtual void exec(MouseEventType type, Tvec<short, 2> position, Control* control) = 0;
};

// Leaves a fired event unhandled, so routing goes on below it. One instance for the
// whole process, never freed.
class FalseResultMouseEventListener final : public MouseEventListener {
 public:
  static FalseResultMouseEventListener* instance();
  void exec(MouseEventType type, Tvec<short, 2> position, Control* control) override;

 private:
  FalseResultMouseEventListener() = default;
};

// Translates a named tag in the texts of a control and its children; true when it
// supplied the replacement.
class TagTranslator : public SharedObject {
 public:
  virtual bool translate(const WideString& name, const WideString& value, WideString& output,
                         Control* control) = 0;
};

// Told after each size update of its control.
class ResizeControlListener : public SharedObject {
 public:
  virtual void resized(Control* control) = 0;
};

// Set just before a control's onEvent runs; onEvent or a listener clears it to mark the
// event as not handled.
extern bool g_mouseEventHandled;

// Stores listener in one slot of one control, releasing the one that was there.
void addMouseListener(Control* control, MouseEventType type, MouseEventListener* listener);
