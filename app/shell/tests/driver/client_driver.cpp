// The whole client as main.cpp runs it, driven from inside: every frame injects mouse
// and keyboard input into the main window, and after ORV_DRIVER_FRAMES frames (100 when
// unset) the main window is closed. Prints "first frame <ms>" when the first frame ran
// (milliseconds since the process started, once the first frame was presented), then
// "schema nodes <n>" (the logic schema read at start-up) or "schema none", "models <n>"
// (the model records loaded at start-up), "frame ms
// <mean>" (the mean duration of the frames after the tenth) and "frames <n>" at the end.
// Every message box is printed to standard error as "[box] <caption>: <text>" (on a
// desktop, with a real display, it is then shown there and its answer awaited). The
// start-up and shut-down steps are printed as they happen, one "trace <step>"
// line each: the singletons ("+name", "-name"), the seams ("+InstallSeams",
// "-InstallSeams") and the init and exit lists ("init list", "exit list"). Exit code:
// the client's, 3 when the leak box was shown at exit, or 2 when the input script
// cannot be read or ORV_DRIVER_SCREEN names no size of at least 640x480.
//
// ORV_DRIVER_SCREEN=<width>x<height> makes the headless display a monitor of that size
// (with the task bar), whose modes are the default ones that fit on it and its own size,
// before the client starts: the world is shaded in software, so a smaller screen keeps
// the frames of a long run quick.
// ORV_DRIVER_MODES_NOTED=<file> stops the game once, the first time it sets a display
// mode, at the moment it has its hold on the output noted for the other games and has
// not set the mode yet: it makes the file, then waits there until the file is removed.
// ORV_DRIVER_WAYLAND_PROBE=<program> tries a Wayland display's window with that program
// instead of the client's own try.
// ORV_DRIVER_LEAK=1 leaves a block of the program's allocator unfreed, which the
// allocator's leak check at exit finds (its box, exit code 3).
// When ORV_DRIVER_INPUT names a file, that input script replaces the built-in input.
// One step a line ('#' starts a comment), run in order, each at its frame or later:
//   <frame> click <path>   a left click at the centre of a control; the path names
//                          controls separated by '/': a window (a child of the
//                          interface root), then each the first shown control of that
//                          name below the one before ("name:n" for the n-th). The step
//                          waits (frame by frame) until there is one.
//   <frame> type <text>    the rest of the line (UTF-8), typed character by character
//                          into whatever holds the keyboard focus
//   <frame> sound          prints "sound <frame> peak <p> hz <f>": the loudest sample of
//                          the sound device's output since the last sound step and the
//                          pitch of what sounded there (0 for silence), then forgets it
//   <frame> sound heard    the same once a sound has been heard and 150 ms more have
//                          been mixed after its start (the mixer runs in real time, so
//                          under load a click may sound many frames after its cause);
//                          reports what there is after 10 seconds without one
//   <frame> key <key>      a key pressed and released through the display's key path:
//                          its key messages and the character the key gives (Enter,
//                          Tab, Backspace, Escape, Ctrl with a letter); the key is a
//                          virtual-key number (decimal, or hexadecimal with 0x) or one
//                          of the names Enter, Tab, Backspace, Escape, Space
//   <frame> hover <path>   the mouse moved to the centre of that control (no click); it
//                          waits as a click does
//   <frame> wait <path>    waits (frame by frame) until that control exists and is shown
//   <frame> gone <path>    waits until that control is no longer shown
//   <frame> checked <path> waits until that control is a checked check button
//   <frame> unchecked <path>
//                          waits until that control is a check button not checked
//   <frame> portrait <path>
//                          waits until that control is a character portrait whose
//                          texture shows its character as the character stands: drawn,
//                          and for a copy of a character, drawn complete and up to date
//   <frame> end            closes the main window (the run ends before ORV_DRIVER_FRAMES)
//   <frame> crash          faults on the main thread in a function of the driver's own
//                          (faultInTheDriver, compiled with debug information), for the
//                          crash report's call stack
//   <frame> overflow       recurses without end on the main thread (overflowInTheDriver,
//                          a block of the stack in every call) until the stack overflows
//   <frame> capture <file> the back buffer as a PNG picture, once the frame is presented
//   <frame> dump           the shown control tree: "dump" then one line per shown control,
//                          indented by depth: type, name ("-" for none), x, y, width and
//                          height on the screen and its text (an edit box: what it
//                          shows; a combo box: its chosen item), then "dump end"
//   <frame> dump state     the same, and below each checked check button a line "checked -
//                          <x> <y> <w> <h>" (its place)
//   <frame> dump layout    the same, and below each shown text with a text a line
//                          "extent - <x> <y> <w> <h> oneline|wrapped": where its text lies
//                          on the screen at the size it needs (a one-line-high text:
//                          unbroken on one line; a taller one: wrapped at its width, as
//                          wide as its longest word when a word had to be broken), and
//                          below each combo box one line per item of its list, "item
//                          <id> <x> <y> <w> <h> <text>", where the item's text lies when
//                          the box shows it, and below the chat's view of lines a line
//                          "column - <x> <y> <w> <h>": its author column
//   <frame> pause <ms>     waits (frame by frame) until that many milliseconds have passed
//                          since the step was reached
//   <frame> signal <file>  waits (frame by frame) until that file exists, made by a
//                          program outside the client (a test pressing real keys) once it
//                          has done its part; the step runs at the frame after the one
//                          that saw the file, so the display's events sent before the file
//                          was made have been read by then
//   <frame> drag <path> <x> <y> <dx> <dy>
//                          the player's drag with the left button: the mouse rests at
//                          the point (x, y) of that control (from its top-left corner; a
//                          negative value counts from its right or bottom edge, -1 its
//                          last pixel), is pressed there, moves by (dx, dy) in two
//                          halves and is released there, a frame for each; it waits for
//                          the control as a click does
//   <frame> pick <text>    a left click at the centre of the row of the open drop-down
//                          list that shows that text (the rest of the line); waits until
//                          there is one
//   <frame> world [<n>]    waits until a location has been current for n frames (30 when
//                          not given), then prints "world <id> bridges <n> joints <j>
//                          effects <e> seconds <s> particles <p>": its terrain's bridges
//                          with the joints they built, and the effect dispatcher's effects
//                          with the time they have run (added up) and their particles
//   <frame> line <x0> <y0> <x1> <y1>
//                          the session's reach line over the current location on layer 0
//                          with radius 1, as a shot tests it: prints "line <x0> <y0> <x1>
//                          <y1> clear" or "... blocked <x> <y>" with the point it stops at
//   <frame> effects on|off the graphics settings' effects switch, as the options window
//                          sets it, applied at once
//   <frame> model <uid>    waits until the model of that uid has its meshes, skeletons and
//                          textures loaded, then prints "model <uid> parts <n> submeshes
//                          <s> bones <b> influences <i> materials <m> textures <t>
//                          animations <a>" (bones added up over the sub-meshes, the most
//                          influences a vertex, the materials whose diffuse map is on the
//                          device), or "model <uid> none" when the store has no such uid
//   <frame> draws          once the frame is presented: "draws <n>" and one line "draw
//                          <primitives> <vertices>" per draw of the frame (needs the draw
//                          log: ORV_DRAW_LOG=1; "draws none" without it)
//   <frame> entities       the current location's entities, one line each, then
//                          "entities end": "entity <id> <kind> <x> <y> alive|dead hp <hp>
//                          <most> screen <sx> <sy> <name>" (kind player, char, mob, npc,
//                          item or other; the screen point "- -" when it is off screen)
//   <frame> point <x> <y>  a left click at that point of the main window's client area
//   <frame> point @<id>    a left click at the screen point of the entity with that server
//                          id; the step waits until it exists and is on screen
//   <frame> point @<id>+<x>,<y>,<z>
//                          the same at a point of the entity's model: x forward, y to its
//                          left, z up from its origin, through its placement
//   <frame> target         "target <server id> attack yes|no": the player's target ("none"
//                          without one) and whether the default attack is chosen or runs.
//                          A target chosen during a use phase (a strike) is taken when the
//                          phase ends: the step waits for that, at most 3 s, and after that
//                          adds " next <server id>" for one still waiting.
//                          A point step moves the mouse there a frame before the click;
//                          with "right" after the point, the click is a right click.
//   <frame> inside @<id>+<x>,<y>,<z> <x0> <y0> <x1> <y1>
//                          waits (frame by frame) until that point of the entity stands
//                          on the screen inside the rectangle [x0, x1) x [y0, y1)
//   <frame> moved @<id>    waits (frame by frame) until the entity with that server id
//                          stands at another place of the location and another point of
//                          the screen than the last entities step printed for it
//   <frame> chat           the chat's messages, oldest first: "chat <author>: <text>" (a
//                          line without author: "chat <text>"), then "chat end"
//   <frame> texts [number] once the frame is presented, "texts" and its floating
//                          texts: "text label <x> <y> <w> <h> bar <x> <y> <w> <h> <text>"
//                          for each name label shown (its text's place; "bar -" while
//                          its health bar is hidden) and "text number <x> <y> <h>
//                          <digits>" for each combat number (its screen point and glyph
//                          height), then "texts end"; with "number" the step waits until
//                          a combat number is live
//   <frame> hold <key>     a key pressed and held (Ctrl, Alt, Shift or a virtual-key
//                          number) until its "release <key>" step
//   <frame> resize <w> <h> the main window's client area resized to w x h, its top-left
//                          corner kept (on the real window: the display's resize event);
//                          "resize back" gives it the size it had before the last resize
//   <frame> minimise       the main window minimised, as its title bar's button does it
//   <frame> restore        the main window restored from the minimised state, as the
//                          task bar does it
//   <frame> slow <ms>      every frame from here on takes that many milliseconds more
//                          (the driver sleeps in it), as a slow display's would; "slow 0"
//                          ends it
//   <frame> limit <ms>     the next step waits at most that many milliseconds (from
//                          here) for what it waits for (a control, an entity on screen,
//                          a location); then it is given up, "input <frame> gave up
//                          <step>" is printed and the script goes on: a road that damaged
//                          data may cut short goes on to the windows after it
// A frame takes at most one step of input (click, hover, drag, pick, point, type, key, hold,
// release, resize, minimise, restore), as a player's hand would (a drag's five parts each
// take a frame);
// the steps after it wait for the next frame. Each step prints "input <frame> <step>"
// when it runs; at the end, "input left <n>" counts the steps the frames did not reach.
// A frame in which a step waits (for a control, a location, an entity, a file, a pause's
// end, a sound) lasts at least 16 ms, a display's frame: the driver sleeps the rest of it.
//
// When the client opened a real window (a display, or SDL_VIDEODRIVER naming a driver
// that needs none), the input is pushed as the display's own events instead, the real
// window is resized to 800x600 half way, and the end is a real close. It then prints
// "screen <w>x<h> <caption>" at the first frame, and "client <w>x<h> device <w>x<h>" at
// the last (the main window's client size and the device's back-buffer size).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/config/config.h"
#include "app/events/system_events.h"
#include "app/shell/engine_services.h"
#include "app/shell/shell.h"
#include "app/shell/startup.h"
#include "app/shell/tests/driver/entity_report.h"
#include "app/shell/tests/driver/shown_control.h"
#include "core/image/screenshot.h"
#include "effects/dispatch/effect.h"
#include "interface/controls/combo_box.h"
#include "interface/controls/edit_box.h"
#include "interface/controls/text.h"
#include "interface/core/ui.h"
#include "interface/script/script_text.h"
#include "interface/text/markup.h"
#include "logic/schema/schema.h"
#include "models/store/model.h"
#include "models/store/models_container.h"
#include "render/device/render_device.h"
#include "render/mesh/material.h"
#include "render/mesh/mesh.h"
#include "net/session/ports.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/fs.h"
#include "platform/gfx/reference_device.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/sound/sound.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/x11_monitors.h"
#include "platform/screen_wayland.h"
#include "windows/inventory/portrait_drawn.h"
#include "windows/services/chat_text.h"
#include "world/data/terrain_records.h"
#include "world/location/location.h"
#include "world/location/location_manager.h"
#include "world/terrain/terrain.h"

