/*
 * Exposes the control tree and the interface state to scripts as the class Control and the object
 * ui, and turns script code into event listeners. Property access goes through shared getters and
 * setters that find the wanted field from an id bound to the closure. A Control instance in a
 * script holds a counted reference to its native control, given back when the instance is
 * released. BindUIClasses must run before controls can be pushed to scripts. Listeners compile
 * their code once and run it later in a table, shared per listener kind, that carries the current
 * event and control.
 */
#include "interface/script/ui_bindings.h"

#include <memory>
#include <string>

#include "core/math/float_math.h"
#include "core/strings/hash_map.h"
#include "core/strings/static_object.h"
#include "interface/blockpar/tblockpar.h"
#include "interface/core/control_load.h"
#include "interface/core/form.h"
#include "interface/core/ui.h"
#include "interface/script/script_host.h"
#include "interface/script/script_text.h"
#include "app/state/app_state.h"
#include "platform/window.h"
#include "script/sqbind.h"

namespace {

// The class objects live here from binding to unbinding. An empty `control` also tells
// PushScriptControl that no instance can be made.
struct Bindings {
  std::unique_ptr<Sqrat::Class> control;
  std::unique_ptr<Sqrat::Class> ui;
  // Freed with the bindings, so the program's leak check at exit finds nothing of it.
  std::unique_ptr<HashMap<AString, int>> events;
};
Bindings g_bind;

// The type tag of Control instances.
int g_controlTag;

// Gives back the reference taken with addRef when the instance was made, so a control removed from
// the tree lives on while a script still holds it.
SQInteger releaseControl(SQUserPointer p, SQInteger) {
  static_cast<Control*>(p)->release();
  return 1;
}

// Slot 1 of a native call is the script's `this`. The result is null when that is not a Control
// instance with a native object.
Control* self(HSQUIRRELVM v) { return GetScriptControl(v, 1); }

// The id is the closure's free variable, which the VM pushes after the arguments, so it is on top
// of the stack at entry. It has to be read before something else is pushed.
SQInteger freeId(HSQUIRRELVM v) {
  SQInteger id = 0;
  sq_getinteger(v, -1, &id);
  return id;
}

// Converts a value of another type to text too, so assigning the number 5 to a name stores "5". A
// failed conversion gives an empty string.
std::u16string stringArg(HSQUIRRELVM v, SQInteger idx) {
  const SQChar* s = nullptr;
  if (SQ_FAILED(sq_tostring(v, idx))) return {};
  sq_getstring(v, -1, &s);
  // The copy is made before the pop, because the characters belong to the string object on the
  // stack.
  std::u16string r(s ? s : u"");
  sq_pop(v, 1);
  return r;
}

AString narrowArg(HSQUIRRELVM v, SQInteger idx) {
  const std::u16string s = stringArg(v, idx);
  return AString::fromWide(s.data(), int(s.size()));
}

void pushVec2s(HSQUIRRELVM v, short x, short y) {
  const float c[2] = {float(x), float(y)};
  PushScriptVec(v, c, 2);
}

// Keeps the low 16 bits, so values outside the range of short wrap around: 70000 becomes 70000 -
// 65536 = 4464.
short toShort(SQInteger i) { return static_cast<short>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(i))); }

// ---- Control properties ----------------------------------------------------------------

enum Prop : int {
  // Single properties have to stay before kPos, because pairProperty treats ids from kPos on as
  // groups of three.
  kName, kAlpha, kType, kVisible, kEnabled, kParent, kFirstChild, kLastChild, kNextSibling, kPrevSibling,
  kScrollPos,
  // The pairs: a vec2 property, then its x and y components, for each field.
  kPos, kPosX, kPosY, kSize, kSizeX, kSizeY, kIPos, kIPosX, kIPosY, kISize, kISizeX, kISizeY,
  kAnchMin, kAnchMinX, kAnchMinY, kAnchMax, kAnchMaxX, kAnchMaxY,
};

// The two 16-bit fields of a pair property.
void pairFields(Control* c, int pair, short*& x, short*& y) {
  // The case numbers follow the order of the groups in Prop; a new group needs its place in both.
  switch (pair) {
    case 0: x = &c->pos.x, y = &c->pos.y; return;
    case 1: x = &c->size.x, y = &c->size.y; return;
    case 2: x = &c->designPos.x, y = &c->designPos.y; return;
    case 3: x = &c->designSize.x, y = &c->designSize.y; return;
    case 4: x = &c->anchors[0], y = &c->anchors[1]; return;
    default: x = &c->anchors[2], y = &c->anchors[3]; return;
  }
}

