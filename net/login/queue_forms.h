// The small windows at the edges of the session: the waiting queue, the user agreement
// and the bug report.
#pragma once
#include <cstdint>
#include <string>

#include "interface/forms/form_handle.h"

class PacketReader;

// The player's place in the server's waiting queue, between the login on the connect
// server and the character list.
class QueueForm : public FormHandle {
 public:
  QueueForm();
  // "cancel" asks whether to give up the place; a yes shows the login window.
  bool windowQuant() override;
  // SA_WAITQUEUE {u32 queue value, u32 position}: the position into "counter". Any other
  // message is not the window's.
  bool readPacket(PacketReader& reader) override;

  std::uint32_t queueValue = 0;  // kept, not shown
  std::uint32_t position = 0;
};

// The user agreement, shown instead of the login until the settings record accepting it.
class LicenceForm : public FormHandle {
 public:
  LicenceForm();
  // "ok" records the acceptance in the settings file at once and removes the window;
  // "cancel" asks whether to quit.
  bool windowQuant() override;
};

// The bug report: a screenshot of the frame it was opened over, a kind and a text, sent
// with a block of context lines to the report service.
class PostBugForm : public FormHandle {
 public:
  // The row id of "type" that closes the window without sending anything.
  static constexpr std::int32_t kKindNothing = 5;

  // Saves the current frame as the report's picture, then shows the window.
  PostBugForm();
  // Without the game window's own step: no fades, no distance check.
  bool windowQuant() override;
  // The keyboard focus goes to "text" whether the window is shown or hidden.
  void show(bool visible) override;
};

// The context lines of a report: the build, the world with the current location, and
// the player's name and position while there is a player.
std::u16string BugReportContext();
// The report's address for a kind, the player's text and the context block.
std::string BugReportUrl(std::int32_t kind, std::u16string_view text, std::u16string_view context);
// Whether the report client has a request running.
bool BugReportBusy();