namespace {

struct input_step_s {
  int frame = 0;
  std::string line;  // the step without its frame, for the report
  std::string kind;  // click, type, sound
  std::string arg;   // the control path or the text
};

// A key step's key: a virtual-key number or one of a few names; 0 when it is neither.
std::uint32_t virtualKeyOf(const std::string& word) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"Enter", 0x0D}, {"Tab", 0x09}, {"Backspace", 0x08}, {"Escape", 0x1B}, {"Space", 0x20},
      {"Shift", 0x10}, {"Ctrl", 0x11}, {"Alt", 0x12}};
  for (const auto& [name, vk] : kNames)
    if (word == name) return vk;
  char* end = nullptr;
  const unsigned long vk = std::strtoul(word.c_str(), &end, 0);
  return end && *end == 0 && vk > 0 && vk < 256 ? std::uint32_t(vk) : 0;
}

// The display's scancode of a virtual key (its first in the display's key table).
int scancodeOf(std::uint32_t vk) {
  for (int code = 0; code < 512; ++code)
    if (auto k = plat::screenKeyFor(code); k && k->vk == vk) return code;
  return -1;
}

// A key press and release: on the real window as the display's key events, headless
// through the same injection the display's events become.
// A write through a null pointer, in a function that stays one (the crash report names
// it from the debug information).
[[gnu::noinline]] void faultInTheDriver() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

// Recursion that only a full stack ends: every call keeps a block of its own on the
// stack.
volatile bool g_recurseOn = true;
[[gnu::noinline]] int overflowInTheDriver(int depth) {
  volatile char block[4096];
  block[0] = static_cast<char>(depth);
  if (!g_recurseOn) return block[0];
  return overflowInTheDriver(depth + 1) + block[0];
}