// For a pair property: its two fields, and 0 for the vec2, 1 for x, 2 for y. -1 for the
// other properties.
int pairProperty(Control* c, SQInteger id, short*& x, short*& y) {
  if (id < kPos) return -1;
  // With kPos as 0, kISizeY is 11: 11 / 3 = 3 selects designSize and 11 % 3 = 2 selects y.
  pairFields(c, int(id - kPos) / 3, x, y);
  return int(id - kPos) % 3;
}

// The scroll bar of scrollPos: the control itself when it is one, else the first child
// of a text box, edit box or scrollable area when that child is one.
constexpr int kScrollBarTypeId = 4;
// A null result makes scrollPos read as 0 and drops writes to it without an error.
Control* scrollBarOf(Control* c) {
  if (c->typeId() == kScrollBarTypeId) return c;
  const int t = c->typeId();
  if (t == 6 || t == 7 || t == 13) {
    Control* first = c->firstChild();
    if (first && first->typeId() == kScrollBarTypeId) return first;
  }
  return nullptr;
}

// Serves the readable properties of Control. Returning 1 hands the pushed value to the script;
// returning 0 gives null.
SQInteger controlGet(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  const SQInteger id = freeId(v);
  // These are set by pairProperty just for pair properties, so they may be used only where part is
  // not negative.
  short *x, *y;
  if (const int part = pairProperty(c, id, x, y); part >= 0) {
    if (part == 0)
      pushVec2s(v, *x, *y);
    else
      sq_pushinteger(v, part == 1 ? *x : *y);
    return 1;
  }
  switch (id) {
    case kName: {
      const std::u16string s(wstringFromAscii(c->name).view());
      sq_pushstring(v, s.c_str(), SQInteger(s.size()));
      return 1;
    }
    case kAlpha: sq_pushfloat(v, c->alpha); return 1;
    case kType: {
      const std::u16string s(wstringFromAscii(c->typeName()).view());
      sq_pushstring(v, s.c_str(), SQInteger(s.size()));
      return 1;
    }
    // The flags store the opposite of what scripts see: hidden and disabled set mean visible and
    // enabled false.
    case kVisible: sq_pushbool(v, (c->flags & Control::hidden) ? SQFalse : SQTrue); return 1;
    case kEnabled: sq_pushbool(v, (c->flags & Control::disabled) ? SQFalse : SQTrue); return 1;
    case kParent: PushScriptControl(v, c->parent()); return 1;
    case kFirstChild: PushScriptControl(v, c->firstChild()); return 1;
    case kLastChild: PushScriptControl(v, c->lastChild()); return 1;
    case kNextSibling: PushScriptControl(v, c->nextSibling()); return 1;
    case kPrevSibling: PushScriptControl(v, c->prevSibling()); return 1;
    case kScrollPos: {
      Control* bar = scrollBarOf(c);
      // The scroll bar code is reached through a hook that may be unset; then the position reads
      // as 0.
      sq_pushfloat(v, bar && g_scrollBarAccess.position ? g_scrollBarAccess.position(bar) : 0.0f);
      return 1;
    }
    default: return 0;
  }
}

