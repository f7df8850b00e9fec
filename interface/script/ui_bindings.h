// What the interface scripts see of the interface: the class "Control" (script handles
// of controls, each holding a counted reference), the instance "ui" (the interface
// root's roles, scale, cursor and canvas), and the handlers of a control's
// "eventListeners" block (mouse events, tag translation, resizing), which run with an
// environment table per kind as `this`. Main thread only.
#pragma once
#include "core/strings/tstring.h"
#include "script/squirrel.h"

class Control;

// Binds "Control" and "ui" into the root table of the interface VM (on top of its
// stack) and fills the event-name map. Called by InitUIScripts.
void BindUIClasses();
// Drops what the bindings hold in the VM; called before the VM closes.
void UnbindUIClasses();

// Pushes a handle of control (a new reference), or null.
void PushScriptControl(HSQUIRRELVM v, Control* control);
// The control of the handle at idx, or null.
Control* GetScriptControl(HSQUIRRELVM v, SQInteger idx);

// The mouse event type of a name ("mouseMove" .. "captureLost"), or -1.
int ScriptMouseEventIndex(const AString& name);

// Compiles an "eventListeners" entry into a listener of the control: a mouse event name
// installs a mouse listener, "tagTranslator" a tag translator, "resize" a resize
// listener, each replacing the previous one; other names are ignored. The handler's
// source name is the control path ("window.button") + ":" + the event name.
void ScriptSetControlEventListener(Control* control, const AString& event, const AString& code);

// The scroll bar behind the "scrollPos" property: its position and how a script sets it
// (clamped, stored as target and position, the change callback told). The scroll bar
// class installs them; until then scrollPos reads 0 and ignores writes.
struct ScrollBarAccess {
  float (*position)(Control* bar) = nullptr;
  void (*setPosition)(Control* bar, float value) = nullptr;
};
inline ScrollBarAccess g_scrollBarAccess;
