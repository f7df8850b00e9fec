// The tracking tooltip control of the common controls ("tooltips_class32"): one tracked
// tool per TTM_ADDTOOLW; while tracking is active the control asks the tool's window for
// its text (WM_NOTIFY, TTN_NEEDTEXTW) and records what it would show and where.
// Headless: nothing is drawn. Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace plat {

constexpr char16_t kTooltipClass[] = u"tooltips_class32";
constexpr uint32_t WM_NOTIFY = 0x004E;
constexpr uint32_t TTS_ALWAYSTIP = 0x01;
constexpr uint32_t TTS_BALLOON = 0x40;
constexpr uint32_t TTF_TRACK = 0x0020;
constexpr uint32_t TTM_TRACKACTIVATE = 1041;
constexpr uint32_t TTM_TRACKPOSITION = 1042;
constexpr uint32_t TTM_SETMAXTIPWIDTH = 1048;
constexpr uint32_t TTM_ADDTOOLW = 1074;
constexpr int TTN_NEEDTEXTW = -530;
// The text pointer of a tool whose text is asked for when needed.
inline const char16_t* textCallback() { return reinterpret_cast<const char16_t*>(intptr_t{-1}); }

// A tool (the lParam of TTM_ADDTOOLW and TTM_TRACKACTIVATE).
struct ToolInfo {
  uint32_t flags = 0;
  WindowHandle window = nullptr;
  uintptr_t id = 0;
  Rect rect;
  uintptr_t instance = 0;
  const char16_t* text = nullptr;  // textCallback(): asked for with TTN_NEEDTEXTW
};

struct NotifyHeader {
  WindowHandle from = nullptr;
  uintptr_t id = 0;
  int code = 0;
};

// The lParam of WM_NOTIFY TTN_NEEDTEXTW: the tool's window puts the text in `text`.
struct TooltipTextRequest {
  NotifyHeader header;
  std::u16string text;
};

// Registers the common controls' window classes (the tooltip control); idempotent.
bool initCommonControls();

// What a tooltip control holds (tests).
struct TooltipState {
  bool hasTool = false;
  ToolInfo tool;
  int toolsAdded = 0;
  bool active = false;
  Point position;
  int maxTipWidth = -1;
  std::u16string shownText;  // the text last handed over while active
  int textRequests = 0;
};
bool tooltipState(WindowHandle tooltip, TooltipState* out);

}  // namespace plat