// Serves the writable properties, with the new value in slot 2. A value that cannot be converted
// raises a script error and leaves the field unchanged. Geometry is stored as written, with no new
// layout.
SQInteger controlSet(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  const SQInteger id = freeId(v);
  short *x, *y;
  if (const int part = pairProperty(c, id, x, y); part >= 0) {
    if (part == 0) {
      float f[2];
      // A single number fills both components, so `size = 7` gives 7,7. Both are read before
      // either field is written, so a bad value cannot leave half a pair behind.
      if (!GetScriptVec(v, 2, f, 2)) return sq_throwerror(v, u"vec2 or number expected");
      *x = toShort(FloatToIntTrunc(f[0]));
      *y = toShort(FloatToIntTrunc(f[1]));
    } else {
      SQInteger i = 0;
      if (SQ_FAILED(sq_getinteger(v, 2, &i))) return sq_throwerror(v, u"integer expected");
      *(part == 1 ? x : y) = toShort(i);
    }
    return 0;
  }
  switch (id) {
    case kName: c->name = narrowArg(v, 2); return 0;
    case kAlpha: {
      SQFloat f = 0;
      if (SQ_FAILED(sq_getfloat(v, 2, &f))) return sq_throwerror(v, u"float expected");
      c->alpha = f;
      return 0;
    }
    case kVisible: {
      SQBool b = SQFalse;
      // Takes a value of another type by its truth in the script language, so no type error is
      // raised here.
      sq_tobool(v, 2, &b);
      // Goes through setVisible instead of setting the flag directly, because hiding the control
      // that holds the mouse capture must also release it.
      c->setVisible(b != SQFalse);
      return 0;
    }
    case kEnabled: {
      SQBool b = SQFalse;
      sq_tobool(v, 2, &b);
      if (b)
        c->flags &= ~Control::disabled;
      else
        c->flags |= Control::disabled;
      return 0;
    }
    case kScrollPos: {
      SQFloat f = 0;
      if (SQ_FAILED(sq_getfloat(v, 2, &f))) return sq_throwerror(v, u"float expected");
      if (Control* bar = scrollBarOf(c); bar && g_scrollBarAccess.setPosition) g_scrollBarAccess.setPosition(bar, f);
      return 0;
    }
    default: return 0;
  }
}

// A member that is not a property reads the child of that name, or null.
SQInteger controlChildMember(HSQUIRRELVM v) {
  Control* c = self(v);
  // Returning 0 for a key that is not a string makes the read give null.
  if (!c || sq_gettype(v, 2) != OT_STRING) return 0;
  const AString name = narrowArg(v, 2);
  // A child whose name equals a property or method is hidden by that member, and has to be fetched
  // with get().
  PushScriptControl(v, c->findChild(name.view(), true));
  return 1;
}

// ---- Control methods --------------------------------------------------------------------

SQInteger controlConstructor(HSQUIRRELVM v) {
  // Besides the arguments the stack holds `this` and the one free variable pushed in bindControl,
  // hence the 2 taken off. Control("form") leaves 3 - 2 = 1 and is refused.
  if (sq_gettop(v) - 2 != 2) return sq_throwerror(v, u"wrong number of parameters");
  const AString type = narrowArg(v, 2);
  const AString text = narrowArg(v, 3);
  Control* c = CreateControl(type.view());
  // An unknown type still gives a usable plain control, so the script does not fail here.
  if (!c) c = new DControl;
  // This reference belongs to the script instance; releaseControl gives it back. The control has
  // no parent yet.
  c->addRef();
  sq_setinstanceup(v, 1, c);
  sq_setreleasehook(v, 1, releaseControl);
  TBlockPar root;
  // The second argument is block text such as "size=30,40\nhidden=1", applied to the control as
  // its loaded properties.
  TBlockPar::parseBlock(root, text.c_str(), text.c_str() + text.length());
  c->load({root, false});
  return 0;
}

// Orders controls by address, so two instances that wrap the same control compare as 0. The order
// means nothing beyond telling controls apart.
SQInteger controlCmp(HSQUIRRELVM v) {
  Control* a = self(v);
  Control* b = GetScriptControl(v, 2);
  sq_pushinteger(v, a == b ? 0 : (a < b ? -1 : 1));
  return 1;
}

SQInteger controlFind(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  const AString name = narrowArg(v, 2);
  // The search goes below the direct children: ui.root.get("ok") finds the ok inside login. A
  // missing name gives null.
  PushScriptControl(v, c->findChild(name.view(), true));
  return 1;
}

SQInteger controlChildByIndex(HSQUIRRELVM v) {
  Control* c = self(v);
  SQInteger i = 0;
  if (!c) return sq_throwerror(v, u"no native object");
  if (SQ_FAILED(sq_getinteger(v, 2, &i))) return sq_throwerror(v, u"integer expected");
  // A negative index starts with null and an index past the end runs into it, so both give null
  // instead of an error.
  Control* child = i < 0 ? nullptr : c->firstChild();
  for (; child && i > 0; --i) child = child->nextSibling();
  PushScriptControl(v, child);
  return 1;
}