void pressKey(std::uint32_t vk, bool onScreen) {
  if (onScreen) {
    const int code = scancodeOf(vk);
    plat::pushScreenKey(code, true);
    plat::pushScreenKey(code, false);
    return;
  }
  const int code = scancodeOf(vk);
  const std::optional<plat::ScreenKey> key = code >= 0 ? plat::screenKeyFor(code) : std::nullopt;
  const std::uint32_t scan = key ? key->scanCode : 0;
  const bool extended = key && key->extended;
  plat::injectKey(vk, scan, extended, true);
  if (const char16_t c = plat::controlCharOf(vk, plat::asyncKeyDown(plat::VK_CONTROL), plat::asyncKeyDown(plat::VK_MENU)))
    plat::injectChar(c);
  plat::injectKey(vk, scan, extended, false);
}

// What a control shows as text: a text's text, an edit box's contents (its mask
// characters when it has one), a closed combo box's chosen item.
std::string shownText(Control* c) {
  std::u16string text;
  if (auto* combo = dynamic_cast<ComboBox*>(c)) {
    ListBox::Item* row = combo->list->isOpen() || combo->editBoxRight != 0 ? nullptr : combo->list->selectedItem();
    if (row && row->typeId() == ListBox::TextItem::kTypeId) {
      const WideString& chosen = static_cast<ListBox::TextItem*>(row)->text->text;
      text.assign(chosen.c_str(), static_cast<std::size_t>(chosen.length()));
    }
  } else if (auto* label = dynamic_cast<Text*>(c)) {
    text.assign(label->text.c_str(), static_cast<std::size_t>(label->text.length()));
  } else if (auto* edit = dynamic_cast<EditBox*>(c)) {
    text = edit->getText();
    if (edit->passwordChar) text.assign(text.size(), edit->passwordChar);
  }
  for (char16_t& ch : text)
    if (ch == u'\n') ch = u' ';
  return plat::utf16ToUtf8(text);
}

// The size a text needs in a font: on one line (width 0), or wrapped at that width,
// with the width negated when a word had to be broken.
TextSize neededSize(SizedFont* font, std::u16string text, Control* owner, int width) {
  TranslateTextTags(text, owner);
  return LayoutText(false, font, width > 0 ? -width : 1 << 24, text, nullptr, 0xFFFFFFFFu);
}

// A layout dump's line for a label: where its text lies and the size it needs.
void dumpExtent(Text* label, Tvec<short, 2> at, int depth) {
  SizedFont* font = label->font.get();
  if (!font || label->text.length() == 0) return;
  std::u16string text(label->format.view());
  text.append(label->text.view());
  const int left = scaleUiInt(label->marginLeft), right = scaleUiInt(label->marginRight);
  const int top = scaleUiInt(label->marginTop);
  // As the label lays itself out: one line, cut with dots, when it is one line high.
  const bool oneLine = label->size.y - top < 2 * font->lineHeight &&
                       !(label->flags & (Text::autoWidth | Text::autoHeight | Text::noEllipsis));
  TextSize needed = neededSize(font, text, label, 0);
  if (!oneLine) {
    const TextSize wrapped = neededSize(font, text, label, label->size.x - left - right);
    if (wrapped.width >= 0) needed = wrapped;
    else needed.height = wrapped.height;
  }
  const int y = at.y + top + ((label->flags & Text::vertCentered) ? (label->size.y - top - needed.height) / 2 : 0);
  std::printf("%*sextent - %d %d %d %d %s\n", depth * 2, "", at.x + left, y, needed.width, needed.height,
              oneLine ? "oneline" : "wrapped");
}

// A layout dump's lines for a combo box: its list's items where the box shows them.
void dumpItems(ComboBox* combo, Tvec<short, 2> at, int depth) {
  ListBox& list = *combo->list.get();
  for (Control* row = list.container->firstChild(); row; row = row->nextSibling()) {
    if (row->typeId() != ListBox::TextItem::kTypeId) continue;
    Text* label = static_cast<ListBox::TextItem*>(row)->text;
    SizedFont* font = label->font.get();
    const TextSize needed = font ? neededSize(font, std::u16string(label->text.view()), label, 0) : TextSize{};
    std::printf("%*sitem %d %d %d %d %d %s\n", depth * 2, "", static_cast<ListBox::Item*>(row)->id,
                at.x + list.comboItemOffset.x + label->pos.x, at.y + list.comboItemOffset.y + label->pos.y,
                needed.width, needed.height, shownText(label).c_str());
  }
}

// What a dump adds below each control: nothing, the layout's lines, or the state's (a
// checked check button: "checked - <x> <y> <w> <h>", its own place).
enum class DumpMode { plain, layout, state };

void dumpTree(Control* c, int depth, DumpMode mode = DumpMode::plain) {
  const bool layout = mode == DumpMode::layout;
  for (Control* child = c->firstChild(); child; child = child->nextSibling()) {
    if (child->flags & Control::hidden) continue;
    const Tvec<short, 2> at = child->getAbsolutePos();
    const char* type = child->typeName();
    std::printf("%*s%s %s %d %d %d %d", depth * 2, "", *type ? type : "-",
                child->name.length() > 0 ? child->name.c_str() : "-", at.x, at.y, child->size.x, child->size.y);
    const std::string text = shownText(child);
    if (!text.empty()) std::printf(" %s", text.c_str());
    std::printf("\n");
    if (layout) {
      if (auto* label = dynamic_cast<Text*>(child)) dumpExtent(label, at, depth + 1);
      if (auto* combo = dynamic_cast<ComboBox*>(child)) dumpItems(combo, at, depth + 1);
      if (auto* view = dynamic_cast<ChatWindow::Text*>(child))
        std::printf("%*scolumn - %d %d %d %d\n", (depth + 1) * 2, "", at.x + scaleUiInt(ChatWindow::Text::kMargin), at.y,
                    view->columnWidth(), child->size.y);
    }
    if (mode == DumpMode::state)
      if (auto* check = dynamic_cast<CheckButton*>(child); check && (check->flags & CheckButton::checked))
        std::printf("%*schecked - %d %d %d %d\n", (depth + 1) * 2, "", at.x, at.y, child->size.x, child->size.y);
    dumpTree(child, depth + 1, mode);
  }
}

// The control at that path as a check button: 1 checked, 0 not checked, -1 no check
// button shown there.
int checkedControl(const std::string& path) {
  auto* check = dynamic_cast<CheckButton*>(shownControl(path));
  return check ? (check->flags & CheckButton::checked) != 0 : -1;
}

// The centre of the row of an open drop-down list that shows that text.
std::optional<plat::Point> pickedRow(const std::string& text) {
  for (Control* c = ui().root.firstChild(); c; c = c->nextSibling()) {
    auto* list = dynamic_cast<ComboBox::DropDownList*>(c);
    if (!list || (c->flags & Control::hidden)) continue;
    for (Control* row = list->container->firstChild(); row; row = row->nextSibling()) {
      if (row->typeId() != ListBox::TextItem::kTypeId || shownText(static_cast<ListBox::TextItem*>(row)->text) != text)
        continue;
      const Tvec<short, 2> at = row->getAbsolutePos();
      return plat::Point{at.x + row->size.x / 2, at.y + row->size.y / 2};
    }
  }
  return std::nullopt;
}

// A held key's press (down) or release, through the display's key path.
void holdKey(std::uint32_t vk, bool down, bool onScreen) {
  const int code = scancodeOf(vk);
  if (onScreen) {
    plat::pushScreenKey(code, down);
    return;
  }
  const std::optional<plat::ScreenKey> key = code >= 0 ? plat::screenKeyFor(code) : std::nullopt;
  plat::injectKey(vk, key ? key->scanCode : 0, key && key->extended, down);
}

