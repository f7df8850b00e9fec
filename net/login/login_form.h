// The login window: asks for the account name and password, walks the login servers
// until one answers, sends the account with the password digest, and hands the answer
// (the place information) to the character window.
#pragma once
#include <cstdint>

#include "interface/forms/form_handle.h"

class PacketReader;

class LoginForm : public FormHandle {
 public:
  // What a password box holds while a digest from an earlier login is kept.
  static constexpr char16_t kPlaceholder[] = u"*****";
  // The port of the login server given on the command line.
  static constexpr std::uint16_t kSwitchPort = 8080;

  LoginForm();

  // One frame of the login; false on the frame the quit button was handled.
  bool windowQuant() override;
  // SA_PLACE_INFO: handed to the character window, then the link closes and the window
  // goes. Any other message is not the window's.
  bool readPacket(PacketReader& reader) override;

  bool connecting = false;
  bool credentialsSent = false;
  std::int32_t attempt = 0;
  std::int32_t dueTime = -1;  // frame clock; -1 none

 private:
  // Opens the next attempt; false when none is left.
  bool startAttempt();
};

// The login server list's index of a "loginIndex" value: its non-negative remainder (0
// for an empty list).
std::int32_t LoginServerIndex(std::int32_t index, std::size_t count);

// Queues CQ_PLACE_INFO with the settings' account name and the held digest.
void QueuePlaceInfoRequest();

// A window of the way in (the user agreement, the login) whose layout cannot be read
// leaves the player nothing to do: the error box names the file, and the main window
// closes as at any close, so the settings are written; the process ends with a failure
// status. Once a process; true when the
// window was read whole.
bool RequireReadableLayout(const FormHandle& window);