// Without a parent a control has no position: -1.
SQInteger controlIndex(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  SQInteger i = -1;
  if (c->parent()) {
    i = 0;
    // The position is the number of siblings in front, so a first child has 0.
    for (Control* s = c->parent()->firstChild(); s && s != c; s = s->nextSibling()) ++i;
  }
  sq_pushinteger(v, i);
  return 1;
}

// Links child among this control's children before `before` (last when null). Refuses a
// `before` that is not a child here, and a child that is this control or one of its
// ancestors (the tree would become a cycle).
SQInteger insertChild(HSQUIRRELVM v, Control* c, Control* child, Control* before) {
  // This test comes first so that inserting a control before itself is a quiet no-op, as is a null
  // child.
  if (!child || child == before) return 0;
  if (before && before->parent() != c) return sq_throwerror(v, u"before is not a child of this control");
  // The walk starts at the control itself, so appending a control to itself is refused as well.
  for (Control* a = c; a; a = a->parent())
    if (a == child) return sq_throwerror(v, u"a control cannot be its own descendant");
  // A child that already has a parent is moved: it disappears from the children of the old one.
  c->insertChild(child, before);
  // Lays the child out again in its new place.
  child->updateLayout();
  return 0;
}

SQInteger controlInsertBefore(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  // A third argument that is null or not a Control arrives as a null `before`, which puts the
  // child last.
  return insertChild(v, c, GetScriptControl(v, 2), GetScriptControl(v, 3));
}

SQInteger controlAppendChild(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  return insertChild(v, c, GetScriptControl(v, 2), nullptr);
}

SQInteger controlRemoveChild(HSQUIRRELVM v) {
  Control* c = self(v);
  if (!c) return sq_throwerror(v, u"no native object");
  c->removeChild(GetScriptControl(v, 2));
  return 0;
}

SQInteger controlRemoveChildren(HSQUIRRELVM v) {
  if (Control* c = self(v)) c->removeChildren();
  return 0;
}

// Does nothing for a control without a parent, so a second call is harmless. The script's own
// reference keeps the control alive after the removal.
SQInteger controlRemoveThis(HSQUIRRELVM v) {
  Control* c = self(v);
  if (c && c->parent()) c->parent()->removeChild(c);
  return 0;
}

// Builds the Control class in the VM and then stores it in g_bind, after which PushScriptControl
// can make instances. The table that receives the class has to be on top of the stack at entry.
void bindControl(HSQUIRRELVM v) {
  auto cls = std::make_unique<Sqrat::Class>(v);
  sq_pushobject(v, cls->GetObject());
  // The address of g_controlTag is the tag, and its value is not used. GetScriptControl checks it
  // before casting the instance's pointer.
  sq_settypetag(v, -1, &g_controlTag);
  sq_pop(v, 1);
  const struct {
    const SQChar* name;
    int id;
    bool writable;
  } props[] = {
      {u"name", kName, true},         {u"alpha", kAlpha, true},        {u"type", kType, false},
      {u"visible", kVisible, true},   {u"enabled", kEnabled, true},    {u"parent", kParent, false},
      {u"firstChild", kFirstChild, false}, {u"lastChild", kLastChild, false},
      {u"nextSibling", kNextSibling, false}, {u"prevSibling", kPrevSibling, false},
      {u"scrollPos", kScrollPos, true}, {u"pos", kPos, true},          {u"posx", kPosX, true},
      {u"posy", kPosY, true},         {u"size", kSize, true},          {u"sizex", kSizeX, true},
      {u"sizey", kSizeY, true},       {u"ipos", kIPos, true},          {u"iposx", kIPosX, true},
      {u"iposy", kIPosY, true},       {u"isize", kISize, true},        {u"isizex", kISizeX, true},
      {u"isizey", kISizeY, true},     {u"anchmin", kAnchMin, true},    {u"anchminx", kAnchMinX, true},
      {u"anchminy", kAnchMinY, true}, {u"anchmax", kAnchMax, true},    {u"anchmaxx", kAnchMaxX, true},
      {u"anchmaxy", kAnchMaxY, true},
  };
  for (const auto& p : props) {
    // Becomes the free variable of the getter and setter made by the next call, where freeId reads
    // it.
    sq_pushinteger(v, p.id);
    // Without a setter an assignment fails in the script with "Member Variable not found", as for
    // `type`.
    cls->Prop(p.name, controlGet, p.writable ? controlSet : nullptr);
  }
  const struct {
    const SQChar* name;
    SQFUNCTION f;
  } methods[] = {
      {u"constructor", controlConstructor}, {u"_cmp", controlCmp},
      {u"get", controlFind},                {u"getChildByIndex", controlChildByIndex},
      {u"getIndex", controlIndex},          {u"insertBefore", controlInsertBefore},
      {u"appendChild", controlAppendChild}, {u"removeChild", controlRemoveChild},
      {u"removeChildren", controlRemoveChildren}, {u"removeThis", controlRemoveThis},
  };
  for (const auto& m : methods) {
    // Func takes a free variable from the stack as Prop does; the methods need none, so it is
    // null. The parameter count in controlConstructor relies on it.
    sq_pushnull(v);
    cls->Func(m.name, m.f);
  }
  cls->Fallback(controlChildMember);
  cls->BindTo(-1, u"Control");
  g_bind.control = std::move(cls);
}