// The point of a point step: given, or the entity's on the screen; none while the entity
// is missing or off screen.
std::optional<plat::Point> stepPoint(const std::string& arg) {
  if (arg.empty() || arg[0] != '@') {
    plat::Point p{};
    if (std::sscanf(arg.c_str(), "%d %d", &p.x, &p.y) != 2) return std::nullopt;
    return p;
  }
  char* end = nullptr;
  const auto id = std::uint32_t(std::strtoul(arg.c_str() + 1, &end, 10));
  Vect3f local;
  if (end && *end == '+' && std::sscanf(end + 1, "%f,%f,%f", &local.x, &local.y, &local.z) == 3)
    return entityScreenPoint(id, local);
  return entityScreenPoint(id);
}

// Whether the entity point of an inside step ("@<id>+<x>,<y>,<z> x0 y0 x1 y1") stands on
// the screen inside its rectangle.
bool insideRect(const std::string& arg) {
  const std::size_t space = arg.find(' ');
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  if (space == std::string::npos || std::sscanf(arg.c_str() + space, "%d %d %d %d", &x0, &y0, &x1, &y1) != 4)
    return false;
  const std::optional<plat::Point> at = stepPoint(arg.substr(0, space));
  return at && at->x >= x0 && at->x < x1 && at->y >= y0 && at->y < y1;
}

// The mouse moved to a point of the main window's client area.
void moveTo(plat::Point at, plat::WindowHandle w, bool onScreen) {
  if (onScreen) {
    plat::pushScreenMouseMove(at.x, at.y);
    return;
  }
  plat::clientToScreen(w, at);
  plat::injectMouseMove(at);
}

// The left button pressed (down) or released where the mouse is, at that point of the
// main window's client area.
void pressLeft(plat::Point at, bool down, bool onScreen) {
  if (onScreen) plat::pushScreenMouseButton(0, down, at.x, at.y);
  else plat::injectMouseButton(0, down);
}

// A click (button 0 left, 1 right) at a point of the main window's client area.
void clickAt(plat::Point at, plat::WindowHandle w, bool onScreen, int button = 0) {
  moveTo(at, w, onScreen);
  if (onScreen) {
    plat::pushScreenMouseButton(button, true, at.x, at.y);
    plat::pushScreenMouseButton(button, false, at.x, at.y);
    return;
  }
  plat::injectMouseButton(button, true);
  plat::injectMouseButton(button, false);
}

// The main window's client area made w x h, its top-left corner kept: on the real window
// through the display's resize event, headless by moving the window's frame, which grows
// by as much as its client area.
void resizeClient(plat::WindowHandle w, int width, int height, bool onScreen) {
  if (onScreen) {
    plat::pushScreenResize(width, height);
    return;
  }
  plat::Rect frame, client;
  plat::getWindowRect(w, frame);
  plat::getClientRect(w, client);
  frame.right += width - client.width();
  frame.bottom += height - client.height();
  plat::moveWindow(w, frame);
}

// The loudest sample of the sound device's output and the pitch around it: rising
// crossings of a quarter of the peak on the first channel, over the time between the
// first and the last of them.
void reportSound(int frame) {
  plat::sound::Device* device = plat::sound::liveDevice();
  int peak = 0;
  double hz = 0;
  if (device) {
    const std::vector<std::int16_t> out = device->output();
    const std::size_t channels = device->outputChannels() ? device->outputChannels() : 1;
    for (std::int16_t v : out) peak = std::max(peak, std::abs(int(v)));
    const int threshold = peak / 4;
    std::size_t first = 0, last = 0, rises = 0;
    bool low = false;
    for (std::size_t i = 0; threshold > 0 && i < out.size(); i += channels) {
      if (out[i] < -threshold) low = true;
      if (low && out[i] > threshold) {
        low = false;
        if (rises++ == 0) first = i / channels;
        last = i / channels;
      }
    }
    if (rises >= 2) hz = double(rises - 1) * device->outputRate() / double(last - first);
    device->clearOutput();
  }
  std::printf("sound %d peak %d hz %.0f\n", frame, peak, hz);
}

// Whether the sound device's output holds a sound with at least 150 ms mixed after its
// first sample.
bool soundHeard() {
  plat::sound::Device* device = plat::sound::liveDevice();
  if (!device) return true;
  const std::vector<std::int16_t> out = device->output();
  const std::size_t channels = device->outputChannels() ? device->outputChannels() : 1;
  std::size_t first = 0;
  while (first < out.size() && out[first] == 0) ++first;
  return first < out.size() && (out.size() - first) / channels >= device->outputRate() * 150 / 1000;
}

// The current location's bridges and the running effects.
void reportWorld(const location_c& location) {
  std::size_t bridges = 0, joints = 0, effects = 0, particles = 0;
  double seconds = 0;
  if (location.terrain) {
    for (WorldBridge* bridge : location.terrain->bridges) {
      ++bridges;
      if (auto* built = dynamic_cast<PBridge*>(bridge)) joints += built->joints.size();
    }
  }
  for (const SharedRef<Effect>& effect : Effects().effects) {
    ++effects;
    seconds += effect->time;
    for (const Emitter& emitter : effect->emitters) particles += std::size_t(std::max(0, emitter.count));
  }
  std::printf("world %d bridges %zu joints %zu effects %zu seconds %.3f particles %zu\n", location.id, bridges, joints,
              effects, seconds, particles);
}

// The session's reach line on the current location.
void reportLine(const std::string& arg) {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::sscanf(arg.c_str(), "%f %f %f %f", &x0, &y0, &x1, &y1);
  std::printf("line %s", arg.c_str());
  SessionLocation* here = locationHolder().current();
  float stopX = 0, stopY = 0;
  if (!here) std::printf(" none\n");
  else if (here->testLine(x0, y0, 0, x1, y1, 1.0f, stopX, stopY)) std::printf(" blocked %.2f %.2f\n", stopX, stopY);
  else std::printf(" clear\n");
}

