// NotificationForm ("notification"): pages through the session's event notices (castle
// sieges and battles, portals, the hired merchant's end), one at a time with its text
// and, for events still to come, a countdown on the wall clock. The player can delete a
// notice and act on some (travel to the castle, become a spectator, leave the siege).
// Notices that are only news go to the chat and are dropped; expired ones are dropped.
// The window removes itself once no notice is left.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "interface/forms/form_handle.h"

struct EventNotice;

class NotificationForm : public FormHandle {
 public:
  NotificationForm();

  bool windowQuant() override;

  // The kind's text with "<message>" replaced by the parameter (empty for an unknown
  // kind); the caller escapes a parameter bound for markup.
  static std::u16string noticeText(std::uint16_t kind, std::u16string_view parameter);
  // Whether the kind shows the countdown.
  static bool hasCountdown(std::uint16_t kind);

  std::int32_t index = 0;  // the notice shown
};