// ---- ui --------------------------------------------------------------------------------

enum UiProp : int { kRoot, kCaptured, kFocused, kUnderMouse, kGlobalScale, kCursorPos, kCanvasSize };

// Reads the state from ui() at each access and does not look at `this`, so the script object needs
// no native pointer.
SQInteger uiGet(HSQUIRRELVM v) {
  UI& u = ui();
  switch (freeId(v)) {
    case kRoot: PushScriptControl(v, &u.root); return 1;
    case kCaptured: PushScriptControl(v, u.capture.get()); return 1;
    case kFocused: PushScriptControl(v, u.focus.get()); return 1;
    case kUnderMouse: PushScriptControl(v, u.hover.get()); return 1;
    case kGlobalScale: sq_pushinteger(v, u.scale); return 1;
    case kCursorPos: {
      // The mouse position is kept relative to the window, while scripts get it in screen
      // coordinates.
      plat::Point p{u.mousePos.x, u.mousePos.y};
      plat::clientToScreen(shell_window().hwnd, p);
      pushVec2s(v, short(p.x), short(p.y));
      return 1;
    }
    case kCanvasSize: {
      const Tvec<short, 2> s = UiScreenSize();
      pushVec2s(v, s.x, s.y);
      return 1;
    }
    default: return 0;
  }
}

// Just capturedControl and focusedControl are bound with this setter, so an id other than
// kCaptured means the focus. A value that is not a Control is passed on as null.
SQInteger uiSet(HSQUIRRELVM v) {
  Control* c = GetScriptControl(v, 2);
  if (freeId(v) == kCaptured)
    ui().setCapture(c, false);
  else
    ui().setFocus(c, false);
  return 0;
}

void bindUi(HSQUIRRELVM v) {
  auto cls = std::make_unique<Sqrat::Class>(v);
  const struct {
    const SQChar* name;
    int id;
    bool writable;
  } props[] = {{u"root", kRoot, false},
               {u"rootControl", kRoot, false},
               {u"capturedControl", kCaptured, true},
               {u"focusedControl", kFocused, true},
               {u"underMouseControl", kUnderMouse, false},
               {u"globalScale", kGlobalScale, false},
               {u"cursorPos", kCursorPos, false},
               {u"canvasSize", kCanvasSize, false}};
  for (const auto& p : props) {
    sq_pushinteger(v, p.id);
    cls->Prop(p.name, uiGet, p.writable ? uiSet : nullptr);
  }
  // Adds the slot "ui" to the table that is on top of the stack at entry; with key and value
  // pushed, that table is at -3.
  sq_pushstring(v, u"ui", -1);
  cls->PushInstance(nullptr);
  sq_newslot(v, -3, SQFalse);
  g_bind.ui = std::move(cls);
}

// ---- listeners ---------------------------------------------------------------------------

// The environment of one listener kind: a table with an "event" table, made on the
// first event of its kind and reused; the engine shut-down's reset drops it.
struct EventTable {
  // Empty until the first event of its kind, and again after the reset, which makes environment()
  // build a new table.
  ScriptSlot table;
};

// Sets a slot of the table at tableIdx (counted with the value on top) to the value on
// top of the stack, which is popped.
void setSlot(HSQUIRRELVM v, SQInteger tableIdx, const SQChar* name) {
  // With tableIdx -2 the stack is table, value, and after these two pushes table, value, name,
  // value. The table is then at -4, which is tableIdx - 2. The last pop removes the original
  // value.
  sq_pushstring(v, name, -1);
  sq_push(v, -2);
  sq_newslot(v, tableIdx - 2, SQFalse);
  sq_pop(v, 1);
}