// The steps of ORV_DRIVER_INPUT, run in order from the frame loop.
class input_script_c {
 public:
  // False, with the reason on standard error, when the file cannot be read or a line
  // is not a step.
  bool load(const char* path) {
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "input script %s: cannot be read\n", path);
      return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::size_t text = line.find_first_not_of(" \t");
      if (text == std::string::npos || line[text] == '#') continue;
      input_step_s step;
      std::istringstream words(line);
      bool valid = bool(words >> step.frame >> step.kind) && step.frame > 0;
      if (step.kind == "type" || step.kind == "pick") {
        std::getline(words, step.arg);
        if (!step.arg.empty()) step.arg.erase(0, 1);  // the space after the word
        valid = valid && (step.kind == "type" || !step.arg.empty());
      } else if (step.kind == "click" || step.kind == "hover" || step.kind == "capture" || step.kind == "wait" ||
                 step.kind == "gone" || step.kind == "model" || step.kind == "signal" || step.kind == "portrait" ||
                 step.kind == "checked" || step.kind == "unchecked") {
        valid = valid && bool(words >> step.arg);
      } else if (step.kind == "key" || step.kind == "hold" || step.kind == "release") {
        valid = valid && bool(words >> step.arg) && virtualKeyOf(step.arg) != 0;
      } else if (step.kind == "point") {
        std::string first, second, button;
        valid = valid && bool(words >> first);
        if (valid && first[0] != '@') valid = bool(words >> second);
        step.arg = second.empty() ? first : first + " " + second;
        valid = valid && (first[0] == '@' || stepPoint(step.arg).has_value());
        if (words >> button) {
          valid = valid && button == "right";
          step.arg += " right";
        }
      } else if (step.kind == "drag") {
        std::string path;
        int x = 0, y = 0, dx = 0, dy = 0;
        valid = valid && bool(words >> path >> x >> y >> dx >> dy);
        if (valid) step.arg = path + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(dx) +
                              " " + std::to_string(dy);
      } else if (step.kind == "inside") {
        std::string at;
        int x0, y0, x1, y1;
        valid = valid && bool(words >> at >> x0 >> y0 >> x1 >> y1) && at[0] == '@' && x0 < x1 && y0 < y1;
        if (valid) step.arg = at + " " + std::to_string(x0) + " " + std::to_string(y0) + " " + std::to_string(x1) +
                              " " + std::to_string(y1);
      } else if (step.kind == "moved") {
        valid = valid && bool(words >> step.arg) && step.arg.size() > 1 && step.arg[0] == '@';
      } else if (step.kind == "line") {
        float x0, y0, x1, y1;
        valid = valid && bool(words >> x0 >> y0 >> x1 >> y1);
        if (valid) step.arg = line.substr(line.find("line") + 5);
      } else if (step.kind == "effects") {
        valid = valid && bool(words >> step.arg) && (step.arg == "on" || step.arg == "off");
      } else if (step.kind == "resize") {
        std::string first;
        int width = 0, height = 0;
        valid = valid && bool(words >> first);
        if (valid && first == "back") step.arg = first;
        else valid = valid && std::sscanf(first.c_str(), "%d", &width) == 1 && bool(words >> height) && width > 0 && height > 0;
        if (valid && first != "back") step.arg = std::to_string(width) + " " + std::to_string(height);
      } else if (step.kind == "pause" || step.kind == "limit") {
        valid = valid && bool(words >> step.arg) && std::atoi(step.arg.c_str()) > 0;
      } else if (step.kind == "slow") {
        valid = valid && bool(words >> step.arg) && std::atoi(step.arg.c_str()) >= 0;
      } else if (step.kind == "texts") {
        if (words >> step.arg) valid = valid && step.arg == "number";
      } else {
        valid = valid && (step.kind == "sound" || step.kind == "dump" || step.kind == "end" || step.kind == "world" ||
                          step.kind == "crash" || step.kind == "overflow" ||
                          step.kind == "draws" || step.kind == "entities" || step.kind == "chat" ||
                          step.kind == "target" || step.kind == "minimise" || step.kind == "restore");
        if (step.kind == "world" && !(words >> step.arg)) step.arg = "30";
        if (step.kind == "dump" && words >> step.arg) valid = valid && (step.arg == "layout" || step.arg == "state");
        if (step.kind == "sound" && words >> step.arg) valid = valid && step.arg == "heard";
        valid = valid && (step.kind != "world" || std::atoi(step.arg.c_str()) > 0);
      }
      if (!valid) {
        std::fprintf(stderr, "input script %s line %d: not a step: %s\n", path, number, line.c_str());
        return false;
      }
      step.line = step.kind + (step.arg.empty() ? "" : " " + step.arg);
      steps_.push_back(std::move(step));
    }
    return true;
  }

  // Whether the entity of a moved step ("@<id>") has left both the place and the screen
  // point the last entities step printed for it (one off screen or missing then counts
  // as moved once it is on screen): a camera that moves alone is no walk, and a walk too
  // short for a pixel is not seen yet.
  bool movedSinceReport(const std::string& arg) const {
    const auto id = std::uint32_t(std::strtoul(arg.c_str() + 1, nullptr, 10));
    const std::optional<ReportedEntity> now = entityNow(id);
    if (!now || !now->screen) return false;
    for (const ReportedEntity& before : reported_)
      if (before.serverId == id)
        return !before.screen || ((before.x != now->x || before.y != now->y) &&
                                  (before.screen->x != now->screen->x || before.screen->y != now->screen->y));
    return true;
  }

  // A signal step's file: true at the frame after the one that first saw it.
  bool signalled(const std::string& path) {
    if (signalSeen_) {
      signalSeen_ = false;
      return true;
    }
    signalSeen_ = plat::fileExists(path);
    return false;
  }

  // Runs the steps due at frame n; a click whose control is not shown yet waits.
  void run(int n, plat::WindowHandle w, bool onScreen) {
    while (next_ < steps_.size() && steps_[next_].frame <= n) {
      const input_step_s& step = steps_[next_];
      if (step.kind == "limit") {
        giveUpAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(step.arg.c_str()));
        std::printf("input %d %s\n", n, step.line.c_str());
        ++next_;
        continue;
      }
      if (step.kind == "slow") {
        slowMs_ = std::atoi(step.arg.c_str());
        std::printf("input %d %s\n", n, step.line.c_str());
        std::fflush(stdout);  // a test watches for it while the run goes on
        ++next_;
        continue;
      }
      const bool waits = (step.kind == "wait" && !shownControl(step.arg)) ||
                         (step.kind == "gone" && shownControl(step.arg)) ||
                         (step.kind == "world" && !locationSettled(n, std::atoi(step.arg.c_str()))) ||
                         (step.kind == "model" && !modelReady(step.arg)) ||
                         (step.kind == "portrait" && !portraitDrawn(step.arg)) ||
                         (step.kind == "checked" && checkedControl(step.arg) != 1) ||
                         (step.kind == "unchecked" && checkedControl(step.arg) != 0) ||
                         (step.kind == "inside" && !insideRect(step.arg)) ||
                         (step.kind == "moved" && !movedSinceReport(step.arg)) ||
                         (step.kind == "signal" && !signalled(step.arg));
      if (waits) {
        if (givenUp(n)) continue;
        return pace();
      }
      if (step.kind == "pause") {
        const auto now = std::chrono::steady_clock::now();
        if (!pauseEnd_) pauseEnd_ = now + std::chrono::milliseconds(std::atoi(step.arg.c_str()));
        if (now < *pauseEnd_) return pace();
        pauseEnd_.reset();
      }
      if (step.kind == "texts" && step.arg == "number" && !floatingNumberLive()) return pace();
      if (step.kind == "sound" && step.arg == "heard") {
        const auto now = std::chrono::steady_clock::now();
        if (!soundWaitEnd_) soundWaitEnd_ = now + std::chrono::seconds(10);
        if (!soundHeard() && now < *soundWaitEnd_) return pace();
        soundWaitEnd_.reset();
      }
      if (step.kind == "target") {
        const auto now = std::chrono::steady_clock::now();
        if (!targetWaitEnd_) targetWaitEnd_ = now + std::chrono::seconds(3);
        if (targetPending() && now < *targetWaitEnd_) return pace();
        targetWaitEnd_.reset();
      }
      const bool input = step.kind == "click" || step.kind == "hover" || step.kind == "drag" || step.kind == "type" ||
                         step.kind == "key" ||
                         step.kind == "point" || step.kind == "hold" || step.kind == "release" || step.kind == "pick" ||
                         step.kind == "resize" || step.kind == "minimise" || step.kind == "restore";
      // A control or an entity still missing: the step waits for it (or is given up).
      const bool missing = ((step.kind == "click" || step.kind == "hover") && !shownControl(step.arg)) ||
                           (step.kind == "drag" && dragPart_ == 0 && !shownControl(step.arg.substr(0, step.arg.find(' ')))) ||
                           (step.kind == "pick" && !pickedRow(step.arg)) ||
                           (step.kind == "point" && !stepPoint(step.arg));
      if (missing) {
        if (givenUp(n)) continue;
        return pace();
      }
      if (step.kind == "click") {
        Control* c = shownControl(step.arg);
        if (!c) return;
        const Tvec<short, 2> at = c->getAbsolutePos();
        clickAt({at.x + c->size.x / 2, at.y + c->size.y / 2}, w, onScreen);
      } else if (step.kind == "hover") {
        Control* c = shownControl(step.arg);
        if (!c) return;
        const Tvec<short, 2> at = c->getAbsolutePos();
        moveTo({at.x + c->size.x / 2, at.y + c->size.y / 2}, w, onScreen);
      } else if (step.kind == "drag") {
        // One part a frame: rest at the point, press, half the way, the rest, release.
        if (dragPart_ == 0) {
          const std::size_t space = step.arg.find(' ');
          Control* c = shownControl(step.arg.substr(0, space));
          if (!c) return;
          int x = 0, y = 0, dx = 0, dy = 0;
          std::sscanf(step.arg.c_str() + space, "%d %d %d %d", &x, &y, &dx, &dy);
          const Tvec<short, 2> at = c->getAbsolutePos();
          dragFrom_ = {at.x + (x < 0 ? c->size.x + x : x), at.y + (y < 0 ? c->size.y + y : y)};
          dragBy_ = {dx, dy};
        }
        const plat::Point half{dragFrom_.x + dragBy_.x / 2, dragFrom_.y + dragBy_.y / 2};
        const plat::Point to{dragFrom_.x + dragBy_.x, dragFrom_.y + dragBy_.y};
        switch (dragPart_++) {
          case 0: moveTo(dragFrom_, w, onScreen); return;
          case 1: pressLeft(dragFrom_, true, onScreen); return;
          case 2: moveTo(half, w, onScreen); return;
          case 3: moveTo(to, w, onScreen); return;
          default: pressLeft(to, false, onScreen); dragPart_ = 0; break;
        }
      } else if (step.kind == "pick") {
        const std::optional<plat::Point> at = pickedRow(step.arg);
        if (!at) return pace();
        clickAt(*at, w, onScreen);
      } else if (step.kind == "point") {
        const std::optional<plat::Point> at = stepPoint(step.arg);
        if (!at) return;
        // The mouse rests there for a frame first: the world finds what is under the
        // cursor once a frame, and the click acts on that. The click itself goes once the
        // frame is drawn, at the point the entity then has: a walking entity moves by the
        // frame's step before the input is read.
        if (!pointed_) {
          moveTo(*at, w, onScreen);
          pointed_ = true;
          return;
        }
        pointed_ = false;
        pendingClick_ = PendingClick{step.arg, w, onScreen};
      } else if (step.kind == "hold" || step.kind == "release") {
        holdKey(virtualKeyOf(step.arg), step.kind == "hold", onScreen);
      } else if (step.kind == "type") {
        if (onScreen) {
          plat::pushScreenText(step.arg);
        } else {
          for (char16_t ch : plat::utf8ToUtf16(step.arg)) plat::injectChar(ch);
        }
      } else if (step.kind == "key") {
        pressKey(virtualKeyOf(step.arg), onScreen);
      } else if (step.kind == "capture") {
        captures_.push_back(step.arg);
      } else if (step.kind == "draws") {
        draws_ = true;
      } else if (step.kind == "texts") {
        texts_ = true;
      } else if (step.kind == "effects") {
        if (Config* settings = Config::globalPtr()) {
          settings->sessionFlags[10] = step.arg == "off";
          settings->apply_graphics();
        }
      } else if (step.kind == "crash") {
        faultInTheDriver();
      } else if (step.kind == "overflow") {
        overflowInTheDriver(0);
      } else if (step.kind == "resize") {
        plat::Rect client;
        plat::getClientRect(w, client);
        int width = client.width(), height = client.height();
        if (step.arg == "back") {
          if (beforeResize_) std::tie(width, height) = *beforeResize_;
        } else {
          std::sscanf(step.arg.c_str(), "%d %d", &width, &height);
        }
        beforeResize_ = {client.width(), client.height()};
        resizeClient(w, width, height, onScreen);
      } else if (step.kind == "minimise" || step.kind == "restore") {
        const bool minimise = step.kind == "minimise";
        if (onScreen) plat::pushScreenMinimize(minimise);
        else plat::showWindow(w, minimise ? plat::SW_MINIMIZE : plat::SW_RESTORE);
      } else if (step.kind == "end") {
        if (onScreen) {
          plat::pushScreenClose();
        } else {
          plat::postMessage(w, plat::WM_CLOSE, 0, 0);
        }
      }
      std::printf("input %d %s\n", n, step.line.c_str());
      if (step.kind == "sound") reportSound(n);
      if (step.kind == "world") reportWorld(*CurrentLocation());
      if (step.kind == "line") reportLine(step.arg);
      if (step.kind == "model") reportModel();
      if (step.kind == "entities") reported_ = reportEntities();
      if (step.kind == "target") reportTarget();
      if (step.kind == "chat") reportChat();
      if (step.kind == "dump") {
        std::printf("dump\n");
        dumpTree(&ui().root, 1,
                 step.arg == "layout" ? DumpMode::layout : step.arg == "state" ? DumpMode::state : DumpMode::plain);
        std::printf("dump end\n");
      }
      std::fflush(stdout);
      ++next_;
      giveUpAt_.reset();
      if (input) return;
    }
  }

  // The waiting step at next_ once its limit has passed: given up (printed), and the
  // script goes on with the step after it.
  bool givenUp(int n) {
    if (!giveUpAt_ || std::chrono::steady_clock::now() < *giveUpAt_) return false;
    std::printf("input %d gave up %s\n", n, steps_[next_].line.c_str());
    std::fflush(stdout);
    ++next_;
    giveUpAt_.reset();
    pointed_ = false;
    return true;
  }

  std::size_t left() const { return steps_.size() - next_; }
  // What a slow step adds to every frame.
  int slowMs() const { return slowMs_; }

  // A frame spent waiting (for a window or a control, a server's answer, a location, an
  // entity on the screen, a pause's end) lasts at least a display's frame interval: what
  // the frame did not take of it is slept. A waiting client then draws no more frames than
  // a display would show, and leaves the processor to the other programs (the tests run
  // several clients side by side, each of which would otherwise draw without pause); a
  // wait that counts frames (a location current for n frames) counts the same frames, as
  // a display shows them. A frame that carries out a step is not paced.
  static constexpr std::chrono::milliseconds kFrameInterval{16};
  void pace() {
    const auto now = std::chrono::steady_clock::now();
    if (lastWait_ && now < *lastWait_ + kFrameInterval) {
      // From the last waiting frame's due time, so that a late wake-up is not added to
      // every frame after it.
      *lastWait_ += kFrameInterval;
      std::this_thread::sleep_until(*lastWait_);
    } else {
      lastWait_ = now;
    }
  }

  // Whether a location has been current for that many frames by frame n.
  bool locationSettled(int n, int frames) {
    location_c* location = CurrentLocation();
    if (location != settling_) {
      settling_ = location;
      since_ = n;
    }
    return location && n - since_ >= frames;
  }

  // Whether the model of that uid has its meshes, skeletons and textures loaded: the
  // description is held from the first ask until it is reported.
  static bool portraitDrawn(const std::string& path) {
    const Control* control = shownControl(path);
    return control && PortraitDrawn(*control);
  }

  bool modelReady(const std::string& uid) {
    if (!model_) {
      models_container_c* store = models_container_c::instance();
      model_ = store ? store->get_model(static_cast<std::uint32_t>(std::strtoul(uid.c_str(), nullptr, 10))) : nullptr;
      if (!model_) {
        std::printf("model %s none\n", uid.c_str());
        return true;
      }
    }
    return model_->resources_ready();
  }

  // The model's parts as loaded: sub-meshes, their bones and influences, the materials
  // and those whose diffuse map is on the device. Lets the description go.
  void reportModel() {
    if (!model_) return;
    std::size_t subMeshes = 0, bones = 0, influences = 0, materials = 0, textures = 0;
    for (const MeshPart& part : model_->core.parts) {
      if (const Mesh* mesh = part.mesh.get()) {
        for (const auto& sub : mesh->subMeshes) {
          ++subMeshes;
          bones += sub->bones.size();
          influences = std::max<std::size_t>(influences, sub->maxInfluences);
        }
      }
      for (const auto& material : part.materials) {
        ++materials;
        const auto* m = dynamic_cast<const MeshMaterial*>(material.get());
        if (m && m->diffuseMap.ready() && m->diffuseMap.texture->texture) ++textures;
      }
    }
    std::printf("model %u parts %zu submeshes %zu bones %zu influences %zu materials %zu textures %zu animations %zu\n",
                model_->uid, model_->core.parts.size(), subMeshes, bones, influences, materials, textures,
                model_->animations.size());
    model_->release();
    model_ = nullptr;
  }

  // After the frame was presented: the captures of its steps.
  void afterFrame() {
    if (pendingClick_) {
      const PendingClick& click = *pendingClick_;
      if (const std::optional<plat::Point> at = stepPoint(click.arg))
        clickAt(*at, click.window, click.onScreen, click.arg.ends_with(" right") ? 1 : 0);
      pendingClick_.reset();
    }
    for (const std::string& file : captures_)
      if (!servlib::save_screenshot(file.c_str(), servlib::screenshot_format_e::png, 0))
        std::fprintf(stderr, "capture %s: not written\n", file.c_str());
    captures_.clear();
    if (draws_) reportDraws();
    draws_ = false;
    if (texts_) reportFloatingTexts();
    texts_ = false;
  }

 private:
  std::vector<input_step_s> steps_;
  std::size_t next_ = 0;
  // The frame just presented, from the reference device's draw log.
  static void reportDraws() {
    const auto* device = dynamic_cast<const plat::gfx::ReferenceDevice*>(g_device);
    if (!device || !plat::gfx::referenceAdapter().drawLog) {
      std::printf("draws none\n");
      return;
    }
    const plat::gfx::FrameLog& frame = device->lastFrame();
    std::printf("draws %zu\n", frame.draws.size());
    for (const plat::gfx::DrawRecord& d : frame.draws) std::printf("draw %u %u\n", d.primitiveCount, d.numVertices);
    std::fflush(stdout);
  }

  std::vector<std::string> captures_;
  bool draws_ = false;
  bool texts_ = false;
  location_c* settling_ = nullptr;
  int since_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastWait_;  // the last waiting frame's start
  model_c* model_ = nullptr;  // asked for by a "model" step, until reported
  std::optional<std::chrono::steady_clock::time_point> pauseEnd_;  // a pause step's end
  int slowMs_ = 0;
  std::vector<ReportedEntity> reported_;  // what the last entities step printed
  bool signalSeen_ = false;  // a signal step's file was seen at an earlier frame
  std::optional<std::chrono::steady_clock::time_point> giveUpAt_;  // a limit step's end
  std::optional<std::chrono::steady_clock::time_point> targetWaitEnd_;  // a target step's last wait
  std::optional<std::chrono::steady_clock::time_point> soundWaitEnd_;   // a sound step's last wait
  bool pointed_ = false;  // a point step's mouse has moved there
  int dragPart_ = 0;      // the part of a drag step the next frame makes
  plat::Point dragFrom_{}, dragBy_{};  // a drag step's point of the client area and its way
  std::optional<std::pair<int, int>> beforeResize_;  // the client size before the last resize step
  struct PendingClick {
    std::string arg;  // the point step's point
    plat::WindowHandle window;
    bool onScreen;
  };
  std::optional<PendingClick> pendingClick_;  // a point step's click, made after the frame
};

