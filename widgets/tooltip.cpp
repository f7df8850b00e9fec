/*
 * Buffers a window's painting in a memory bitmap, and drives a tooltip control that the program
 * shows, moves and hides itself. A paint runs begin(), drawing into memoryDC, then end(). The
 * tooltip's control is created by the first attach(), and toolOf() rebuilds the same window and id
 * pair whenever a message must name the tool. The text is fetched by callback, so `text` has to be
 * current when the control asks.
 */
#include "widgets/tooltip.h"

#include "platform/tooltip.h"
#include "platform/window.h"
#include "widgets/native_window.h"
#include "widgets/widget.h"

namespace ww {

void BufferedPaint::begin(plat::HDC target) {
  targetDC = target;
  plat::getClipBox(target, &clipBox);
  memoryDC = plat::createCompatibleDC(target);
  // Made compatible with the target, not with memoryDC: a fresh memory context holds a 1x1
  // monochrome bitmap, and a match for that would lose the colours.
  bitmap = plat::createCompatibleBitmap(target, plat::systemMetric(plat::SM_CXSCREEN),
                                        plat::systemMetric(plat::SM_CYSCREEN));
  previousBitmap = plat::selectObject(memoryDC, bitmap);
}

void BufferedPaint::end() {
  plat::bitBlt(targetDC, 0, 0, plat::systemMetric(plat::SM_CXSCREEN), plat::systemMetric(plat::SM_CYSCREEN),
               memoryDC, 0, 0, plat::SRCCOPY);
  // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
  // first.
  plat::selectObject(memoryDC, previousBitmap);
  plat::deleteDC(memoryDC);
  plat::deleteObject(bitmap);
  memoryDC = 0;
  bitmap = 0;
  previousBitmap = 0;
}

namespace {

plat::ToolInfo toolOf(plat::WindowHandle owner) {
  plat::ToolInfo tool;
  tool.flags = plat::TTF_TRACK;
  tool.window = owner;
  tool.id = WidgetTooltip::kToolId;
  tool.instance = Win32::moduleInstance();
  tool.text = plat::textCallback();
  return tool;
}

}  // namespace

WidgetTooltip::WidgetTooltip(std::string text, bool balloon) : text(std::move(text)), balloon(balloon) {}

WidgetTooltip::~WidgetTooltip() {
  // The widget may point to another tooltip by now, and that link must stay.
  if (widget && widget->tooltip() == this) widget->setTooltip(nullptr);
  if (window) plat::destroyWindow(window);
}

plat::WindowHandle WidgetTooltip::widgetWindow() const {
  Win32::Window32* w = widget ? findWindow(widget) : nullptr;
  return w ? w->handle() : nullptr;
}

void WidgetTooltip::attach(Widget* target) {
  widget = target;
  if (widget) widget->setTooltip(this);
  const plat::WindowHandle owner = widgetWindow();
  if (!window) {
    plat::initCommonControls();
    plat::WindowCreateParams p;
    p.className = plat::kTooltipClass;
    p.style = plat::WS_POPUP | plat::TTS_ALWAYSTIP | (balloon ? plat::TTS_BALLOON : 0);
    p.exStyle = plat::WS_EX_TOPMOST;
    p.parent = owner;
    window = plat::createWindow(p);
  }
  plat::ToolInfo tool = toolOf(owner);
  plat::sendMessage(window, plat::TTM_ADDTOOLW, 0, reinterpret_cast<intptr_t>(&tool));
  plat::sendMessage(window, plat::TTM_TRACKACTIVATE, 1, reinterpret_cast<intptr_t>(&tool));
}

void WidgetTooltip::setText(const std::string& newText) {
  text = newText;
  if (widget) attach(widget);
  if (!text.empty()) plat::trackMouseEvent(widgetWindow(), plat::TME_LEAVE);
}

void WidgetTooltip::hide() {
  setText(std::string());
  // setText() attaches again, which turns tracking on, so the deactivation has to come after it.
  plat::ToolInfo tool = toolOf(widgetWindow());
  plat::sendMessage(window, plat::TTM_TRACKACTIVATE, 0, reinterpret_cast<intptr_t>(&tool));
}

void WidgetTooltip::showAtCursor() {
  const plat::Point at = plat::cursorPos();
  const int x = at.x + offset.x, y = at.y + offset.y;
  // x goes in the low word and y in the high word: a cursor at (100, 200) with offset 15 gives 115
  // and 215, packed as 0x00D70073. The masks keep the sign bits of a negative x out of y's half.
  const intptr_t packed = intptr_t((uint32_t(x) & 0xFFFF) | ((uint32_t(y) & 0xFFFF) << 16));
  plat::sendMessage(window, plat::TTM_TRACKPOSITION, 0, packed);
}

}  // namespace ww