// Kind gives each listener class its own static table. The `type` text is stored just when the
// table is built; a null leaves it out for kinds that write it at each event.
template <int Kind>
EventTable& environment(const SQChar* type) {
  static StaticObject<EventTable> env;
  HSQUIRRELVM v = UIScriptVm();
  if (env->table.empty() && v) {
    sq_newtable(v);
    // The inner table for "event" lies above the environment table until setSlot stores and pops
    // it.
    sq_newtable(v);
    if (type) {
      sq_pushstring(v, type, -1);
      setSlot(v, -2, u"type");
    }
    setSlot(v, -2, u"event");
    env->table.hold(-1);
    sq_pop(v, 1);
  }
  return *env;
}

// Pushes the environment's "event" table.
void pushEvent(HSQUIRRELVM v, const EventTable& env) {
  sq_pushobject(v, env.table.object());
  sq_pushstring(v, u"event", -1);
  // The lookup replaces the name with the event table; removing the environment below it leaves a
  // single new value on the stack.
  sq_rawget(v, -2);
  sq_remove(v, -2);
}

// Has to be done before each call, because the table is shared and still names the control of the
// previous event.
void setEnvControl(HSQUIRRELVM v, const EventTable& env, Control* control) {
  sq_pushobject(v, env.table.object());
  PushScriptControl(v, control);
  setSlot(v, -2, u"control");
  sq_pop(v, 1);
}

void setEnvString(HSQUIRRELVM v, const EventTable& env, const SQChar* name, const WideString& value) {
  sq_pushobject(v, env.table.object());
  sq_pushstring(v, value.c_str(), value.length());
  setSlot(v, -2, name);
  sq_pop(v, 1);
}

// Runs a compiled handler for a mouse event, with event.type, event.pos and control set just
// before the call. An empty handler, left by code that did not compile, does nothing.
class ScriptMouseListener final : public MouseEventListener {
 public:
  ScriptSlot handler;
  void exec(MouseEventType type, Tvec<short, 2> position, Control* control) override {
    HSQUIRRELVM v = UIScriptVm();
    if (handler.empty() || !v) return;
    // The handler may replace or remove this very listener, so a reference is held until the call
    // is over.
    const SharedRef<ScriptMouseListener> hold(this);
    const EventTable& env = environment<0>(nullptr);
    pushEvent(v, env);
    const std::u16string name(wstringFromAscii(kMouseEventNames[static_cast<int>(type)]).view());
    sq_pushstring(v, name.c_str(), SQInteger(name.size()));
    setSlot(v, -2, u"type");
    pushVec2s(v, position.x, position.y);
    setSlot(v, -2, u"pos");
    sq_pop(v, 1);
    setEnvControl(v, env, control);
    // The environment is the handler's `this`, which is how its code finds `event` and `control`
    // by their bare names.
    CallScript(handler, &env.table.object());
  }
};

// Asks the script for the text of a tag, given as `tag` and `tagValue`. False means not answered,
// so the search can go on with a translator further up the tree.
class ScriptTagTranslator final : public TagTranslator {
 public:
  ScriptSlot handler;
  bool translate(const WideString& name, const WideString& value, WideString& output, Control* control) override {
    HSQUIRRELVM v = UIScriptVm();
    if (handler.empty() || !v) return false;
    const SharedRef<ScriptTagTranslator> hold(this);
    const EventTable& env = environment<1>(u"tagTranslator");
    setEnvString(v, env, u"tag", name);
    setEnvString(v, env, u"tagValue", value);
    setEnvControl(v, env, control);
    const ScriptCallResult result(handler, &env.table.object());
    // Null is the script's way to decline a tag; other results, such as the number 5, are turned
    // into text.
    if (result.isNull()) return false;
    // The result is still on top of the stack here and stays there while `result` lives, so the
    // conversion has to happen before the return.
    output = WideString(ScriptResultToText(v, -1));
    return true;
  }
};