class driver_c final : public system_event_receiver_c {
 public:
  driver_c(int list, int limit, int* frames, input_script_c* script)
      : system_event_receiver_c(list), limit_(limit), frames_(frames), script_(script) {}
  std::uint32_t handle(const void*) override {
    const int n = ++*frames_;
    const plat::WindowHandle w = shell_window().hwnd;
    if (!w) return 0;
    const bool onScreen = plat::screenWindow() == w;
    if (script_) script_->run(n, w, onScreen);
    if (script_ && script_->slowMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script_->slowMs()));
    if (onScreen) return this->onScreen(n, w);
    if (!script_) builtInInput(n, w);
    if (n == limit_) plat::postMessage(w, plat::WM_CLOSE, 0, 0);
    return 0;
  }
  void removed() override {}

 private:
  // Moves, a key with its character, the wheel and a right click, on the main window.
  static void builtInInput(int n, plat::WindowHandle w) {
    plat::Rect r;
    plat::getWindowRect(w, r);
    plat::injectMouseMove({r.left + 100 + n % 200, r.top + 100 + n % 50});
    if (n % 10 == 0) {
      plat::injectKey('W', 0x11, false, true);
      plat::injectChar(u'w');
      plat::injectKey('W', 0x11, false, false);
      plat::injectMouseWheel(n % 20 == 0 ? 120 : -120);
      plat::injectMouseButton(1, true);
      plat::injectMouseButton(1, false);
    }
  }

  // The same sequence as the display's events; coordinates are the real window's.
  std::uint32_t onScreen(int n, plat::WindowHandle w) {
    constexpr int kScancodeW = 26;  // the W key's USB usage number
    if (n == 1) {
      const plat::ScreenWindowState st = plat::screenWindowState();
      std::printf("screen %dx%d %s\n", st.width, st.height, plat::utf16ToUtf8(st.title).c_str());
    }
    if (!script_) {
      plat::pushScreenMouseMove(100 + n % 200, 100 + n % 50);
      if (n % 10 == 0) {
        plat::pushScreenKey(kScancodeW, true);
        plat::pushScreenText("w");
        plat::pushScreenKey(kScancodeW, false);
        plat::pushScreenWheel(n % 20 == 0 ? 1 : -1);
        plat::pushScreenMouseButton(1, true, 120, 110);
        plat::pushScreenMouseButton(1, false, 120, 110);
      }
    }
    if (n == limit_ / 2) plat::pushScreenResize(800, 600);
    if (n == limit_) {
      plat::Rect c;
      plat::getClientRect(w, c);
      const present_params_s& pp = engine_services().present_params();
      std::printf("client %dx%d device %dx%d\n", c.width(), c.height(), pp.width, pp.height);
      plat::pushScreenClose();
    }
    return 0;
  }

  int limit_;
  int* frames_;
  input_script_c* script_;
};

