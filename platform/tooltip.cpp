/*
 * Keeps one state record per tooltip window and updates it from the messages the control receives.
 * Activating or moving the tracked tool makes requestText fill in the shown text, either from the
 * tool's own pointer or by a synchronous WM_NOTIFY to the tool's window. A record starts at
 * WM_NCCREATE and ends at WM_DESTROY, and tooltipState copies one out. The table has no lock, so
 * its users must share one thread.
 */
#include "platform/tooltip.h"

#include <map>
#include <utility>

#include "platform/window.h"

namespace plat {

namespace {

std::map<WindowHandle, TooltipState>& states() {
  static auto* s = new std::map<WindowHandle, TooltipState>;
  return *s;
}

// Asks the tool's window for the text, as a showing tooltip does.
void requestText(WindowHandle tip, TooltipState& st) {
  if (!st.hasTool || !st.active) return;
  if (st.tool.text != textCallback()) {
    st.shownText = st.tool.text ? st.tool.text : u"";
    return;
  }
  TooltipTextRequest request;
  request.header = NotifyHeader{tip, st.tool.id, TTN_NEEDTEXTW};
  const WindowHandle owner = st.tool.window;
  const uintptr_t id = st.tool.id;
  sendMessage(owner, WM_NOTIFY, id, reinterpret_cast<intptr_t>(&request));
  auto it = states().find(tip);  // the owner may have destroyed the control
  if (it == states().end()) return;
  // Written through the fresh iterator: `st` refers to a record that may have been erased during
  // the send.
  it->second.textRequests++;
  it->second.shownText = std::move(request.text);
}

intptr_t tooltipProc(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case WM_NCCREATE:
      states()[window] = TooltipState{};
      return 1;
    case WM_DESTROY:
      states().erase(window);
      return 0;
    case TTM_ADDTOOLW: {
      auto* tool = reinterpret_cast<const ToolInfo*>(lParam);
      if (!tool) return 0;
      TooltipState& st = states()[window];
      // Copies the text pointer, not the characters, so they must stay valid for later activations
      // and moves.
      st.tool = *tool;
      st.hasTool = true;
      st.toolsAdded++;
      return 1;
    }
    case TTM_TRACKACTIVATE: {
      TooltipState& st = states()[window];
      auto* tool = reinterpret_cast<const ToolInfo*>(lParam);
      if (!st.hasTool || !tool || tool->id != st.tool.id || tool->window != st.tool.window) return 0;
      st.active = wParam != 0;
      if (st.active)
        requestText(window, st);
      else
        st.shownText.clear();
      return 0;
    }
    case TTM_TRACKPOSITION: {
      TooltipState& st = states()[window];
      // Each half is read as a signed 16-bit number, so a low word of 0xFFF6 gives x = -10.
      st.position = Point{int16_t(lParam & 0xFFFF), int16_t((lParam >> 16) & 0xFFFF)};
      requestText(window, st);
      return 0;
    }
    case TTM_SETMAXTIPWIDTH: {
      TooltipState& st = states()[window];
      return std::exchange(st.maxTipWidth, int(lParam));
    }
    default:
      return defaultWindowProc(window, message, wParam, lParam);
  }
}

}  // namespace

bool initCommonControls() {
  if (isClassRegistered(kTooltipClass)) return true;
  WindowClass cls;
  cls.name = kTooltipClass;
  cls.proc = &tooltipProc;
  return registerClass(cls);
}

bool tooltipState(WindowHandle tooltip, TooltipState* out) {
  auto it = states().find(tooltip);
  if (it == states().end()) return false;
  if (out) *out = it->second;
  return true;
}

}  // namespace plat