// Runs the handler after a size update. event.type is fixed to "resize" when the table is built,
// so just the control is set per call.
class ScriptResizeListener final : public ResizeControlListener {
 public:
  ScriptSlot handler;
  void resized(Control* control) override {
    HSQUIRRELVM v = UIScriptVm();
    if (handler.empty() || !v) return;
    const SharedRef<ScriptResizeListener> hold(this);
    const EventTable& env = environment<2>(u"resize");
    setEnvControl(v, env, control);
    CallScript(handler, &env.table.object());
  }
};

// "window.button": the control's name behind every named ancestor's.
std::u16string controlPath(Control* control) {
  std::string path = control->name.c_str();
  // Names are put in front while walking up, and unnamed ancestors are skipped, so bad inside
  // login gives "login.bad".
  for (Control* a = control->parent(); a; a = a->parent())
    if (a->name.length() > 0) path = std::string(a->name.c_str()) + "." + path;
  return std::u16string(wstringFromAscii(path).view());
}

}  // namespace

// Without a VM nothing is bound. Otherwise the table for the new names has to be on top of the
// stack, since both bind functions write into it.
void BindUIClasses() {
  HSQUIRRELVM v = UIScriptVm();
  if (!v) return;
  bindControl(v);
  bindUi(v);
  g_bind.events = std::make_unique<HashMap<AString, int>>();
  // The stored value is the index of the name, which ScriptSetControlEventListener casts back to
  // MouseEventType.
  for (int i = 0; i < kMouseEventTypeCount; ++i) g_bind.events->findOrInsert(AString(kMouseEventNames[i]))->value = i;
}

// Afterwards PushScriptControl pushes null and event names are no longer found, until the classes
// are bound again.
void UnbindUIClasses() {
  g_bind.control.reset();
  g_bind.ui.reset();
  g_bind.events.reset();
}

void PushScriptControl(HSQUIRRELVM v, Control* control) {
  // Pushes exactly one value in either case, so callers can return 1 without checking.
  if (!control || !g_bind.control) {
    sq_pushnull(v);
    return;
  }
  // Each instance takes its own reference and gets its own release hook; the two have to stay
  // paired.
  control->addRef();
  g_bind.control->PushInstance(control);
  sq_setreleasehook(v, -1, releaseControl);
}

// Gives null for values that are not a Control, including the ui object, whose class lacks the
// tag. The pointer is borrowed: no reference is added.
Control* GetScriptControl(HSQUIRRELVM v, SQInteger idx) {
  SQUserPointer up = nullptr;
  if (sq_gettype(v, idx) != OT_INSTANCE || SQ_FAILED(sq_getinstanceup(v, idx, &up, &g_controlTag))) {
    // A failed check leaves an error in the VM, which is cleared because a non-Control value is a
    // normal case here.
    sq_reseterror(v);
    return nullptr;
  }
  return static_cast<Control*>(up);
}

// Gives -1 for an unknown name and also while the classes are not bound.
int ScriptMouseEventIndex(const AString& name) {
  const auto* node = g_bind.events ? g_bind.events->find(name) : nullptr;
  return node ? node->value : -1;
}

// Compiles the code and attaches it as a mouse listener, tag translator or resize listener,
// depending on the event name. Other names, such as "click", install nothing and report nothing.
void ScriptSetControlEventListener(Control* control, const AString& event, const AString& code) {
  // Names the handler in error reports, for example "login.bad:lbClick". The path is taken now, so
  // later renames do not change it.
  const std::u16string source = controlPath(control) + u":" + std::u16string(wstringFromAscii(event).view());
  const std::string_view text = code.view();
  if (const int type = ScriptMouseEventIndex(event); type >= 0) {
    SharedRef<ScriptMouseListener> l(new ScriptMouseListener);
    // If compiling fails the handler stays empty and the listener is still installed, where it
    // does nothing.
    CompileScriptText(text, source, l->handler);
    addMouseListener(control, static_cast<MouseEventType>(type), l.get());
  } else if (event.view() == "tagTranslator") {
    SharedRef<ScriptTagTranslator> t(new ScriptTagTranslator);
    CompileScriptText(text, source, t->handler);
    // The control has a single translator, so this replaces an earlier one. The local reference
    // ends with the block, and the control's own has to keep the object alive.
    control->tagTranslator = t.get();
  } else if (event.view() == "resize") {
    SharedRef<ScriptResizeListener> r(new ScriptResizeListener);
    CompileScriptText(text, source, r->handler);
    control->resizeListener = r.get();
  }
}