void printTrace(const char* step) {
  std::printf("trace %s\n", step);
  std::fflush(stdout);
}

// Prints when its system-event list runs.
class list_trace_c final : public system_event_receiver_c {
 public:
  list_trace_c(int list, const char* name) : system_event_receiver_c(list), name_(name) {}
  std::uint32_t handle(const void*) override {
    printTrace(name_);
    return 0;
  }
  void removed() override {}

 private:
  const char* name_;
};

double msSince(std::int64_t start) {
  return double(plat::performanceCounter() - start) * 1000.0 / double(plat::performanceFrequency());
}

// After each frame (list 20): the time of the first presented frame, and the start of
// the measured frames.
class timing_c final : public system_event_receiver_c {
 public:
  timing_c(const int* frames, std::int64_t start, input_script_c* script)
      : system_event_receiver_c(sevt_after_frame), frames_(frames), start_(start), script_(script) {}
  std::uint32_t handle(const void*) override {
    if (script_) script_->afterFrame();
    if (*frames_ == 1 && !first_) {
      first_ = true;
      std::printf("first frame %.3f\n", msSince(start_));
      if (const SchemaDataSet* schema = schemaDataSet())
        std::printf("schema nodes %zu\n", schema->nodes.size());
      else
        std::printf("schema none\n");
      models_container_c* models = models_container_c::instance();
      std::printf("models %d\n", models ? models->count() : -1);
      std::fflush(stdout);
    }
    if (*frames_ == 10) from_ = plat::performanceCounter();
    if (*frames_ > 10) {
      last_ = plat::performanceCounter();
      measured_ = *frames_ - 10;
    }
    return 0;
  }
  void removed() override {}
  void report() const {
    if (measured_ > 0) std::printf("frame ms %.4f\n", double(last_ - from_) * 1000.0 / double(plat::performanceFrequency()) / measured_);
  }

