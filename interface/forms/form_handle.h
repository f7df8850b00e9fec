// FormHandle: the base of every game window (login and server windows, character
// windows, dialogs, item windows, shops, chat, maps and the rest).
//
// A FormHandle is a Form (dragged, resized and stacked like any top-level window) that
//   - loads its layout "ui/forms/<layout>.form" into itself and hangs itself last under
//     the interface root, which then holds it (removing it from the root destroys it
//     unless someone else holds a reference);
//   - takes its settings (FormPrm) from the forms configuration of the game parameters
//     by window name (records without an entry share FormsPrm::defaultForm);
//   - restores and saves its place ("formsPos") and size ("formsSize") in the settings
//     file when its settings ask for it (savePos);
//   - wires its "close" and "close1" buttons to close();
//   - mirrors its visibility on a check button of the quick bar (settings "button");
//   - may be tied to a world entity and then closes itself when the entity is gone, the
//     player is dead or walks DIALOG_DISTANCE away;
//   - runs timed fades of its controls.
//
// What a game window builds on it:
//   - construct it with "window" or "window:layout" (FormWindowName, FormLayoutName):
//     "createGuild:editText" is the window "createGuild" built from the layout editText;
//   - override windowQuant() for per-frame work and call FormHandle::windowQuant() from
//     it; the window loop calls windowQuant() once per frame holding a counted reference
//     on the window for the call (the distance rule may close, and so destroy, the window
//     inside its own quant): after the base quant a subclass reads its members only when
//     it still has a parent, or when it knows it is held;
//   - override close(), getSlots(), show() and readPacket() where the window needs to.
// The per-frame Control::quant of the tree stays empty for windows: windowQuant is a
// separate step that only the window loop calls.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/core/form.h"
#include "interface/forms/form_links.h"
#include "interface/prm/forms_prm.h"

class CheckButton;
class Panel;
class PacketReader;

// The window name of a name string: the part before the first ":", or all of it.
std::string_view FormWindowName(std::string_view name);
// The layout name: the part after the first ":", or all of it.
std::string_view FormLayoutName(std::string_view name);

// The settings record of a window name in the game parameters' forms configuration
// (FormsPrm::GetFormPrm of prm().formsPrm).
FormPrm* GetFormPrm(std::string_view windowName);

// One running fade of a control: delay, fade in, shown, fade out, each phase timed on
// the game clock by a FormTimePrm; a phase of time 0 is skipped.
struct FormFade {
  enum State : std::int32_t { notStarted = 0, delaying = 1, fadingIn = 2, shown = 3, fadingOut = 4 };

  // Sets the control's alpha for now, starting the next phase when the current one is
  // over. False once no phase is left; the fade's end then ran (with removeRow, the line
  // holding the control left its container, which is laid out again). A control that
  // went away during the fade ends it without the end action.
  bool step();

  std::int32_t state = notStarted;
  const FormTimePrm* timing = nullptr;  // not owned
  SafePtr<Control> target;
  std::int32_t phaseEnd = -1;  // game-clock milliseconds; -1: no phase running
};

class FormHandle : public Form {
 public:
  // name: "window" or "window:layout"; layoutNow lays the window out at once.
  FormHandle(std::string_view name, bool layoutNow);
  // Saves the size (savePos, once the player has sized the window), unchecks the
  // quick-bar button, leaves the full-screen count (recomputing the interface scale when
  // it reaches 0).
  ~FormHandle() override;

  // After the Form's placement: full screen; the Form's own for a window the player moved
  // or resized; else the saved fractions (to the nearest pixel), the parameters' default
  // fractions, or the layout's place and the anchors (left and top: percent of the free
  // room; the layout's place plus right and bottom: pixels at the interface scale).
  // A saved fraction outside 0..1 counts as the nearest edge; the parameters' fractions
  // are not clamped.
  void updatePosition(int previousScale) override;
  // The Form's drag and resize. A window the player moved or resized keeps the place and
  // size given so from then on (placedByPlayer); with savePos it stores its place as
  // fractions of the free room (nothing when the window is as wide or as high as the
  // screen), and its size when the player resized it.
  bool mouseEvent(MouseEventType type, Tvec<short, 2> point, bool hit) override;

  // ---- the window's own operations ----
  // Steps the fades, mirrors the visibility on the quick-bar button, and closes the window
  // (through close()) when the distance rule fails, unless it hides on removal and is
  // hidden already. Returns true; a window that answered and closed itself may return
  // false.
  virtual bool windowQuant();
  // hideWhenRemove: a hidden window is shown and a visible one hidden; otherwise the
  // window leaves its parent (and is destroyed when no one else holds it).
  virtual void close();
  // The item-slot container of a page: "slots<page>" with expandedTabs and
  // 0 < page < tabsNumber, else "slots"; the shared dummy Panel when missing.
  virtual Panel& getSlots(std::int32_t page);
  // Mirrors on the quick-bar button, brings a hidden window to the front when shown, sets
  // the hidden flag.
  virtual void show(bool visible);
  // A message of the session offered to the window; true when the window took it.
  virtual bool readPacket(PacketReader& reader);

  // Ties the window to an entity (or to none); with checkDistance the player must also
  // stay within DIALOG_DISTANCE of it.
  void setDistanceObject(SafeObject* entity, bool checkDistance);
  // True unless the window is tied and the player is missing or dead, the entity gone, or
  // (with the distance check) the player at DIALOG_DISTANCE or farther (height ignored).
  bool isDistanceOk() const;
  // The entity the window is tied to, while it exists and the window is not hidden;
  // null otherwise.
  SafeObject* parentForm() const;
  // Starts a fade of control with timing (both must outlive the fade's use: timing lives
  // in the game parameters; the control is held weakly). The first step runs at once.
  void startFade(const FormTimePrm* timing, Control* control);

  std::vector<FormFade> fades;
  bool tracking = false;
  bool checkDistance = false;
  FormEntityHandle trackedEntity;
  FormPrm* settings = nullptr;  // owned by the forms configuration
  // The player moved or resized the window since it was made: every layout shows the
  // place the player gave it, kept between the screen edges as a Form keeps it, instead
  // of the saved, default or anchored place it opened at.
  bool placedByPlayer = false;
  // The layout file the window was loaded from, and whether it was read whole (false
  // when it is missing or damaged: it is then named once through the damaged-input
  // warning, and the window holds what could be read).
  std::string layoutFile;
  bool layoutRead = false;

 private:
  void closeClicked(Control*) { close(); }
  // Stores the place shown now (fractions of the free room) in the settings file under
  // the window name, and the size when it was resized.
  void storePlacement(bool resized);
  // The quick bar's check button of the settings' "button", or null without one.
  CheckButton* quickBarButton() const;
};