 private:
  const int* frames_;
  std::int64_t start_;
  input_script_c* script_;
  bool first_ = false;
  std::int64_t from_ = 0, last_ = 0;
  int measured_ = 0;
};

// The file ORV_DRIVER_MODES_NOTED names.
const char* g_notedFile = nullptr;

void stopWhileNoted() {
  if (const int fd = ::open(g_notedFile, O_WRONLY | O_CREAT | O_CLOEXEC, 0644); fd >= 0) ::close(fd);
  while (access(g_notedFile, F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The block ORV_DRIVER_LEAK leaves unfreed.
char* volatile g_leaked = nullptr;

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t start = plat::performanceCounter();
  plat::initProcess(argc, argv);
  const char* env = std::getenv("ORV_DRIVER_FRAMES");
  const int limit = env ? std::atoi(env) : 100;
  input_script_c script;
  const char* scriptPath = std::getenv("ORV_DRIVER_INPUT");
  if (scriptPath && !script.load(scriptPath)) return 2;
  input_script_c* input = scriptPath ? &script : nullptr;
  plat::setMessageBoxHandler([](const plat::MessageBoxRequest& r) {
    std::fprintf(stderr, "[box] %s: %s\n", plat::utf16ToUtf8(r.caption).c_str(), plat::utf16ToUtf8(r.text).c_str());
    // The leak box comes at process exit: it decides the exit code.
    if (r.text == u"Memory leak detected!") _exit(3);
    // On a desktop the box is shown there, and whoever drives the test answers it.
    return plat::desktopBoxes() ? plat::defaultMessageBox(r) : plat::defaultAnswer(r.buttons);
  });
  set_startup_trace(&printTrace);  // kept to the end: the singletons go at process exit
  StaticStartup();
  // After the start-up: the display's state is made by the first call, and belongs to
  // what the allocator's leak check counts from then on, as in the client.
  if (const char* screen = std::getenv("ORV_DRIVER_SCREEN")) {
    plat::DisplayMode mode{0, 0, 32, 60};
    if (std::sscanf(screen, "%ux%u", &mode.width, &mode.height) != 2 || mode.width < 640 || mode.height < 480 ||
        mode.width > 16384 || mode.height > 16384) {
      StaticShutdown();
      return 2;
    }
    plat::MonitorInfo monitor = *plat::primaryMonitor();
    monitor.rect = {0, 0, std::int32_t(mode.width), std::int32_t(mode.height)};
    monitor.workArea = {0, 0, std::int32_t(mode.width), std::int32_t(mode.height) - plat::kDefaultTaskBarHeight};
    std::vector<plat::DisplayMode> fitting;
    for (const plat::DisplayMode& m : plat::defaultDisplayModes())
      if (m.width <= mode.width && m.height <= mode.height) fitting.push_back(m);
    if (std::find(fitting.begin(), fitting.end(), mode) == fitting.end()) fitting.push_back(mode);
    plat::setMonitors({monitor});
    plat::setDisplayModes(monitor.deviceName, fitting);
  }
  if (const char* noted = std::getenv("ORV_DRIVER_MODES_NOTED"); noted && *noted) {
    g_notedFile = noted;
    plat::setModesNotedHook(&stopWhileNoted);
  }
  if (const char* probe = std::getenv("ORV_DRIVER_WAYLAND_PROBE"); probe && *probe) plat::setWaylandProbe(probe);
  if (const char* leak = std::getenv("ORV_DRIVER_LEAK"); leak && std::strcmp(leak, "1") == 0) g_leaked = new char[64];
  auto* initTrace = new list_trace_c(sevt_init, "init list");
  auto* exitTrace = new list_trace_c(sevt_exit, "exit list");
  int frames = 0;
  auto* active = new driver_c(sevt_frame, limit, &frames, input);
  auto* inactive = new driver_c(sevt_frame_inactive, limit, &frames, input);
  auto* timing = new timing_c(&frames, start, input);
  const int rc = ClientMain(plat::commandLine());
  timing->report();
  delete timing;
  delete active;
  delete inactive;
  delete initTrace;
  delete exitTrace;
  if (input) std::printf("input left %zu\n", input->left());
  std::printf("frames %d\n", frames);
  std::fflush(stdout);
  StaticShutdown();
  return rc;
}
